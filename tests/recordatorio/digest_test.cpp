/*
 * Tests for the daily and Monday weekly digest: formatting a single item line, when each household
 * gets its digest, who receives it, and how overdue tasks are listed. Each test seeds items, sets
 * the fake clock `reloj_` and calls `Digestir`. It then reads the texts delivered per chat and the
 * date marks that `Digestir` leaves on the `hogar` row. Those marks are what keep a later call on
 * the same day from sending again.
 */
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Fixture that adds a way to read the digest marks stored on a household row.
class Digest : public BaseRecordador {
 protected:
  // Returns column `col` of household `h`, with NULL turned into an empty string by COALESCE. An
  // empty result therefore means the mark was never set.
  std::string marca(const char* col, const std::string& h) {
    std::string s;
    ok(db_->ConsultarFila(ctx_, fmt::format("SELECT COALESCE({}, '') FROM hogar WHERE id = ?", col), {h},
                          [&](const comun::Fila& f) -> comun::Res<void> {
                            s = f.Texto(0);
                            return {};
                          }));
    return s;
  }
};

TEST(Linea, Formas) {
  // UTC−4, so every civil time built by `en` below is read in that offset.
  absl::TimeZone z = absl::FixedTimeZone(-4 * 3600);
  auto en = [&](int d, int h, int m) { return absl::FromCivil(absl::CivilSecond(2026, 8, d, h, m, 0), z); };
  almacen::Item cita;
  cita.Titulo = "Cita";
  cita.Inicio = en(18, 15, 0);
  almacen::Item tarea = cita;
  tarea.Titulo = "Compras";
  tarea.TodoElDia = true;
  tarea.Inicio = en(20, 0, 0);
  almacen::Item conDueno = cita;
  conDueno.AsignadoA = "p1";
  almacen::Item hecha = cita;
  hecha.CompletadoEn = en(18, 16, 0);
  almacen::Item sinInicio = cita;
  // No start at all: the case below expects no time and no day, even with `conDia` set.
  sinInicio.Inicio.reset();
  struct Caso {
    const almacen::Item& it;
    bool conDia;
    const char* linea;
  };
  almacen::Item tareaDeCaro = tarea;
  tareaDeCaro.AsignadoA = "p1";
  const std::map<std::string, std::string> nombres = {{"p1", "Caro"}};
  // `conDia` adds the short weekday and day before the time. All-day items show no time. An owner
  // found in `nombres` replaces "(de la casa)". A completed item drops that suffix.
  for (const auto& c : {Caso{cita, false, "Cita \u2014 15:00 (de la casa)"},
                        Caso{cita, true, "Cita \u2014 mar 18, 15:00 (de la casa)"},
                        Caso{tarea, false, "Compras (de la casa)"}, Caso{tarea, true, "Compras \u2014 jue 20 (de la casa)"},
                        Caso{conDueno, true, "Cita \u2014 mar 18, 15:00 \u2014 Caro"},
                        Caso{tareaDeCaro, false, "Compras \u2014 Caro"}, Caso{hecha, false, "Cita \u2014 15:00"},
                        Caso{sinInicio, true, "Cita (de la casa)"}}) {
    EXPECT_EQ(linea(z, c.conDia, c.it, nombres), c.linea);
  }
  // Un dueño que ya no está en la casa: la línea sin nombre.
  EXPECT_EQ(linea(z, false, conDueno), "Cita \u2014 15:00");
  std::vector<std::string> dias;
  // Aug 16 to 22, 2026 run Sunday through Saturday, so this checks every short day name in order.
  for (int d = 16; d <= 22; ++d) dias.push_back(diaCorto(en(d, 12, 0), z));
  EXPECT_THAT(dias, ElementsAre("dom", "lun", "mar", "mié", "jue", "vie", "sáb"));
  // El día es el de la zona: las 23:30 del domingo en UTC−4 ya son lunes en UTC.
  EXPECT_EQ(diaCorto(en(16, 23, 30), absl::UTCTimeZone()), "lun");
}

TEST_F(Digest, ALaHoraDelHogarUnaVezAlDia) {
  crear(item("Cita", hoy(15)));
  auto compras = item("Compras", hoy(0));
  compras.TodoElDia = true;
  compras.Tipo = "tarea";
  crear(compras);
  auto luz = item("Pagar luz", a(2026, 8, 18, 9, 30), ana_);
  luz.Tipo = "tarea";
  crear(luz);
  crear(item("Otro hogar", hoy(15), std::nullopt, otra_));

  // One minute before the household's 7:00 hour: nothing is sent and the daily mark stays empty.
  reloj_ = hoy(6, 59);
  ok(rec_->Digestir(ctx_));
  EXPECT_THAT(de(101), IsEmpty());
  EXPECT_EQ(marca("digest_en", casa_), "");

  // `Digestir` sends at 7:00 local time. The all-day "Compras" at 0:00 is listed before the 15:00
  // "Cita". The Aug 18 task appears under "Se quedó atrás" with its weekday, day and owner.
  reloj_ = hoy(7);
  ok(rec_->Digestir(ctx_));
  const std::string esperado =
      "Buenos días. Hoy es jueves 20 de agosto de 2026.\n\nHoy:\n\u00b7 Compras (de la casa)\n\u00b7 Cita \u2014 15:00 "
      "(de la casa)\n\nSe quedó atrás:\n\u00b7 Pagar luz \u2014 mar 18, 09:30 \u2014 Ana";
  EXPECT_THAT(de(101), ElementsAre(esperado));
  // Beto es menor y nada de esto es suyo: no recibe resumen.
  EXPECT_THAT(de(102), IsEmpty());
  // The daily mark holds the household's local civil date.
  EXPECT_EQ(marca("digest_en", casa_), "2026-08-20");
  EXPECT_EQ(marca("digest_semanal_en", casa_), "") << "jueves: sin semanal";
  // El otro hogar va en UTC: a las 11:00 UTC ya pasó su hora 7.
  EXPECT_THAT(de(201), ElementsAre(HasSubstr("Hoy es jueves 20 de agosto de 2026.\n\nHoy:\n\u00b7 Otro hogar \u2014 19:00")));

  // Later calls on the same day add nothing: the total stays at the two messages sent at 7:00, one
  // per household.
  for (int h : {8, 12, 23}) {
    reloj_ = hoy(h);
    ok(rec_->Digestir(ctx_));
  }
  EXPECT_EQ(tg_.Enviados().size(), 2u);
}

TEST_F(Digest, DiaVacioSeMarcaSinMandarYUnDiaPerdidoNoSeRecupera) {
  // Aug 18 is marked as already sent and the clock then jumps to Aug 20, skipping Aug 19.
  ok(alm_->MarcarDigest(ctx_, casa_, "2026-08-18", false));
  reloj_ = hoy(9);
  ok(rec_->Digestir(ctx_));
  EXPECT_THAT(de(101), IsEmpty());
  // With nothing to report, no message goes out, but the day is still marked.
  EXPECT_EQ(marca("digest_en", casa_), "2026-08-20");

  // Un vencido de hace un mes sale cada día en "Se quedó atrás" hasta que se complete.
  auto pasaporte = item("Renovar pasaporte", a(2026, 7, 20, 10), ana_);
  pasaporte.Tipo = "tarea";
  crear(pasaporte);
  // A task that is still open shows on every following day's digest.
  for (int d : {21, 22}) {
    reloj_ = a(2026, 8, d, 7);
    ok(rec_->Digestir(ctx_));
  }
  EXPECT_THAT(de(101), ElementsAre(HasSubstr("Se quedó atrás:\n\u00b7 Renovar pasaporte \u2014 lun 20, 10:00 \u2014 Ana"),
                                   HasSubstr("Se quedó atrás:\n\u00b7 Renovar pasaporte \u2014 lun 20, 10:00 \u2014 Ana")));
}

TEST_F(Digest, ElLunesTambienElSemanal) {
  crear(item("Cita", a(2026, 8, 24, 15)));
  auto tarea = item("Recoger", a(2026, 8, 26, 0));
  tarea.TodoElDia = true;
  crear(tarea);
  // Aug 31 is the following Monday, so it falls outside "this week". The expected text does not
  // include it.
  crear(item("Lejos", a(2026, 8, 31, 0)));
  reloj_ = a(2026, 8, 24, 7, 1);
  ok(rec_->Digestir(ctx_));
  // Un solo mensaje, y lo de la semana no repite lo de hoy.
  EXPECT_THAT(de(101), ElementsAre("Buenos días. Hoy es lunes 24 de agosto de 2026.\n\nHoy:\n\u00b7 Cita \u2014 15:00 "
                                   "(de la casa)\n\nLo que viene esta semana:\n\n\u00b7 Recoger \u2014 mié 26 (de la casa)"));
  EXPECT_EQ(marca("digest_semanal_en", casa_), "2026-08-24");
  // Same Monday evening: both marks are set, so no second message is sent.
  reloj_ = a(2026, 8, 24, 20);
  ok(rec_->Digestir(ctx_));
  EXPECT_EQ(de(101).size(), 1u);
}

TEST_F(Digest, UnDestinatarioQueFallaNoLeQuitaElSuyoALosDemas) {
  auto abel = ok(alm_->CrearPersona(ctx_, casa_, "Abel", "adulto", "100")).ID;
  (void)abel;
  crear(item("Cita", hoy(15), beto_));  // de Beto: así también está en su resumen
  // Chat 100 answers with a non-ok 403 "blocked". Chat 101 fails once with HTTP 500, and the
  // trailing 1 limits that failure to a single call.
  tg_.FallarChat(100, FalloTelegram::OkFalso("Forbidden: bot was blocked by the user", 403));
  tg_.FallarChat(101, FalloTelegram::Error500(), 1);
  reloj_ = hoy(7);
  testing::internal::CaptureStderr();
  ok(rec_->Digestir(ctx_));
  std::string log = testing::internal::GetCapturedStderr();
  // Each failure is logged to stderr with the household ID, and the other recipients still get
  // their digest.
  EXPECT_THAT(log, HasSubstr("recordatorio: digest de " + casa_ + ": sendMessage falló (HTTP 500)"));
  EXPECT_THAT(log, HasSubstr(abel + " no recibe mensajes del bot"));
  EXPECT_THAT(de(102), ElementsAre(HasSubstr("Cita")));
  // Marcado antes de mandar: el que falló ese día se queda sin él, y nadie lo recibe dos veces.
  reloj_ = hoy(8);
  ok(rec_->Digestir(ctx_));
  EXPECT_THAT(de(101), IsEmpty());
  EXPECT_EQ(de(102).size(), 1u);
  // The blocked chat was tried only once, at 7:00.
  EXPECT_EQ(llamadasA(100), 1u);
}

}  // namespace
}  // namespace tuk::recordatorio::prueba

namespace tuk::recordatorio::prueba {
namespace {

// Only overdue tasks are listed. Past events, with or without an end, are left out. At most five
// are shown, oldest first, followed by a count of the rest.
TEST_F(Digest, SeQuedoAtrasSoloTareasLasMasViejasYUnaCuenta) {
  // Eventos pasados, con fin o sin él: terminaron, no se quedan atrás.
  crear(item("Cumpleaños de Lía", a(2026, 8, 15, 16)));
  auto reunion = item("Reunión de padres", a(2026, 8, 17, 18));
  reunion.Fin = a(2026, 8, 17, 19);
  crear(reunion);
  std::vector<std::string> ids;
  // Seven tasks, due Aug 11 through 17 at 9:00, all before the 7:00 Aug 20 run.
  for (int d = 1; d <= 7; ++d) ids.push_back(crear(tarea(fmt::format("Tarea {}", d), a(2026, 8, 10 + d, 9))).ID);
  reloj_ = hoy(7);
  ok(rec_->Digestir(ctx_));
  EXPECT_THAT(de(101), ElementsAre("Buenos días. Hoy es jueves 20 de agosto de 2026.\n\nSe quedó atrás:\n"
                                   "\u00b7 Tarea 1 \u2014 mar 11, 09:00 (de la casa)\n"
                                   "\u00b7 Tarea 2 \u2014 mié 12, 09:00 (de la casa)\n"
                                   "\u00b7 Tarea 3 \u2014 jue 13, 09:00 (de la casa)\n"
                                   "\u00b7 Tarea 4 \u2014 vie 14, 09:00 (de la casa)\n"
                                   "\u00b7 Tarea 5 \u2014 sáb 15, 09:00 (de la casa)\n"
                                   "\u00b7 y 2 más"));
  // Con cinco justas no hay cuenta; con seis, "y 1 más".
  struct Caso {
    int hechas;
    std::string cola;
  } casos[] = {{1, "\u00b7 Tarea 6 \u2014 dom 16, 09:00 (de la casa)\n\u00b7 y 1 más"},
               {2, "\u00b7 Tarea 7 \u2014 lun 17, 09:00 (de la casa)"}};
  int dia = 21;
  for (const auto& c : casos) {
    // Marks task number `hechas` as completed directly in the table. Case 1 completes ids[0],
    // leaving six open: five are shown plus "y 1 más". Case 2 also completes ids[1], leaving
    // exactly five, so no count is added.
    ok(db_->Ejecutar(ctx_, "UPDATE item SET completado_en = ? WHERE id = ?",
                     {comun::TextoUTC(a(2026, 8, 20, 8)), ids[static_cast<size_t>(c.hechas - 1)]}));
    // Each case moves to a new day, so that day's digest is not yet marked and is sent again.
    reloj_ = a(2026, 8, dia++, 7);
    ok(rec_->Digestir(ctx_));
    ASSERT_FALSE(de(101).empty());
    EXPECT_TRUE(de(101).back().ends_with(c.cola)) << de(101).back();
    EXPECT_THAT(de(101).back(), Not(HasSubstr("Cumpleaños")));
    EXPECT_THAT(de(101).back(), Not(HasSubstr("Reunión")));
  }
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
