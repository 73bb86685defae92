// Entradas de las herramientas tal como las escribe el modelo.
#include "cerebro/argumentos.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  (void)cerebro::decodificar(fuzz::Texto(datos, n));
  return 0;
}
