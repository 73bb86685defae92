// Base migrada con un hogar en Santo Domingo y dos miembros, Ana y Beto, para el repositorio
// de presupuesto.
#pragma once

#include <gtest/gtest.h>

#include <absl/time/civil_time.h>

#include "almacen/almacen.h"
#include "comun/db.h"
#include "presupuesto/repo.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::presupuesto::prueba {

using tuk::prueba::ok;

// If the zone data cannot be loaded, `z` stays default-constructed, which in Abseil is UTC.
inline absl::TimeZone SantoDomingo() {
  absl::TimeZone z;
  absl::LoadTimeZone("America/Santo_Domingo", &z);
  return z;
}

// Turns a civil time in Santo Domingo into an absolute time. With no hour given it means noon,
// away from the edges of the day.
inline absl::Time En(int y, int m, int d, int h = 12, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), SantoDomingo());
}

// The household is created with the same zone as `zona_`, and both people are added to it. `repo_`
// shares the database handle with these helpers.
class BaseRepo : public testing::Test {
 protected:
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    auto alm = almacen::Nuevo(db_);
    casa_ = ok(alm->CrearHogar(ctx_, "Casa", "America/Santo_Domingo")).ID;
    ana_ = ok(alm->CrearPersona(ctx_, casa_, "Ana", "adulto", "1")).ID;
    beto_ = ok(alm->CrearPersona(ctx_, casa_, "Beto", "adulto", "2")).ID;
    repo_ = std::make_unique<Repo>(db_);
  }

  int64_t entero(const std::string& sql, const comun::Args& args = {}) { return ok(db_->Entero(ctx_, sql, args)); }
  std::string texto(const std::string& sql, const comun::Args& args = {}) {
    std::string s;
    // Takes the first column of the single row the query returns, as text.
    ok(db_->ConsultarFila(ctx_, sql, args, [&](const comun::Fila& f) -> comun::Res<void> {
      s = f.Texto(0);
      return {};
    }));
    return s;
  }
  // Evaluates the state at time t in the household's zone.
  Estado estado(const std::string& p, absl::Time t) { return ok(repo_->Estado(ctx_, p, t, zona_)); }

  tuk::prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::unique_ptr<Repo> repo_;
  absl::TimeZone zona_ = SantoDomingo();
  std::string casa_, ana_, beto_;
};

}  // namespace tuk::presupuesto::prueba
