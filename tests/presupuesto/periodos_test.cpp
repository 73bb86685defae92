// Períodos de pago, compromisos que caen en ellos y el ciclo de una tarjeta.
#include <gtest/gtest.h>

#include <absl/time/civil_time.h>

#include "comun/tiempo_texto.h"
#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {
namespace {

absl::TimeZone Zona(const char* n) {
  absl::TimeZone z;
  EXPECT_TRUE(absl::LoadTimeZone(n, &z)) << n;
  return z;
}
const absl::TimeZone SD = Zona("America/Santo_Domingo");

absl::Time En(absl::TimeZone z, int y, int m, int d, int h = 12, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), z);
}

TEST(PeriodoDe, Etiquetas) {
  struct Caso {
    const char* ciclo;
    absl::Time t;
    std::string etiqueta;
    bool segunda;
  } casos[] = {
      {"quincenal", En(SD, 2025, 3, 15, 23, 59, 59), "1–15 de marzo", false},
      {"quincenal", En(SD, 2025, 3, 16, 0, 0, 0), "16–31 de marzo", true},
      {"quincenal", En(SD, 2024, 2, 20), "16–29 de febrero", true},
      {"quincenal", En(SD, 2025, 2, 20), "16–28 de febrero", true},
      {"quincenal", En(SD, 2025, 4, 30), "16–30 de abril", true},
      {"semanal", En(SD, 2025, 12, 1), "1–15 de diciembre", false},  // otro texto: quincenal
      {"mensual", En(SD, 2025, 3, 1, 0, 0, 0), "marzo de 2025", false},
      {"mensual", En(SD, 2025, 3, 31, 23, 59, 59), "marzo de 2025", false},
      {"mensual", En(SD, 2026, 9, 16), "septiembre de 2026", false},
  };
  for (const auto& c : casos) {
    Periodo p = PeriodoDe(c.ciclo, c.t, SD);
    EXPECT_EQ(p.Etiqueta, c.etiqueta);
    EXPECT_EQ(p.Segunda, c.segunda) << c.etiqueta;
    EXPECT_LE(p.Desde, c.t);
    EXPECT_GE(p.Hasta, c.t);
  }
  Periodo p = PeriodoDe("quincenal", En(SD, 2025, 3, 20), SD);
  EXPECT_EQ(comun::TextoUTC(p.Desde), "2025-03-16T04:00:00Z");
  EXPECT_EQ(comun::TextoUTC(p.Hasta), "2025-04-01T03:59:59Z");
}

// Cada día de varios años, en una zona sin cambio de hora y en una donde el cambio se salta
// la medianoche: el período empieza en el primer instante de su primer día local y termina
// un segundo antes del día siguiente a su último día.
TEST(PeriodoDe, CadaDiaEnDosZonas) {
  for (const char* nombre : {"America/Santo_Domingo", "America/Havana"}) {
    const absl::TimeZone z = Zona(nombre);
    for (const char* ciclo : {"quincenal", "mensual"}) {
      for (absl::CivilDay d(2006, 1, 1); d < absl::CivilDay(2014, 1, 1); ++d) {
        for (int h : {0, 12, 23}) {
          const absl::Time t = absl::FromCivil(absl::CivilSecond(d.year(), d.month(), d.day(), h, 30, 0), z);
          const Periodo p = PeriodoDe(ciclo, t, z);
          const absl::CivilMonth mes(d);
          const absl::CivilDay ultimo = absl::CivilDay(mes + 1) - 1;
          absl::CivilDay primero(mes), fin = ultimo;
          if (std::string(ciclo) == "quincenal") {
            if (d.day() <= 15) fin = absl::CivilDay(d.year(), d.month(), 15);
            else primero = absl::CivilDay(d.year(), d.month(), 16);
          }
          ASSERT_LE(p.Desde, t) << nombre << " " << d;
          ASSERT_GE(p.Hasta, t) << nombre << " " << d;
          ASSERT_EQ(absl::ToCivilDay(p.Desde, z), primero) << nombre << " " << d;
          ASSERT_EQ(absl::ToCivilDay(p.Desde - absl::Seconds(1), z), primero - 1) << nombre << " " << d;
          ASSERT_EQ(absl::ToCivilDay(p.Hasta, z), fin) << nombre << " " << d;
          ASSERT_EQ(absl::ToCivilDay(p.Hasta + absl::Seconds(1), z), fin + 1) << nombre << " " << d;
          ASSERT_EQ(p.Hasta, absl::FromUnixSeconds(absl::ToUnixSeconds(p.Hasta)));
        }
      }
    }
  }
}

// En La Habana el 1 de abril de 2012 no tuvo medianoche: el reloj pasó de 23:59:59 a 01:00.
TEST(PeriodoDe, MedianocheSaltada) {
  const absl::TimeZone z = Zona("America/Havana");
  Periodo p = PeriodoDe("quincenal", En(z, 2012, 4, 5), z);
  EXPECT_EQ(p.Etiqueta, "1–15 de abril");
  EXPECT_EQ(comun::TextoUTC(p.Desde), "2012-04-01T05:00:00Z");  // 01:00 -04:00
  Periodo antes = PeriodoDe("quincenal", En(z, 2012, 3, 31), z);
  EXPECT_EQ(antes.Hasta + absl::Seconds(1), p.Desde);
  EXPECT_EQ(PeriodosEntre("quincenal", En(z, 2012, 3, 20), En(z, 2012, 4, 2), z), 2);
}

TEST(FinDelDia, UltimoSegundo) {
  EXPECT_EQ(finDelDia(En(SD, 2025, 3, 5, 1), SD), En(SD, 2025, 3, 5, 23, 59, 59));
}

TEST(PeriodosEntre, Tabla) {
  struct Caso {
    const char* ciclo;
    absl::Time a, b;
    int n;
  } casos[] = {
      {"quincenal", En(SD, 2025, 3, 5), En(SD, 2025, 3, 20), 2},
      {"quincenal", En(SD, 2025, 3, 20), En(SD, 2025, 3, 5), 0},
      {"quincenal", En(SD, 2025, 3, 5), En(SD, 2025, 4, 5), 3},
      {"quincenal", En(SD, 2025, 3, 5), En(SD, 2025, 3, 6), 1},
      {"quincenal", En(SD, 2025, 3, 5), En(SD, 2025, 7, 1), 9},
      {"mensual", En(SD, 2025, 3, 5), En(SD, 2025, 3, 20), 1},
      {"mensual", En(SD, 2025, 3, 5), En(SD, 2025, 7, 1), 5},
      {"quincenal", En(SD, 2025, 3, 5), En(SD, 2225, 3, 5), 1201},
      {"mensual", En(SD, 2025, 3, 5), En(SD, 2225, 3, 5), 1201},
  };
  for (const auto& c : casos) EXPECT_EQ(PeriodosEntre(c.ciclo, c.a, c.b, SD), c.n) << c.ciclo;
}

TEST(EnPeriodo, RepartoYDias) {
  const std::vector<Compromiso> cs = {
      {"comida", 10001, std::nullopt}, {"centavo", 1, std::nullopt}, {"luz", 5000, 15},
      {"treinta", 3000, 30},           {"alquiler", 7000, 99},       {"agua", 2000, 16},
  };
  // Febrero bisiesto: 30 y 99 caen el 29, en la segunda quincena.
  auto q1 = EnPeriodo(cs, "quincenal", PeriodoDe("quincenal", En(SD, 2024, 2, 3), SD));
  EXPECT_EQ(q1, (std::vector<Compromiso>{{"comida", 5001, std::nullopt}, {"centavo", 1, std::nullopt},
                                         {"luz", 5000, 15}}));
  auto q2 = EnPeriodo(cs, "quincenal", PeriodoDe("quincenal", En(SD, 2024, 2, 29), SD));
  EXPECT_EQ(q2, (std::vector<Compromiso>{{"comida", 5000, std::nullopt}, {"centavo", 0, std::nullopt},
                                         {"treinta", 3000, 30}, {"alquiler", 7000, 99}, {"agua", 2000, 16}}));
  auto m = EnPeriodo(cs, "mensual", PeriodoDe("mensual", En(SD, 2024, 2, 10), SD));
  EXPECT_EQ(m, cs);
  // Negativos: las dos mitades siguen sumando el monto del mes.
  auto n1 = EnPeriodo({{"x", -10001, std::nullopt}}, "quincenal", PeriodoDe("quincenal", En(SD, 2024, 5, 1), SD));
  auto n2 = EnPeriodo({{"x", -10001, std::nullopt}}, "quincenal", PeriodoDe("quincenal", En(SD, 2024, 5, 20), SD));
  EXPECT_EQ(n1[0].Centavos + n2[0].Centavos, -10001);
}

TEST(DesdeElCorte, Tabla) {
  struct Caso {
    int corte;
    absl::Time t;
    absl::Time desde;
  } casos[] = {
      {10, En(SD, 2025, 3, 5, 12), En(SD, 2025, 2, 10, 0)},
      {10, En(SD, 2025, 3, 10, 0), En(SD, 2025, 3, 10, 0)},
      {10, En(SD, 2025, 3, 9, 23, 59, 59), En(SD, 2025, 2, 10, 0)},
      {31, En(SD, 2025, 4, 20), En(SD, 2025, 3, 31, 0)},  // abril no tiene 31: el corte de abril es el 30
      {31, En(SD, 2025, 4, 30), En(SD, 2025, 4, 30, 0)},
      {30, En(SD, 2025, 3, 5), En(SD, 2025, 2, 28, 0)},   // febrero corta el 28
      {30, En(SD, 2025, 3, 1), En(SD, 2025, 2, 28, 0)},
      {30, En(SD, 2024, 3, 1), En(SD, 2024, 2, 29, 0)},   // y el 29 en bisiesto
      {31, En(SD, 2025, 3, 2), En(SD, 2025, 2, 28, 0)},
      {31, En(SD, 2025, 3, 15), En(SD, 2025, 2, 28, 0)},
      {31, En(SD, 2025, 2, 1), En(SD, 2025, 1, 31, 0)},   // el estado del 31 de enero ya cerró
      {30, En(SD, 2025, 2, 2), En(SD, 2025, 1, 30, 0)},
      {31, En(SD, 2025, 2, 3), En(SD, 2025, 1, 31, 0)},
      {29, En(SD, 2025, 2, 28, 23, 59, 59), En(SD, 2025, 2, 28, 0)},
      {0, En(SD, 2025, 3, 15), En(SD, 2025, 3, 1, 0)},
      {-4, En(SD, 2025, 3, 15), En(SD, 2025, 3, 1, 0)},
      {1, En(SD, 2025, 1, 1, 0), En(SD, 2025, 1, 1, 0)},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(comun::TextoUTC(DesdeElCorte(c.corte, c.t, SD)), comun::TextoUTC(c.desde)) << c.corte;
  }
}

// El ciclo empieza en el día de corte más reciente que no pasa de hoy; en un mes más corto
// que el corte, su último día. La referencia camina hacia atrás día por día.
absl::CivilDay CorteReferencia(int corte, absl::CivilDay hoy) {
  for (absl::CivilDay d = hoy;; --d) {
    const bool ultimoDelMes = (d + 1).month() != d.month();
    if (d.day() == corte || (ultimoDelMes && d.day() < corte)) return d;
  }
}

TEST(DesdeElCorte, CadaDiaDeDosAnosYCadaCorte) {
  // Santiago de Chile salta la medianoche al cambiar de hora: el ciclo empieza igual ese día.
  int distintos = 0;
  for (const absl::TimeZone z : {SD, Zona("America/Santiago")}) {
    for (absl::CivilDay hoy(2024, 1, 1); hoy <= absl::CivilDay(2025, 12, 31); ++hoy) {
      for (int corte = 1; corte <= 31; ++corte) {
        const absl::CivilDay esperado = CorteReferencia(corte, hoy);
        for (const absl::CivilSecond hora : {absl::CivilSecond(hoy), absl::CivilSecond(hoy) + 86399}) {
          const absl::Time t = absl::FromCivil(hora, z);
          const absl::Time desde = DesdeElCorte(corte, t, z);
          if (absl::ToCivilDay(desde, z) != esperado || desde > t ||
              absl::ToCivilDay(desde - absl::Seconds(1), z) == esperado) {
            ++distintos;
            ADD_FAILURE() << "corte " << corte << " el " << hoy << " " << z.name() << ": empezó "
                          << absl::FormatTime(desde, z) << ", se esperaba el " << esperado;
          }
        }
        if (distintos > 20) return;
      }
    }
  }
}

}  // namespace
}  // namespace tuk::presupuesto
