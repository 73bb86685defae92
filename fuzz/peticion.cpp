// Cuerpos JSON de la API HTTP.
#include "fuzz/exigir.h"
#include "servidor/servidor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  (void)servidor::Decodificar(fuzz::Texto(datos, n));
  return 0;
}
