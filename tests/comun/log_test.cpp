/*
 * Checks that `PrefijoLog` renders a Unix second as local "YYYY/MM/DD HH:MM:SS " under the current
 * TZ. It also checks that `Log` and `Logf` each write exactly one prefixed line to stderr. `ConTZ`
 * switches TZ for one scope and puts the old value back afterwards.
 */
#include "comun/log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tuk::comun {
namespace {

// Cambia TZ solo mientras vive y deja la que había (o ninguna).
class ConTZ {
 public:
  explicit ConTZ(const char* tz) {
    // The previous value is saved so the destructor can restore it, or unset TZ if there was none.
    // `tzset` makes libc reread the variable.
    if (const char* v = std::getenv("TZ")) antes_ = v;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ConTZ() {
    if (antes_) {
      ::setenv("TZ", antes_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> antes_;
};

TEST(Log, PrefijoEnHoraLocal) {
  {
    ConTZ tz("America/Santo_Domingo");
    // 1772733600 is 18:00 UTC, as the UTC case shows, and Santo Domingo is UTC−4, hence 14:00.
    EXPECT_EQ(PrefijoLog(1772733600), "2026/03/05 14:00:00 ");
  }
  ConTZ tz("UTC");
  EXPECT_EQ(PrefijoLog(1772733600), "2026/03/05 18:00:00 ");
}

TEST(Log, UnaLineaPorLlamada) {
  testing::internal::CaptureStderr();
  Logf("migraciones aplicadas: {}", 3);
  // The trailing newline must not produce a blank line: the regex allows exactly one \n per call.
  Log("otra\n");
  std::string salida = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(RE2::FullMatch(salida,
                             R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d migraciones aplicadas: 3\n)"
                             R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d otra\n)"))
      << salida;
}

}  // namespace
}  // namespace tuk::comun
