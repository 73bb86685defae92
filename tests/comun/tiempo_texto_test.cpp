#include "comun/tiempo_texto.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

absl::TimeZone zona(const char* n) {
  absl::TimeZone z;
  EXPECT_TRUE(absl::LoadTimeZone(n, &z));
  return z;
}

TEST(TiempoTexto, ATextoTruncaYPasaAUTC) {
  // 14:00:00.750 en Santo Domingo (UTC−4) se guarda como 18:00:00Z, sin fracción.
  absl::Time t = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 14, 0, 0), zona("America/Santo_Domingo")) +
                 absl::Milliseconds(750);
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
    auto r = deTexto(std::string(c.texto));
    ASSERT_TRUE(r) << c.texto;
    ASSERT_TRUE(r->has_value());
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
  for (const char* malo : {"ayer", "2026-03-05", "2026-03-05 18:00:00Z", "2026-03-05T18:00:00", "2026-13-05T18:00:00Z",
                           "2026-03-05T18:00:00+0400"}) {
    auto r = deTexto(std::string(malo));
    ASSERT_FALSE(r) << malo;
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
  for (const auto& c : casos) {
    auto r = ParsearRFC3339(c.texto);
    EXPECT_EQ(r.has_value(), c.ok) << c.texto;
    if (r && c.ok) {
      EXPECT_EQ(absl::ToUnixSeconds(*r), c.unix_s) << c.texto;
      if (std::string(c.texto).find(":60") == std::string::npos) {
        EXPECT_EQ(TextoUTC(*r), c.texto);
      }
    }
  }
}

TEST(TiempoTexto, FormatoRFC3339ConFraccionSoloSiHay) {
  absl::Time t = absl::FromUnixSeconds(1772733600);
  EXPECT_EQ(FormatoRFC3339(t), "2026-03-05T18:00:00Z");
  EXPECT_EQ(FormatoRFC3339(t + absl::Milliseconds(500)), "2026-03-05T18:00:00.5Z");
  EXPECT_EQ(FormatoRFC3339(t, zona("America/Santo_Domingo")), "2026-03-05T14:00:00-04:00");
  auto ida = ParsearRFC3339(FormatoRFC3339(t + absl::Nanoseconds(123456789)));
  ASSERT_TRUE(ida);
  EXPECT_EQ(*ida, t + absl::Nanoseconds(123456789));
}

}  // namespace
}  // namespace tuk::comun
