/*
 * Checks that DeMarkdown turns a small Markdown subset into plain text plus Telegram entities, and
 * that entity offsets count UTF-16 units. It also checks that EnviarConFormato sends that text and
 * the JSON entities to a fake Bot API. The marcados helper renders each entity as type:text, so
 * expectations read as the marked words.
 */
#include "telegram/formato.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/telegram_falso.h"
#include "telegram/telegram.h"
#include "util/utf16.h"

namespace tuk::telegram {
namespace {

using comun::Ctx;
using fakes::TelegramFalso;
using testing::ElementsAre;

std::vector<std::string> marcados(const std::string& texto, const std::string& entidades) {
  return prueba::Marcados(texto, entidades);
}

TEST(DeMarkdown, TextoPlanoYSusMarcas) {
  struct Caso {
    std::string md;
    std::string texto;
    std::vector<std::string> marcas;
  } casos[] = {
      {"# Luisito\n**Edad:** 15 años", "Luisito\nEdad: 15 años", {"bold:Luisito", "bold:Edad:"}},
      {"## **Salud** y más ##", "Salud y más", {"bold:Salud y más"}},
      {"**muy _importante_**", "muy importante", {"bold:muy importante", "italic:importante"}},
      {"- uno\n* *dos*\n+ tres\n  - cuatro", "\u2022 uno\n\u2022 dos\n\u2022 tres\n  \u2022 cuatro", {"italic:dos"}},
      {"🥜 **maní** y _nueces_", "🥜 maní y nueces", {"bold:maní", "italic:nueces"}},
      {"👨‍👩‍👧 **Casa** 🇩🇴 *sí*", "👨‍👩‍👧 Casa 🇩🇴 sí", {"bold:Casa", "italic:sí"}},
      {"**🎂 cumple**", "🎂 cumple", {"bold:🎂 cumple"}},
      // Marcas sin pareja, dentro de palabras o con blanco: texto, sin formato.
      {"5 * 3 = 15, mi_correo_viejo, ** suelto, __x", "5 * 3 = 15, mi_correo_viejo, ** suelto, __x", {}},
      {"\\*no es cursiva\\* ni \\_esto\\_ ni \\# esto", "*no es cursiva* ni _esto_ ni # esto", {}},
      {"#hashtag no es título", "#hashtag no es título", {}},
      // Todo lo que reservan MarkdownV2 y HTML pasa tal cual.
      {"[a](b) ~c~ `d` > e #f +g -h =i |j {k} .l !m <b>n</b> &amp; \\ (o)",
       "[a](b) ~c~ `d` > e #f +g -h =i |j {k} .l !m <b>n</b> &amp; \\ (o)",
       {}},
      {"**[x](y)** y _<i>_", "[x](y) y <i>", {"bold:[x](y)", "italic:<i>"}},
  };
  // Headings and double asterisks become bold, and single asterisks or underscores become italic.
  // List markers become a bullet. Unpaired or escaped marks stay as text, and nothing else is
  // interpreted.
  for (const auto& c : casos) {
    Formateado f = DeMarkdown(c.md);
    EXPECT_EQ(f.texto, c.texto) << c.md;
    EXPECT_EQ(marcados(f.texto, EntidadesJSON(f.entidades)), c.marcas) << c.md;
  }
}

TEST(DeMarkdown, PosicionesEnUnidadesUTF16) {
  // 🥜 son dos unidades; é una; el salto de línea una.
  Formateado f = DeMarkdown("🥜é\n**x**");
  ASSERT_EQ(f.entidades.size(), 1u);
  EXPECT_EQ(f.entidades[0], (Entidad{"bold", 4, 1}));
  EXPECT_EQ(EntidadesJSON(f.entidades), R"([{"type":"bold","offset":4,"length":1}])");
  EXPECT_EQ(EntidadesJSON({}), "[]");
}

TEST(EnviarConFormato, TelegramRecibeElTextoPlanoYLasEntidades) {
  TelegramFalso tg;
  Cliente cli(TelegramFalso::kTokenPorDefecto);
  cli.BaseURL = tg.Base();
  Ctx ctx;
  Formateado f;
  // Agregar appends text, optionally wrapped in one entity. Appending a whole Formateado shifts
  // its entities past the text already there, as the later expected marks show.
  f.Agregar("— Abuela 👵🏽 —", "bold");
  f.Agregar("\n");
  f.Agregar(DeMarkdown("# Salud\n- **presión** alta, _sin sal_ 🧂\n[[sí|no]] <b>&"));
  ASSERT_TRUE(cli.EnviarConFormato(ctx, 77, f.texto, EntidadesJSON(f.entidades)));
  auto env = tg.Enviados();
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].chat, 77);
  EXPECT_EQ(env[0].texto, "— Abuela 👵🏽 —\nSalud\n\u2022 presión alta, sin sal 🧂\n[[sí|no]] <b>&");
  EXPECT_EQ(env[0].teclado, "") << "el texto de un perfil nunca se vuelve botones";
  EXPECT_THAT(marcados(env[0].texto, env[0].entidades),
              ElementsAre("bold:— Abuela 👵🏽 —", "bold:Salud", "bold:presión", "italic:sin sal"));
  auto llamada = tg.Llamadas("sendMessage").at(0);
  // No parse_mode is sent, so the <b>, & and [[sí|no]] in the text arrive literally and only the
  // entities carry formatting.
  EXPECT_EQ(llamada.params.count("parse_mode"), 0u) << "sin modo de marcas: nada del texto se interpreta";
}

}  // namespace
}  // namespace tuk::telegram
