// Completar un ítem que se repite por la API HTTP del ejecutable real: el siguiente eslabón cae
// en el día y la hora locales del hogar, y el feed lo muestra en un día que su RRULE repite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "almacen/almacen.h"
#include "calendario/secretos.h"
#include "comun/db.h"
#include "util/ok.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using json = nlohmann::json;
using prueba::ok;
using testing::HasSubstr;
using namespace std::chrono_literals;
using CS = absl::CivilSecond;

constexpr const char* kToken = "tok-cadena-7d";

// El próximo lunes (después de hoy) en la zona: así el feed, que mira alrededor de hoy, lo trae.
absl::CivilDay proximoLunes(absl::TimeZone tz) {
  absl::CivilDay d = absl::ToCivilDay(absl::Now(), tz) + 1;
  while (absl::GetWeekday(d) != absl::Weekday::monday) ++d;
  return d;
}

struct Caso {
  std::string nombre, zona, cadencia;
  CS inicio;  // hora local
  bool todoElDia;
  CS siguiente;  // hora local del eslabón sembrado
};

class CadenaHTTP : public testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.Archivo("tuk.db");
    auto m = prueba::Correr({prueba::BinarioTuk(), "-migrate-only", "-db", db_}, {}, dir_.Ruta().string());
    ASSERT_EQ(m.estado, 0) << m.salida;
  }
  void TearDown() override {
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(20s), 0);
    EXPECT_THAT(proc_->Salida(), testing::Not(HasSubstr("runtime error")));
  }

  // Un hogar por caso, con su zona, y el ítem que se repite; devuelve el id del ítem.
  std::string Sembrar(const Caso& c, int n) {
    auto db = ok(comun::Db::Abrir(db_));
    comun::Ctx ctx;
    const std::string h = "h" + std::to_string(n), p = "p" + std::to_string(n), id = "i" + std::to_string(n);
    ok(db->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES (?, ?, ?, '2026-01-01T00:00:00Z')",
                    {h, c.nombre, c.zona}));
    ok(db->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES (?, ?, 'Ana', 'adulto')", {p, h}));
    absl::TimeZone tz;
    EXPECT_TRUE(absl::LoadTimeZone(c.zona, &tz));
    almacen::Item it;
    it.ID = id;
    it.HogarID = h;
    it.Titulo = c.nombre;
    it.Tipo = "evento";
    it.Inicio = absl::FromCivil(c.inicio, tz);
    it.TodoElDia = c.todoElDia;
    it.Cadencia = c.cadencia;
    it.CreadoPor = p;
    it.Origen = "chat";
    ok(almacen::Nuevo(db)->crearCon(ctx, *db, it));
    if (n == 1) secreto_ = *ok(calendario::Secretos(db).Emitir(ctx, p));
    db->Cerrar();
    return id;
  }

  void Arrancar() {
    puerto_ = prueba::PuertoCerrado();
    proc_ = std::make_unique<prueba::Proceso>(
        std::vector<std::string>{prueba::BinarioTuk(), "-db", db_},
        std::map<std::string, std::string>{{"TUK_TOKEN", kToken}, {"TUK_PUERTO", std::to_string(puerto_)}},
        dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("escuchando en :" + std::to_string(puerto_), 20s)) << proc_->Salida();
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", puerto_);
    cli_->set_read_timeout(30, 0);
    for (int i = 0; i < 500 && !cli_->Get("/"); ++i) std::this_thread::sleep_for(10ms);
  }

  json Tool(const std::string& nombre, const json& cuerpo) {
    auto r = cli_->Post(("/tools/" + nombre).c_str(), {{"Authorization", std::string("Bearer ") + kToken}},
                        cuerpo.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << nombre << (r ? ": " + r->body : "");
    return r ? json::parse(r->body) : json();
  }

  prueba::CarpetaTemporal dir_;
  std::string db_, secreto_;
  int puerto_ = 0;
  std::unique_ptr<prueba::Proceso> proc_;
  std::unique_ptr<httplib::Client> cli_;
};

TEST_F(CadenaHTTP, CompletarSiembraEnElDiaYLaHoraDelHogar) {
  absl::TimeZone sd, tokio;
  ASSERT_TRUE(absl::LoadTimeZone("America/Santo_Domingo", &sd));
  ASSERT_TRUE(absl::LoadTimeZone("Asia/Tokyo", &tokio));
  const absl::CivilDay lunesSD = proximoLunes(sd), lunesTokio = proximoLunes(tokio);
  const std::vector<Caso> casos = {
      // El primero también se mira en el feed.
      {"Lunes de noche", "America/Santo_Domingo", "todos los lunes", CS(lunesSD) + 21 * 3600, false,
       CS(lunesSD + 7) + 21 * 3600},
      {"Lunes de todo el día al este", "Asia/Tokyo", "todos los lunes", CS(lunesTokio), true, CS(lunesTokio + 7)},
      {"Lunes 9:00 al pasar al verano", "America/New_York", "el lunes", CS(2026, 3, 2, 9, 0, 0), false,
       CS(2026, 3, 9, 9, 0, 0)},
      {"Domingo 23:30 al volver del verano", "America/New_York", "los domingos", CS(2026, 10, 25, 23, 30, 0), false,
       CS(2026, 11, 1, 23, 30, 0)},
  };
  std::vector<std::string> ids;
  for (size_t i = 0; i < casos.size(); ++i) ids.push_back(Sembrar(casos[i], static_cast<int>(i) + 1));
  Arrancar();

  for (size_t i = 0; i < casos.size(); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.nombre);
    const std::string h = "h" + std::to_string(i + 1);
    auto r = Tool("actualizar_item", {{"hogar_id", h}, {"id", ids[i]}, {"completar", true}});
    ASSERT_EQ(r["ok"], true) << r;
    auto abiertos = Tool("buscar_items", {{"hogar_id", h}, {"completado", false}});
    ASSERT_EQ(abiertos["items"].size(), 1u) << abiertos;
    const json& sig = abiertos["items"][0];
    EXPECT_EQ(sig["generado_por"], ids[i]);
    absl::Time inicio;
    std::string err;
    ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, sig["inicio"].get<std::string>(), &inicio, &err)) << err;
    absl::TimeZone tz;
    ASSERT_TRUE(absl::LoadTimeZone(c.zona, &tz));
    EXPECT_EQ(absl::ToCivilSecond(inicio, tz), c.siguiente) << sig;
  }

  // El feed del hogar de la noche: el eslabón abierto arranca un lunes a las 21:00 locales y se
  // repite los lunes, sin pedir a nadie que adivine qué hacer con un domingo.
  auto feed = cli_->Get(("/calendario/" + secreto_ + ".ics").c_str());
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->status, 200);
  const absl::CivilDay lunes = lunesSD + 7;
  const std::string dtstart = absl::FormatTime("DTSTART;TZID=America/Santo_Domingo:%Y%m%dT210000\r\n",
                                               absl::FromCivil(lunes, absl::UTCTimeZone()), absl::UTCTimeZone());
  EXPECT_THAT(feed->body, HasSubstr(dtstart));
  EXPECT_THAT(feed->body, HasSubstr("RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"));
}

}  // namespace
}  // namespace tuk
