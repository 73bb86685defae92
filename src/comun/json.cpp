#include "comun/json.h"

namespace tuk::comun {

namespace {

constexpr std::string_view kReemplazo = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void AgregarTextoJSON(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t tramo = 0;  // inicio de lo que se copia tal cual
  auto copiar = [&](size_t hasta) { out.append(s.data() + tramo, hasta - tramo); };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      copiar(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      tramo = ++i;
      continue;
    }
    // Varios bytes: los rangos de la tabla 3-7 de Unicode (sin formas largas, sin
    // sustitutos, nada sobre U+10FFFF).
    size_t largo = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      largo = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      largo = 3;
      if (c == 0xE0) min2 = 0xA0;
      if (c == 0xED) max2 = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      largo = 4;
      if (c == 0xF0) min2 = 0x90;
      if (c == 0xF4) max2 = 0x8F;
    }
    size_t k = 0;
    if (largo > 0) {
      for (k = 1; k < largo && i + k < n; ++k) {
        const unsigned char b = p[i + k];
        if (b < (k == 1 ? min2 : 0x80) || b > (k == 1 ? max2 : 0xBF)) break;
      }
      if (k == largo) {
        i += largo;
        continue;
      }
    } else {
      k = 1;  // un byte que no puede empezar nada
    }
    // Lo inválido, hasta el byte que lo delató, es un solo U+FFFD; ese byte se vuelve a
    // leer como comienzo de lo que sigue (así lo hace el volcado de nlohmann).
    copiar(i);
    out += kReemplazo;
    i += k;
    tramo = i;
  }
  copiar(n);
  out.push_back('"');
}

}  // namespace tuk::comun
