// Un hogar chico para las pruebas del feed, armado con el almacén de verdad: eventos, uno
// de todo el día, una hora estimada, una cadena semanal y otra de tres semanas con una
// ocurrencia completada cada una, dueños, un título con comas, punto y coma, emoji y tildes
// largo como para plegarse, una lista con fecha, una tarea sin fecha, historia fuera de la
// ventana y otro hogar al lado.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "calendario/feed.h"
#include "calendario/lectura.h"
#include "comun/db.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::calendario::prueba {

using tuk::prueba::ok;

inline absl::Time UTC(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), absl::UTCTimeZone());
}

inline constexpr const char* kTituloLargo =
    "Cita del pediatra de Anel, con la Dra. Peña; llevar el carnet de vacunas 💉 y la tarjeta del seguro";

class HogarChico : public testing::Test {
 protected:
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("t.db"));
    alm_ = almacen::Nuevo(db_);
    alm_->ahora = [this] { return reloj_; };
    reloj_ = UTC(2026, 2, 1, 12);
    hogar_ = ok(alm_->CrearHogar(ctx_, "Casa Peña", "America/Santo_Domingo")).ID;
    maribel_ = ok(alm_->CrearPersona(ctx_, hogar_, "Maribel", "adulto", "100")).ID;
    teo_ = ok(alm_->CrearPersona(ctx_, hogar_, "Teo", "adulto", "200")).ID;
    anel_ = ok(alm_->CrearPersona(ctx_, hogar_, "Anel", "menor", "")).ID;
    otro_ = ok(alm_->CrearHogar(ctx_, "Casa Ajena", "America/Santo_Domingo")).ID;
    zoe_ = ok(alm_->CrearPersona(ctx_, otro_, "Zoe", "adulto", "300")).ID;

    Crear("i-pediatra", "evento", kTituloLargo, UTC(2026, 3, 5, 20), UTC(2026, 3, 5, 20, 45), maribel_, maribel_);
    auto cumple = Item("i-cumple", "evento", "Cumpleaños de Teo 🎂", UTC(2026, 3, 10, 4), UTC(2026, 3, 11, 3, 59, 59),
                       teo_, maribel_);
    cumple.TodoElDia = true;
    ok(alm_->crearCon(ctx_, *db_, cumple));
    auto plomero = Item("i-plomero", "evento", "Plomero", UTC(2026, 3, 4, 18), std::nullopt, std::nullopt, teo_);
    plomero.Estimado = true;
    ok(alm_->crearCon(ctx_, *db_, plomero));

    // Cadena semanal y cadena de tres semanas, cada una con su primera ocurrencia hecha a su
    // hora: el bot sembró la siguiente (el martes 3 de marzo y el viernes 13).
    auto natacion =
        Item("i-natacion", "evento", "Natación", UTC(2026, 2, 24, 14), UTC(2026, 2, 24, 15), anel_, maribel_);
    natacion.Cadencia = "todos los martes";
    ok(alm_->crearCon(ctx_, *db_, natacion));
    auto filtro =
        Item("i-filtro", "tarea", "Cambiar el filtro del agua", UTC(2026, 2, 20, 13), std::nullopt, teo_, teo_);
    filtro.Cadencia = "3 semanas";
    ok(alm_->crearCon(ctx_, *db_, filtro));
    reloj_ = UTC(2026, 2, 20, 13);
    ok(alm_->CompletarCon(ctx_, hogar_, "i-filtro", {}));
    reloj_ = UTC(2026, 2, 24, 15, 30);
    ok(alm_->CompletarCon(ctx_, hogar_, "i-natacion", {}));

    auto pan = Item("i-pan", "tarea", "Pan", UTC(2026, 3, 3, 12), std::nullopt, std::nullopt, maribel_);
    pan.Lista = "compras";
    ok(alm_->crearCon(ctx_, *db_, pan));
    ok(alm_->crearCon(
        ctx_, *db_,
        Item("i-llamar", "tarea", "Llamar a la abuela", std::nullopt, std::nullopt, std::nullopt, maribel_)));
    auto viejo = Item("i-viejo", "evento", "Dentista", UTC(2026, 1, 10, 15), std::nullopt, std::nullopt, maribel_);
    viejo.CompletadoEn = UTC(2026, 1, 10, 16);
    ok(alm_->crearCon(ctx_, *db_, viejo));
    Crear("i-lejos", "evento", "Boda de Carla", UTC(2027, 6, 5, 22), std::nullopt, std::nullopt, maribel_);
    auto ajeno = Item("i-ajeno", "evento", "Reunión de Zoe", UTC(2026, 3, 5, 14), std::nullopt, zoe_, zoe_);
    ajeno.HogarID = otro_;
    ok(alm_->crearCon(ctx_, *db_, ajeno));

    // Lo que depende del reloj de la pared o del azar se fija: los eslabones sembrados llevan
    // un UUID nuevo y los disparadores anotan la hora real del cambio.
    ok(db_->Ejecutar(ctx_, "UPDATE item SET id = 'i-natacion-2' WHERE generado_por = 'i-natacion'"));
    ok(db_->Ejecutar(ctx_, "UPDATE item SET id = 'i-filtro-2' WHERE generado_por = 'i-filtro'"));
    ok(db_->Ejecutar(ctx_, "UPDATE item SET cambiado_en = '2026-02-25T09:00:00Z' WHERE cambiado_en IS NOT NULL"));
  }

  almacen::Item Item(const std::string& id, const std::string& tipo, const std::string& titulo,
                     std::optional<absl::Time> inicio, std::optional<absl::Time> fin, std::optional<std::string> dueno,
                     const std::string& creador) const {
    almacen::Item it;
    it.ID = id;
    it.HogarID = hogar_;
    it.Tipo = tipo;
    it.Titulo = titulo;
    it.Inicio = inicio;
    it.Fin = fin;
    it.AsignadoA = std::move(dueno);
    it.CreadoPor = creador;
    it.Origen = "chat";
    return it;
  }
  void Crear(const std::string& id, const std::string& tipo, const std::string& titulo, std::optional<absl::Time> ini,
             std::optional<absl::Time> fin, std::optional<std::string> dueno, const std::string& creador) {
    ok(alm_->crearCon(ctx_, *db_, Item(id, tipo, titulo, ini, fin, std::move(dueno), creador)));
  }

  // El feed del hogar (o de lo de una persona) visto el día `hoy`.
  std::string Feed(absl::CivilDay hoy, const std::optional<std::string>& de = std::nullopt,
                   const std::string& hogar = "") {
    const std::string h = hogar.empty() ? hogar_ : hogar;
    auto info = ok(alm_->Hogar(ctx_, h));
    absl::TimeZone tz;
    absl::LoadTimeZone(info.Zona, &tz);
    Lectura lec(db_);
    Entrada e;
    e.calendario = info.Nombre;
    e.zona = info.Zona;
    e.hoy = hoy;
    e.nombres = ok(lec.Nombres(ctx_, h));
    e.eventos = ok(lec.Eventos(ctx_, h, VentanaDe(hoy, tz), de));
    return Construir(e);
  }

  tuk::prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> alm_;
  comun::Ctx ctx_;
  absl::Time reloj_;
  std::string hogar_, maribel_, teo_, anel_, otro_, zoe_;
};

}  // namespace tuk::calendario::prueba
