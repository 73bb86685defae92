#include "comun/uuid7.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tuk::comun {

std::string UUID7En(absl::Time t) {
  std::array<unsigned char, 16> b{};
  // Directo del núcleo: el azar de OpenSSL arma estado propio en cada hilo que lo pide, y
  // los hilos de conversación nacen y se retiran con cada ráfaga.
  size_t n = 0;
  while (n < b.size()) {
    ssize_t r = getrandom(b.data() + n, b.size() - n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Sin fuente aleatoria segura no hay identificadores confiables: mejor parar.
    if (r <= 0) std::abort();
    n += static_cast<size_t>(r);
  }
  uint64_t ms = static_cast<uint64_t>(absl::ToUnixMillis(t));
  for (int i = 0; i < 6; ++i) b[static_cast<size_t>(i)] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0F));
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

std::string NuevoUUID7() { return UUID7En(absl::Now()); }

}  // namespace tuk::comun
