// El ejecutable real en modo bot, con el recordador cada 200 ms, contra la Bot API falsa:
// un chat que contesta 429 no frena el recordatorio de otro hogar, ni el latido, ni las
// tasas; y cuando su pausa termina recibe lo suyo una sola vez.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <absl/time/civil_time.h>

#include "almacen/almacen.h"
#include "comun/zona.h"
#include "fakes/tasas_falso.h"
#include "recordatorio/e2e_base.h"
#include "util/base_migrada.h"
#include "util/ok.h"

namespace tuk::recordatorio::prueba {
namespace {

using namespace std::chrono_literals;
using fakes::FalloTelegram;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr int64_t kAna = 600;  // el chat que contesta 429
constexpr int64_t kZoe = 700;  // otro hogar

class PausaE2E : public BaseE2E {
 protected:
  void SetUp() override {
    auto db = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    comun::Ctx ctx;
    auto al = almacen::Nuevo(db);
    absl::Time ahora = absl::Now();
    auto hogar = [&](const char* nombre, const char* zona) {
      auto id = ok(al->CrearHogar(ctx, nombre, zona)).ID;
      // Los resúmenes de hoy ya salieron: aquí solo cuentan los recordatorios.
      std::string hoy = absl::FormatCivilTime(absl::ToCivilDay(ahora, comun::CargarZona(zona)));
      ok(al->MarcarDigest(ctx, id, hoy, false));
      ok(al->MarcarDigest(ctx, id, hoy, true));
      return id;
    };
    auto evento = [&](const std::string& h, const std::string& dueno, const char* titulo, absl::Duration en) {
      almacen::Item it;
      it.HogarID = h;
      it.Titulo = titulo;
      it.Tipo = "evento";
      it.Inicio = absl::FromUnixSeconds(absl::ToUnixSeconds(ahora + en));
      it.AsignadoA = dueno;
      it.CreadoPor = dueno;
      it.Origen = "prueba";
      it.CreadoEn = ahora - absl::Hours(1);  // apuntado con tiempo: al dueño se le recuerda
      ok(al->crearCon(ctx, *db, it));
      return absl::FormatTime("%H:%M", *it.Inicio, absl::UTCTimeZone());
    };
    auto casa = hogar("Casa", "UTC");
    auto otra = hogar("Otra", "UTC");
    auto ana = ok(al->CrearPersona(ctx, casa, "Ana", "adulto", std::to_string(kAna))).ID;
    auto zoe = ok(al->CrearPersona(ctx, otra, "Zoe", "adulto", std::to_string(kZoe))).ID;
    // Zoe cobra en dólares: el recordador refresca esa tasa.
    ok(db->Ejecutar(ctx, "UPDATE persona SET moneda = 'USD' WHERE id = ?", {zoe}));
    // El de Ana va primero en la pasada: su 429 llega antes que lo de Zoe.
    horaCena_ = evento(casa, ana, "Cena", absl::Minutes(10));
    horaVuelo_ = evento(otra, zoe, "Vuelo", absl::Minutes(12));
    db->Cerrar();
    tasas_.Preparar("USD", fakes::RespuestaTasa::Exito(60.5));
  }

  void TearDown() override {
    BaseE2E::TearDown();
    tasas_.Soltar();
  }

  void Lanzar() { BaseE2E::Lanzar({{"TUK_TASAS_URL", tasas_.Raiz()}}); }

  fakes::TasasFalso tasas_;
  std::string horaCena_, horaVuelo_;
};

TEST_F(PausaE2E, UnChatConRetryAfter600NoFrenaANadie) {
  tg_.FallarChat(kAna, FalloTelegram::Limite(600));
  Lanzar();
  // Lo de Zoe, el latido (varias pasadas) y las tasas, todo mientras el chat de Ana sigue en pausa.
  ASSERT_TRUE(hasta([&] { return !de(kZoe).empty(); })) << proc_->Salida();
  ASSERT_TRUE(latidos_.Esperar(5)) << proc_->Salida();
  ASSERT_TRUE(hasta([&] { return !tasas_.Pedidos().empty(); })) << proc_->Salida();
  EXPECT_THAT(tasas_.Pedidos(), testing::Contains("USD"));
  EXPECT_THAT(de(kZoe), ElementsAre("Ojo: «Vuelo» es a las " + horaVuelo_ + "."));
  auto ana = llamadasA(kAna);
  ASSERT_EQ(ana.size(), 1u) << "en pausa no se le insiste";
  EXPECT_EQ(tg_.Llamadas("sendMessage")[0].params.at("chat_id"), std::to_string(kAna));
  EXPECT_TRUE(de(kAna).empty());
  Terminar();
  std::string s = proc_->Salida();
  EXPECT_THAT(s, HasSubstr("telegram: el chat 600 queda en pausa hasta "));
  EXPECT_THAT(s, HasSubstr(" (Telegram pidió esperar 600 s)\n"));
  EXPECT_THAT(s, Not(HasSubstr("avisos fallaron")));
}

TEST_F(PausaE2E, AlTerminarLaPausaRecibeUnaSolaVez) {
  tg_.FallarChat(kAna, FalloTelegram::Limite(2), 1);
  Lanzar();
  ASSERT_TRUE(hasta([&] { return !de(kAna).empty(); })) << proc_->Salida();
  int visto = latidos_.Llegados();
  ASSERT_TRUE(latidos_.Esperar(visto + 3)) << proc_->Salida();
  EXPECT_THAT(de(kAna), ElementsAre("Ojo: «Cena» es a las " + horaCena_ + "."));
  EXPECT_THAT(de(kZoe), ElementsAre("Ojo: «Vuelo» es a las " + horaVuelo_ + "."));
  auto ana = llamadasA(kAna);
  ASSERT_EQ(ana.size(), 2u);
  EXPECT_GE(ana[1].cuando - ana[0].cuando, 2s) << "nada al chat antes de que termine su pausa";
  Terminar();
  EXPECT_THAT(proc_->Salida(), HasSubstr(" (Telegram pidió esperar 2 s)\n"));
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
