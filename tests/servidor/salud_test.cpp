// El chequeo de /salud: la base y cada bucle vigilado, con el reloj en la mano.
#include "servidor/salud.h"

#include <gtest/gtest.h>

#include "util/base_migrada.h"
#include "util/temporal.h"

namespace tuk::servidor {
namespace {

TEST(Salud, TablaDeBaseYBucles) {
  prueba::CarpetaTemporal dir;
  auto db = prueba::BaseMigrada(dir.Archivo("tuk.db"), 2);
  const absl::Time ahora = absl::FromUnixSeconds(1'800'000'000);
  const absl::Duration tope = absl::Seconds(10);

  struct Caso {
    const char* nombre;
    std::optional<absl::Duration> recordador, telegram;  // hace cuánto marcó; nada: nunca
    absl::Duration desde;                                // hace cuánto arrancó
    int estado;
    const char* cuerpo;
  } casos[] = {
      {"los dos recién", absl::Seconds(1), absl::Seconds(2), absl::Hours(1), 200,
       R"({"ok":true,"recordador":true,"telegram":true})"},
      {"justo en el tope", tope, tope, absl::Hours(1), 200, R"({"ok":true,"recordador":true,"telegram":true})"},
      {"telegram callado", absl::Seconds(1), absl::Seconds(11), absl::Hours(1), 503,
       R"({"ok":false,"recordador":true,"telegram":false})"},
      {"recordador callado", absl::Seconds(30), absl::Seconds(1), absl::Hours(1), 503,
       R"({"ok":false,"recordador":false,"telegram":true})"},
      {"recién arrancado, sin vueltas", std::nullopt, std::nullopt, absl::Seconds(3), 200,
       R"({"ok":true,"recordador":true,"telegram":true})"},
      {"arrancado hace rato, sin vueltas", std::nullopt, absl::Seconds(1), absl::Minutes(1), 503,
       R"({"ok":false,"recordador":false,"telegram":true})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    comun::Pulso rec, tg;
    if (c.recordador) rec.Marcar(ahora - *c.recordador);
    if (c.telegram) tg.Marcar(ahora - *c.telegram);
    Chequeo ch(db, {{"recordador", &rec, tope}, {"telegram", &tg, tope}}, ahora - c.desde);
    Salud s = ch.Revisar(ahora);
    EXPECT_EQ(s.estado, c.estado);
    EXPECT_EQ(s.cuerpo, std::string(c.cuerpo) + "\n");
  }
}

TEST(Salud, SinBucleSoloLaBase) {
  prueba::CarpetaTemporal dir;
  auto db = prueba::BaseMigrada(dir.Archivo("tuk.db"), 2);
  Chequeo sana(db, {});
  EXPECT_EQ(sana.Revisar().estado, 200);
  EXPECT_EQ(sana.Revisar().cuerpo, "{\"ok\":true}\n");

  // Una base que no contesta (cerrada) es 503, y el cuerpo no dice por qué.
  db->Cerrar();
  Salud s = sana.Revisar();
  EXPECT_EQ(s.estado, 503);
  EXPECT_EQ(s.cuerpo, "{\"ok\":false}\n");

  // Y una base sin el esquema de tuk, tampoco.
  auto vacia = comun::Db::Abrir(dir.Archivo("vacia.db"));
  ASSERT_TRUE(vacia.has_value());
  EXPECT_EQ(Chequeo(*vacia, {}).Revisar().estado, 503);
}

}  // namespace
}  // namespace tuk::servidor
