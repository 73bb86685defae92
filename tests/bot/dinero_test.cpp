// /dinero sobre el repositorio de presupuesto de verdad: textos, bloques de tarjetas y metas,
// y qué pasa cuando leerlos falla.
#include <gmock/gmock.h>

#include "base.h"
#include "bot/dinero.h"
#include "presupuesto/repo.h"

namespace tuk::bot::prueba_bot {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// Checks the /dinero text. textoDelDinero and resumenMeta are first fed hand-built Estado and Meta
// values, starting from EstadoBase. Then the VistaDelDinero fixture runs the command through a bot
// whose Dinero is a DineroDePresupuesto over a real presupuesto::Repo. SetUp creates a household
// with Ana and Beto and gives Ana a budget, a commitment, a card and one expense. Tests can then
// add cards and goals, or swap the TarjetasDe and MetasDe hooks to make reads fail. Amounts are
// kept in hundredths, so 5000000 prints as 50,000.
presupuesto::Estado EstadoBase() {
  presupuesto::Estado e;
  e.Configurado = true;
  e.Periodo.Etiqueta = "16–31 de marzo";
  e.Ingreso = 5000000;
  e.Variables = 1000000;
  e.VariablesQueda = 880000;
  return e;
}

// With Cuadre at 0 the text has only the period, income and variables sections: no "Sin asignar"
// line and no warning.
TEST(TextoDelDinero, Piezas) {
  auto e = EstadoBase();
  e.Cuadre = 0;
  // Variables prints remaining over budget: VariablesQueda 880000 over Variables 1000000 gives
  // "8,800 de 10,000".
  EXPECT_EQ(textoDelDinero(e), "16–31 de marzo\n\nEntra: 50,000\n\nVariables: 8,800 de 10,000");
  e.Compromisos = {{"comida", 1000000, std::nullopt}, {"luz", 250050, 20}};
  // Fijos is set by hand to the sum of the two commitments, 1000000 + 250050 = 1250050, shown as
  // 12,500.50. Decimals appear only when the hundredths are nonzero, so comida stays "10,000".
  e.Fijos = 1250050;
  e.Imprevistos = 300000;
  // A negative remainder prints with its sign: -5000 becomes "-50".
  e.ImprevistosQueda = -5000;
  e.Ahorro = 500000;
  // A negative Cuadre means over-assignment. -1 hundredth shows as "se pasa 0.01" and replaces the
  // "Sin asignar" line.
  e.Cuadre = -1;
  EXPECT_EQ(textoDelDinero(e),
            "16–31 de marzo\n\nEntra: 50,000\n\nFijos de este período (12,500.50):\n· comida — 10,000\n"
            "· luz — 2,500.50\n\nImprevistos: -50 de 3,000\n\nVariables: 8,800 de 10,000\nAhorro apartado: 5,000\n\n"
            "OJO: lo asignado se pasa 0.01 de lo que entra.");
  // A positive Cuadre prints as unassigned money: 2500000 gives "Sin asignar: 25,000".
  e.Cuadre = 2500000;
  EXPECT_THAT(textoDelDinero(e), EndsWith("Ahorro apartado: 5,000\n\nSin asignar: 25,000"));
}

// Later flags take over the tail of the summary. The per-period tail shows only while the goal is
// neither overdue nor achieved, and Lograda wins over Vencida.
TEST(ResumenMeta, Casos) {
  presupuesto::Meta m;
  m.Nombre = "Alaska";
  m.Objetivo = 50000000;
  m.Ahorrado = 10000000;
  EXPECT_EQ(resumenMeta(m), "Alaska — 100,000 de 500,000");
  // 4444445 hundredths prints as 44,444.45.
  m.PorPeriodo = 4444445;
  m.PeriodosRestantes = 9;
  EXPECT_EQ(resumenMeta(m), "Alaska — 100,000 de 500,000 · 44,444.45 por período, 9 restantes");
  m.Vencida = true;
  EXPECT_EQ(resumenMeta(m), "Alaska — 100,000 de 500,000 (la fecha ya pasó)");
  m.Lograda = true;
  EXPECT_EQ(resumenMeta(m), "Alaska — 100,000 de 500,000 ✓");
}

// Runs /dinero through the test bot as Ana (Telegram "111") against a real repository on db_.
class VistaDelDinero : public BaseBot {
 protected:
  void SetUp() override {
    BaseBot::SetUp();
    auto h = real_->CrearHogar(ctx_, "Casa", "America/Santo_Domingo");
    ASSERT_TRUE(h);
    hogar_ = h->ID;
    ana_ = *real_->CrearPersona(ctx_, hogar_, "Ana", "adulto", "111");
    beto_ = *real_->CrearPersona(ctx_, hogar_, "Beto", "adulto", "222");
    repo_ = std::make_shared<presupuesto::Repo>(db_);
    // The bot holds the same DineroDePresupuesto as dinero_, so later tests can replace its hooks
    // and change what /dinero reads.
    dinero_ = DePresupuesto(repo_);
    bot_->Dinero = dinero_;
    // reloj_: 15 de marzo de 2026, 06:00 en Santo Domingo.
    ASSERT_TRUE(repo_->Configurar(ctx_, ana_.ID, {.Ingreso = 5000000, .Variables = 1000000}));
    // A 20,000 commitment. In the 1–15 de marzo period it shows as 10,000.
    ASSERT_TRUE(repo_->AgregarCompromiso(ctx_, ana_.ID, "comida", 2000000, std::nullopt));
    // Last argument 0 leaves the card without a "se paga el" suffix; Amex with 25 gets one.
    qik_ = *repo_->AgregarTarjeta(ctx_, ana_.ID, "Qik", 10, 0);
    // 1,200 spent on Qik an hour before reloj_. It lowers Variables to 8,800 and shows as "1,200
    // desde el corte".
    ASSERT_TRUE(repo_->Apuntar(ctx_, ana_.ID, 120000, "Uber eats", "variables", qik_, reloj_ - absl::Hours(1)));
  }
  std::string Ana(const std::string& t) { return Decir(*bot_, "111", t); }

  std::string hogar_, qik_;
  almacen::Persona ana_, beto_;
  std::shared_ptr<presupuesto::Repo> repo_;
  std::shared_ptr<DineroDePresupuesto> dinero_;
};

// Sin asignar is 50,000 income minus 10,000 fixed minus 10,000 variables, which gives 30,000.
TEST_F(VistaDelDinero, TarjetaSinDiaDePagoYSinMetas) {
  EXPECT_EQ(Ana("/dinero"),
            "1–15 de marzo\n\nEntra: 50,000\n\nFijos de este período (10,000):\n· comida — 10,000\n\n"
            "Variables: 8,800 de 10,000\n\nSin asignar: 30,000\n\nTarjetas:\n· Qik — 1,200 desde el corte");
}

TEST_F(VistaDelDinero, ConMetasYDiaDePago) {
  ASSERT_TRUE(repo_->AgregarTarjeta(ctx_, ana_.ID, "Amex", 0, 25));
  auto fondo = *repo_->CrearMeta(ctx_, ana_.ID, "Fondo", 30000000, std::nullopt);
  ASSERT_TRUE(repo_->Aportar(ctx_, ana_.ID, fondo, 100000));
  // Cuna's 10,000 is due in ten days, which the view turns into 2 remaining periods of 5,000.
  ASSERT_TRUE(repo_->CrearMeta(ctx_, ana_.ID, "Cuna", 1000000, reloj_ + absl::Hours(24 * 10)));
  // Beto's goal must not show up in Ana's list.
  ASSERT_TRUE(repo_->CrearMeta(ctx_, beto_.ID, "De Beto", 100, std::nullopt));
  EXPECT_THAT(Ana("/dinero"), EndsWith("\n\nTarjetas:\n· Amex — 0 desde el corte, se paga el 25\n"
                                       "· Qik — 1,200 desde el corte\n\nMetas:\n"
                                       "· Cuna — 0 de 10,000 · 5,000 por período, 2 restantes\n"
                                       "· Fondo — 1,000 de 300,000"));
}

// When the card and goal reads fail, the reply still comes back whole through "Sin asignar". Each
// error is only written to the log with the person's id.
TEST_F(VistaDelDinero, FallasDeTarjetasYMetasSoloSeRegistran) {
  dinero_->TarjetasDe = [](const comun::Ctx&, const std::string&, absl::Time, absl::TimeZone)
      -> comun::Res<std::vector<presupuesto::Tarjeta>> { return comun::Falla(std::string("tarjetas: disk I/O error")); };
  dinero_->MetasDe = [](const comun::Ctx&, const std::string&, absl::Time, absl::TimeZone)
      -> comun::Res<std::vector<presupuesto::Meta>> { return comun::Falla(std::string("metas: disk I/O error")); };
  std::string r = Ana("/dinero");
  EXPECT_THAT(r, EndsWith("Sin asignar: 30,000"));
  EXPECT_THAT(Registro(), HasSubstr("bot: tarjetas de " + ana_.ID + ": tarjetas: disk I/O error\n"));
  EXPECT_THAT(Registro(), HasSubstr("bot: metas de " + ana_.ID + ": metas: disk I/O error\n"));
  // With null hooks the Tarjetas section is left out entirely, even though Ana has a card.
  dinero_->TarjetasDe = nullptr;
  dinero_->MetasDe = nullptr;
  EXPECT_THAT(Ana("/dinero"), Not(HasSubstr("Tarjetas")));
}

// Beto no tiene presupuesto: sin motor, la respuesta fija; lo de Ana no aparece nunca.
TEST_F(VistaDelDinero, SinPresupuesto) {
  EXPECT_EQ(Decir(*bot_, "222", "/dinero"),
            "Todavía no me has dicho cuánto cobras, y ahora mismo no sé conversar para preguntártelo. Cuando vuelva, "
            "escríbeme «vamos a montar mi presupuesto».");
  // An unknown person id makes Vista fail with the settings-read error instead of returning an
  // empty view.
  auto v = dinero_->Vista(ctx_, "no-existe", reloj_, absl::UTCTimeZone());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Texto(), "leer ajustes: sin filas");
}

}  // namespace
}  // namespace tuk::bot::prueba_bot
