/*
 * Turns the text of a `.env` file into ordered key/value pairs and loads them into the process
 * environment. `LeerEnv` cuts the text into lines, `procesar` trims and validates each, and
 * `cargarEnv` reads the whole file first, then sets only variables still absent.
 */
#include "comun/env.h"

#include "comun/texto.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace tuk::comun {

namespace {

// Counts the newline too: 65535 bytes plus '\n' is 65536 and passes.
constexpr size_t kMaxLinea = 65536;

std::optional<std::pair<std::string, std::string>> procesar(std::string_view linea) {
  std::string limpia = RecortarEspacios(linea);
  if (limpia.empty() || limpia.front() == '#') return std::nullopt;
  // Only the first '=' splits, so "A=b=c" yields key "A" and value "b=c".
  size_t eq = limpia.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string clave = RecortarEspacios(std::string_view(limpia).substr(0, eq));
  std::string valor = RecortarEspacios(std::string_view(limpia).substr(eq + 1));
  // setenv rechaza una clave vacía o con "="; un NUL dentro la cortaría: se descarta.
  if (clave.empty() || clave.find('\0') != std::string::npos || valor.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::pair{std::move(clave), std::move(valor)};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LeerEnv(std::string_view contenido) {
  std::vector<std::pair<std::string, std::string>> pares;
  while (!contenido.empty()) {
    size_t fin = contenido.find('\n');
    // The length includes the '\n', so `remove_prefix` skips it; a last line without one takes the
    // rest.
    size_t largo = fin == std::string_view::npos ? contenido.size() : fin + 1;
    if (largo > kMaxLinea) break;
    std::string_view v = contenido.substr(0, largo);
    contenido.remove_prefix(largo);
    if (fin != std::string_view::npos) {
      v.remove_suffix(1);
      // Strips the '\r' of CRLF line endings.
      if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    }
    if (auto par = procesar(v)) pares.push_back(std::move(*par));
  }
  return pares;
}

void cargarEnv(const std::string& ruta) {
  FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return;
  std::string contenido;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contenido.append(buf, n);
  std::fclose(f);
  for (const auto& [clave, valor] : LeerEnv(contenido)) {
    // A variable already set, even empty, is kept.
    if (std::getenv(clave.c_str()) != nullptr) continue;
    (void)::setenv(clave.c_str(), valor.c_str(), 0);
  }
}

std::string Entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? std::string(v) : std::string();
}

}  // namespace tuk::comun
