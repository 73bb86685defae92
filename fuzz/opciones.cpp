// El bloque final de opciones "[[a|b]]" de las respuestas del modelo.
#include <string>

#include "bot/comandos.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  std::string entrada(fuzz::Texto(datos, n));
  auto p = bot::PartirOpciones(entrada);
  if (p.opciones.empty()) {
    fuzz::Exigir(p.texto == entrada, "sin opciones el texto queda entero");
    return 0;
  }
  fuzz::Exigir(p.opciones.size() >= 2, "al menos dos opciones");
  for (const auto& o : p.opciones) {
    // Cada opción va a un botón: ni vacía ni con restos del bloque.
    fuzz::Exigir(!o.empty(), "opción no vacía");
    fuzz::Exigir(o.find('|') == std::string::npos && o.find(']') == std::string::npos, "opción sin delimitadores");
  }
  fuzz::Exigir(p.texto.size() < entrada.size(), "el bloque sale del texto");
  return 0;
}
