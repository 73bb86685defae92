// El ejecutable real en modo bot con el recordador corriendo cada pocos milisegundos (el
// periodo corto solo lo pone la prueba con TUK_PERIODO_RECORDADOR), contra la Bot API
// falsa y un sumidero de latidos: recordatorio, novedad y aviso de sueño llegan una vez,
// un reinicio no repite nada, y la parada en medio de una pasada termina con estado 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <absl/time/civil_time.h>

#include "almacen/almacen.h"
#include "comun/zona.h"
#include "recordatorio/e2e_base.h"
#include "sueno/sueno.h"
#include "util/base_migrada.h"
#include "util/ok.h"

namespace tuk::recordatorio::prueba {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class RecordadorE2E : public BaseE2E {
 protected:
  void SetUp() override {
    auto db = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    comun::Ctx ctx;
    auto al = almacen::Nuevo(db);
    absl::Time ahora = absl::Now();
    absl::TimeZone zona = comun::CargarZona("America/Santo_Domingo");
    std::string hoy = absl::FormatCivilTime(absl::ToCivilDay(ahora, zona));
    auto casa = ok(al->CrearHogar(ctx, "Casa", "America/Santo_Domingo")).ID;
    ok(al->MarcarDigest(ctx, casa, hoy, false));
    ok(al->MarcarDigest(ctx, casa, hoy, true));
    auto ana = ok(al->CrearPersona(ctx, casa, "Ana", "adulto", "500")).ID;
    ok(al->CrearPersona(ctx, casa, "Beto", "adulto", "501"));
    auto lia = ok(al->CrearPersona(ctx, casa, "Lía", "menor", "")).ID;

    almacen::Item it;
    it.HogarID = casa;
    it.Titulo = "Cena";
    it.Tipo = "evento";
    inicio_ = absl::FromUnixSeconds(absl::ToUnixSeconds(ahora + absl::Minutes(10)));
    it.Inicio = inicio_;
    it.CreadoPor = ana;
    it.Origen = "prueba";
    it.CreadoEn = ahora - absl::Hours(1);  // apuntado con tiempo: a Ana también se le recuerda
    ok(al->crearCon(ctx, *db, it));
    hora_ = absl::FormatTime("%H:%M", inicio_, zona);

    al->ahora = [&] { return ahora - absl::Minutes(3); };
    ok(al->RegistrarNovedad(ctx, casa, ana, "apuntó «Cena»"));

    auto s = sueno::Nuevo(db);
    // Tres ratos de 2h: de día o de noche, ninguno es más corto que los demás y todos cuentan.
    for (int h : {13, 9}) {
      ok(s->Apuntar(ctx, lia, "desperto", ahora - absl::Hours(h)));
      ok(s->Apuntar(ctx, lia, "durmio", ahora - absl::Hours(h - 2)));
    }
    ok(s->Apuntar(ctx, lia, "desperto", ahora - absl::Hours(5)));
    ok(s->Apuntar(ctx, lia, "durmio", ahora - absl::Hours(3)));
    ok(s->Apuntar(ctx, lia, "desperto", ahora - absl::Minutes(110)));
    cierre_ = absl::FormatTime("%H:%M", absl::FromUnixSeconds(absl::ToUnixSeconds(ahora - absl::Minutes(110))) +
                                            absl::Hours(2),
                               zona);
    db->Cerrar();
  }

  absl::Time inicio_;
  std::string hora_, cierre_;
};

TEST_F(RecordadorE2E, UnaVezCadaCosaAunqueSeReinicie) {
  Lanzar();
  ASSERT_TRUE(tg_.EsperarEnviados(5, 30s)) << proc_->Salida();
  // Unas cuantas pasadas más: ninguna repite.
  ASSERT_TRUE(latidos_.Esperar(5)) << proc_->Salida();
  std::string ojo = "Ojo: «Cena» es a las " + hora_ + ".";
  std::string ventana = "A Lía se le cierra la ventana a las " + cierre_ + " \u2014 quedan 10 minutos.";
  EXPECT_THAT(de(500), ElementsAre(ojo, ventana));
  EXPECT_THAT(de(501), ElementsAre(ojo, "Ana apuntó «Cena».", ventana));
  Terminar();
  std::string s = proc_->Salida();
  EXPECT_LT(s.find("recordador en marcha (cada minuto)\n"), s.find("bot escuchando (Ctrl-C para parar)\n"));
  EXPECT_THAT(s, Not(HasSubstr("sin TUK_LATIDO")));

  int antes = latidos_.Llegados();
  Lanzar();
  ASSERT_TRUE(latidos_.Esperar(antes + 3)) << proc_->Salida();
  EXPECT_EQ(tg_.Enviados().size(), 5u);
  Terminar();
}

TEST_F(RecordadorE2E, LaParadaEnMedioDeUnEnvioColgadoTerminaBien) {
  tg_.FallarChat(500, fakes::FalloTelegram::Colgar());
  Lanzar();
  ASSERT_TRUE(tg_.EsperarLlamadas("sendMessage", 1, 30s)) << proc_->Salida();
  Terminar();
  EXPECT_EQ(latidos_.Llegados(), 0);
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
