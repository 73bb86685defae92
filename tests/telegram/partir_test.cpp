/*
 * Checks how Partir cuts a message into pieces that each fit the 4096-unit limit, counted in
 * UTF-16 units by UnidadesUTF16, and how Cliente::Enviar sends those pieces in order. The Partir
 * cases compare the unit count of each piece, UTF-8 validity, and the text with separators
 * stripped, so a cut may drop a newline or a blank but nothing else. The EnviarLargo tests go
 * through TelegramFalso and read back what it delivered.
 */
#include "telegram/partir.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comun/texto.h"
#include "fakes/telegram_falso.h"
#include "telegram/telegram.h"

namespace tuk::telegram {
namespace {

using comun::Ctx;
using fakes::TelegramFalso;

// Concatenates s n times; n = 0 gives an empty string.
std::string repetir(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Lo que se pierde al partir son solo separadores: sin ellos, el texto es el mismo.
std::string sinSeparadores(std::string s) {
  std::erase_if(s, [](char c) { return c == '\n' || c == ' ' || c == '\t'; });
  return s;
}

// Joins the pieces with nothing between them, so the result only matches the input once
// sinSeparadores has stripped the separators that the cuts dropped.
std::string unir(const std::vector<std::string>& v) {
  std::string r;
  for (const auto& t : v) r += t;
  return r;
}

TEST(Partir, UnidadesUTF16ComoLasCuentaTelegram) {
  EXPECT_EQ(UnidadesUTF16(""), 0u);
  EXPECT_EQ(UnidadesUTF16("abc"), 3u);
  EXPECT_EQ(UnidadesUTF16("ñandú"), 5u);
  EXPECT_EQ(UnidadesUTF16("€"), 1u);
  EXPECT_EQ(UnidadesUTF16("😀"), 2u);  // par sustituto
  EXPECT_EQ(UnidadesUTF16("a😀b"), 4u);
}

TEST(Partir, CadaTrozoCabeEsUTF8YEnOrden) {
  struct Caso {
    std::string nombre;
    std::string texto;
    std::vector<size_t> unidades;  // de cada trozo
    std::string primero_termina;   // sufijo esperado del primer trozo ("" no se mira)
  };
  std::string lineas;
  // Each line is 44 'x', a blank, a four-digit number and a newline, which is 50 units, or 6000 in
  // all. 81 lines end at 4050 and 82 would reach 4100, so the first piece is 81 lines minus their
  // final newline: 4049 units ending in " 1080". The remaining 39 lines keep their own final
  // newline.
  for (int i = 0; i < 120; ++i) lineas += repetir("x", 44) + " " + std::to_string(1000 + i) + "\n";  // 50 por línea
  const std::vector<Caso> casos = {
      {"cabe justo", repetir("a", 4096), {4096}, ""},
      {"por líneas: corta en el último salto que cabe", lineas, {81 * 50 - 1, 39 * 50}, " 1080"},
      {"una línea sola muy larga: corta en un blanco", repetir("palabra ", 600), {4095, 4800 - 4096}, "palabra"},
      {"sin blancos: en un límite de carácter", repetir("ñ", 5000), {4096, 904}, "ñ"},
      {"emoji en la frontera: no se parte el par", repetir("a", 4095) + "😀" + repetir("b", 10), {4095, 12}, "a"},
      {"salto justo después de lo que cabe", repetir("c", 4096) + "\n" + "fin", {4096, 3}, "c"},
      {"trozos en blanco no se mandan", repetir("d", 4096) + "\n" + repetir(" ", 5000) + "\nfin", {4096, 907}, "d"},
  };
  // Worked cuts. 600 "palabra " make 4800 units and the 4096th is a blank, so the pieces are 4095
  // and 704. 5000 "ñ" have no blank, giving 4096 and 904. 4095 'a' plus a two-unit emoji would
  // reach 4097, so the emoji opens a second piece of 12. In the blank case, the run of spaces
  // first yields an all-blank piece that is dropped, leaving 907 units that still hold "fin".
  for (const auto& c : casos) {
    auto trozos = Partir(c.texto);
    std::vector<size_t> u;
    for (const auto& t : trozos) {
      u.push_back(UnidadesUTF16(t));
      EXPECT_TRUE(comun::EsUTF8Valido(t)) << c.nombre;
    }
    EXPECT_EQ(u, c.unidades) << c.nombre;
    EXPECT_EQ(sinSeparadores(unir(trozos)), sinSeparadores(c.texto)) << c.nombre;
    // The suffix check runs only when a suffix is given and at least one piece exists; its message
    // shows the last 20 bytes of the first piece.
    if (!c.primero_termina.empty() && !trozos.empty()) {
      EXPECT_TRUE(trozos[0].ends_with(c.primero_termina)) << c.nombre << ": …" << trozos[0].substr(trozos[0].size() - 20);
    }
  }
}

// El blanco es el de comun/texto.h: un trozo de puros espacios duros (U+00A0) tampoco sale.
TEST(Partir, TrozosDeEspaciosDurosNoSeMandan) {
  // U+00A0 is one UTF-16 unit but two UTF-8 bytes. Here the cut drops no separator, so the
  // remainder is 5004 − 4096 = 908 units, one more than in the ASCII-space case. The piece made
  // only of U+00A0 is still left out, because RecortarEspacios treats it as blank.
  const std::string texto = repetir("d", 4096) + "\n" + repetir("\u00A0", 5000) + "\nfin";
  auto trozos = Partir(texto);
  std::vector<size_t> u;
  for (const auto& t : trozos) {
    u.push_back(UnidadesUTF16(t));
    EXPECT_FALSE(comun::RecortarEspacios(t).empty());
  }
  EXPECT_EQ(u, (std::vector<size_t>{4096, 908}));
}

TEST(Partir, UnTextoQueCabeVaTalCual) {
  // Anything within the limit comes back as one piece, unchanged, even an empty or all-blank
  // string; 2048 emoji are exactly 4096 units.
  for (std::string t : {std::string(""), std::string("  "), std::string("hola\n\n"), repetir("😀", 2048)}) {
    EXPECT_EQ(Partir(t), std::vector<std::string>{t});
  }
}

std::shared_ptr<Cliente> clienteDe(const TelegramFalso& f) {
  auto c = std::make_shared<Cliente>(f.Token());
  c->BaseURL = f.Base();
  return c;
}

TEST(EnviarLargo, SeisMilCaracteresLleganEnDosMensajesConLosBotonesEnElUltimo) {
  TelegramFalso f;
  auto c = clienteDe(f);
  std::string texto;
  // Each line is 60 units ("Línea ", three digits, ": ", 48 "é" and a newline), so 100 lines plus
  // the 10-unit question make 6010; 68 lines (4080 units) fit in the first message.
  for (int i = 0; i < 100; ++i) texto += "Línea " + std::to_string(100 + i) + ": " + repetir("é", 48) + "\n";
  texto += "¿Lo anoto?";
  ASSERT_GT(UnidadesUTF16(texto), 6000u);

  // The buttons must ride only on the last message; the first one is read back with an empty
  // keyboard.
  auto r = c->Enviar(Ctx::Fondo(), 42, texto, {"sí", "no"});
  ASSERT_TRUE(r) << r.error().Texto();

  auto env = f.Enviados();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].chat, 42);
  EXPECT_EQ(env[1].chat, 42);
  EXPECT_EQ(env[0].teclado, "");
  EXPECT_EQ(env[1].teclado,
            R"({"inline_keyboard":[[{"text":"sí","callback_data":"sí"}],[{"text":"no","callback_data":"no"}]]})");
  EXPECT_TRUE(env[0].texto.starts_with("Línea 100: "));
  EXPECT_TRUE(env[1].texto.ends_with("¿Lo anoto?"));
  // Cortado en un salto de línea: las líneas llegan enteras, ninguna repartida.
  EXPECT_EQ(env[0].texto + "\n" + env[1].texto, texto);
}

TEST(EnviarLargo, EmojiEnLaFronteraLlegaEnteroAlSegundoMensaje) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // 4095 'a' plus the two-unit emoji would be 4097, so the first message stops just before the
  // emoji and the second opens with it whole.
  const std::string texto = repetir("a", 4095) + "🎉" + repetir("b", 100);
  ASSERT_TRUE(c->Enviar(Ctx::Fondo(), 7, texto));
  auto env = f.Enviados();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].texto, repetir("a", 4095));
  EXPECT_EQ(env[1].texto, "🎉" + repetir("b", 100));
}

TEST(EnviarLargo, UnTrozoRechazadoParaElEnvioYDevuelveElError) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // El segundo de tres trozos lleva un byte que no es UTF-8: Telegram lo rechaza.
  const std::string texto = repetir("uno ", 1000) + "\n" + "dos\xff" + repetir("x", 4100) + "\ntres";
  // The first piece, 1000 "uno " (4000 units), is delivered. The second holds the invalid byte and
  // is refused with a 400, so Enviar stops there: the third piece, which would carry the buttons,
  // is never sent.
  auto r = c->Enviar(Ctx::Fondo(), 7, texto, {"ok"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "sendMessage falló (HTTP 400): Bad Request: strings must be encoded in UTF-8");
  auto env = f.Enviados();
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].texto, repetir("uno ", 1000));
  // The refused piece still counts as a sendMessage call even though it is not a delivery, hence
  // two calls for one delivered message.
  EXPECT_EQ(f.Llamadas("sendMessage").size(), 2u);
}

}  // namespace
}  // namespace tuk::telegram
