// Lotes de getUpdates de Telegram, leídos por el cliente de verdad con el transporte cambiado.
#include <string>

#include "comun/ctx.h"
#include "comun/texto.h"
#include "fuzz/exigir.h"
#include "telegram/telegram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  static const std::string kToken = "123456:SECRETO-DEL-BOT";
  std::string cuerpo(fuzz::Texto(datos, n));
  telegram::Cliente cli(kToken, [&](const comun::Ctx&, const comun::http::Peticion&) -> comun::Res<comun::http::Respuesta> {
    comun::http::Respuesta r;
    r.estado = 200;
    r.cuerpo = cuerpo;
    return r;
  });
  cli.BaseURL = "http://127.0.0.1:9";
  auto lote = cli.Recibir(comun::Ctx::Fondo(), absl::ZeroDuration());
  // El token va en la URL: nunca puede salir en un error, aunque Telegram lo repita.
  if (!lote) {
    fuzz::Exigir(lote.error().Texto().find(kToken) == std::string::npos, "el token no sale en el error");
    return 0;
  }
  for (const auto& m : *lote) {
    fuzz::Exigir(!m.TelegramID.empty(), "mensaje con remitente");
    // Sin texto ni foto solo puede ser un botón, al que igual hay que contestarle.
    fuzz::Exigir(!m.Texto.empty() || !m.FotoID.empty() || !m.CallbackID.empty(), "mensaje con texto, foto o botón");
    fuzz::Exigir(comun::EsUTF8Valido(m.Texto), "texto en UTF-8 válido");
  }
  return 0;
}
