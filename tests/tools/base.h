// Base de las pruebas de la capa: una base migrada, dos hogares y un resolutor de prueba
// que cuenta sus llamadas.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "comun/db.h"
#include "migraciones/migraciones.h"
#include "tools/capa.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::tools::prueba {

using tuk::prueba::ok;

// Builds an instant from wall-clock fields read in zone z, with seconds always zero; hour and
// minute default to zero, so En(z, y, m, d) is local midnight that day.
inline absl::Time En(absl::TimeZone z, int y, int m, int d, int h = 0, int mi = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, 0), z);
}

// Resolutor de tabla que además cuenta cuántas veces lo consultaron.
class ResolutorContado : public tiempo::Resolutor {
 public:
  // The counter goes up before anything else, so calls that fail still count; when falla is set
  // the table is never consulted and its text comes back as the error.
  comun::Res<tiempo::Resolucion> Resolver(const comun::Ctx& ctx, std::string_view texto, absl::Time ahora,
                                          absl::TimeZone zona) const override {
    ++llamadas;
    if (falla) return comun::Falla(comun::Error(*falla));
    return tabla.Resolver(ctx, texto, ahora, zona);
  }
  tiempo::Falso tabla;
  std::optional<std::string> falla;
  // mutable because Resolver is const; atomic so the count can be read while other threads are
  // calling in.
  mutable std::atomic<int> llamadas{0};
};

class BaseCapa : public testing::Test {
 protected:
  // The database is migrated first because the store and the profile repo share it; the layer then
  // gets the counting resolver so tests can inspect res_. Ana and Beto live in casa_ and Zoe lives
  // in otra_, which gives tests someone from another household to reject.
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    alm_ = almacen::Nuevo(db_);
    perf_ = std::make_shared<perfil::Repo>(perfil::Nuevo(db_));
    res_ = std::make_shared<ResolutorContado>();
    capa_ = std::make_unique<Capa>(Capa::Piezas{.Almacen = alm_, .Perfiles = perf_, .Resolutor = res_});
    zona_ = tiempo::CargarZona("America/Santo_Domingo");
    casa_ = ok(alm_->CrearHogar(ctx_, "Casa", "America/Santo_Domingo")).ID;
    otra_ = ok(alm_->CrearHogar(ctx_, "Otra", "UTC")).ID;
    ana_ = ok(alm_->CrearPersona(ctx_, casa_, "Ana", "adulto", "1")).ID;
    beto_ = ok(alm_->CrearPersona(ctx_, casa_, "Beto", "menor", "")).ID;
    zoe_ = ok(alm_->CrearPersona(ctx_, otra_, "Zoe", "adulto", "2")).ID;
  }

  // A valid creation input for casa_ by Ana. Ahora is the real clock, so any test whose result
  // depends on the date sets it itself.
  EntradaCrear entrada(const std::string& titulo, const std::string& tipo = "tarea") const {
    EntradaCrear e;
    e.HogarID = casa_;
    e.Titulo = titulo;
    e.Tipo = tipo;
    e.CreadoPor = ana_;
    e.Origen = "prueba";
    e.Ahora = absl::Now();
    return e;
  }

  // Goes through ok, so a failing query fails the test rather than returning a number.
  int64_t contar(const std::string& sql, const comun::Args& args = {}) {
    return ok(db_->Entero(ctx_, sql, args));
  }
  // Keeps column 0 of whatever row the callback sees; s stays empty if no row is delivered.
  std::string texto(const std::string& sql, const comun::Args& args = {}) {
    std::string s;
    EXPECT_TRUE(db_->ConsultarFila(ctx_, sql, args, [&](const comun::Fila& f) -> comun::Res<void> {
      s = f.Texto(0);
      return {};
    }));
    return s;
  }

  tuk::prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<perfil::Repo> perf_;
  std::shared_ptr<ResolutorContado> res_;
  std::unique_ptr<Capa> capa_;
  absl::TimeZone zona_;
  std::string casa_, otra_, ana_, beto_, zoe_;
};

}  // namespace tuk::tools::prueba
