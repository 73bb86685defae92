/*
 * Encodes bytes as unpadded base32, shifting each byte into an accumulator and emitting one letter
 * per five bits.
 */
#include "comun/base32.h"

#include <cstdint>

namespace tuk::comun {

std::string base32(std::string_view bytes) {
  static constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t acumulado = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acumulado = (acumulado << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlfabeto[(acumulado >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // Leftover bits are left-aligned into one last letter, so one byte gives two letters.
  if (bits > 0) out.push_back(kAlfabeto[(acumulado << (5 - bits)) & 31]);
  return out;
}

}  // namespace tuk::comun
