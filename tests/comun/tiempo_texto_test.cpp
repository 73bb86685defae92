/*
 * Tests how instants become RFC 3339 text and back. `aTexto` and `TextoUTC` truncate to whole UTC
 * seconds. `deTexto` maps nullopt or empty input to an empty optional and rejects malformed text
 * with a prefixed error. `ParsearRFC3339` must accept or reject calendar edges correctly.
 * `AgregarRFC3339UTC` and `TextoUTC` are checked against Abseil-based equivalents over fixed edge
 * cases and a 300-year sweep.
 */
#include "comun/tiempo_texto.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

// A failed load is reported but does not stop the test; the default-constructed `TimeZone`, which
// is UTC, is returned instead.
absl::TimeZone zona(const char* n) {
  absl::TimeZone z;
  EXPECT_TRUE(absl::LoadTimeZone(n, &z));
  return z;
}

TEST(TiempoTexto, ATextoTruncaYPasaAUTC) {
  // 14:00:00.750 en Santo Domingo (UTC−4) se guarda como 18:00:00Z, sin fracción.
  absl::Time t = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 14, 0, 0), zona("America/Santo_Domingo")) +
                 absl::Milliseconds(750);
  // The 750 ms fraction is dropped, not rounded up.
  EXPECT_EQ(aTexto(t), std::optional<std::string>("2026-03-05T18:00:00Z"));
  EXPECT_EQ(aTexto(std::nullopt), std::nullopt);
  // Antes de 1970 también trunca hacia atrás, no hacia cero.
  EXPECT_EQ(TextoUTC(absl::FromUnixMillis(-500)), "1969-12-31T23:59:59Z");
}

TEST(TiempoTexto, DeTextoAceptaDesplazamientosYFraccion) {
  struct Caso {
    const char* texto;
    int64_t unix_ms;
  } casos[] = {
      {"2026-03-05T18:00:00Z", 1772733600000},
      {"2026-03-05T14:00:00-04:00", 1772733600000},
      {"2026-03-05T18:00:00.250Z", 1772733600250},
      {"2026-03-05t18:00:00z", 1772733600000},
  };
  for (const auto& c : casos) {
    // The outer result carries parse errors; the inner optional is empty only for absent or empty
    // input.
    auto r = deTexto(std::string(c.texto));
    ASSERT_TRUE(r) << c.texto;
    ASSERT_TRUE(r->has_value());
    // A −04:00 offset and lowercase "t" and "z" all resolve to the same millisecond as the plain
    // "Z" form.
    EXPECT_EQ(absl::ToUnixMillis(**r), c.unix_ms) << c.texto;
  }
}

TEST(TiempoTexto, DeTextoNuloVacioYMalo) {
  auto nulo = deTexto(std::nullopt);
  ASSERT_TRUE(nulo);
  EXPECT_FALSE(nulo->has_value());
  auto vacio = deTexto(std::string());
  ASSERT_TRUE(vacio);
  EXPECT_FALSE(vacio->has_value());
  // The rejects are: a date with no time, a space separator, no offset, month 13, and an offset
  // without a colon.
  for (const char* malo : {"ayer", "2026-03-05", "2026-03-05 18:00:00Z", "2026-03-05T18:00:00", "2026-13-05T18:00:00Z",
                           "2026-03-05T18:00:00+0400"}) {
    auto r = deTexto(std::string(malo));
    ASSERT_FALSE(r) << malo;
    // The error must begin with `parsear tiempo "<input>": `, quoting the input as given.
    EXPECT_EQ(r.error().Texto().rfind(std::string("parsear tiempo \"") + malo + "\": ", 0), 0u) << r.error().Texto();
  }
}

// La forma de la base se lee sin Abseil; lo raro sigue el camino general con su resultado.
TEST(TiempoTexto, LaFormaDeLaBaseYSusBordes) {
  struct Caso {
    const char* texto;
    bool ok;
    int64_t unix_s;
  } casos[] = {
      {"2026-03-05T18:00:00Z", true, 1772733600},
      {"2028-02-29T10:00:00Z", true, 1835431200},
      {"1969-12-31T23:59:59Z", true, -1},
      {"0000-01-01T00:00:00Z", true, -62167219200},
      {"9999-12-31T23:59:59Z", true, 253402300799},
      {"2026-03-05T23:59:60Z", true, 1772755200},  // Abseil lo pasa al minuto siguiente
      {"2026-02-29T10:00:00Z", false, 0},
      {"2026-04-31T10:00:00Z", false, 0},
      {"2026-00-10T10:00:00Z", false, 0},
      {"2026-03-00T10:00:00Z", false, 0},
      {"2026-03-05T24:00:00Z", false, 0},
      {"2026-03-05T23:60:00Z", false, 0},
  };
  // A leap second is accepted: 23:59:60 gives 1772733600 + 21600 = 1772755200, which is midnight
  // of 2026-03-06.
  for (const auto& c : casos) {
    auto r = ParsearRFC3339(c.texto);
    EXPECT_EQ(r.has_value(), c.ok) << c.texto;
    if (r && c.ok) {
      EXPECT_EQ(absl::ToUnixSeconds(*r), c.unix_s) << c.texto;
      // Leap-second inputs are excluded from the round trip because formatting them yields the
      // next day's 00:00:00, not the input text.
      if (std::string(c.texto).find(":60") == std::string::npos) {
        EXPECT_EQ(TextoUTC(*r), c.texto);
      }
    }
  }
}

TEST(TiempoTexto, FormatoRFC3339ConFraccionSoloSiHay) {
  absl::Time t = absl::FromUnixSeconds(1772733600);
  EXPECT_EQ(FormatoRFC3339(t), "2026-03-05T18:00:00Z");
  // The fraction appears only when nonzero, with trailing zeros trimmed: 500 ms prints as ".5".
  EXPECT_EQ(FormatoRFC3339(t + absl::Milliseconds(500)), "2026-03-05T18:00:00.5Z");
  EXPECT_EQ(FormatoRFC3339(t, zona("America/Santo_Domingo")), "2026-03-05T14:00:00-04:00");
  // Formatting then parsing keeps all nine nanosecond digits.
  auto ida = ParsearRFC3339(FormatoRFC3339(t + absl::Nanoseconds(123456789)));
  ASSERT_TRUE(ida);
  EXPECT_EQ(*ida, t + absl::Nanoseconds(123456789));
}

}  // namespace
}  // namespace tuk::comun

namespace tuk::comun {
namespace {

// La escritura directa de instantes contra la de Abseil que reemplaza, y TextoUTC contra
// su forma anterior, en los bordes que importan.
std::string porAbseilTextoUTC(absl::Time t) {
  // This forces a floor to whole seconds. If the whole-second value lands after t, it steps back
  // one second, so −500 ms becomes −1 s, that is 23:59:59 on the previous day.
  absl::Time s = absl::FromUnixSeconds(absl::ToUnixSeconds(t));
  if (s > t) s -= absl::Seconds(1);
  return absl::FormatTime("%E4Y-%m-%dT%H:%M:%SZ", s, absl::UTCTimeZone());
}

TEST(TiempoTexto, EscrituraDirectaIgualAFormatoRFC3339) {
  const absl::Time base = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 18, 0, 0), absl::UTCTimeZone());
  // The cases include quarter-nanosecond ticks, years 0 and 999, leap and non-leap century days,
  // and years outside 0000..9999 and the infinities, where the direct writer falls back to Abseil.
  const absl::Time casos[] = {
      base,
      base + absl::Milliseconds(750),
      base + absl::Nanoseconds(1),
      base + absl::Nanoseconds(123456789),
      base + absl::Microseconds(10),
      base + absl::Nanoseconds(1) / 4,  // la resolución más fina de absl::Time
      base + absl::Nanoseconds(999999999) + absl::Nanoseconds(3) / 4,
      absl::UnixEpoch(),
      absl::UnixEpoch() - absl::Nanoseconds(1),
      absl::FromUnixMillis(-500),
      absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone()),  // el cero del almacén
      absl::FromCivil(absl::CivilSecond(0, 1, 1, 0, 0, 0), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(999, 12, 31, 23, 59, 59), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(1600, 2, 29, 12, 0, 0), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(1900, 3, 1, 0, 0, 0), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(2000, 2, 29, 23, 59, 59), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(2100, 2, 28, 0, 0, 1), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(9999, 12, 31, 23, 59, 59), absl::UTCTimeZone()) + absl::Milliseconds(5),
      // Fuera de 0000..9999 e infinitos: la escritura directa cede a Abseil.
      absl::FromCivil(absl::CivilSecond(-1, 6, 1, 0, 0, 0), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(10000, 1, 1, 0, 0, 0), absl::UTCTimeZone()),
      absl::InfiniteFuture(),
      absl::InfinitePast(),
  };
  for (absl::Time t : casos) {
    std::string directo = "x";
    AgregarRFC3339UTC(directo, t);
    // The "x" prefix checks that `AgregarRFC3339UTC` appends to the string rather than overwriting
    // it.
    EXPECT_EQ(directo, "x" + FormatoRFC3339(t, absl::UTCTimeZone())) << absl::FormatTime(t);
    EXPECT_EQ(TextoUTC(t), porAbseilTextoUTC(t)) << absl::FormatTime(t);
  }
  // Un barrido de días y horas con fracciones de todo largo, de 1900 a 2200.
  absl::Time t = absl::FromCivil(absl::CivilSecond(1900, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  for (int i = 0; i < 20000; ++i) {
    // Each step is about 131 hours, so 20000 steps cover roughly 299 years. Every seventh step
    // adds no nanoseconds, so whole seconds are covered too.
    t += absl::Hours(131) + absl::Seconds(37) + absl::Nanoseconds(i % 7 == 0 ? 0 : 1000 * i + i % 10);
    std::string directo;
    AgregarRFC3339UTC(directo, t);
    ASSERT_EQ(directo, FormatoRFC3339(t, absl::UTCTimeZone()));
    ASSERT_EQ(TextoUTC(t), porAbseilTextoUTC(t));
  }
}

}  // namespace
}  // namespace tuk::comun
