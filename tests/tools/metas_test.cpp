// Herramienta metas: crear con fecha resuelta, aportar, contar, y sus rechazos.
#include <gmock/gmock.h>

#include "base.h"
#include "presupuesto/repo.h"
#include "tiempo/tiempo.h"
#include "tools/presupuesto.h"

namespace tuk::tools::prueba {
namespace {

// Fixture for the Metas tool. It rebuilds capa_ with a presupuesto::Repo, because the base Capa
// has no money repository and answers "todavía no llevo cuentas de dinero". It also loads the fake
// resolver with three phrases: "en julio" as all of 1 July, "el martes" as 10 March, and "en
// abril" as ambiguous.
class Metas : public BaseCapa {
 protected:
  void SetUp() override {
    BaseCapa::SetUp();
    presu_ = std::make_shared<presupuesto::Repo>(db_);
    capa_ = std::make_unique<Capa>(
        Capa::Piezas{.Almacen = alm_, .Perfiles = perf_, .Resolutor = res_, .Presupuesto = presu_});
    // A fixed clock keeps the period counts in the receipts stable: from this date to 1 July the
    // expected messages count 9 periods.
    ahora_ = En(zona_, 2026, 3, 5, 12);
    tiempo::Resolucion julio;
    julio.Inicio = En(zona_, 2026, 7, 1);
    // All-day resolution: the stored deadline is local midnight of 1 July, which the test expects
    // as 2026-07-01T04:00:00Z.
    julio.TodoElDia = true;
    res_->tabla.Respuestas["en julio"] = julio;
    tiempo::Resolucion pronto;
    pronto.Inicio = En(zona_, 2026, 3, 10);
    res_->tabla.Respuestas["el martes"] = pronto;
    tiempo::Resolucion duda;
    // An ambiguous resolution must come back to the caller as a question, and no goal may be
    // created from it.
    duda.Ambiguo = true;
    duda.Pregunta = "¿Este abril o el del año que viene?";
    duda.Opciones = {"abril 2026", "abril 2027"};
    res_->tabla.Respuestas["en abril"] = duda;
  }
  // ok() fails the test on an error result, so M only fits calls that answer with a receipt.
  // Errors such as a zero contribution or a resolver failure are checked by calling capa_->Metas
  // directly. An empty quien means Ana.
  Recibo M(const std::string& nombre, const std::string& monto = "", const std::string& fecha = "",
           const std::string& quien = "") {
    return ok(capa_->Metas(ctx_, casa_, quien.empty() ? ana_ : quien, nombre, monto, fecha, ahora_));
  }

  std::shared_ptr<presupuesto::Repo> presu_;
  absl::Time ahora_;
};

TEST_F(Metas, CrearAportarYContar) {
  // An empty name lists the person's goals. With none, the tool answers OK with this line.
  EXPECT_EQ(M("").Texto(), R"({"ok":true,"mensaje":"todavía no tienes metas de ahorro"})");
  // Beto tiene su propia Alaska: la de Ana es otra.
  EXPECT_TRUE(M("Alaska", "1,000", "", beto_).OK);

  Recibo r = M("Alaska", "500,000", "en julio");
  EXPECT_TRUE(r.OK);
  // 500,000 / 9 = 55,555.555…, shown rounded to 55,555.56.
  EXPECT_EQ(r.Mensaje, "meta creada: Alaska: llevas 0 de 500,000. Faltan 500,000 en 9 períodos, 55,555.56 por período");
  EXPECT_EQ(texto("SELECT fecha FROM meta WHERE persona_id = ?", {ana_}), "2026-07-01T04:00:00Z");

  // The name matches case-insensitively, so this adds to Ana's Alaska and keeps its original
  // spelling. The remaining 399,999.50 / 9 = 44,444.388…, which gives 44,444.39.
  r = M("ALASKA", "100,000.5");
  EXPECT_EQ(r.Mensaje,
            "aportado. Alaska: llevas 100,000.50 de 500,000. Faltan 399,999.50 en 9 períodos, 44,444.39 por período");
  // The total reaches 500,000.50, which is at least the target. An achieved goal shows only its
  // target and LOGRADA.
  r = M("alaska", "400,000");
  EXPECT_EQ(r.Mensaje, "aportado. Alaska: 500,000, LOGRADA");

  // "mil" no se adivina: la línea dice qué sobró para que el modelo pase la cifra sola.
  EXPECT_EQ(M("Fondo", "300 mil").Mensaje,
            "no entendí el monto de la meta: después del número viene «mil», que no es una moneda que conozca; "
            "pásame solo la cifra");
  // For a new name, an empty amount is rejected rather than read as a listing.
  EXPECT_EQ(M("Fondo", "").Mensaje, "no entendí el monto de la meta");
  EXPECT_EQ(M("fondo de emergencia", "300,000").Mensaje, "meta creada: fondo de emergencia: llevas 0 de 300,000 (sin fecha)");
  // 10 March falls in the same period as 5 March, so everything is due in 1 period.
  EXPECT_EQ(M("Cumple", "3,000", "el martes").Mensaje,
            "meta creada: Cumple: llevas 0 de 3,000. Faltan 3,000 en 1 períodos, 3,000 por período");
  // Goals are not listed in creation order: 10 March comes before 1 July, and the undated goal
  // comes last.
  EXPECT_EQ(M("").Mensaje,
            "· Cumple: llevas 0 de 3,000. Faltan 3,000 en 1 períodos, 3,000 por período\n"
            "· Alaska: 500,000, LOGRADA\n"
            "· fondo de emergencia: llevas 0 de 300,000 (sin fecha)");
  EXPECT_EQ(M("", "", "", beto_).Mensaje, "· Alaska: llevas 0 de 1,000 (sin fecha)");
  // Four rows: Beto's Alaska, Ana's Alaska, fondo and Cumple. Rejected calls and contributions add
  // no meta rows.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM meta"), 4);
}

TEST_F(Metas, Rechazos) {
  // A zero target is a receipt with ok false, not an error.
  Recibo r = M("Viaje", "0");
  EXPECT_EQ(r.Texto(), R"({"ok":false,"mensaje":"una meta necesita un objetivo mayor que cero"})");
  r = M("Viaje", "50,000", "en abril");
  EXPECT_EQ(r.Texto(),
            R"({"ok":false,"ambiguo":true,"pregunta":"¿Este abril o el del año que viene?","opciones":["abril 2026","abril 2027"]})");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM meta"), 0);

  EXPECT_TRUE(M("Viaje", "50,000").OK);
  // A zero contribution to an existing goal is an error, unlike a zero target, so it is read
  // through error().
  auto cero = capa_->Metas(ctx_, casa_, ana_, "viaje", "0", "", ahora_);
  ASSERT_FALSE(cero);
  EXPECT_EQ(cero.error().Texto(), "un aporte tiene que ser mayor que cero");

  // Setting falla makes the fake resolver fail, and its text comes back unchanged as the error.
  res_->falla = "el modelo no contestó";
  auto f = capa_->Metas(ctx_, casa_, ana_, "Otra", "5", "en julio", ahora_);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Texto(), "el modelo no contestó");

  // Without a resolver, any date that needs resolving fails before anything is stored.
  Capa sinRes({.Almacen = alm_, .Perfiles = perf_, .Presupuesto = presu_});
  auto s = sinRes.Metas(ctx_, casa_, ana_, "Otra", "5", "en julio", ahora_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Texto(), "no hay resolutor configurado");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM meta"), 1);
}

// "Para este mes" vence el último día del mes, no hoy: la ventana empieza hoy y termina a fin
// de mes. Una fecha de un solo día se queda en ese día.
TEST_F(Metas, UnRangoVenceAlFinal) {
  // Each case gives the clock, the expected creation receipt and the deadline stored in UTC.
  // 10,000 spread over the periods left: from 5 March that is 2 periods at 5,000; from 31 March or
  // from 20 February 2024 (leap year, so it ends the 29th) it is 1.
  struct Caso {
    absl::Time ahora;
    std::string creada;
    std::string guardada;  // el último segundo del mes en Santo Domingo, en UTC
  } casos[] = {
      {En(zona_, 2026, 3, 5, 12), "meta creada: Cuna: llevas 0 de 10,000. Faltan 10,000 en 2 períodos, 5,000 por período",
       "2026-04-01T03:59:59Z"},
      {En(zona_, 2026, 3, 31, 22), "meta creada: Cuna: llevas 0 de 10,000. Faltan 10,000 en 1 períodos, 10,000 por período",
       "2026-04-01T03:59:59Z"},
      {En(zona_, 2024, 2, 20, 9), "meta creada: Cuna: llevas 0 de 10,000. Faltan 10,000 en 1 períodos, 10,000 por período",
       "2024-03-01T03:59:59Z"},
  };
  for (const auto& c : casos) {
    // Clearing the table lets each case create "Cuna" anew, and the deadline query returns a
    // single row.
    ok(db_->Ejecutar(ctx_, "DELETE FROM meta"));
    // Feeding the real window into the fake makes it answer exactly as the real resolver would at
    // c.ahora.
    auto [ventana, fija] = tiempo::VentanaFija("este mes", c.ahora, zona_);
    ASSERT_TRUE(fija);
    res_->tabla.Respuestas["este mes"] = ventana;
    EXPECT_EQ(ok(capa_->Metas(ctx_, casa_, ana_, "Cuna", "10,000", "este mes", c.ahora)).Mensaje, c.creada);
    EXPECT_EQ(texto("SELECT fecha FROM meta WHERE persona_id = ?", {ana_}), c.guardada);
    // Al día siguiente todavía está a tiempo; al mes siguiente, ya no.
    const absl::Time manana = c.ahora + absl::Hours(24);
    // For the 31 March case the next day is already April, so this check is skipped.
    if (absl::ToCivilMonth(manana, zona_) == absl::ToCivilMonth(c.ahora, zona_)) {
      EXPECT_THAT(ok(capa_->Metas(ctx_, casa_, ana_, "", "", "", manana)).Mensaje, testing::HasSubstr("Faltan 10,000"));
    }
    // Midnight of day 1 of the next month in zona_. This is past the 23:59:59 deadline, so the
    // listing must say the date has passed.
    const absl::Time otroMes = absl::FromCivil(absl::CivilDay(absl::ToCivilMonth(c.ahora, zona_) + 1), zona_);
    EXPECT_EQ(ok(capa_->Metas(ctx_, casa_, ana_, "", "", "", otroMes)).Mensaje,
              "· Cuna: llevas 0 de 10,000 y la fecha ya pasó");
  }
}

// Amounts are in centavos: 100000 is 1,000. Lograda takes precedence over Vencida in the text.
TEST(UnaMeta, Casos) {
  presupuesto::Meta m;
  m.Nombre = "Carro";
  m.Objetivo = 100000;
  m.Ahorrado = 150000;
  m.Lograda = true;
  m.Vencida = true;
  EXPECT_EQ(unaMeta(m), "Carro: 1,000, LOGRADA");
  m.Lograda = false;
  m.Ahorrado = 5000;
  // Not achieved and overdue: the saved amount is shown with the overdue note.
  EXPECT_EQ(unaMeta(m), "Carro: llevas 50 de 1,000 y la fecha ya pasó");
  // An empty list formats as an empty string, while the tool itself answers with its own "todavía
  // no tienes metas" line.
  EXPECT_EQ(contarMetas({}), "");
  EXPECT_EQ(contarMetas({m}), "· Carro: llevas 50 de 1,000 y la fecha ya pasó");
}

}  // namespace
}  // namespace tuk::tools::prueba
