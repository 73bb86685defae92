// Montos escritos por personas o por el modelo.
#include "fuzz/exigir.h"
#include "presupuesto/presupuesto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  auto c = presupuesto::Parsear(fuzz::Texto(datos, n));
  if (!c) return 0;
  // Lo que se entiende se escribe y se vuelve a entender igual.
  auto otra = presupuesto::Parsear(presupuesto::Escribir(*c));
  fuzz::Exigir(otra && *otra == *c, "Parsear(Escribir(c)) == c");
  return 0;
}
