// Lo que cada objetivo de fuzzing afirma además de no caerse: si no se cumple, aborta y
// el fuzzer guarda la entrada.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tuk::fuzz {

inline void Exigir(bool cond, const char* que) {
  if (cond) return;
  std::fprintf(stderr, "no se cumple: %s\n", que);
  std::abort();
}

inline std::string_view Texto(const uint8_t* datos, size_t n) {
  return {reinterpret_cast<const char*>(datos), n};
}

}  // namespace tuk::fuzz
