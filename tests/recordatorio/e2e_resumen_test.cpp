// El ejecutable real con el recordador cada 200 ms: el resumen de la mañana no junta
// eventos pasados y corta "Se quedó atrás" en cinco líneas, y lo que alguien acaba de
// apuntar se les recuerda a los demás pero no a quien lo apuntó.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "almacen/almacen.h"
#include "comun/zona.h"
#include "recordatorio/e2e_base.h"
#include "util/base_migrada.h"
#include "util/ok.h"

namespace tuk::recordatorio::prueba {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class ResumenE2E : public BaseE2E {};

TEST_F(ResumenE2E, ResumenSinEventosPasadosYRecordatorioSoloParaLosDemas) {
  auto db = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
  comun::Ctx ctx;
  auto al = almacen::Nuevo(db);
  absl::Time ahora = absl::Now();
  absl::TimeZone zona = comun::CargarZona("America/Santo_Domingo");
  auto casa = ok(al->CrearHogar(ctx, "Casa", "America/Santo_Domingo")).ID;
  // El resumen toca ya, sea la hora que sea.
  ok(db->Ejecutar(ctx, "UPDATE hogar SET digest_hora = 0 WHERE id = ?", {casa}));
  auto ana = ok(al->CrearPersona(ctx, casa, "Ana", "adulto", "500")).ID;
  ok(al->CrearPersona(ctx, casa, "Beto", "adulto", "501"));

  auto apuntar = [&](const std::string& titulo, const std::string& tipo, absl::Time inicio, absl::Time creado) {
    almacen::Item it;
    it.HogarID = casa;
    it.Titulo = titulo;
    it.Tipo = tipo;
    it.Inicio = absl::FromUnixSeconds(absl::ToUnixSeconds(inicio));
    it.CreadoPor = ana;
    it.Origen = "prueba";
    it.CreadoEn = creado;
    ok(al->crearCon(ctx, *db, it));
  };
  absl::Time hoy = comun::InicioDelDia(comun::DiaLocal(ahora, zona), zona);
  apuntar("Cumpleaños del sábado", "evento", hoy - absl::Hours(24 * 3) + absl::Hours(16), hoy - absl::Hours(24 * 9));
  for (int i = 1; i <= 7; ++i) {
    apuntar(fmt::format("Tarea {}", i), "tarea", hoy - absl::Hours(24 * (9 - i)) + absl::Hours(9),
            hoy - absl::Hours(24 * 10));
  }
  // Ana lo apunta ahora, diez minutos antes.
  apuntar("Llamar al seguro", "evento", ahora + absl::Minutes(10), ahora);
  std::string hora = absl::FormatTime("%H:%M", absl::FromUnixSeconds(absl::ToUnixSeconds(ahora + absl::Minutes(10))), zona);
  db->Cerrar();

  Lanzar();
  // Beto: recordatorio y resumen; Ana: solo el resumen.
  ASSERT_TRUE(tg_.EsperarEnviados(3, 30s)) << proc_->Salida();
  ASSERT_TRUE(latidos_.Esperar(5)) << proc_->Salida();
  Terminar();
  EXPECT_THAT(de(501), testing::Contains("Ojo: «Llamar al seguro» es a las " + hora + "."));
  EXPECT_THAT(de(500), Not(testing::Contains(HasSubstr("Ojo:"))));
  for (int64_t chat : {500, 501}) {
    std::vector<std::string> resumenes;
    for (const auto& t : de(chat))
      if (t.starts_with("Buenos días.")) resumenes.push_back(t);
    ASSERT_EQ(resumenes.size(), 1u) << chat;
    const std::string& r = resumenes[0];
    EXPECT_THAT(r, Not(HasSubstr("Cumpleaños"))) << r;
    EXPECT_THAT(r, HasSubstr("\nSe quedó atrás:\n\u00b7 Tarea 1 \u2014 ")) << r;
    for (const char* t : {"Tarea 1", "Tarea 5"}) EXPECT_THAT(r, HasSubstr(t));
    for (const char* t : {"Tarea 6", "Tarea 7"}) EXPECT_THAT(r, Not(HasSubstr(t)));
    EXPECT_TRUE(r.ends_with("\n\u00b7 y 2 más")) << r;
  }
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
