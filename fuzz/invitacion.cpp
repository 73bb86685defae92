// Lo que llega con "/start": el código de una invitación, escrito o traído por el link
// t.me/<bot>?start=CODIGO, con los blancos que ponga el teléfono.
#include <string>

#include "almacen/invitaciones.h"
#include "bot/bot.h"
#include "comun/base32.h"
#include "comun/texto.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  const auto texto = fuzz::Texto(datos, n);

  // Lo que no empieza por /start es el código tal cual; lo que sí, lo que sigue, sin blancos.
  const std::string p = bot::payloadDeStart(texto);
  if (!texto.starts_with("/start")) {
    fuzz::Exigir(p == texto, "sin /start, el texto tal cual");
  } else {
    fuzz::Exigir(comun::RecortarEspacios(p) == p, "el código sin blancos en los extremos");
    fuzz::Exigir(std::string(texto).find(p) != std::string::npos, "el código sale del texto");
  }

  // Un código como los que damos (10 bytes en base32), con cualquier blanco de por medio,
  // se lee entero y da el mismo hash con que se guardó.
  if (n < 10) return 0;
  const std::string codigo = comun::base32(texto.substr(0, 10));
  fuzz::Exigir(codigo.size() == 16, "16 caracteres");
  std::string relleno;
  for (char c : texto.substr(10)) {
    // Solo blancos: los bytes de la entrada eligen cuáles.
    static constexpr const char* kBlancos[] = {" ", "\t", "\n", "\r\n", "\u00A0", "\u2003", "\u3000"};
    relleno += kBlancos[static_cast<unsigned char>(c) % 7];
  }
  for (const std::string& m : {"/start" + relleno + codigo + relleno, "/start " + codigo, "/start" + codigo}) {
    const std::string leido = bot::payloadDeStart(comun::RecortarEspacios(m));
    fuzz::Exigir(leido == codigo, "el código se lee entero");
    fuzz::Exigir(almacen::HashCodigo(leido) == almacen::HashCodigo(codigo), "mismo hash");
  }
  const std::string h = almacen::HashCodigo(codigo);
  fuzz::Exigir(h.size() == 64 && h.find_first_not_of("0123456789abcdef") == std::string::npos, "hash hexadecimal");
  fuzz::Exigir(almacen::HashCodigo(codigo + "x") != h, "otro código, otro hash");
  return 0;
}
