/*
 * Formats a local-time prefix and writes each log line to stderr, adding a newline when the text
 * lacks one.
 */
#include "comun/log.h"

#include <time.h>
#include <unistd.h>

#include <string>

namespace tuk::comun {

std::string PrefijoLog(long long unix_segundos) {
  time_t t = static_cast<time_t>(unix_segundos);
  struct tm tm {};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Log(std::string_view texto) {
  std::string linea = PrefijoLog(static_cast<long long>(::time(nullptr)));
  linea.append(texto);
  if (linea.empty() || linea.back() != '\n') linea.push_back('\n');
  // Una sola llamada a write: las líneas de hilos distintos no se entrelazan.
  const char* p = linea.data();
  size_t n = linea.size();
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    // A zero or failed write drops the rest of the line instead of retrying.
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace tuk::comun
