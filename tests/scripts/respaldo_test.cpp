// La copia en caliente de scripts/respaldo.sh (el atajo de tuk -respaldo), mientras otro
// proceso escribe sin parar.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

int64_t entero(sqlite3* h, const char* sql) { return prueba::EnteroSQL(h, sql); }

TEST(Respaldo, CopiaSanaBajoCargaDeEscritura) {
  prueba::CarpetaTemporal dir;
  std::string base = dir.Archivo("tuk.db");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(base.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_busy_timeout(h, 5000);
  // Un escritor constante: transacciones cortas, como las del servicio.
  std::atomic<bool> parar{false};
  std::atomic<int64_t> escritas{0};
  std::thread escritor([&] {
    while (!parar) {
      if (sqlite3_exec(h, "BEGIN IMMEDIATE; INSERT INTO t (v) VALUES (hex(randomblob(64))); COMMIT;", nullptr, nullptr,
                       nullptr) == SQLITE_OK)
        ++escritas;
    }
  });
  while (escritas < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string orden = "bash '" TUK_RAIZ "/scripts/respaldo.sh' '" + base + "' '" + dir.Archivo("respaldos") + "' 2>&1";
  FILE* p = ::popen(orden.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string salida;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) salida += buf.data();
  int estado = ::pclose(p);
  int64_t antes = escritas;
  parar = true;
  escritor.join();
  ASSERT_EQ(estado, 0) << salida;
  while (!salida.empty() && salida.back() == '\n') salida.pop_back();
  ASSERT_NE(salida.find("/respaldos/tuk-"), std::string::npos) << salida;

  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open_v2(salida.c_str(), &c, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(entero(c, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  int64_t copiadas = entero(c, "SELECT count(*) FROM t");
  // Una instantánea: al menos lo escrito antes de empezar y nada de después de terminar.
  EXPECT_GE(copiadas, 200);
  EXPECT_LE(copiadas, antes);
  // Sin huecos: las filas son un prefijo de lo escrito.
  EXPECT_EQ(entero(c, "SELECT max(id) FROM t"), copiadas);
  sqlite3_close(c);
  sqlite3_close(h);
}

TEST(Respaldo, BaseInexistenteEsError) {
  prueba::CarpetaTemporal dir;
  std::string orden = "bash '" TUK_RAIZ "/scripts/respaldo.sh' '" + dir.Archivo("no.db") + "' '" +
                      dir.Archivo("r") + "' >/dev/null 2>&1";
  EXPECT_NE(std::system(orden.c_str()), 0);
}

}  // namespace
}  // namespace tuk
