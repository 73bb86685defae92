// sendPhoto contra la Bot API falsa: la foto sube como multipart/form-data con su pie, y
// lo que Telegram rechaza vuelve como error con su descripción.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/telegram_falso.h"
#include "telegram/telegram.h"

namespace tuk::telegram {
namespace {

using fakes::FalloTelegram;
using fakes::TelegramFalso;

// Un PNG mínimo de verdad (1x1, blanco), para que el falso lo acepte como imagen.
const std::string kPNG1x1(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9c\x63\xf8\xff\xff?"
    "\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    69);

std::shared_ptr<Cliente> clienteDe(const TelegramFalso& f) {
  auto c = std::make_shared<Cliente>(f.Token());
  c->BaseURL = f.Base();
  return c;
}

TEST(EnviarFoto, LaFotoYSuPieLleganComoMultipart) {
  TelegramFalso f;
  auto c = clienteDe(f);
  ASSERT_TRUE(c->EnviarFoto(comun::Ctx::Fondo(), -100123, kPNG1x1, "Sueño de Sofía"));
  auto fotos = f.Fotos();
  ASSERT_EQ(fotos.size(), 1u);
  EXPECT_EQ(fotos[0].chat, -100123);
  EXPECT_EQ(fotos[0].png, kPNG1x1);
  EXPECT_EQ(fotos[0].pie, "Sueño de Sofía");
  EXPECT_EQ(fotos[0].ancho, 1);
  EXPECT_EQ(fotos[0].alto, 1);
  auto ll = f.Llamadas("sendPhoto");
  ASSERT_EQ(ll.size(), 1u);
  ASSERT_TRUE(ll[0].adjuntos.count("photo"));
  EXPECT_EQ(ll[0].adjuntos.at("photo").tipo, "image/png");
  EXPECT_EQ(ll[0].params.at("chat_id"), "-100123");
  // Ningún texto salió por sendMessage.
  EXPECT_TRUE(f.Enviados().empty());
}

TEST(EnviarFoto, LoQueTelegramRechazaVuelveComoError) {
  struct Caso {
    std::string png;
    std::optional<FalloTelegram> fallo;
    std::string esperado;
  };
  const Caso casos[] = {
      {"esto no es una imagen", std::nullopt, "sendPhoto falló (HTTP 400): Bad Request: IMAGE_PROCESS_FAILED"},
      {kPNG1x1, FalloTelegram::OkFalso("Forbidden: bot was blocked by the user", 403, "sendPhoto"),
       "sendPhoto falló (HTTP 403): Forbidden: bot was blocked by the user"},
      {kPNG1x1, FalloTelegram::Limite(7, "sendPhoto"), "sendPhoto falló (HTTP 429): Too Many Requests: retry after 7"},
  };
  for (const auto& c : casos) {
    TelegramFalso f;
    if (c.fallo) f.Fallar(*c.fallo);
    auto cli = clienteDe(f);
    auto r = cli->EnviarFoto(comun::Ctx::Fondo(), 42, c.png, "");
    ASSERT_FALSE(r) << c.esperado;
    EXPECT_THAT(r.error().Texto(), testing::HasSubstr(c.esperado));
    EXPECT_THAT(r.error().Texto(), testing::Not(testing::HasSubstr(f.Token())));
    EXPECT_TRUE(f.Fotos().empty());
  }
}

}  // namespace
}  // namespace tuk::telegram
