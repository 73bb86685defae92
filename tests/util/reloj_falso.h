// tuk con un reloj de pared que se mueve desde la prueba: libfaketime (la de Debian) lee la
// hora de un archivo en cada consulta; el reloj monótono queda real, así los plazos y las
// esperas siguen andando a su paso.
#pragma once

#include <map>
#include <string>

namespace tuk::prueba {

inline constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Agrega a `env` lo que hace que el proceso lea su hora de `archivo` ("@AAAA-MM-DD hh:mm:ss"
// o un desfase "+N"), con la biblioteca `biblioteca`.
inline void ConRelojDe(std::map<std::string, std::string>& env, const std::string& archivo,
                       const std::string& biblioteca = kFaketime) {
  env["LD_PRELOAD"] = biblioteca;
  env["FAKETIME_TIMESTAMP_FILE"] = archivo;
  env["FAKETIME_NO_CACHE"] = "1";
  env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  // libfaketime va delante de la biblioteca de ASan.
  env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0";
}

}  // namespace tuk::prueba
