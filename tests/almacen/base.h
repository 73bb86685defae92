// Base de las pruebas del almacén: una base migrada en un archivo temporal, dos hogares
// con sus miembros y un reloj fijo que las pruebas adelantan a mano.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "almacen/almacen.h"
#include "comun/db.h"
#include "comun/tiempo_texto.h"
#include "migraciones/migraciones.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::almacen::prueba {

using tuk::prueba::ok;

inline absl::Time UTC(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), absl::UTCTimeZone());
}

using tuk::prueba::BaseMigrada;

class BaseAlmacen : public testing::Test {
 protected:
  void SetUp() override {
    db_ = BaseMigrada(dir_.Archivo("tuk.db"));
    alm_ = Nuevo(db_);
    alm_->ahora = [this] { return reloj_; };
    hogarA_ = ok(alm_->CrearHogar(ctx_, "Casa A", "America/Santo_Domingo")).ID;
    hogarB_ = ok(alm_->CrearHogar(ctx_, "Casa B", "UTC")).ID;
    ana_ = ok(alm_->CrearPersona(ctx_, hogarA_, "Ana", "adulto", "100")).ID;
    beto_ = ok(alm_->CrearPersona(ctx_, hogarA_, "Beto", "menor", "")).ID;
    zoe_ = ok(alm_->CrearPersona(ctx_, hogarB_, "Zoe", "adulto", "200")).ID;
  }

  // Un ítem listo para crear en el hogar A.
  Item Nueva(const std::string& titulo, const std::string& tipo = "tarea") const {
    Item it;
    it.HogarID = hogarA_;
    it.Titulo = titulo;
    it.Tipo = tipo;
    it.CreadoPor = ana_;
    it.Origen = "prueba";
    return it;
  }
  Item Crear(const Item& it) { return ok(alm_->crearCon(ctx_, *db_, it)); }
  Item Leer(const std::string& id, const std::string& hogar = "") {
    return ok(alm_->Obtener(ctx_, hogar.empty() ? hogarA_ : hogar, id));
  }

  // Todas las filas de las tablas que un rechazo no debe tocar, como texto comparable.
  std::string Volcado() {
    std::string out;
    auto volcar = [&](const std::string& sql) {
      ok(db_->Consultar(ctx_, sql, {}, [&](const comun::Fila& f) -> comun::Res<void> {
        for (int i = 0; i < f.Columnas(); ++i) out += f.TextoNulo(i).value_or("∅") + "|";
        out += "\n";
        return {};
      }));
    };
    volcar("SELECT * FROM item ORDER BY id");
    volcar("SELECT rowid, * FROM escritura ORDER BY rowid");
    volcar("SELECT * FROM dedup ORDER BY clave");
    volcar("SELECT * FROM persona ORDER BY id");
    return out;
  }

  int64_t Contar(const std::string& sql, const comun::Args& args = {}) { return ok(db_->Entero(ctx_, sql, args)); }

  // Texto guardado de una columna de un ítem, tal cual.
  std::optional<std::string> Columna(const std::string& col, const std::string& id) {
    std::optional<std::string> v;
    ok(db_->ConsultarFila(ctx_, "SELECT " + col + " FROM item WHERE id = ?", {id},
                          [&](const comun::Fila& f) -> comun::Res<void> {
                            v = f.TextoNulo(0);
                            return {};
                          }));
    return v;
  }

  tuk::prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<Almacen> alm_;
  comun::Ctx ctx_;
  absl::Time reloj_ = UTC(2026, 3, 5, 15, 22, 10) + absl::Milliseconds(500);
  std::string hogarA_, hogarB_, ana_, beto_, zoe_;
};

// Captura el texto de cada sentencia que se ejecuta en una conexión (para EXPLAIN).
class Espia {
 public:
  explicit Espia(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Espia::alTrazar, this); }
  ~Espia() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  const std::vector<std::string>& Sentencias() const { return sentencias_; }

 private:
  static int alTrazar(unsigned, void* yo, void* st, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(st));
    if (sql) static_cast<Espia*>(yo)->sentencias_.emplace_back(sql);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> sentencias_;
};

}  // namespace tuk::almacen::prueba
