// Consultas sueltas de las pruebas con SQLite directo, sin pasar por el código del servicio.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace tuk::prueba {

// La primera columna de la primera fila como entero; -1 si no hay filas o la consulta falla.
inline int64_t EnteroSQL(sqlite3* h, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

// `sql` contra la base del archivo `ruta` con una conexión propia de solo lectura, que
// espera si otro proceso la tiene ocupada (la del ejecutable que se prueba): la primera
// columna de la primera fila como entero; -1 si no abre, no hay filas o la consulta falla.
inline int64_t ContarEn(const std::string& ruta, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 10000);
    n = EnteroSQL(h, sql);
  }
  sqlite3_close(h);
  return n;
}

}  // namespace tuk::prueba
