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
#include "util/temporal.h"

namespace tuk::almacen::prueba {

// El valor de un resultado que debe haber salido bien; si no, la prueba cae con su texto.
template <class T>
T ok(comun::Res<T> r) {
  if (!r) throw std::runtime_error("se esperaba éxito: " + r.error().Texto());
  return std::move(*r);
}
inline void ok(comun::Res<void> r) {
  if (!r) throw std::runtime_error("se esperaba éxito: " + r.error().Texto());
}

inline absl::Time UTC(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), absl::UTCTimeZone());
}

// Las 17 migraciones se aplican una vez y el archivo se copia en cada prueba: migrar en
// cada una costaba más que la prueba. La plantilla queda en el directorio temporal con el
// hash de las migraciones en el nombre, así la comparten los procesos de ctest y una
// migración cambiada hace otra.
inline const std::string& PlantillaMigrada() {
  static const std::string ruta = [] {
    auto arbol = migraciones::ArbolEmbebido();
    if (!arbol) throw std::runtime_error(arbol.error().Texto());
    std::string todo;
    for (const auto& n : ok((*arbol)->Listar())) todo += n + '\0' + ok((*arbol)->Leer(n)) + '\0';
    const auto tmp = std::filesystem::temp_directory_path();
    const std::string final =
        (tmp / ("tuk_almacen_plantilla_" + std::to_string(std::hash<std::string>{}(todo)) + ".db")).string();
    if (std::filesystem::exists(final)) return final;
    tuk::prueba::CarpetaTemporal dir;
    std::string r = dir.Archivo("plantilla.db");
    {
      auto db = comun::Db::Abrir(r);
      if (!db) throw std::runtime_error(db.error().Texto());
      auto n = migraciones::Run(comun::Ctx::Fondo(), **db, **arbol);
      if (!n) throw std::runtime_error(n.error().Texto());
      // Todo al archivo principal, para que copiarlo baste.
      ok((*db)->Ejecutar(comun::Ctx::Fondo(), "PRAGMA wal_checkpoint(TRUNCATE)"));
      (*db)->Cerrar();
    }
    // Copia a un nombre propio y renombrado atómico: dos procesos a la vez no se pisan.
    const std::string mio = final + "." + std::to_string(::getpid());
    std::filesystem::copy_file(r, mio, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(mio, final);
    return final;
  }();
  return ruta;
}

inline std::shared_ptr<comun::Db> BaseMigrada(const std::string& ruta, int conexiones = 16) {
  std::filesystem::copy_file(PlantillaMigrada(), ruta);
  auto db = comun::Db::Abrir(ruta, comun::Db::Opciones{.max_conexiones = conexiones});
  if (!db) throw std::runtime_error(db.error().Texto());
  if (ok(db.value()->Entero(comun::Ctx::Fondo(), "SELECT COUNT(*) FROM schema_migrations")) != 17) {
    throw std::runtime_error("la plantilla no trae las 17 migraciones");
  }
  return *db;
}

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
