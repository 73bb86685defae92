// Lo que un cliente de Telegram mostraría con formato: cada entidad como "tipo:trozo",
// cortando el texto por unidades UTF-16 con un decodificador propio de las pruebas (no el
// del código que se prueba).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tuk::prueba {

inline std::u16string AUTF16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

inline std::string AUTF8(const std::u16string& u) {
  std::string s;
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t cp = u[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < u.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// Las entidades (el arreglo JSON de `entities`) sobre `texto`, en orden.
inline std::vector<std::string> Marcados(const std::string& texto, const std::string& entidades) {
  std::u16string u = AUTF16(texto);
  std::vector<std::string> out;
  for (const auto& e : nlohmann::json::parse(entidades)) {
    auto o = e["offset"].get<size_t>(), l = e["length"].get<size_t>();
    if (o + l > u.size()) {
      out.push_back("fuera del texto");
      continue;
    }
    out.push_back(e["type"].get<std::string>() + ":" + AUTF8(u.substr(o, l)));
  }
  return out;
}

}  // namespace tuk::prueba
