#include "telegram/partir.h"

#include "comun/texto.h"

namespace tuk::telegram {

namespace {

// Bytes del punto de código que empieza en s[i]; una secuencia rota cuenta como un byte.
size_t largoCP(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Los de cuatro bytes quedan fuera del plano básico: dos unidades (par sustituto).
size_t unidadesDe(size_t bytes) { return bytes == 4 ? 2 : 1; }

// Con la definición de blanco del programa (espacio duro incluido).
bool enBlanco(std::string_view s) { return comun::RecortarEspacios(s).empty(); }

}  // namespace

size_t UnidadesUTF16(std::string_view texto) {
  size_t u = 0;
  for (size_t i = 0; i < texto.size();) {
    size_t n = largoCP(texto, i);
    u += unidadesDe(n);
    i += n;
  }
  return u;
}

std::vector<std::string> Partir(std::string_view texto, size_t max) {
  if (UnidadesUTF16(texto) <= max) return {std::string(texto)};
  std::vector<std::string> trozos;
  auto agregar = [&](std::string_view t) {
    if (!enBlanco(t)) trozos.emplace_back(t);
  };
  while (!texto.empty()) {
    // El prefijo más largo que cabe, en límites de carácter.
    size_t fin = 0;
    size_t u = 0;
    while (fin < texto.size()) {
      size_t n = largoCP(texto, fin);
      if (u + unidadesDe(n) > max) break;
      u += unidadesDe(n);
      fin += n;
    }
    if (fin == texto.size()) {
      agregar(texto);
      break;
    }
    if (fin == 0) fin = largoCP(texto, 0);  // max menor que un carácter: uno por trozo

    // El separador puede ser justo el carácter que ya no cabía: él no viaja.
    std::string_view zona = texto.substr(0, fin + 1);
    size_t corte = zona.rfind('\n');
    if (corte == std::string_view::npos) corte = zona.find_last_of(" \t");
    size_t salto = 1;
    if (corte == std::string_view::npos) {
      corte = fin;
      salto = 0;
    }
    agregar(texto.substr(0, corte));
    texto.remove_prefix(corte + salto);
  }
  return trozos;
}

}  // namespace tuk::telegram
