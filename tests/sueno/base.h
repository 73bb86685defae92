// Base de las pruebas de sueño: una base migrada con dos hogares, un niño en cada uno, y
// el registro del ejemplo de cada día (un rato de 2h la tarde anterior, dos más de 2h y un
// despertar a las 14:00: con menos de tres ratos no hay ventana).
#pragma once

#include <gtest/gtest.h>

#include "almacen/almacen.h"
#include "sueno/sueno.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::sueno::prueba {

using tuk::prueba::ok;

class BaseSueno : public testing::Test {
 protected:
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    alm_ = almacen::Nuevo(db_);
    repo_ = Nuevo(db_);
    zona_ = absl::FixedTimeZone(-4 * 3600);
    casa_ = ok(alm_->CrearHogar(ctx_, "Casa", "America/Santo_Domingo")).ID;
    otra_ = ok(alm_->CrearHogar(ctx_, "Otra", "UTC")).ID;
    ana_ = ok(alm_->CrearPersona(ctx_, casa_, "Ana", "adulto", "1")).ID;
    lia_ = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
    teo_ = ok(alm_->CrearPersona(ctx_, otra_, "Teo", "menor", "")).ID;
  }

  // Hora local (UTC−4) del 10 de marzo de 2026.
  absl::Time a(int h, int m = 0, int s = 0) const {
    return absl::FromCivil(absl::CivilSecond(2026, 3, 10, h, m, s), zona_);
  }

  void apuntar(const std::string& quien, std::string_view tipo, absl::Time t) {
    ok(repo_->Apuntar(ctx_, quien, std::string(tipo), t));
  }

  void ejemplo(const std::string& quien) {
    apuntar(quien, kDesperto, a(14) - absl::Hours(24));
    apuntar(quien, kDurmio, a(16) - absl::Hours(24));
    apuntar(quien, kDesperto, a(7));
    apuntar(quien, kDurmio, a(9));
    apuntar(quien, kDesperto, a(10, 30));
    apuntar(quien, kDurmio, a(12, 30));
    apuntar(quien, kDesperto, a(14));
  }

  int64_t contar(const std::string& sql, const comun::Args& args = {}) { return ok(db_->Entero(ctx_, sql, args)); }

  tuk::prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<Repo> repo_;
  absl::TimeZone zona_;
  std::string casa_, otra_, ana_, lia_, teo_;
};

}  // namespace tuk::sueno::prueba
