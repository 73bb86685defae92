// Metas de ahorro con su plan, y tarjetas con lo acumulado desde el corte.
#include <gmock/gmock.h>

#include "base.h"

namespace tuk::presupuesto::prueba {
namespace {

using testing::ElementsAre;

// Fills only the objective, the amount saved and the date; `conPlan` works out the rest.
Meta meta(int64_t objetivo, int64_t ahorrado, std::optional<absl::Time> fecha) {
  Meta m;
  m.Objetivo = objetivo;
  m.Ahorrado = ahorrado;
  m.Fecha = fecha;
  return m;
}

// Today is 2025-03-05 at noon in Santo Domingo. In the first case, 40,000,000 still to save over 9
// fortnights is 4,444,444.4, rounded up to 4,444,445; monthly over 5 periods it is 8,000,000. In
// "techo al centavo", 100,001 / 3 = 33,333.67 becomes 33,334. A past date marks the goal overdue
// with 0 periods, and a goal already reached is never overdue.
TEST(ConPlan, Tabla) {
  const absl::TimeZone z = SantoDomingo();
  const absl::Time hoy = En(2025, 3, 5);
  struct Caso {
    const char* que;
    const char* ciclo;
    Meta m;
    int64_t falta;
    int periodos;
    int64_t porPeriodo;
    bool vencida, lograda;
  } casos[] = {
      {"ejemplo", "quincenal", meta(50000000, 10000000, En(2025, 7, 1)), 40000000, 9, 4444445, false, false},
      {"mensual", "mensual", meta(50000000, 10000000, En(2025, 7, 1)), 40000000, 5, 8000000, false, false},
      {"techo al centavo", "quincenal", meta(100001, 0, En(2025, 4, 5)), 100001, 3, 33334, false, false},
      {"este período", "quincenal", meta(1000, 1, En(2025, 3, 14)), 999, 1, 999, false, false},
      {"vencida", "quincenal", meta(1000, 1, En(2025, 3, 4)), 999, 0, 0, true, false},
      {"sin fecha", "quincenal", meta(1000, 1, std::nullopt), 999, 0, 0, false, false},
      {"lograda y vencida", "quincenal", meta(1000, 1500, En(2024, 1, 1)), 0, 0, 0, false, true},
      {"justo", "mensual", meta(1000, 1000, En(2026, 1, 1)), 0, 0, 0, false, true},
  };
  // Each case checks all five derived fields.
  for (const auto& c : casos) {
    Meta m = conPlan(c.ciclo, hoy, z, c.m);
    EXPECT_EQ(m.Falta, c.falta) << c.que;
    EXPECT_EQ(m.PeriodosRestantes, c.periodos) << c.que;
    EXPECT_EQ(m.PorPeriodo, c.porPeriodo) << c.que;
    EXPECT_EQ(m.Vencida, c.vencida) << c.que;
    EXPECT_EQ(m.Lograda, c.lograda) << c.que;
  }
}

// La fecha de una meta vale hasta el último segundo de su día en la zona del hogar, también
// en los días de 23 y de 25 horas.
TEST(ConPlan, VenceAlTerminarSuDia) {
  struct Zona {
    const char* nombre;
    absl::CivilDay dia;
  } zonas[] = {
      {"America/Santo_Domingo", absl::CivilDay(2025, 4, 29)},
      {"America/New_York", absl::CivilDay(2025, 3, 9)},  // 23 horas
      {"Europe/Madrid", absl::CivilDay(2025, 10, 26)},   // 25 horas
  };
  for (const auto& zn : zonas) {
    absl::TimeZone z;
    ASSERT_TRUE(absl::LoadTimeZone(zn.nombre, &z)) << zn.nombre;
    // The deadline is the midnight that starts the given day in that zone.
    const absl::Time fecha = absl::FromCivil(absl::CivilSecond(zn.dia), z);
    struct Caso {
      absl::CivilSecond ahora;
      bool vencida;
    } casos[] = {
        {absl::CivilSecond(zn.dia), false},
        {absl::CivilSecond(zn.dia) + 1, false},
        {absl::CivilSecond(zn.dia.year(), zn.dia.month(), zn.dia.day(), 12, 0, 0), false},
        {absl::CivilSecond(zn.dia.year(), zn.dia.month(), zn.dia.day(), 23, 59, 59), false},
        {absl::CivilSecond(zn.dia + 1), true},
    };
    for (const auto& c : casos) {
      Meta m = conPlan("quincenal", absl::FromCivil(c.ahora, z), z, meta(1000, 1, fecha));
      EXPECT_EQ(m.Vencida, c.vencida) << zn.nombre << " " << absl::FormatCivilTime(c.ahora);
      if (!c.vencida) {
        EXPECT_EQ(m.PeriodosRestantes, 1) << zn.nombre;
        EXPECT_EQ(m.PorPeriodo, 999) << zn.nombre;
      }
    }
  }
}

TEST_F(BaseRepo, MetasEnOrdenConAportes) {
  auto alaska = ok(repo_->CrearMeta(ctx_, ana_, "Alaska", 50000000, En(2025, 7, 1)));
  ok(repo_->CrearMeta(ctx_, ana_, "emergencia", 30000000, std::nullopt));
  ok(repo_->CrearMeta(ctx_, ana_, "bebé", 1000000, En(2025, 5, 1)));
  ok(repo_->CrearMeta(ctx_, beto_, "de Beto", 1000, std::nullopt));
  // Two contributions, one dated in the past, add up to 10,000,000. That gives the same plan as
  // the first table case, 4,444,445 per fortnight.
  ok(repo_->Aportar(ctx_, ana_, alaska, 6000000));
  ok(repo_->Aportar(ctx_, ana_, alaska, 4000000, En(2025, 1, 1)));
  auto ms = ok(repo_->Metas(ctx_, ana_, En(2025, 3, 5), zona_));
  std::vector<std::string> nombres;
  for (const auto& m : ms) nombres.push_back(m.Nombre);
  // Here the goals dated May and July come first by date, and the goal with no date comes last;
  // beto's goal is not listed.
  EXPECT_THAT(nombres, ElementsAre("bebé", "Alaska", "emergencia"));
  EXPECT_EQ(ms[1].Ahorrado, 10000000);
  EXPECT_EQ(ms[1].PorPeriodo, 4444445);
  EXPECT_EQ(ms[1].Fecha, En(2025, 7, 1));
  EXPECT_EQ(ms[2].Ahorrado, 0);

  struct Caso {
    std::string meta;
    int64_t centavos;
    std::string mensaje;
  } malos[] = {
      {alaska, 0, "un aporte tiene que ser mayor que cero"},
      {"no-existe", 5, "aportar: no encuentro esa meta"},
  };
  // A zero amount and an unknown goal are rejected with their own messages.
  for (const auto& c : malos) {
    auto r = repo_->Aportar(ctx_, ana_, c.meta, c.centavos);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.mensaje);
  }
  // Ana no puede aportar a la meta de Beto aunque tenga su id.
  auto deBeto = ok(repo_->Metas(ctx_, beto_, En(2025, 3, 5), zona_))[0].ID;
  EXPECT_FALSE(repo_->Aportar(ctx_, ana_, deBeto, 5));
  // Only the two valid contributions were stored; every rejected call wrote nothing.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM aporte"), 2);

  auto r = repo_->CrearMeta(ctx_, ana_, "nada", 0, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "una meta necesita un objetivo mayor que cero");
  // Asking for the goals of an unknown person is an error.
  EXPECT_FALSE(repo_->Metas(ctx_, "nadie", En(2025, 3, 5), zona_));
}

// The stored date "julio" cannot be parsed, so listing fails with the goal-date prefix.
TEST_F(BaseRepo, FechaDeMetaIlegible) {
  ok(db_->Ejecutar(ctx_, "INSERT INTO meta (id, persona_id, nombre, objetivo, fecha, creado_en) VALUES (?,?,?,?,?,?)",
                   {"m1", ana_, "rota", 100, "julio", "2025-01-01T00:00:00Z"}));
  auto r = repo_->Metas(ctx_, ana_, En(2025, 3, 5), zona_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Texto(), testing::StartsWith("parsear fecha de meta: "));
}

// Visa's cut day 0 and payment day -3 are both stored as NULL and read back as 0.
TEST_F(BaseRepo, TarjetasAcumulanDesdeElCorte) {
  auto qik = ok(repo_->AgregarTarjeta(ctx_, ana_, "Qik", 10, 25));
  auto visa = ok(repo_->AgregarTarjeta(ctx_, ana_, "Visa", 0, -3));
  ok(repo_->AgregarTarjeta(ctx_, beto_, "Amex", 1, 1));
  ok(repo_->Apuntar(ctx_, ana_, 100, "antes del corte", "variables", qik, En(2025, 2, 9, 23, 59, 59)));
  ok(repo_->Apuntar(ctx_, ana_, 200, "en el corte", "variables", qik, En(2025, 2, 10, 0, 0, 0)));
  ok(repo_->Apuntar(ctx_, ana_, 400, "marzo", "imprevistos", qik, En(2025, 3, 4)));
  ok(repo_->Apuntar(ctx_, ana_, 800, "febrero", "variables", visa, En(2025, 2, 28)));
  ok(repo_->Apuntar(ctx_, ana_, 1600, "marzo", "variables", visa, En(2025, 3, 1, 0, 0, 0)));
  ok(repo_->Apuntar(ctx_, ana_, 3200, "efectivo", "variables", "", En(2025, 3, 2)));
  // Qik's cut is on the 10th, so 100 at 23:59:59 on Feb 9 is left out, and 200 and 400 add up to
  // 600. For Visa only the Mar 1 entry counts (1,600). Cash with no card and beto's card are not
  // listed.
  auto ts = ok(repo_->Tarjetas(ctx_, ana_, En(2025, 3, 5), zona_));
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0].Nombre, "Qik");
  EXPECT_EQ(ts[0].DiaCorte, 10);
  EXPECT_EQ(ts[0].DiaPago, 25);
  EXPECT_EQ(ts[0].Acumulado, 600);
  EXPECT_EQ(ts[1].Nombre, "Visa");
  EXPECT_EQ(ts[1].DiaCorte, 0);
  EXPECT_EQ(ts[1].DiaPago, 0);
  EXPECT_EQ(ts[1].Acumulado, 1600);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM tarjeta WHERE dia_pago IS NULL AND dia_corte IS NULL"), 1);
}

// Lookup ignores case and surrounding blanks, including a no-break space, and folds É to é but
// does not strip accents. "qik" and "Qik" both match, and the byte-smaller "Qik" wins. Another
// person's card and an empty name find nothing.
TEST_F(BaseRepo, TarjetaPorNombre) {
  ok(repo_->AgregarTarjeta(ctx_, ana_, "qik", 0, 0));
  ok(repo_->AgregarTarjeta(ctx_, ana_, "Qik", 0, 0));
  ok(repo_->AgregarTarjeta(ctx_, ana_, "ÉLITE", 0, 0));
  ok(repo_->AgregarTarjeta(ctx_, beto_, "Visa", 0, 0));
  struct Caso {
    std::string buscado;
    std::optional<std::string> encontrada;
  } casos[] = {
      {"QIK", "Qik"},  // "Q" < "q": la primera por bytes
      {"  qik\u00a0", "Qik"},
      {"élite", "ÉLITE"},
      {"elite", std::nullopt},
      {"Visa", std::nullopt},  // la de Beto no es de Ana
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    auto t = ok(repo_->TarjetaPorNombre(ctx_, ana_, c.buscado));
    ASSERT_EQ(t.has_value(), c.encontrada.has_value()) << c.buscado;
    if (t) {
      EXPECT_EQ(t->Nombre, *c.encontrada);
    }
  }
}

}  // namespace
}  // namespace tuk::presupuesto::prueba
