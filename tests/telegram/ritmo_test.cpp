// Los envíos del cliente a través del limitador, contra la Bot API falsa: qué hace un 429
// con una respuesta y con una difusión, qué no cuenta para el ritmo, y que un texto partido
// nunca se manda dos veces.
#include <atomic>
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comun/http.h"
#include "fakes/telegram_falso.h"
#include "telegram/limitador.h"
#include "telegram/telegram.h"

namespace tuk::telegram {
namespace {

using comun::Ctx;
using fakes::FalloTelegram;
using fakes::TelegramFalso;
using testing::HasSubstr;
using testing::Not;

// A null limiter and an empty HacerHTTP are passed through as they are, which leaves the choice of
// defaults to Cliente.
std::shared_ptr<Cliente> clienteDe(const TelegramFalso& f, std::shared_ptr<Limitador> ritmo = nullptr,
                                   comun::http::HacerHTTP hacer = {}) {
  auto c = std::make_shared<Cliente>(f.Token(), std::move(hacer), std::move(ritmo));
  c->BaseURL = f.Base();
  return c;
}

// Counts every sendMessage call whose chat_id equals chat, including retries and refused attempts,
// which Enviados does not list.
size_t llamadasA(const TelegramFalso& f, int64_t chat) {
  size_t n = 0;
  for (const auto& l : f.Llamadas("sendMessage"))
    if (l.params.count("chat_id") && l.params.at("chat_id") == std::to_string(chat)) ++n;
  return n;
}

TEST(TelegramRitmo, UnaRespuestaEsperaUnaPausaCortaYSeReintenta) {
  TelegramFalso f;
  // Chat 42 fails once with a retry-after of 1 s. The client must sleep through it and retry,
  // giving two calls and one delivery.
  f.FallarChat(42, FalloTelegram::Limite(1), 1);
  auto c = clienteDe(f);
  testing::internal::CaptureStderr();
  auto antes = std::chrono::steady_clock::now();
  auto r = c->Enviar(Ctx::Fondo(), 42, "hola");
  auto duro = std::chrono::steady_clock::now() - antes;
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().Texto();
  ASSERT_EQ(f.Enviados().size(), 1u);
  EXPECT_EQ(f.Enviados()[0].texto, "hola");
  EXPECT_EQ(llamadasA(f, 42), 2u);
  EXPECT_GE(duro, std::chrono::seconds(1)) << "el reintento esperó la pausa";
  EXPECT_THAT(log, HasSubstr("telegram: el chat 42 queda en pausa hasta "));
  EXPECT_THAT(log, HasSubstr(" (Telegram pidió esperar 1 s)\n"));
  // The pause notice must not leak the bot token.
  EXPECT_THAT(log, Not(HasSubstr(f.Token())));
}

TEST(TelegramRitmo, UnaPausaMasLargaQueElPlazoDescartaLaRespuestaYNoFrenaAOtros) {
  TelegramFalso f;
  // A 600 s retry-after is longer than the 300 s the log says a reply is still worth, so the reply
  // is dropped and its 429 comes back as the error, while chat 43 goes through unhindered.
  f.FallarChat(42, FalloTelegram::Limite(600), 1);
  auto c = clienteDe(f);
  testing::internal::CaptureStderr();
  auto r = c->Enviar(Ctx::Fondo(), 42, "hola");
  auto otro = c->Enviar(Ctx::Fondo(), 43, "hola, 43");
  // Con un plazo propio más corto que lo que queda de pausa, ni espera.
  auto otraVez = c->Enviar(Ctx::Fondo().ConTimeout(absl::Seconds(10)), 42, "¿sigues?");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "sendMessage falló (HTTP 429): Too Many Requests: retry after 600");
  EXPECT_THAT(log, HasSubstr("telegram: descarto la respuesta al chat 42: Telegram pidió esperar 600 s y el mensaje "
                             "solo servía 300 s más\n"));
  EXPECT_TRUE(otro);
  ASSERT_FALSE(otraVez);
  // The send with a 10 s deadline fails locally with ErrVencido, because the pause on chat 42
  // outlasts that deadline.
  EXPECT_TRUE(comun::es(otraVez.error(), ErrVencido)) << otraVez.error().Texto();
  EXPECT_THAT(log, HasSubstr("telegram: descarto la respuesta al chat 42: el chat 42 no se libera hasta "));
  // Chat 42 saw exactly one call, the one answered with 429; the later attempt never reached the
  // API.
  EXPECT_EQ(llamadasA(f, 42), 1u);
  EXPECT_EQ(llamadasA(f, 43), 1u);
}

TEST(TelegramRitmo, DifusionEnPausaODescartadaSinEsperar) {
  struct Caso {
    const char* nombre;
    absl::Duration plazo;
    Salida::Tipo quiere;
    const char* motivo;
  };
  // Difundir carries its own deadline. An hour outlasts the 600 s pause, so the broadcast is
  // reported EnPausa; 30 s does not, so it is Descartada. Either way the result is a Salida, not
  // an error.
  const Caso casos[] = {
      {"dentro del plazo: en pausa", absl::Hours(1), Salida::Tipo::EnPausa, "el chat 42 está en pausa hasta "},
      {"más allá del plazo: descartada", absl::Seconds(30), Salida::Tipo::Descartada,
       "Telegram pidió esperar 600 s y el mensaje solo servía "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TelegramFalso f;
    f.FallarChat(42, FalloTelegram::Limite(600), 1);
    auto c = clienteDe(f);
    testing::internal::CaptureStderr();
    auto antes = std::chrono::steady_clock::now();
    auto r = c->Difundir(Ctx::Fondo(), 42, "Ojo: «Cena» es a las 20:00.", caso.plazo);
    // This second broadcast to chat 42 learns of the pause from the first and makes no call, while
    // chat 43 is still sent.
    auto luego = c->Difundir(Ctx::Fondo(), 42, "Buenos días.", caso.plazo);
    auto otro = c->Difundir(Ctx::Fondo(), 43, "Buenos días.", caso.plazo);
    auto duro = std::chrono::steady_clock::now() - antes;
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(r->tipo, caso.quiere);
    EXPECT_THAT(r->motivo, testing::StartsWith(caso.motivo));
    EXPECT_THAT(log, HasSubstr("telegram: el chat 42 queda en pausa hasta "));
    // El segundo ya sabe de la pausa: ni lo intenta.
    ASSERT_TRUE(luego);
    EXPECT_NE(luego->tipo, Salida::Tipo::Enviada);
    EXPECT_EQ(llamadasA(f, 42), 1u);
    ASSERT_TRUE(otro);
    EXPECT_EQ(otro->tipo, Salida::Tipo::Enviada);
    // A run well under 60 s shows that no broadcast waited out the 600 s pause.
    EXPECT_LT(duro, std::chrono::seconds(60)) << "nadie esperó la pausa de 600 s";
  }
}

TEST(TelegramRitmo, UnTextoPartidoQueSeCortaNoSeRepite) {
  TelegramFalso f;
  // El segundo sendMessage recibe un 429 antes de llegar al falso.
  std::atomic<int> envios{0};
  // Wraps the real HTTP call. The second sendMessage gets a synthetic 429 asking for 600 s, and
  // every other request goes through comun::http::Hacer to TelegramFalso.
  comun::http::HacerHTTP hacer = [&](const Ctx& ctx, const comun::http::Peticion& p) -> comun::Res<comun::http::Respuesta> {
    if (p.url.ends_with("/sendMessage") && ++envios == 2) {
      return comun::http::Respuesta{
          429, R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 600","parameters":{"retry_after":600}})",
          {}};
    }
    return comun::http::Hacer(ctx, p);
  };
  auto c = clienteDe(f, nullptr, hacer);
  std::string largo;
  // Each line is 24 UTF-16 units, so the text is 14400 units. 170 lines (4080 units) fit per
  // piece, which gives four pieces, and only the first is delivered.
  for (int i = 0; i < 600; ++i) largo += "· una línea del resumen\n";
  testing::internal::CaptureStderr();
  auto r = c->Difundir(Ctx::Fondo(), 42, largo, absl::Hours(1));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().Texto();
  // The result is Enviada because part of the text already arrived. The remaining pieces are
  // dropped and logged rather than retried after the pause, so nothing already delivered is sent
  // again.
  EXPECT_EQ(r->tipo, Salida::Tipo::Enviada) << "lo que ya llegó no se vuelve a mandar";
  EXPECT_EQ(f.Enviados().size(), 1u);
  EXPECT_THAT(log, HasSubstr("telegram: descarto el resto de un mensaje al chat 42 (trozos 2 a "));
}

TEST(TelegramRitmo, LasAccionesDeChatYLosAcusesNoCuentan) {
  TelegramFalso f;
  // Reloj quieto y un mensaje por segundo para todo el bot: lo único que puede salir es uno.
  std::atomic<int64_t> quieto{0};
  // quieto is never changed, so the injected clock stays pinned at one instant and the allowance
  // never refills during the test.
  auto ritmo = std::make_shared<Limitador>(Limitador::Opciones{
      Reglas{1, absl::Seconds(1), 20}, [&] { return absl::FromUnixSeconds(1'800'000'000 + quieto.load()); }});
  auto c = clienteDe(f, ritmo);
  // Five typing actions and one callback answer go first; if they used up the allowance, even the
  // first Difundir would be refused.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->Escribiendo(Ctx::Fondo(), 42));
  ASSERT_TRUE(c->ResponderCallback(Ctx::Fondo(), "cb-1"));
  // With a zero deadline, a broadcast that cannot go out at once is Descartada instead of waiting.
  auto r = c->Difundir(Ctx::Fondo(), 42, "hola", absl::ZeroDuration());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, Salida::Tipo::Enviada);
  auto otro = c->Difundir(Ctx::Fondo(), 43, "hola", absl::ZeroDuration());
  ASSERT_TRUE(otro);
  EXPECT_EQ(otro->tipo, Salida::Tipo::Descartada) << "el lugar del segundo ya lo usó el mensaje";
  EXPECT_EQ(f.Enviados().size(), 1u);
}

}  // namespace
}  // namespace tuk::telegram
