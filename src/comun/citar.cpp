/*
 * Quotes a string one code point at a time: runa decodes a UTF-8 sequence or reports 0, and citar
 * escapes quotes, backslashes, controls and undecodable bytes while copying printable code points
 * as they are.
 */
#include "comun/citar.h"

#include <fmt/format.h>

namespace tuk::comun {

namespace {

// Decodifica una runa UTF-8 en s[i..]; devuelve su largo o 0 si es inválida.
int runa(std::string_view s, size_t i, char32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  int n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string counts as invalid.
  if (i + static_cast<size_t>(n) > s.size()) return 0;
  for (int k = 1; k < n; ++k) {
    unsigned char cc = b(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates; C0 80 decodes to 0, below the
  // 0x80 minimum, so it returns 0.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string citar(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    int n = runa(s, i, r);
    // An undecodable byte is escaped alone and decoding resumes at the next byte, so C0 80 becomes
    // \xc0\x80.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r >= 0x80 && r <= 0x9F) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          // Copies the rune's original bytes rather than re-encoding r.
          out.append(s.substr(i, static_cast<size_t>(n)));
        }
    }
    i += static_cast<size_t>(n);
  }
  out.push_back('"');
  return out;
}

}  // namespace tuk::comun
