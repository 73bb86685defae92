// Los bordes del día local, con días de 23 y 25 horas y una medianoche que no existe.
#include "comun/zona.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

TEST(DiaLocal, BordesYDuracion) {
  struct Caso {
    const char* zona;
    absl::CivilDay dia;
    absl::Duration largo;
    const char* inicio;  // en UTC
  } casos[] = {
      {"America/Santo_Domingo", absl::CivilDay(2025, 4, 29), absl::Hours(24), "2025-04-29T04:00:00Z"},
      {"America/New_York", absl::CivilDay(2025, 3, 9), absl::Hours(23), "2025-03-09T05:00:00Z"},
      {"Europe/Madrid", absl::CivilDay(2025, 10, 26), absl::Hours(25), "2025-10-25T22:00:00Z"},
      // En Santiago el reloj salta de 00:00 a 01:00: el día empieza en el salto.
      {"America/Santiago", absl::CivilDay(2024, 9, 8), absl::Hours(23), "2024-09-08T04:00:00Z"},
  };
  for (const auto& c : casos) {
    const absl::TimeZone z = CargarZona(c.zona);
    const absl::Time ini = InicioDelDia(c.dia, z);
    const absl::Time fin = FinDelDia(c.dia, z);
    EXPECT_EQ(absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", ini, absl::UTCTimeZone()), c.inicio) << c.zona;
    EXPECT_EQ(fin - ini + absl::Seconds(1), c.largo) << c.zona;
    EXPECT_EQ(DiaLocal(ini, z), c.dia) << c.zona;
    EXPECT_EQ(DiaLocal(fin, z), c.dia) << c.zona;
    EXPECT_EQ(DiaLocal(fin + absl::Seconds(1), z), c.dia + 1) << c.zona;
  }
}

}  // namespace
}  // namespace tuk::comun
