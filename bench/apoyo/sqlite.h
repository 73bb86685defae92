// SQLite directo para armar y consultar las bases de los benchmarks: la vara con que se
// compara el código del servicio y la carga rápida de millones de filas.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tuk::bench {

// Un código de SQLite distinto del esperado es una excepción con el mensaje de la base.
inline void exigir(sqlite3* db, int rc, int esperado = SQLITE_OK) {
  if (rc != esperado) throw std::runtime_error(db ? sqlite3_errmsg(db) : "sqlite");
}

// SQL suelto (varias sentencias); una falla se cuenta en stderr y da false.
inline bool EjecutarSQL(sqlite3* h, const std::string& s) {
  char* err = nullptr;
  bool ok = sqlite3_exec(h, s.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "sql: %s\n", err ? err : "?");
  sqlite3_free(err);
  return ok;
}

// Una sentencia preparada una vez. Para cargar: s(a, b, c) la corre con esos valores y
// exige que termine. Para leer: Texto/Entero/Nulo y Correr.
class Sentencia {
 public:
  Sentencia(sqlite3* db, const std::string& sql) : db_(db) {
    exigir(db, sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr));
  }
  ~Sentencia() { sqlite3_finalize(st_); }
  Sentencia(const Sentencia&) = delete;
  Sentencia& operator=(const Sentencia&) = delete;

  template <class... A>
  void operator()(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    exigir(db_, sqlite3_step(st_), SQLITE_DONE);
    sqlite3_reset(st_);
  }

  Sentencia& Texto(int i, const std::string& s) {
    bind(i, s);
    return *this;
  }
  Sentencia& Nulo(int i) {
    bind(i, nullptr);
    return *this;
  }
  Sentencia& Entero(int i, int64_t v) {
    bind(i, v);
    return *this;
  }
  // Recorre todas las filas leyendo cada columna como texto (lo que haría quien las usa).
  int Correr() {
    int filas = 0;
    for (;;) {
      int rc = sqlite3_step(st_);
      if (rc == SQLITE_DONE) break;
      exigir(db_, rc, SQLITE_ROW);
      ++filas;
      for (int c = 0, n = sqlite3_column_count(st_); c < n; ++c) {
        const unsigned char* p = sqlite3_column_text(st_, c);
        ultimo_ = p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
        if (c == 0) primero_ = ultimo_;
      }
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return filas;
  }
  const std::string& Primero() const { return primero_; }

 private:
  void bind(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  void bind(int i, std::nullptr_t) { sqlite3_bind_null(st_, i); }

  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  std::string primero_, ultimo_;
};

}  // namespace tuk::bench
