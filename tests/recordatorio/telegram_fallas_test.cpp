// Lo que el recordador lee de una falla de Telegram: rechazo permanente o pasajero, y
// cuánto esperar tras un 429. Contra la Bot API falsa, a través del cliente de verdad.
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

TEST_F(BaseRecordador, FallasDeTelegramLeidas) {
  struct Caso {
    const char* nombre;
    FalloTelegram f;
    long codigo;
    bool permanente;
    std::optional<absl::Duration> esperar;
  };
  const Caso casos[] = {
      {"bloqueado", FalloTelegram::OkFalso("Forbidden: bot was blocked by the user", 403), 403, true, {}},
      {"cuenta borrada", FalloTelegram::OkFalso("Forbidden: user is deactivated", 403), 403, true, {}},
      {"chat inexistente", FalloTelegram::OkFalso("Bad Request: chat not found", 400), 400, true, {}},
      {"otro 400", FalloTelegram::OkFalso("Bad Request: message is too long", 400), 400, false, {}},
      {"500", FalloTelegram::Error500(), 500, false, {}},
      // Esperas más largas que lo que sirve una respuesta: vuelve el 429 sin reintentar.
      {"429 con su texto", FalloTelegram::Limite(700), 429, false, absl::Seconds(700)},
      {"429 sin número en el texto", FalloTelegram::Limite(400, "", "Too Many Requests"), 429, false,
       absl::Seconds(400)},
  };
  // Un chat por caso: un 429 deja el suyo en pausa.
  int64_t chat = 1000;
  for (const auto& c : casos) {
    ++chat;
    tg_.FallarChat(chat, c.f, 1);
    auto r = cli_->Enviar(ctx_, chat, "hola");
    ASSERT_FALSE(r) << c.nombre;
    // Envuelto por otra capa se sigue leyendo.
    comun::Error e = comun::envolver(fmt::format("enviar a {}", chat), r.error());
    auto f = telegram::FallaAPIDe(e);
    ASSERT_TRUE(f) << c.nombre;
    EXPECT_EQ(f->Codigo, c.codigo) << c.nombre;
    EXPECT_EQ(telegram::RechazoPermanente(e), c.permanente) << c.nombre;
    EXPECT_EQ(f->Reintentar, c.esperar) << c.nombre;
  }
  // Fallas que no son respuestas de la API: pasajeras, sin código.
  tg_.FallarChat(101, FalloTelegram::JSONInvalido("", 502), 1);
  auto r = cli_->Enviar(ctx_, 101, "hola");
  ASSERT_FALSE(r);
  EXPECT_FALSE(telegram::FallaAPIDe(r.error()));
  EXPECT_FALSE(telegram::RechazoPermanente(r.error()));
  EXPECT_FALSE(telegram::FallaAPIDe(comun::Error("getMe falló (HTTP x): nada")));
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
