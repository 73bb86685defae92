#include "comun/log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>

namespace tuk::comun {
namespace {

TEST(Log, PrefijoEnHoraLocal) {
  ::setenv("TZ", "America/Santo_Domingo", 1);
  ::tzset();
  EXPECT_EQ(PrefijoLog(1772733600), "2026/03/05 14:00:00 ");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(PrefijoLog(1772733600), "2026/03/05 18:00:00 ");
}

TEST(Log, UnaLineaPorLlamada) {
  testing::internal::CaptureStderr();
  Logf("migraciones aplicadas: {}", 3);
  Log("otra\n");
  std::string salida = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(RE2::FullMatch(salida,
                             R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d migraciones aplicadas: 3\n)"
                             R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d otra\n)"))
      << salida;
}

}  // namespace
}  // namespace tuk::comun
