// Las horas de silencio sobre los avisos que no son recordatorios (novedades, el resumen de la
// mañana y la ventana de sueño), con el ejecutable real y el reloj de pared puesto por
// libfaketime: de las 23:10 a las 06:10 (cruzando la medianoche), un SIGKILL con todo
// retenido, otro aviso a las 06:26 y a las 06:31 sale cada cosa una sola vez.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <absl/time/civil_time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "comun/db.h"
#include "comun/zona.h"
#include "fakes/telegram_falso.h"
#include "sueno/sueno.h"
#include "util/base_migrada.h"
#include "util/latidos.h"
#include "util/proceso.h"
#include "util/reloj_falso.h"
#include "util/servidor.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

constexpr const char* kZona = "America/Santo_Domingo";

using prueba::Latidos;

class SilencioE2E : public testing::Test {
 protected:
  // El miércoles 16 de diciembre de 2026 a las 23:10 en Santo Domingo.
  const absl::TimeZone zona_ = comun::CargarZona(kZona);
  const absl::Time noche_ = absl::FromCivil(absl::CivilSecond(2026, 12, 16, 23, 10, 0), zona_);
  const absl::Time temprano_ = absl::FromCivil(absl::CivilSecond(2026, 12, 17, 6, 10, 0), zona_);
  const absl::Time tarde_ = absl::FromCivil(absl::CivilSecond(2026, 12, 17, 6, 26, 0), zona_);
  const absl::Time fin_ = absl::FromCivil(absl::CivilSecond(2026, 12, 17, 6, 31, 0), zona_);

  void SetUp() override {
    if (!std::filesystem::exists(prueba::kFaketime)) GTEST_SKIP() << "falta libfaketime (paquete libfaketime)";
    auto db = prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    comun::Ctx ctx;
    auto al = almacen::Nuevo(db);
    al->ahora = [&] { return noche_ - absl::Minutes(3); };
    std::string casa = al->CrearHogar(ctx, "Casa", kZona)->ID;
    // El resumen de la mañana a las 6; el del día 16 ya salió.
    ASSERT_TRUE(db->Ejecutar(ctx, "UPDATE hogar SET digest_hora = 6"));
    ASSERT_TRUE(al->MarcarDigest(ctx, casa, "2026-12-16", false));
    ASSERT_TRUE(al->MarcarDigest(ctx, casa, "2026-12-16", true));
    std::string ana = al->CrearPersona(ctx, casa, "Ana", "adulto", "500")->ID;
    std::string beto = al->CrearPersona(ctx, casa, "Beto", "adulto", "501")->ID;
    ASSERT_TRUE(al->CrearPersona(ctx, casa, "Caro", "adulto", "502"));
    std::string lia = al->CrearPersona(ctx, casa, "Lía", "menor", "")->ID;
    std::string nico = al->CrearPersona(ctx, casa, "Nico", "menor", "")->ID;
    // Ana no quiere nada de 22:00 a 06:30.
    ASSERT_TRUE(db->Ejecutar(ctx,
                             "INSERT INTO preferencia_aviso (persona_id, silencio_desde, silencio_hasta) "
                             "VALUES (?, 1320, 390)",
                             {ana}));

    // Lo que Beto apuntó hace un rato.
    ASSERT_TRUE(al->RegistrarNovedad(ctx, casa, beto, "apuntó «Pediatra»"));
    // Algo para el resumen del 17.
    almacen::Item it;
    it.HogarID = casa;
    it.Titulo = "Pediatra";
    it.Tipo = "evento";
    it.Inicio = absl::FromCivil(absl::CivilSecond(2026, 12, 17, 10, 0, 0), zona_);
    it.CreadoPor = beto;
    it.CreadoEn = noche_ - absl::Minutes(3);
    it.Origen = "prueba";
    ASSERT_TRUE(al->crearCon(ctx, *db, it));
    // A Lía se le cierra la ventana a las 23:20: despierta desde las 21:20, con tres ratos de 2 h.
    auto s = sueno::Nuevo(db);
    for (int h : {13, 9}) {
      ASSERT_TRUE(s->Apuntar(ctx, lia, "desperto", noche_ - absl::Hours(h)));
      ASSERT_TRUE(s->Apuntar(ctx, lia, "durmio", noche_ - absl::Hours(h - 2)));
    }
    ASSERT_TRUE(s->Apuntar(ctx, lia, "desperto", noche_ - absl::Hours(5)));
    ASSERT_TRUE(s->Apuntar(ctx, lia, "durmio", noche_ - absl::Hours(3)));
    ASSERT_TRUE(s->Apuntar(ctx, lia, "desperto", noche_ - absl::Minutes(110)));
    // A Nico, a las 06:40 del jueves: su aviso sale a las 06:26, todavía en el silencio de Ana.
    auto jueves = [&](int h, int m) { return absl::FromCivil(absl::CivilSecond(2026, 12, 17, h, m, 0), zona_); };
    for (int h : {8, 4}) {
      ASSERT_TRUE(s->Apuntar(ctx, nico, "desperto", jueves(0, 40) - absl::Hours(h)));
      ASSERT_TRUE(s->Apuntar(ctx, nico, "durmio", jueves(2, 40) - absl::Hours(h)));
    }
    ASSERT_TRUE(s->Apuntar(ctx, nico, "desperto", jueves(0, 40)));
    ASSERT_TRUE(s->Apuntar(ctx, nico, "durmio", jueves(2, 40)));
    ASSERT_TRUE(s->Apuntar(ctx, nico, "desperto", jueves(4, 40)));
    db->Cerrar();
  }

  void TearDown() override {
    tg_.Soltar();
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    proc_->Esperar(20s);
    std::string s = proc_->Salida();
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
  }

  // La hora de pared del ejecutable. Abseil lee el reloj del sistema cada 2 s más o menos y
  // entre lecturas lo extrapola: el salto se ve después de su próxima lectura.
  void Reloj(absl::Time t) {
    std::ofstream(reloj_) << "@" << absl::FormatTime("%Y-%m-%d %H:%M:%S", t, absl::UTCTimeZone()) << "\n";
    if (proc_) std::this_thread::sleep_for(2200ms);
  }

  void Lanzar(const std::string& salida) {
    std::map<std::string, std::string> env{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                           {"TUK_CODIGO_ALTA", "codigo-silencio"},
                                           {"TUK_TELEGRAM_URL", tg_.Base()},
                                           {"TUK_LATIDO", latidos_.URL()},
                                           {"TUK_PAUSA_RECIBIR", "20ms"},
                                           {"TUK_ESPERA_RECIBIR", "1s"},
                                           {"TUK_PERIODO_RECORDADOR", "200ms"},
                                           {"TZ", "UTC"}};
    prueba::ConRelojDe(env, reloj_);
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo(salida));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  // Unas pasadas completas más del recordador.
  bool Pasadas(int n) {
    int meta = latidos_.Llegados() + n;
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (latidos_.Llegados() < meta && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
    return latidos_.Llegados() >= meta;
  }

  std::vector<std::string> De(int64_t chat) const {
    std::vector<std::string> v;
    for (const auto& e : tg_.Enviados())
      if (e.chat == chat) v.push_back(e.texto);
    return v;
  }
  int64_t Retenidos() const { return prueba::ContarEn(dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM aviso_retenido"); }

  prueba::CarpetaTemporal dir_;
  const std::string reloj_ = dir_.Archivo("reloj");
  fakes::TelegramFalso tg_;
  Latidos latidos_;
  std::unique_ptr<prueba::Proceso> proc_;
};

TEST_F(SilencioE2E, NovedadResumenYSuenoEsperanElFinDelSilencioUnaVezAunqueSeMuera) {
  using testing::AnyOf;
  using testing::Eq;
  using Texto = testing::Matcher<const std::string&>;
  const std::string novedad = "Beto apuntó «Pediatra».";
  const std::string lia = "A Lía se le cierra la ventana a las 23:20 \u2014 quedan 10 minutos.";
  const std::string resumen =
      "Buenos días. Hoy es jueves 17 de diciembre de 2026.\n\nHoy:\n\u00b7 Pediatra \u2014 10:00 (de la casa)";
  // El reloj falso corre desde cada salto: a lo sumo un minuto menos de lo que queda.
  auto nico = [](int min) {
    return AnyOf(Eq(fmt::format("A Nico se le cierra la ventana a las 06:40 \u2014 quedan {} minutos.", min)),
                 Eq(fmt::format("A Nico se le cierra la ventana a las 06:40 \u2014 quedan {} minutos.", min - 1)));
  };
  struct Caso {
    std::string que;
    absl::Time reloj;  // cuándo le toca salir
    Texto aCaro;       // lo que le llega a Caro (sin silencio) en ese momento
    Texto aAna;        // lo que le llega a Ana a las 06:31, al terminar su silencio
  } casos[] = {
      {"novedad", noche_, Eq(novedad), Eq(novedad)},
      {"ventana que se cerró en el silencio", noche_, Eq(lia), Eq("A Lía se le cerró la ventana a las 23:20.")},
      {"resumen de la mañana", temprano_, Eq(resumen), Eq(resumen)},
      {"ventana todavía abierta", tarde_, nico(14), nico(9)},
  };
  struct Fase {
    absl::Time reloj;
    int64_t retenidos;  // para Ana, al terminar la fase
    bool muere;         // SIGKILL al terminar y vuelta a arrancar, todavía en silencio
  } fases[] = {{noche_, 2, false}, {temprano_, 3, true}, {tarde_, 4, false}};
  auto cuenta = [&](int64_t chat, const Texto& m) {
    auto v = De(chat);
    return std::count_if(v.begin(), v.end(), [&](const std::string& t) { return m.Matches(t); });
  };

  for (const auto& f : fases) {
    Reloj(f.reloj);
    if (!proc_) Lanzar("salida.txt");
    std::string hora = absl::FormatTime("%H:%M", f.reloj, zona_);
    for (const auto& c : casos) {
      if (c.reloj != f.reloj) continue;
      auto fin = std::chrono::steady_clock::now() + 30s;
      while (cuenta(502, c.aCaro) == 0 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(cuenta(502, c.aCaro), 1) << c.que << " a las " << hora << "\n" << testing::PrintToString(De(502));
    }
    ASSERT_TRUE(Pasadas(3)) << proc_->Salida();
    EXPECT_EQ(Retenidos(), f.retenidos) << hora;
    EXPECT_THAT(De(500), testing::IsEmpty()) << "a Ana no le llega nada en su silencio (" << hora << ")";
    if (f.muere) {
      proc_->Senal(SIGKILL);
      proc_->Esperar(10s);
      Lanzar("salida2.txt");
      ASSERT_TRUE(Pasadas(3)) << proc_->Salida();
      EXPECT_THAT(De(500), testing::IsEmpty()) << "tras la caída, todavía en silencio";
      EXPECT_EQ(Retenidos(), f.retenidos);
    }
  }

  // Las 06:31: a Ana le llega cada cosa una vez, y nada más después.
  Reloj(fin_);
  auto fin = std::chrono::steady_clock::now() + 30s;
  while (De(500).size() < std::size(casos) && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(Pasadas(5)) << proc_->Salida();
  for (const auto& c : casos) {
    EXPECT_EQ(cuenta(500, c.aAna), 1) << c.que << "\n" << testing::PrintToString(De(500));
    EXPECT_EQ(cuenta(502, c.aCaro), 1) << c.que << ": a los demás nada se les repite";
  }
  EXPECT_EQ(De(500).size(), std::size(casos)) << testing::PrintToString(De(500));
  EXPECT_EQ(Retenidos(), 0);
  EXPECT_THAT(De(501), Not(testing::Contains(novedad))) << "a quien la apuntó no se le cuenta";
}

}  // namespace
}  // namespace tuk
