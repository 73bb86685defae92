// Textos de tiempo de la base y de las entradas (RFC 3339).
#include <optional>
#include <string>

#include "comun/tiempo_texto.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  std::string texto(fuzz::Texto(datos, n));
  (void)comun::deTexto(std::optional<std::string>(texto));
  auto t = comun::ParsearRFC3339(texto);
  if (!t) return 0;
  // Lo que se guarda se vuelve a leer: el texto de la base de un instante aceptado se entiende.
  auto guardado = comun::ParsearRFC3339(comun::TextoUTC(*t));
  fuzz::Exigir(guardado.has_value(), "TextoUTC se vuelve a leer");
  auto vuelta = comun::ParsearRFC3339(comun::FormatoRFC3339(*t));
  fuzz::Exigir(vuelta && *vuelta == *t, "FormatoRFC3339 ida y vuelta");
  return 0;
}
