#include "tiempo/tiempo.h"

#include <gtest/gtest.h>

#include <absl/time/civil_time.h>

#include "comun/tiempo_texto.h"

namespace tuk::tiempo {
namespace {

const absl::TimeZone kSD = CargarZona("America/Santo_Domingo");
const absl::TimeZone kNY = CargarZona("America/New_York");
const absl::TimeZone kSCL = CargarZona("America/Santiago");
const absl::TimeZone kUTC = absl::UTCTimeZone();

absl::Time en(absl::TimeZone z, int a, int m, int d, int h = 0, int min = 0) {
  return absl::FromCivil(absl::CivilSecond(a, m, d, h, min, 0), z);
}

absl::Time utc(const char* rfc3339) {
  auto t = comun::ParsearRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : absl::InfinitePast();
}

TEST(CargarZona, NombreDesconocidoOVacioEsUTC) {
  struct Caso {
    const char* nombre;
    const char* esperado;
  };
  const Caso casos[] = {
      {"America/Santo_Domingo", "America/Santo_Domingo"},
      {"America/New_York", "America/New_York"},
      {"UTC", "UTC"},
      {"Marte/Olympus_Mons", "UTC"},
      {"", "UTC"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(CargarZona(c.nombre).name(), c.esperado) << c.nombre;
  }
  // La zona desconocida no solo se llama UTC: lee las horas como UTC.
  EXPECT_EQ(EnEspanol(utc("2026-08-20T15:04:00Z"), CargarZona("Marte/Olympus_Mons")),
            "jueves 20 de agosto de 2026, 15:04");
}

TEST(EnEspanol, DiaYHoraEnLaZonaDada) {
  struct Caso {
    absl::Time t;
    absl::TimeZone zona;
    const char* dia;
    const char* completo;
  };
  const Caso casos[] = {
      {en(kSD, 2026, 3, 5, 9, 7), kSD, "jueves 5 de marzo de 2026", "jueves 5 de marzo de 2026, 09:07"},
      {en(kSD, 2026, 8, 20, 15, 4), kSD, "jueves 20 de agosto de 2026", "jueves 20 de agosto de 2026, 15:04"},
      {en(kSD, 2026, 3, 1, 0, 0), kSD, "domingo 1 de marzo de 2026", "domingo 1 de marzo de 2026, 00:00"},
      {en(kSD, 2026, 6, 1, 23, 59), kSD, "lunes 1 de junio de 2026", "lunes 1 de junio de 2026, 23:59"},
      {en(kSD, 2026, 9, 15, 8, 30), kSD, "martes 15 de septiembre de 2026", "martes 15 de septiembre de 2026, 08:30"},
      {en(kSD, 2026, 2, 4, 12, 0), kSD, "miércoles 4 de febrero de 2026", "miércoles 4 de febrero de 2026, 12:00"},
      {en(kSD, 2026, 10, 30, 7, 5), kSD, "viernes 30 de octubre de 2026", "viernes 30 de octubre de 2026, 07:05"},
      {en(kSD, 2026, 11, 7, 18, 45), kSD, "sábado 7 de noviembre de 2026", "sábado 7 de noviembre de 2026, 18:45"},
      {en(kSD, 2027, 1, 9, 1, 2), kSD, "sábado 9 de enero de 2027", "sábado 9 de enero de 2027, 01:02"},
      {en(kSD, 2026, 4, 2, 10, 10), kSD, "jueves 2 de abril de 2026", "jueves 2 de abril de 2026, 10:10"},
      {en(kSD, 2026, 5, 13, 10, 10), kSD, "miércoles 13 de mayo de 2026", "miércoles 13 de mayo de 2026, 10:10"},
      {en(kSD, 2026, 7, 31, 10, 10), kSD, "viernes 31 de julio de 2026", "viernes 31 de julio de 2026, 10:10"},
      {en(kSD, 2026, 12, 25, 10, 10), kSD, "viernes 25 de diciembre de 2026", "viernes 25 de diciembre de 2026, 10:10"},
      // El mismo instante es otro día según la zona.
      {utc("2026-01-01T03:00:00Z"), kSD, "miércoles 31 de diciembre de 2025", "miércoles 31 de diciembre de 2025, 23:00"},
      {utc("2026-01-01T03:00:00Z"), kUTC, "jueves 1 de enero de 2026", "jueves 1 de enero de 2026, 03:00"},
      // Nueva York alrededor del cambio de hora del 8 de marzo de 2026 (02:00 EST -> 03:00 EDT).
      {utc("2026-03-08T06:59:00Z"), kNY, "domingo 8 de marzo de 2026", "domingo 8 de marzo de 2026, 01:59"},
      {utc("2026-03-08T07:00:00Z"), kNY, "domingo 8 de marzo de 2026", "domingo 8 de marzo de 2026, 03:00"},
      {utc("2026-03-08T04:30:00Z"), kNY, "sábado 7 de marzo de 2026", "sábado 7 de marzo de 2026, 23:30"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(DiaEnEspanol(c.t, c.zona), c.dia);
    EXPECT_EQ(EnEspanol(c.t, c.zona), c.completo);
  }
}

TEST(Normalizar, FormaDeComparacion) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const Caso casos[] = {
      {"  Este   FIN\tde \n SEMANA  ", "este fin de semana"},
      {"ÉL MIÉRCOLES Á Í Ó Ú Ü", "el miercoles a i o u u"},
      {"él miércoles á í ó ú ü", "el miercoles a i o u u"},
      {"MAÑANA  pingüino", "mañana pinguino"},
      {"Ñoño", "ñoño"},
      // Solo se quitan agudos y diéresis: otros acentos quedan.
      {"À bientôt", "à bientôt"},
      // Blancos de Unicode: no separable, ideográfico y separador de línea.
      {"este\u00a0mes", "este mes"},
      {"\u3000esta\u2028semana\u3000", "esta semana"},
      {"", ""},
      {" \t\r\n ", ""},
      {"el 3 de marzo, 10:30", "el 3 de marzo, 10:30"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(normalizar(c.entrada), c.esperado) << c.entrada;
  }
}

TEST(Normalizar, BytesQueNoSonUTF8SeConservan) {
  EXPECT_EQ(normalizar(std::string("  ESTE \xff  Mes ")), std::string("este \xff mes"));
}

struct CasoVentana {
  const char* nombre;
  const char* texto;
  absl::Time ahora;
  absl::TimeZone zona;
  const char* inicio;  // RFC 3339 en la zona
  const char* fin;
};

void comprobar(const CasoVentana& c) {
  SCOPED_TRACE(c.nombre);
  auto [r, reconocida] = VentanaFija(c.texto, c.ahora, c.zona);
  ASSERT_TRUE(reconocida);
  ASSERT_TRUE(r.Inicio.has_value());
  ASSERT_TRUE(r.Fin.has_value());
  EXPECT_EQ(comun::FormatoRFC3339(*r.Inicio, c.zona), c.inicio);
  EXPECT_EQ(comun::FormatoRFC3339(*r.Fin, c.zona), c.fin);
  EXPECT_TRUE(r.TodoElDia);
  EXPECT_FALSE(r.Ambiguo);
  EXPECT_EQ(r.Pregunta, "");
  EXPECT_TRUE(r.Opciones.empty());
}

// Marzo de 2026: el lunes es el 2, el miércoles el 4, el sábado el 7 y el domingo el 8.
TEST(VentanaFija, SemanaYFinde) {
  const CasoVentana casos[] = {
      {"semana desde un lunes", "esta semana", en(kSD, 2026, 3, 2, 15), kSD, "2026-03-02T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"semana en domingo: solo ese día", "esta semana", en(kSD, 2026, 3, 8, 9), kSD, "2026-03-08T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"semana desde un sábado", "en esta semana", en(kSD, 2026, 3, 7, 23, 59), kSD, "2026-03-07T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"semana que cruza de mes", "Esta Semana", en(kSD, 2026, 4, 30, 8), kSD, "2026-04-30T00:00:00-04:00",
       "2026-05-03T23:59:59-04:00"},
      {"finde desde un miércoles", "este finde", en(kSD, 2026, 3, 4, 10), kSD, "2026-03-07T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"finde desde un lunes", "este fin de semana", en(kSD, 2026, 3, 2, 0), kSD, "2026-03-07T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"finde desde un viernes", "el fin de semana", en(kSD, 2026, 3, 6, 20), kSD, "2026-03-07T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"finde en sábado: desde ese sábado", "este finde", en(kSD, 2026, 3, 7, 23, 30), kSD,
       "2026-03-07T00:00:00-04:00", "2026-03-08T23:59:59-04:00"},
      {"finde en domingo: solo ese domingo", "este finde", en(kSD, 2026, 3, 8, 12), kSD, "2026-03-08T00:00:00-04:00",
       "2026-03-08T23:59:59-04:00"},
      {"finde que cruza de año", "este finde", en(kSD, 2025, 12, 31, 12), kSD, "2026-01-03T00:00:00-04:00",
       "2026-01-04T23:59:59-04:00"},
      {"mayúsculas y blancos dobles", "  Este   FIN de  Semana ", en(kSD, 2026, 3, 4, 10), kSD,
       "2026-03-07T00:00:00-04:00", "2026-03-08T23:59:59-04:00"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(VentanaFija, EsteMes) {
  const CasoVentana casos[] = {
      {"empieza hoy, no el día 1", "este mes", en(kSD, 2026, 8, 20, 15, 4), kSD, "2026-08-20T00:00:00-04:00",
       "2026-08-31T23:59:59-04:00"},
      {"31 de diciembre", "este mes", en(kSD, 2025, 12, 31, 22), kSD, "2025-12-31T00:00:00-04:00",
       "2025-12-31T23:59:59-04:00"},
      {"febrero bisiesto", "en este mes", en(kSD, 2028, 2, 1, 8), kSD, "2028-02-01T00:00:00-04:00",
       "2028-02-29T23:59:59-04:00"},
      {"febrero común", "este mes", en(kSD, 2026, 2, 1, 8), kSD, "2026-02-01T00:00:00-04:00",
       "2026-02-28T23:59:59-04:00"},
      {"mes de 30 días", "EN ESTE MES", en(kSD, 2026, 4, 15), kSD, "2026-04-15T00:00:00-04:00",
       "2026-04-30T23:59:59-04:00"},
  };
  for (const auto& c : casos) comprobar(c);
}

// El día se lee en la zona del hogar, no en UTC.
TEST(VentanaFija, ElDiaEsElDeLaZona) {
  // Domingo 8 de marzo a las 22:00 en Santo Domingo; ya lunes 9 en UTC.
  const absl::Time t = utc("2026-03-09T02:00:00Z");
  const CasoVentana casos[] = {
      {"domingo en Santo Domingo", "esta semana", t, kSD, "2026-03-08T00:00:00-04:00", "2026-03-08T23:59:59-04:00"},
      {"lunes en UTC", "esta semana", t, kUTC, "2026-03-09T00:00:00Z", "2026-03-15T23:59:59Z"},
      {"31 en Santo Domingo, 1 en UTC", "este mes", utc("2026-04-01T03:30:00Z"), kSD, "2026-03-31T00:00:00-04:00",
       "2026-03-31T23:59:59-04:00"},
  };
  for (const auto& c : casos) comprobar(c);
}

// Sumar días es aritmética de calendario: a través de un cambio de hora las fronteras
// siguen en 00:00:00 y 23:59:59 locales, no a 24 horas fijas.
TEST(VentanaFija, CambioDeHora) {
  const CasoVentana casos[] = {
      {"finde con el adelanto de marzo", "este finde", en(kNY, 2026, 3, 4, 10), kNY, "2026-03-07T00:00:00-05:00",
       "2026-03-08T23:59:59-04:00"},
      {"domingo del adelanto", "esta semana", en(kNY, 2026, 3, 8, 12), kNY, "2026-03-08T00:00:00-05:00",
       "2026-03-08T23:59:59-04:00"},
      {"semana con el atraso de noviembre", "esta semana", en(kNY, 2026, 10, 26, 9), kNY,
       "2026-10-26T00:00:00-04:00", "2026-11-01T23:59:59-05:00"},
      {"mes con el adelanto", "este mes", en(kNY, 2026, 3, 1, 9), kNY, "2026-03-01T00:00:00-05:00",
       "2026-03-31T23:59:59-04:00"},
      // En Santiago la hora se adelanta a medianoche: ese domingo empieza a la 01:00.
      {"finde con medianoche inexistente", "este finde", en(kSCL, 2026, 9, 2, 10), kSCL,
       "2026-09-05T00:00:00-04:00", "2026-09-06T23:59:59-03:00"},
      {"domingo sin medianoche", "esta semana", en(kSCL, 2026, 9, 6, 12), kSCL, "2026-09-06T01:00:00-03:00",
       "2026-09-06T23:59:59-03:00"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(VentanaFija, ExpresionesQueNoSonFijas) {
  const char* textos[] = {
      "en el fin de semana", "este fin", "la semana que viene", "este mes que viene", "esta semana.",
      "estemes", "el finde", "este sábado", "mañana", "", "   ",
  };
  for (const char* t : textos) {
    auto [r, reconocida] = VentanaFija(t, en(kSD, 2026, 3, 4, 10), kSD);
    EXPECT_FALSE(reconocida) << t;
    EXPECT_EQ(r, Resolucion{}) << t;
  }
}

}  // namespace
}  // namespace tuk::tiempo
