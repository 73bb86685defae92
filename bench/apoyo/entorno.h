// Los ajustes de los benchmarks vienen del entorno (TUK_BENCH_...).
#pragma once

#include <cstdlib>
#include <string>

namespace tuk::bench {

// La variable `k`, u `otro` si falta o está vacía.
inline std::string entorno(const char* k, const std::string& otro) {
  const char* v = std::getenv(k);
  return v && *v ? v : otro;
}

}  // namespace tuk::bench
