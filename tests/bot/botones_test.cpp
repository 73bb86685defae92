// Las piezas de la botonera que no necesitan Telegram: los datos de los botones, las horas
// de silencio y el dibujo de /lista.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <absl/time/civil_time.h>

#include "bot/botones.h"
#include "telegram/partir.h"
#include "comun/zona.h"
#include "recordatorio/avisos.h"
#include "recordatorio/botones.h"

namespace tuk::bot {
namespace {

using recordatorio::Accion;
using recordatorio::LeerDatos;
using testing::ElementsAre;

TEST(DatosDeBotones, IdaYVueltaYLoAjenoNoSeLee) {
  const std::string id = "0190f0e2-7c1a-7b3e-9a4d-1234567890ab";
  struct Ida {
    Accion a;
    std::string arg;
  } idas[] = {{Accion::Listo, id}, {Accion::EnDiez, id}, {Accion::Manana, id}, {Accion::Marcar, id},
              {Accion::Desmarcar, id}, {Accion::Alternar, id}, {Accion::Interruptor, "novedades-0"},
              {Accion::Redibujar, ""}, {Accion::Novedades, ""}, {Accion::Silenciar, "22-06"},
              {Accion::Interruptor, "casa-1"}, {Accion::Interruptor, "sueno-" + id + "-0"}};
  for (const auto& c : idas) {
    std::string d = recordatorio::Datos(c.a, c.arg);
    // Telegram accepts at most 64 bytes of callback data, so every encoded action, including the
    // longest argument here, must fit in that.
    EXPECT_LE(d.size(), 64u) << d;
    auto p = LeerDatos(d);
    ASSERT_TRUE(p) << d;
    EXPECT_EQ(p->accion, c.a) << d;
    EXPECT_EQ(p->arg, c.arg) << d;
  }
  // Data is rejected when the first field is not "t1", when an argument is missing or empty, when
  // it holds a space or "../", or when it is 49 characters long.
  for (const std::string& malo : std::vector<std::string>{"", "mensual", "t1:", "t1:rl", "t1:rl:", "t1:lr:x", "t1:an:1", "t1:at:casa-1", "t1:zz:abc",
                           "t1:rl:a b", "t1:rl:../x", "t1:rl:" + std::string(49, 'a'), "t2:rl:abc"}) {
    EXPECT_FALSE(LeerDatos(malo)) << malo;
  }
  // EsNuestro accepts "t1:zz" even though LeerDatos rejects that action. It only tells this
  // keyboard's data apart from a reply's options.
  EXPECT_TRUE(recordatorio::EsNuestro("t1:zz"));
  EXPECT_FALSE(recordatorio::EsNuestro("mensual")) << "las opciones de una respuesta no son de la botonera";
}

// The text is turned into minutes since midnight, for example 22:00 → 1320, 06:30 → 390 and 7:05 →
// 425. Spaces around the text and a one-digit hour are accepted. The minutes are required, and
// equal start and end are rejected.
TEST(Silencio, FormaYDentroCruzandoLaMedianoche) {
  struct Caso {
    std::string texto;
    std::optional<recordatorio::Silencio> quiere;
  } casos[] = {
      {"22:00-06:30", recordatorio::Silencio{1320, 390}},
      {" 7:05 - 9:00 ", recordatorio::Silencio{425, 540}},
      {"22-6", std::nullopt},
      {"25:00-07:00", std::nullopt},
      {"22:60-07:00", std::nullopt},
      {"22:00-22:00", std::nullopt},
      {"", std::nullopt},
      {"22:00-06:30 y algo", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(Botonera::LeerSilencio(c.texto), c.quiere) << c.texto;

  // The night range wraps past midnight, because its start is later than its end; the siesta range
  // does not.
  recordatorio::Silencio noche{22 * 60, 6 * 60 + 30}, siesta{13 * 60, 15 * 60};
  struct Minuto {
    recordatorio::Silencio s;
    int minuto;
    bool dentro;
  } minutos[] = {{noche, 21 * 60 + 59, false}, {noche, 22 * 60, true},  {noche, 0, true},
                 {noche, 6 * 60 + 29, true},   {noche, 6 * 60 + 30, false}, {noche, 12 * 60, false},
                 {siesta, 12 * 60 + 59, false}, {siesta, 13 * 60, true},   {siesta, 15 * 60, false}};
  // Both ranges include their start minute and exclude their end minute. For the night range,
  // minute 0 falls inside the wrap.
  for (const auto& m : minutos) EXPECT_EQ(recordatorio::Dentro(m.s, m.minuto), m.dentro) << m.minuto;

  // La hora es la de la zona de la casa, no la del servidor.
  absl::TimeZone sd = comun::CargarZona("America/Santo_Domingo");
  absl::Time t = absl::FromCivil(absl::CivilSecond(2026, 3, 1, 21, 0, 0), sd);  // 01:00 en UTC
  // The same instant is 21:00 in the house zone, which is before 22:00 and so outside the range.
  // In UTC it is 01:00, which is inside.
  EXPECT_FALSE(recordatorio::EnSilencio(noche, t, sd));
  EXPECT_TRUE(recordatorio::EnSilencio(noche, t, absl::UTCTimeZone()));
}

// Any completion time marks an item as done; the epoch is enough to get ☑.
almacen::Item item(const std::string& id, const std::string& titulo, const std::string& lista, bool hecho = false) {
  almacen::Item it;
  it.ID = id;
  it.Titulo = titulo;
  it.Lista = lista;
  if (hecho) it.CompletadoEn = absl::UnixEpoch();
  return it;
}

// Flattens the keyboard rows into button labels, in order, so that whole keyboards can be
// compared.
std::vector<std::string> textos(const telegram::Teclado& t) {
  std::vector<std::string> v;
  for (const auto& f : t)
    for (const auto& b : f) v.push_back(b.Texto);
  return v;
}

TEST(DibujarLista, UnaListaVariasYElTope) {
  // With a single list, the text holds only the title, and each item is a button with its check
  // mark. "↻" always comes last.
  auto [t1, k1] = Botonera::DibujarLista({item("a", "Leche", "compras"), item("b", "Pan", "compras", true)});
  EXPECT_EQ(t1, "Lista «compras»:");
  EXPECT_THAT(textos(k1), ElementsAre("☐ Leche", "☑ Pan", "↻"));

  auto [t2, k2] = Botonera::DibujarLista(
      {item("a", "Leche", "compras"), item("b", "Aspirina", "farmacia"), item("c", "Pan", "compras")});
  // With several lists, the text groups the items under each list's name. The buttons follow that
  // grouped order rather than the input order: Leche, Pan, Aspirina.
  EXPECT_EQ(t2, "Las listas:\n\ncompras:\n· Leche\n· Pan\n\nfarmacia:\n· Aspirina");
  EXPECT_THAT(textos(k2), ElementsAre("☐ Leche", "☐ Pan", "☐ Aspirina", "↻"));

  std::vector<almacen::Item> muchos;
  for (int i = 0; i < 45; ++i) muchos.push_back(item(std::to_string(i), "cosa " + std::to_string(i), "compras"));
  auto [t3, k3] = Botonera::DibujarLista(muchos);
  EXPECT_EQ(textos(k3).size(), kTopeLista + 1);
  EXPECT_EQ(textos(k3).back(), "↻");
  // Of the 45 items, 5 are counted in "y 5 más", so 40 get a button. That is why "cosa 40", the
  // 41st item, is missing from the keyboard.
  EXPECT_EQ(t3, "Lista «compras»:\n\ny 5 más");
  EXPECT_EQ(telegram::TecladoJSON(k3).find("cosa 40"), std::string::npos);

  auto [t4, k4] = Botonera::DibujarLista({});
  EXPECT_EQ(t4, "La lista está vacía.");
  EXPECT_THAT(textos(k4), ElementsAre("↻"));
}

// Con dos listas los títulos van en el texto: el «↻» edita el mensaje, y una edición no se
// parte, así que el texto cabe en 4096 y lo que no entra se cuenta en «y N más».
TEST(DibujarLista, DosListasLargasCabenEnUnaEdicion) {
  std::vector<almacen::Item> items;
  for (int i = 0; i < 30; ++i) {
    items.push_back(item("a" + std::to_string(i), std::string(150, 'x') + std::to_string(i), "compras"));
    items.push_back(item("b" + std::to_string(i), std::string(150, 'y') + std::to_string(i), std::string(5000, 'f')));
  }
  // Each list has 30 titles over 150 characters long, and one list name is 5000 characters. The
  // text budget, not the button cap, limits what is shown.
  auto [t, k] = Botonera::DibujarLista(items);
  EXPECT_LE(telegram::UnidadesUTF16(t), telegram::kMaxUnidadesMensaje);
  // The last button is "↻", so it is not counted among the item buttons.
  const size_t botones = textos(k).size() - 1;
  EXPECT_LT(botones, 40u);
  // The suffix counts every item without a button: 60 minus the number of buttons.
  EXPECT_THAT(t, testing::EndsWith(fmt::format("\n\ny {} más", items.size() - botones)));
  // Cada botón tiene su renglón en el texto.
  size_t renglones = 0;
  // Each line starting with "· " in the text matches exactly one item button.
  for (size_t i = t.find("\n· "); i != std::string::npos; i = t.find("\n· ", i + 1)) ++renglones;
  EXPECT_EQ(renglones, botones);
}

}  // namespace
}  // namespace tuk::bot

namespace tuk::bot {
namespace {

// «📅 Mañana» cuenta desde el día de la pulsación: a las 23:52 del viernes, lo de las 00:05
// del sábado se queda el sábado (no pasa al domingo).
TEST(Manana, DesdeElDiaDeLaPulsacion) {
  const absl::TimeZone z = comun::CargarZona("America/Santo_Domingo");
  // Builds a day of December 2026 at the given hour and minute in the house zone.
  auto en = [&](int d, int h, int m) { return absl::FromCivil(absl::CivilSecond(2026, 12, d, h, m, 0), z); };
  struct Caso {
    const char* que;
    absl::Time pulsado, inicio, quiere;
  } casos[] = {
      {"sábado 00:05 pulsado el viernes 23:52", en(18, 23, 52), en(19, 0, 5), en(19, 0, 5)},
      {"hoy en un rato", en(18, 10, 0), en(18, 10, 10), en(19, 10, 10)},
      {"hoy, ya pasó", en(18, 23, 52), en(18, 20, 0), en(19, 20, 0)},
      {"de antier", en(18, 23, 52), en(16, 10, 0), en(19, 10, 0)},
      {"más adelante", en(18, 10, 0), en(21, 9, 0), en(22, 9, 0)},
  };
  // In the table, a press on the 18th gives the 19th at the start's time of day, for starts on the
  // 16th, the 18th or the 19th. A start on the 21st, already past that day, moves one day to the
  // 22nd.
  for (const auto& c : casos) EXPECT_EQ(Botonera::Manana(c.inicio, c.pulsado, z), c.quiere) << c.que;
}

}  // namespace
}  // namespace tuk::bot
