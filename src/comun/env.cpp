#include "comun/env.h"

#include "comun/texto.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tuk::comun {

namespace {

constexpr size_t kMaxLinea = 65536;

void procesar(std::string_view linea) {
  std::string limpia = RecortarEspacios(linea);
  if (limpia.empty() || limpia.front() == '#') return;
  size_t eq = limpia.find('=');
  if (eq == std::string::npos) return;
  std::string clave = RecortarEspacios(std::string_view(limpia).substr(0, eq));
  std::string valor = RecortarEspacios(std::string_view(limpia).substr(eq + 1));
  // setenv rechaza una clave vacía o con "="; un NUL dentro la cortaría: se descarta.
  if (clave.empty() || clave.find('\0') != std::string::npos || valor.find('\0') != std::string::npos) return;
  if (std::getenv(clave.c_str()) != nullptr) return;
  (void)::setenv(clave.c_str(), valor.c_str(), 0);
}

}  // namespace

void cargarEnv(const std::string& ruta) {
  FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return;
  std::string linea;
  bool seguir = true;
  while (seguir) {
    linea.clear();
    int c;
    bool fin_de_linea = false;
    while ((c = std::fgetc(f)) != EOF) {
      linea.push_back(static_cast<char>(c));
      if (linea.size() > kMaxLinea) {
        seguir = false;
        break;
      }
      if (c == '\n') {
        fin_de_linea = true;
        break;
      }
    }
    if (!seguir) break;
    if (c == EOF && linea.empty()) break;
    std::string_view v(linea);
    if (fin_de_linea) {
      v.remove_suffix(1);
      if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    }
    procesar(v);
    if (c == EOF) break;
  }
  std::fclose(f);
}

std::string Entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? std::string(v) : std::string();
}

}  // namespace tuk::comun
