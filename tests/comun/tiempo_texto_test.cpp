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
