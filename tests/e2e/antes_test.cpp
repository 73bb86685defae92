// Una base vieja (con solo las primeras migraciones) abierta por el ejecutable de ahora: la
// copia tuk.db.antes-00NN igual a la base de antes, y recién después la migración; sin
// copia posible, la base queda intacta y la salida es 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "comun/db.h"
#include "migraciones/migraciones.h"
#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Todo el contenido de la base como texto: esquema y cada fila de cada tabla.
std::string volcado(const std::string& ruta) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return "<no abre>";
  }
  std::string r;
  std::vector<std::string> tablas;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT name, sql FROM sqlite_master ORDER BY type, name", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto nombre = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    auto sql = sqlite3_column_text(st, 1);
    r += std::string(nombre) + ": " + (sql ? reinterpret_cast<const char*>(sql) : "") + "\n";
    if (sql && std::string(reinterpret_cast<const char*>(sql)).starts_with("CREATE TABLE")) tablas.push_back(nombre);
  }
  sqlite3_finalize(st);
  for (const auto& t : tablas) {
    sqlite3_prepare_v2(h, ("SELECT * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      r += t + ":";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto v = sqlite3_column_text(st, i);
        r += std::string("|") + (v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      r += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return r;
}

class AntesDeMigrar : public testing::Test {
 protected:
  // Una base con las primeras `n` migraciones y datos propios, cerrada y con todo en el
  // archivo principal; devuelve el nombre de la primera pendiente.
  std::string BaseVieja(size_t n) {
    const auto& todas = migraciones::Embebidas();
    std::map<std::string, std::string> primeras;
    for (const auto& a : todas) primeras.emplace(std::string(a.nombre), std::string(a.contenido));
    std::string siguiente;
    while (primeras.size() > n) {
      siguiente = primeras.rbegin()->first;
      primeras.erase(std::prev(primeras.end()));
    }
    auto db = comun::Db::Abrir(db_);
    EXPECT_TRUE(db.has_value());
    migraciones::ArbolMemoria arbol(primeras);
    auto r = migraciones::Run(comun::Ctx::Fondo(), **db, arbol);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE((*db)->Ejecutar(comun::Ctx::Fondo(),
                                "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES "
                                "('h1','Casa vieja','UTC','2026-01-01T00:00:00Z')")
                    .has_value());
    (void)(*db)->Ejecutar(comun::Ctx::Fondo(), "PRAGMA wal_checkpoint(TRUNCATE)");
    (*db)->Cerrar();
    return siguiente;
  }

  int Migrar(std::string* salida) {
    prueba::Proceso p({prueba::BinarioTuk(), "-migrate-only", "-db", db_}, {}, dir_.Ruta().string(),
                      dir_.Archivo("tuk.log"));
    int e = p.Esperar(120s);
    *salida = p.Salida();
    return e;
  }

  std::vector<std::string> Antes() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dir_.Ruta())) {
      std::string n = e.path().filename().string();
      if (n.find(".antes-") != std::string::npos) r.push_back(n);
    }
    return r;
  }

  prueba::CarpetaTemporal dir_;
  std::string db_ = dir_.Archivo("tuk.db");
};

TEST_F(AntesDeMigrar, LaCopiaEsLaBaseDeAntesYLuegoSeMigra) {
  const size_t total = migraciones::Embebidas().size();
  std::string siguiente = BaseVieja(total - 2);
  std::string antes = volcado(db_);
  ASSERT_THAT(antes, HasSubstr("Casa vieja"));

  std::string salida;
  ASSERT_EQ(Migrar(&salida), 0) << salida;
  std::string copia = db_ + ".antes-" + siguiente.substr(0, 4);
  EXPECT_THAT(salida, HasSubstr("copia antes de migrar: " + copia));
  EXPECT_THAT(salida, HasSubstr("migraciones aplicadas: 2"));
  // La línea de la copia va antes que la de la migración.
  EXPECT_LT(salida.find("copia antes de migrar"), salida.find("migraciones aplicadas"));
  EXPECT_EQ(Antes(), std::vector<std::string>{fs::path(copia).filename().string()});
  EXPECT_EQ(volcado(copia), antes);
  EXPECT_EQ(prueba::ContarEn(copia, "SELECT COUNT(*) FROM schema_migrations"), static_cast<int64_t>(total - 2));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM schema_migrations"), static_cast<int64_t>(total));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM hogar WHERE nombre = 'Casa vieja'"), 1);

  // Al día: ni copia nueva ni migración.
  fs::remove(copia);
  ASSERT_EQ(Migrar(&salida), 0) << salida;
  EXPECT_THAT(salida, HasSubstr("migraciones aplicadas: 0"));
  EXPECT_THAT(salida, testing::Not(HasSubstr("copia antes de migrar")));
  EXPECT_TRUE(Antes().empty());
}

TEST_F(AntesDeMigrar, UnaBaseNuevaNoSeCopia) {
  std::string salida;
  ASSERT_EQ(Migrar(&salida), 0) << salida;
  EXPECT_THAT(salida, HasSubstr("migraciones aplicadas: " + std::to_string(migraciones::Embebidas().size())));
  EXPECT_THAT(salida, testing::Not(HasSubstr("copia antes de migrar")));
  EXPECT_TRUE(Antes().empty());
}

TEST_F(AntesDeMigrar, SinCopiaNoMigraYLaBaseQuedaIntacta) {
  const size_t total = migraciones::Embebidas().size();
  std::string siguiente = BaseVieja(total - 3);
  std::string antes = volcado(db_);
  // El nombre de la copia ya lo ocupa una carpeta: la copia no puede tomar su nombre.
  std::string copia = db_ + ".antes-" + siguiente.substr(0, 4);
  fs::create_directory(copia);

  std::string salida;
  EXPECT_EQ(Migrar(&salida), 1) << salida;
  EXPECT_THAT(salida, HasSubstr("no migro: no pude copiar la base a " + copia));
  EXPECT_THAT(salida, HasSubstr("La base quedó como estaba"));
  EXPECT_THAT(salida, testing::Not(HasSubstr("migraciones aplicadas")));
  EXPECT_EQ(volcado(db_), antes);
  EXPECT_TRUE(fs::is_directory(copia) && fs::is_empty(copia));
  // Ni temporales al lado.
  for (const auto& e : fs::directory_iterator(dir_.Ruta())) {
    EXPECT_THAT(e.path().filename().string(), testing::Not(HasSubstr("parcial"))) << e.path();
  }

  // Con el camino libre, la próxima vez sí.
  fs::remove(copia);
  ASSERT_EQ(Migrar(&salida), 0) << salida;
  EXPECT_EQ(volcado(copia), antes);
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM schema_migrations"), static_cast<int64_t>(total));
}

}  // namespace
}  // namespace tuk
