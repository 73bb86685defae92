// Líneas de `.env`.
#include "comun/env.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  for (const auto& [clave, valor] : comun::LeerEnv(fuzz::Texto(datos, n))) {
    // setenv no acepta claves vacías ni con "="; un NUL cortaría el texto en silencio.
    fuzz::Exigir(!clave.empty(), "clave no vacía");
    fuzz::Exigir(clave.find('=') == std::string::npos, "clave sin =");
    fuzz::Exigir(clave.find('\0') == std::string::npos && valor.find('\0') == std::string::npos, "sin NUL");
  }
  return 0;
}
