// Ajustes, compromisos, gastos, ingresos y el estado del período de un miembro.
#include <gmock/gmock.h>

#include <limits>

#include "base.h"

namespace tuk::presupuesto::prueba {
namespace {

using testing::HasSubstr;

// With a commitment but no settings, the state still counts fixed costs and defaults to the
// fortnightly cycle. On 10 March the 1–15 half is active, day 5 falls inside it, so all 300000 of
// "luz" counts and Cuadre is 0 − 300000.
TEST_F(BaseRepo, SinNadaConfigurado) {
  ok(repo_->AgregarCompromiso(ctx_, ana_, "luz", 300000, 5));
  Estado e = estado(ana_, En(2025, 3, 10));
  EXPECT_FALSE(e.Configurado);
  EXPECT_EQ(e.Ingreso, 0);
  EXPECT_EQ(e.Variables, 0);
  EXPECT_EQ(e.Imprevistos, 0);
  EXPECT_EQ(e.Ciclo, "quincenal");
  EXPECT_EQ(e.Fijos, 300000);
  EXPECT_EQ(e.Cuadre, -300000);
  EXPECT_EQ(e.Periodo.Etiqueta, "1–15 de marzo");
  EXPECT_EQ(e.TasaOrigen, "");
}

TEST_F(BaseRepo, EstadoDeAlguienQueNoExiste) {
  // An id with no persona row makes Estado fail while reading settings instead of returning
  // defaults.
  auto r = repo_->Estado(ctx_, "nadie", En(2025, 3, 10), zona_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "leer ajustes: sin filas");
}

TEST_F(BaseRepo, Configurar) {
  // Joining the columns with '|' lets one string check the whole row; an empty currency shows as
  // two adjacent bars.
  const std::string cols =
      "SELECT ciclo || '|' || ingreso_centavos || '|' || variables_centavos || '|' || imprevistos_centavos || '|' || "
      "meta_ahorro_centavos || '|' || moneda || '|' || ingreso_origen_centavos || '|' || tasa_centavos "
      "FROM persona WHERE id = ?";
  // Default Ajustes write the defaults: quincenal, zero amounts, no currency.
  ok(repo_->Configurar(ctx_, ana_, Ajustes{}));
  EXPECT_EQ(texto(cols, {ana_}), "quincenal|0|0|0|0||0|0");
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = 5000000, .Variables = 1000000}));
  Ajustes a;
  a.Variables = 0;
  a.Imprevistos = 500000;
  // The zero in Variables leaves the earlier 1000000 untouched while Imprevistos is written, so
  // only positive fields overwrite what is stored.
  ok(repo_->Configurar(ctx_, ana_, a));
  EXPECT_EQ(texto(cols, {ana_}), "quincenal|5000000|1000000|500000|0||0|0");
  ok(repo_->Configurar(ctx_, ana_,
                       Ajustes{.Ciclo = "mensual", .Ahorro = 1, .Moneda = "usd", .IngresoOrigen = 100000, .Tasa = 6050}));
  // The currency is stored upper-cased ("usd" becomes USD), and Ahorro lands in
  // meta_ahorro_centavos.
  EXPECT_EQ(texto(cols, {ana_}), "mensual|5000000|1000000|500000|1|USD|100000|6050");
  // Ni cero ni negativo borran lo puesto; lo de Beto no se toca.
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = -5, .Tasa = 0}));
  EXPECT_EQ(texto(cols, {ana_}), "mensual|5000000|1000000|500000|1|USD|100000|6050");
  EXPECT_EQ(texto(cols, {beto_}), "quincenal|0|0|0|0||0|0");
  // Configuring an id that has no row still returns success.
  ok(repo_->Configurar(ctx_, "nadie", Ajustes{.Ingreso = 5}));
}

TEST_F(BaseRepo, CompromisosQuincenales) {
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = 10000000}));
  ok(repo_->AgregarCompromiso(ctx_, ana_, "comida", 3000001, std::nullopt));
  ok(repo_->AgregarCompromiso(ctx_, ana_, "alquiler", 1000000, 99));
  // "comida" has no day, so it is split across the two halves: 3000001 gives 1500001 in the first
  // and 1500000 in the second. Day 99 lands on the month's last day, so "alquiler" adds to the
  // second half only: 1500000 + 1000000 = 2500000.
  EXPECT_EQ(estado(ana_, En(2025, 3, 3)).Fijos, 1500001);
  EXPECT_EQ(estado(ana_, En(2025, 3, 20)).Fijos, 2500000);

  // Orden: sin día primero, luego por día, 99 al final.
  ok(repo_->AgregarCompromiso(ctx_, ana_, "luz", 100, 5));
  ok(repo_->AgregarCompromiso(ctx_, ana_, "agua", 100, std::nullopt));
  auto cs = ok(repo_->Compromisos(ctx_, ana_));
  std::vector<std::string> nombres;
  for (const auto& c : cs) nombres.push_back(c.Nombre);
  // "agua" precedes "comida" even though it was added later; both lack a day.
  EXPECT_THAT(nombres, testing::ElementsAre("agua", "comida", "luz", "alquiler"));

  // Quitar distingue mayúsculas; quitar lo que no hay no falla.
  ok(repo_->QuitarCompromiso(ctx_, ana_, "Comida"));
  ok(repo_->QuitarCompromiso(ctx_, beto_, "comida"));
  EXPECT_EQ(ok(repo_->Compromisos(ctx_, ana_)).size(), 4u);
  ok(repo_->QuitarCompromiso(ctx_, ana_, "comida"));
  EXPECT_EQ(ok(repo_->Compromisos(ctx_, ana_)).size(), 3u);
  // Removal stamps baja_en instead of deleting, so exactly one row keeps the mark.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM compromiso WHERE baja_en IS NOT NULL"), 1);
}

TEST_F(BaseRepo, MonedaExtranjeraAntesYDespuesDelIngresoReal) {
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Moneda = "USD", .IngresoOrigen = 100000}));
  // Two reference rates exist. The state on 5 March uses the 2 March one: 100000 × 6050 / 100 =
  // 6050000.
  ok(db_->Ejecutar(ctx_, "INSERT INTO tasa_cambio (moneda, dia, centavos, creado_en) VALUES (?, ?, ?, ?)",
                   {"USD", "2025-03-01", 6000, "2025-03-01T00:00:00Z"}));
  ok(db_->Ejecutar(ctx_, "INSERT INTO tasa_cambio (moneda, dia, centavos, creado_en) VALUES (?, ?, ?, ?)",
                   {"USD", "2025-03-02", 6050, "2025-03-02T00:00:00Z"}));
  Estado e = estado(ana_, En(2025, 3, 5));
  EXPECT_EQ(e.Ingreso, 6050000);
  EXPECT_EQ(e.Tasa, 6050);
  EXPECT_EQ(e.TasaOrigen, "referencia");
  EXPECT_FALSE(e.IngresoReal);
  EXPECT_TRUE(e.Configurado);

  // A real income of 7410000 pesos for 120000 in foreign cents teaches the rate 7410000 × 100 /
  // 120000 = 6175. It also replaces the estimate for its own fortnight.
  ok(repo_->ApuntarIngreso(ctx_, ana_, 7410000, "usd", 120000, 0, En(2025, 3, 4)));
  EXPECT_EQ(entero("SELECT COUNT(*) FROM ingreso WHERE moneda = 'USD'"), 1);
  e = estado(ana_, En(2025, 3, 5));
  EXPECT_EQ(e.Ingreso, 7410000);
  EXPECT_TRUE(e.IngresoReal);
  EXPECT_EQ(e.IngresoOrigen, 120000);
  EXPECT_EQ(e.Tasa, 6175);
  EXPECT_EQ(e.TasaOrigen, "tuya");

  // En la quincena siguiente no hay ingreso real: estimado con la tasa aprendida.
  e = estado(ana_, En(2025, 3, 20));
  EXPECT_FALSE(e.IngresoReal);
  EXPECT_EQ(e.IngresoOrigen, 100000);
  EXPECT_EQ(e.Ingreso, 6175000);
  EXPECT_EQ(e.TasaOrigen, "tuya");
}

TEST_F(BaseRepo, TasaPuestaContraObservada) {
  // With no observed incomes, the rate set by hand is used: 100000 × 6250 / 100 = 6250000.
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Moneda = "EUR", .IngresoOrigen = 100000, .Tasa = 6250}));
  Estado e = estado(ana_, En(2025, 3, 5));
  EXPECT_EQ(e.TasaOrigen, "puesta");
  EXPECT_EQ(e.Ingreso, 6250000);
  // Cuatro ingresos más recientes; el quinto (el más viejo) no cuenta.
  ok(repo_->ApuntarIngreso(ctx_, ana_, 9999999, "EUR", 1, 0, En(2024, 1, 1)));
  ok(repo_->ApuntarIngreso(ctx_, ana_, 6600000, "EUR", 100000, 0, En(2024, 2, 1)));
  ok(repo_->ApuntarIngreso(ctx_, ana_, 6700000, "EUR", 100000, 0, En(2024, 3, 1)));
  ok(repo_->ApuntarIngreso(ctx_, ana_, 6800000, "EUR", 100000, 0, En(2024, 4, 1)));
  ok(repo_->ApuntarIngreso(ctx_, ana_, 6900001, "EUR", 100000, 0, En(2024, 5, 1)));
  ok(repo_->ApuntarIngreso(ctx_, ana_, 500000, "", 0, 0, En(2024, 6, 1)));  // sin monto de origen: no enseña
  EXPECT_EQ(ok(repo_->tasaObservada(ctx_, ana_)), (6600 + 6700 + 6800 + 6900) / 4);
  e = estado(ana_, En(2025, 3, 5));
  EXPECT_EQ(e.TasaOrigen, "tuya");
  // An observed rate takes precedence over the rate set by hand.
  EXPECT_EQ(e.Tasa, 6750);
  EXPECT_EQ(ok(repo_->tasaObservada(ctx_, beto_)), 0);
  // With no data, both lookups give 0 rather than an error; the currency "eur" is looked up
  // without rows.
  EXPECT_EQ(ok(repo_->tasaDeReferencia(ctx_, "eur")), 0);
}

// 15 March 23:59:59 still belongs to the first half, and 00:00:00 on the 16th opens the second. A
// 1 March midnight expense counts in the first half, and Beto's expense never reaches Ana's
// totals.
TEST_F(BaseRepo, GastosEnLosBordesDelPeriodo) {
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = 5000000, .Variables = 1000000, .Imprevistos = 300000}));
  ok(repo_->Apuntar(ctx_, ana_, 1000, "último segundo", "variables", "", En(2025, 3, 15, 23, 59, 59)));
  ok(repo_->Apuntar(ctx_, ana_, 2000, "primer segundo", "variables", "", En(2025, 3, 16, 0, 0, 0)));
  ok(repo_->Apuntar(ctx_, ana_, 4000, "médico", "imprevistos", "", En(2025, 3, 1, 0, 0, 0)));
  ok(repo_->Apuntar(ctx_, beto_, 8000, "de Beto", "variables", "", En(2025, 3, 5)));
  Estado e = estado(ana_, En(2025, 3, 10));
  EXPECT_EQ(e.VariablesGastado, 1000);
  EXPECT_EQ(e.VariablesQueda, 999000);
  EXPECT_EQ(e.ImprevistosGastado, 4000);
  EXPECT_EQ(e.ImprevistosQueda, 296000);
  // Expenses only reduce what is left in each pocket. Cuadre subtracts the budgeted pockets,
  // giving 3700000.
  EXPECT_EQ(e.Cuadre, 5000000 - 1000000 - 300000);
  EXPECT_EQ(estado(ana_, En(2025, 3, 20)).VariablesGastado, 2000);
}

TEST_F(BaseRepo, ApuntarRechaza) {
  struct Caso {
    int64_t centavos;
    std::string bolsa;
    std::string mensaje;
  } casos[] = {
      {0, "fun", "bolsa desconocida: \"fun\""},
      {500, "Variables", "bolsa desconocida: \"Variables\""},
      {500, "", "bolsa desconocida: \"\""},
      {0, "variables", "un gasto tiene que ser mayor que cero"},
      {-5, "imprevistos", "un gasto tiene que ser mayor que cero"},
  };
  for (const auto& c : casos) {
    auto r = repo_->Apuntar(ctx_, ana_, c.centavos, "x", c.bolsa, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.mensaje);
  }
  auto r = repo_->ApuntarIngreso(ctx_, ana_, 0, "", 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "un ingreso tiene que ser mayor que cero");
  // No rejected call leaves a row behind.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM gasto") + entero("SELECT COUNT(*) FROM ingreso"), 0);
}

// La plata de cada uno: la tarjeta de Beto no le sirve a Ana.
TEST_F(BaseRepo, TarjetaAjena) {
  auto deBeto = ok(repo_->AgregarTarjeta(ctx_, beto_, "Qik", 10, 0));
  // Spending on another member's card fails and writes nothing, while its owner can use it.
  auto r = repo_->Apuntar(ctx_, ana_, 100, "x", "variables", deBeto);
  ASSERT_FALSE(r);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM gasto"), 0);
  ok(repo_->Apuntar(ctx_, beto_, 100, "x", "variables", deBeto));
  EXPECT_EQ(entero("SELECT COUNT(*) FROM gasto WHERE tarjeta_id = ?", {deBeto}), 1);
}

// Las sumas no dan la vuelta: SQLite corta con error y el estado no inventa un saldo.
TEST_F(BaseRepo, SumaQueNoCabe) {
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = 100}));
  // Each amount is 2^62, so the two together reach 2^63, one past the int64 maximum. SQLite's SUM
  // raises its overflow error and Estado fails.
  const int64_t mitad = std::numeric_limits<int64_t>::max() / 2 + 1;
  ok(repo_->Apuntar(ctx_, ana_, mitad, "a", "variables", "", En(2025, 3, 3)));
  ok(repo_->Apuntar(ctx_, ana_, mitad, "b", "variables", "", En(2025, 3, 4)));
  auto r = repo_->Estado(ctx_, ana_, En(2025, 3, 5), zona_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Texto(), HasSubstr("sumar gastos: integer overflow"));
  // Un solo gasto enorme: el saldo se queda en el borde en vez de volverse positivo.
  ok(repo_->Configurar(ctx_, beto_, Ajustes{.Ingreso = 100}));
  // 100 − INT64_MIN cannot fit in int64. Cuadre stops at INT64_MAX instead.
  ok(repo_->AgregarCompromiso(ctx_, beto_, "deuda", std::numeric_limits<int64_t>::min(), 3));
  Estado e = estado(beto_, En(2025, 3, 5));
  EXPECT_EQ(e.Cuadre, std::numeric_limits<int64_t>::max());
}

// Volver a cobrar en pesos borra la moneda, su monto y su tasa en una sola escritura: el
// ingreso en pesos vuelve a ser el que cuenta.
TEST_F(BaseRepo, VolverAPesos) {
  const std::string cols =
      "SELECT ingreso_centavos || '|' || moneda || '|' || ingreso_origen_centavos || '|' || tasa_centavos "
      "FROM persona WHERE id = ?";
  for (const auto& p : {ana_, beto_}) {
    // Both members get the same foreign settings. Ana's estimate, 100000 × 6000 / 100 = 6000000,
    // overrides the 4000000 in pesos.
    ok(repo_->Configurar(ctx_, p, Ajustes{.Ingreso = 4000000, .Moneda = "usd", .IngresoOrigen = 100000, .Tasa = 6000}));
  }
  EXPECT_EQ(estado(ana_, En(2025, 3, 5)).Ingreso, 6000000);
  // EnPesos clears the currency, origin amount and rate even though EUR and 7000 are passed, and
  // it leaves Beto's row as it was.
  ok(repo_->Configurar(ctx_, ana_, Ajustes{.Ingreso = 4500000, .Moneda = "EUR", .Tasa = 7000, .EnPesos = true}));
  EXPECT_EQ(texto(cols, {ana_}), "4500000||0|0");
  EXPECT_EQ(texto(cols, {beto_}), "4000000|USD|100000|6000");
  Estado e = estado(ana_, En(2025, 3, 5));
  EXPECT_EQ(e.Ingreso, 4500000);
  EXPECT_EQ(e.Moneda, "");
  EXPECT_EQ(e.IngresoOrigen, 0);
  EXPECT_EQ(e.Tasa, 0);
  EXPECT_EQ(e.TasaOrigen, "");
}

}  // namespace
}  // namespace tuk::presupuesto::prueba
