/*
 * Tests for the household calendar feed: the full output against a fixed text, the RRULE made from
 * each cadence, the date window, filtering by person and by household, the window moving with the
 * day, old open repeats, the fallback for an unknown zone, dates beyond four-digit years, and the
 * counters behind SEQUENCE. Most tests use the HogarChico fixture, whose Feed reads the seeded
 * store through Lectura within VentanaDe and passes an Entrada to Construir. The Construir tests
 * instead build the Entrada by hand, so no window filtering applies there.
 */
#include "calendario/feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "calendario/hogar.h"
#include "comun/zona.h"

namespace tuk::calendario::prueba {
namespace {

using testing::HasSubstr;
using testing::Not;

// Las líneas físicas esperadas, unidas con CRLF.
std::string crlf(const std::vector<std::string>& ls) {
  // Every line gets CRLF, including the last, so the expected feed ends with a CRLF after
  // END:VCALENDAR.
  std::string s;
  for (const auto& l : ls) s += l + "\r\n";
  return s;
}

// El feed del hogar chico el lunes 2 de marzo de 2026, línea física por línea física (las
// que empiezan con un blanco son la continuación plegada de la anterior).
const std::vector<std::string> kDorado = {
    R"(BEGIN:VCALENDAR)",
    R"(VERSION:2.0)",
    R"(PRODID:-//tuk//calendario del hogar//ES)",
    R"(CALSCALE:GREGORIAN)",
    R"(X-WR-CALNAME:Casa Peña)",
    R"(X-WR-TIMEZONE:America/Santo_Domingo)",
    R"(REFRESH-INTERVAL;VALUE=DURATION:PT1H)",
    R"(X-PUBLISHED-TTL:PT1H)",
    R"(BEGIN:VTIMEZONE)",
    R"(TZID:America/Santo_Domingo)",
    R"(BEGIN:STANDARD)",
    R"(DTSTART:20260131T000000)",
    R"(TZOFFSETFROM:-0400)",
    R"(TZOFFSETTO:-0400)",
    R"(TZNAME:AST)",
    R"(END:STANDARD)",
    R"(END:VTIMEZONE)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-filtro@tuk)",
    R"(DTSTAMP:20260225T090000Z)",
    R"(DTSTART:20260220T130000Z)",
    R"(DTEND:20260220T140000Z)",
    R"(SUMMARY:✓ Cambiar el filtro del agua)",
    R"(DESCRIPTION:Le toca a Teo.)",
    R"(LAST-MODIFIED:20260225T090000Z)",
    R"(SEQUENCE:1)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-natacion@tuk)",
    R"(DTSTAMP:20260225T090000Z)",
    R"(DTSTART:20260224T140000Z)",
    R"(DTEND:20260224T150000Z)",
    R"(SUMMARY:✓ Natación)",
    R"(DESCRIPTION:Le toca a Anel.)",
    R"(LAST-MODIFIED:20260225T090000Z)",
    R"(SEQUENCE:1)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-natacion-2@tuk)",
    R"(DTSTAMP:20260224T153000Z)",
    R"(DTSTART;TZID=America/Santo_Domingo:20260303T100000)",
    R"(DTEND;TZID=America/Santo_Domingo:20260303T110000)",
    R"(RRULE:FREQ=WEEKLY;BYDAY=TU)",
    R"(SUMMARY:Natación (aprox.))",
    R"(DESCRIPTION:Le toca a Anel.\nHora aproximada\, sin confirmar.\nSe repite: t)",
    R"( odos los martes.)",
    R"(LAST-MODIFIED:20260224T153000Z)",
    R"(SEQUENCE:0)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-plomero@tuk)",
    R"(DTSTAMP:20260201T120000Z)",
    R"(DTSTART:20260304T180000Z)",
    R"(DTEND:20260304T190000Z)",
    R"(SUMMARY:Plomero (aprox.))",
    R"(DESCRIPTION:Sin dueño.\nHora aproximada\, sin confirmar.)",
    R"(LAST-MODIFIED:20260201T120000Z)",
    R"(SEQUENCE:0)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-pediatra@tuk)",
    R"(DTSTAMP:20260201T120000Z)",
    R"(DTSTART:20260305T200000Z)",
    R"(DTEND:20260305T204500Z)",
    R"(SUMMARY:Cita del pediatra de Anel\, con la Dra. Peña\; llevar el carnet de)",
    R"(  vacunas 💉 y la tarjeta del seguro)",
    R"(DESCRIPTION:Le toca a Maribel.)",
    R"(LAST-MODIFIED:20260201T120000Z)",
    R"(SEQUENCE:0)",
    R"(BEGIN:VALARM)",
    R"(ACTION:DISPLAY)",
    R"(DESCRIPTION:Cita del pediatra de Anel\, con la Dra. Peña\; llevar el carne)",
    R"( t de vacunas 💉 y la tarjeta del seguro)",
    R"(TRIGGER:-PT15M)",
    R"(END:VALARM)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-cumple@tuk)",
    R"(DTSTAMP:20260201T120000Z)",
    R"(DTSTART;VALUE=DATE:20260310)",
    R"(DTEND;VALUE=DATE:20260311)",
    R"(SUMMARY:Cumpleaños de Teo 🎂)",
    R"(DESCRIPTION:Le toca a Teo.)",
    R"(LAST-MODIFIED:20260201T120000Z)",
    R"(SEQUENCE:0)",
    R"(END:VEVENT)",
    R"(BEGIN:VEVENT)",
    R"(UID:i-filtro-2@tuk)",
    R"(DTSTAMP:20260220T130000Z)",
    R"(DTSTART;TZID=America/Santo_Domingo:20260313T090000)",
    R"(DTEND;TZID=America/Santo_Domingo:20260313T100000)",
    R"(RRULE:FREQ=WEEKLY;INTERVAL=3)",
    R"(SUMMARY:Cambiar el filtro del agua)",
    R"(DESCRIPTION:Le toca a Teo.\nSe repite: 3 semanas.)",
    R"(LAST-MODIFIED:20260220T130000Z)",
    R"(SEQUENCE:0)",
    R"(BEGIN:VALARM)",
    R"(ACTION:DISPLAY)",
    R"(DESCRIPTION:Cambiar el filtro del agua)",
    R"(TRIGGER:-PT15M)",
    R"(END:VALARM)",
    R"(END:VEVENT)",
    R"(END:VCALENDAR)",
};

// The whole feed must match byte for byte. On 2026-03-02 the window starts at 2026-01-31 local
// midnight, which is also the start of the VTIMEZONE block. Lists, undated tasks, the 2026-01-10
// dentist and the 2027 wedding do not appear.
TEST_F(HogarChico, FeedDorado) { EXPECT_EQ(Feed(absl::CivilDay(2026, 3, 2)), crlf(kDorado)); }

// Day counts that are a multiple of seven become weeks, for example 14 días gives WEEKLY with
// INTERVAL=2. Spellings without accents ("dias", "anos") must parse too.
TEST(Regla, DeCadaCadencia) {
  struct Caso {
    const char* cadencia;
    const char* regla;
  } casos[] = {
      {"todos los martes", "FREQ=WEEKLY;BYDAY=TU"},
      {"los domingos", "FREQ=WEEKLY;BYDAY=SU"},
      {"cada sábado", "FREQ=WEEKLY;BYDAY=SA"},
      {"1 día", "FREQ=DAILY"},
      {"3 dias", "FREQ=DAILY;INTERVAL=3"},
      {"14 días", "FREQ=WEEKLY;INTERVAL=2"},
      {"1 semana", "FREQ=WEEKLY"},
      {"3 semanas", "FREQ=WEEKLY;INTERVAL=3"},
      {"1 mes", "FREQ=MONTHLY"},
      {"6 meses", "FREQ=MONTHLY;INTERVAL=6"},
      {"1 año", "FREQ=YEARLY"},
      {"10 anos", "FREQ=YEARLY;INTERVAL=10"},
  };
  // ASSERT_TRUE stops the whole test at the first cadence that does not parse, so later cases are
  // not checked.
  for (const auto& c : casos) {
    auto cad = almacen::Parsear(c.cadencia);
    ASSERT_TRUE(cad) << c.cadencia;
    EXPECT_EQ(Regla(*cad), c.regla) << c.cadencia;
  }
}

// In Santo Domingo (-04:00) local midnight on March 2 is 04:00 UTC. Thirty days back crosses
// February's 28 days to January 31, and one year ahead gives 2027-03-02 04:00 UTC.
TEST(Ventana, TreintaDiasAtrasYUnAnioAdelanteEnLaZona) {
  absl::TimeZone sd;
  ASSERT_TRUE(absl::LoadTimeZone("America/Santo_Domingo", &sd));
  auto v = VentanaDe(absl::CivilDay(2026, 3, 2), sd);
  EXPECT_EQ(v.desde, UTC(2026, 1, 31, 4));
  EXPECT_EQ(v.hasta, UTC(2027, 3, 2, 4));
  // El 29 de febrero del año que viene no existe: la ventana llega al 1 de marzo.
  EXPECT_EQ(VentanaDe(absl::CivilDay(2028, 2, 29), absl::UTCTimeZone()).hasta, UTC(2029, 3, 1));
}

// Los UID de los eventos de un feed, en orden.
std::vector<std::string> uids(const std::string& feed) {
  std::vector<std::string> out;
  size_t i = 0;
  // The search includes the leading CRLF so that "UID:" only matches at the start of a physical
  // line. Six is the length of "\r\nUID:". If "@tuk" is not found, substr clamps to the end of the
  // feed.
  while ((i = feed.find("\r\nUID:", i)) != std::string::npos) {
    i += 6;
    out.push_back(feed.substr(i, feed.find("@tuk", i) - i));
  }
  return out;
}

// The result lists what the person owns or created. Teo sees the unowned plumber he created and
// his birthday, but not the pediatrician visit that Maribel created. Zoe only gets her item when
// her own household is passed.
TEST_F(HogarChico, LoMioEsLoQueTengoOLoQueCree) {
  // El eslabón sembrado conserva quién creó la cadena y también su dueño.
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 3, 2), anel_)), (std::vector<std::string>{"i-natacion", "i-natacion-2"}));
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 3, 2), teo_)),
            (std::vector<std::string>{"i-filtro", "i-plomero", "i-cumple", "i-filtro-2"}));
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 3, 2), zoe_)), std::vector<std::string>{})
      << "lo de otro hogar no aparece ni siendo suyo";
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 3, 2), zoe_, otro_)), std::vector<std::string>{"i-ajeno"});
}

// On March 30 the window begins February 28, so the completed February 20 and February 24 items
// fall out.
TEST_F(HogarChico, LaVentanaCorreConElDia) {
  // El 30 de marzo el hecho del 24 de febrero ya pasó de 30 días; el abierto sigue.
  auto f = uids(Feed(absl::CivilDay(2026, 3, 30)));
  EXPECT_EQ(std::count(f.begin(), f.end(), "i-natacion"), 0);
  EXPECT_EQ(std::count(f.begin(), f.end(), "i-filtro"), 0);
  EXPECT_EQ(std::count(f.begin(), f.end(), "i-pediatra"), 1);
  // La boda entra cuando falta menos de un año para su día.
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 6, 5))).back(), "i-filtro-2");
  EXPECT_EQ(uids(Feed(absl::CivilDay(2026, 6, 6))).back(), "i-lejos");
}

TEST_F(HogarChico, UnaRepeticionAbiertaViejaSigueConSuInicio) {
  // Nadie la completó desde junio: sus martes siguen cayendo en la ventana.
  auto it = Item("i-catequesis", "evento", "Catequesis", UTC(2025, 6, 3, 22), std::nullopt, std::nullopt, anel_);
  it.Cadencia = "todos los martes";
  ok(alm_->crearCon(ctx_, *db_, it));
  Crear("i-vencido", "tarea", "Renovar el pasaporte", UTC(2025, 6, 3, 13), std::nullopt, std::nullopt, anel_);
  std::string f = Feed(absl::CivilDay(2026, 3, 2));
  auto u = uids(f);
  EXPECT_EQ(u.front(), "i-catequesis");
  EXPECT_EQ(std::count(u.begin(), u.end(), "i-vencido"), 0) << "lo abierto sin cadencia fuera de la ventana no sale";
  // 22:00 UTC on 2025-06-03 is 18:00 local. The repeat keeps its first start even though that
  // start is months before the window, and it sorts first.
  EXPECT_THAT(f, HasSubstr("DTSTART;TZID=America/Santo_Domingo:20250603T180000\r\n"));
  // La zona empieza donde empieza el evento más viejo que la nombra.
  EXPECT_THAT(f, HasSubstr("BEGIN:STANDARD\r\nDTSTART:20250603T180000\r\n"));
}

// "Marte/Olimpo" cannot be loaded, so every zone reference becomes UTC and local times equal the
// UTC ones. The copy with Inicio reset keeps its cadence, yet it is left out of the feed.
TEST(Construir, ZonaDesconocidaEsUTCYNadaSinInicio) {
  Entrada e;
  e.calendario = "Casa";
  e.zona = "Marte/Olimpo";
  e.hoy = absl::CivilDay(2026, 3, 2);
  Evento rep;
  rep.item.ID = "r";
  rep.item.Titulo = "Riego";
  rep.item.Inicio = UTC(2026, 3, 3, 8);
  rep.item.Cadencia = "2 días";
  rep.modificado = UTC(2026, 3, 1);
  Evento sin = rep;
  sin.item.ID = "s";
  sin.item.Inicio.reset();
  e.eventos = {rep, sin};
  std::string f = Construir(e);
  EXPECT_THAT(f, HasSubstr("X-WR-TIMEZONE:UTC\r\n"));
  EXPECT_THAT(f, HasSubstr("BEGIN:VTIMEZONE\r\nTZID:UTC\r\n"));
  EXPECT_THAT(f, HasSubstr("DTSTART;TZID=UTC:20260303T080000\r\n"));
  EXPECT_THAT(f, HasSubstr("RRULE:FREQ=DAILY;INTERVAL=2\r\n"));
  EXPECT_THAT(f, Not(HasSubstr("UID:s@tuk")));
}

// Un fin en el 9999-12-31 daba "DTEND;VALUE=DATE:10000010" (inválido y antes del inicio): un
// cliente estricto tira el feed entero. Lo que iCalendar no puede decir se pega al borde o
// el evento queda fuera; ninguna fecha sale con un año que no sea de cuatro cifras.
TEST(Construir, FechasFueraDeLoQueICalendarDice) {
  Entrada e;
  e.calendario = "Casa";
  e.zona = "America/Santo_Domingo";
  e.hoy = absl::CivilDay(2026, 3, 2);
  const absl::TimeZone sd = comun::CargarZona(e.zona);
  // modificado is fixed at 2026-03-01 because DTSTAMP comes from it, as the expected
  // 20260301T000000Z shows.
  auto ev = [&](std::string id, absl::Time ini, std::optional<absl::Time> fin, bool todoElDia,
                std::optional<std::string> cad = std::nullopt) {
    Evento v;
    v.item.ID = std::move(id);
    v.item.Titulo = "x";
    v.item.Inicio = ini;
    v.item.Fin = fin;
    v.item.TodoElDia = todoElDia;
    v.item.Cadencia = std::move(cad);
    v.modificado = UTC(2026, 3, 1);
    return v;
  };
  // Local midnight on March 3 is 04:00 UTC, so dia plus 8 hours gives the expected
  // 20260303T120000Z.
  const absl::Time dia = absl::FromCivil(absl::CivilDay(2026, 3, 3), sd);
  const absl::Time finDelMundo = absl::FromCivil(absl::CivilSecond(9999, 12, 31, 12, 0, 0), sd);
  // Each event probes one case. An all-day end in year 9999 is written as 99991231. An infinite
  // end is clamped to the last UTC second. An end pushed past year 9999 by 48 hours is clamped in
  // local time. An all-day start on 9999-12-31 has no writable exclusive end, so that event is
  // dropped.
  e.eventos = {ev("dia", dia, finDelMundo, true), ev("hora", dia + absl::Hours(8), absl::InfiniteFuture(), false),
               ev("cadena", dia + absl::Hours(9), finDelMundo + absl::Hours(48), false, "1 semana"),
               ev("nunca", finDelMundo, std::nullopt, true)};
  std::string f = Construir(e);
  EXPECT_THAT(f, HasSubstr("UID:dia@tuk\r\nDTSTAMP:20260301T000000Z\r\nDTSTART;VALUE=DATE:20260303\r\n"
                           "DTEND;VALUE=DATE:99991231\r\n"));
  EXPECT_THAT(f, HasSubstr("DTSTART:20260303T120000Z\r\nDTEND:99991231T235959Z\r\n"));
  EXPECT_THAT(f, HasSubstr("DTEND;TZID=America/Santo_Domingo:99991231T235959\r\n"));
  // Empieza el último día que se puede decir: no tiene un fin que se pueda escribir.
  EXPECT_THAT(f, Not(HasSubstr("UID:nunca@tuk")));
  // Ninguna fecha de más de ocho cifras.
  EXPECT_THAT(f, Not(testing::ContainsRegex(":[0-9]{9}")));
}

// Lo que el feed usa para versionar: SEQUENCE por ítem y el contador del hogar que da el ETag.
TEST_F(HogarChico, CadaCambioVisibleCuentaYLoDemasNo) {
  // Reads the per-item cambios counter, which the feed turns into SEQUENCE.
  auto cambios = [&](const std::string& id) {
    return ok(db_->Entero(ctx_, "SELECT cambios FROM item WHERE id = ?", {id}));
  };
  // Reads the per-household escrituras counter, which the feed uses to derive its ETag.
  auto escrituras = [&](const std::string& h) {
    return ok(db_->Entero(ctx_, "SELECT escrituras FROM hogar WHERE id = ?", {h}));
  };
  struct Caso {
    const char* que;
    std::function<void()> hacer;
    int64_t item, hogar, ajeno;  // cuánto suben pediatra, este hogar y el otro
  } casos[] = {
      {"cambiar el título",
       [&] {
         almacen::Cambios c;
         c.Titulo = "Pediatra";
         ok(alm_->Actualizar(ctx_, hogar_, "i-pediatra", c));
       },
       1, 1, 0},
      {"el mismo título otra vez",
       [&] {
         almacen::Cambios c;
         c.Titulo = "Pediatra";
         ok(alm_->Actualizar(ctx_, hogar_, "i-pediatra", c));
       },
       0, 0, 0},
      {"cambiar el dueño",
       [&] {
         almacen::Cambios c;
         c.AsignadoA = teo_;
         ok(alm_->Actualizar(ctx_, hogar_, "i-pediatra", c));
       },
       1, 1, 0},
      {"la marca del recordatorio", [&] { ok(alm_->MarcarRecordado(ctx_, "i-pediatra", UTC(2026, 3, 5, 19, 50))); }, 0,
       0, 0},
      {"completar", [&] { ok(alm_->CompletarCon(ctx_, hogar_, "i-pediatra", {})); }, 1, 1, 0},
      {"reabrir", [&] { ok(alm_->Descompletar(ctx_, hogar_, "i-pediatra", {})); }, 1, 1, 0},
      {"otro ítem nuevo",
       [&] { Crear("i-nuevo", "evento", "Misa", UTC(2026, 3, 8, 12), std::nullopt, std::nullopt, teo_); }, 0, 1, 0},
      {"renombrar a un dueño", [&] { ok(alm_->RenombrarPersona(ctx_, hogar_, teo_, "Teodoro")); }, 0, 1, 0},
      {"el mismo nombre otra vez", [&] { ok(alm_->RenombrarPersona(ctx_, hogar_, teo_, "Teodoro")); }, 0, 0, 0},
      {"un miembro nuevo", [&] { ok(alm_->CrearPersona(ctx_, hogar_, "Lía", "menor", "")); }, 0, 0, 0},
      {"algo del otro hogar", [&] { ok(alm_->RenombrarPersona(ctx_, otro_, zoe_, "Zoé")); }, 0, 0, 1},
  };
  // The cases run in order and build on each other. "El mismo título otra vez" expects no change
  // only because the case before already set that title, and reopening needs the completion before
  // it.
  for (const auto& c : casos) {
    // Baselines are taken again before each case, so each expected value is that case's own
    // increase.
    int64_t i0 = cambios("i-pediatra"), h0 = escrituras(hogar_), a0 = escrituras(otro_);
    c.hacer();
    EXPECT_EQ(cambios("i-pediatra") - i0, c.item) << c.que;
    EXPECT_EQ(escrituras(hogar_) - h0, c.hogar) << c.que;
    EXPECT_EQ(escrituras(otro_) - a0, c.ajeno) << c.que;
  }
  // The pediatrician item counted four visible changes: title, owner, completion and reopening.
  // Starting from SEQUENCE:0, it now shows SEQUENCE:4.
  EXPECT_THAT(Feed(absl::CivilDay(2026, 3, 2)), HasSubstr("SEQUENCE:4\r\n"));
  // Exactly one row with this id has cambiado_en set once the changes are done.
  EXPECT_EQ(ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM item WHERE id = 'i-pediatra' AND cambiado_en IS NOT NULL")), 1);
}

}  // namespace
}  // namespace tuk::calendario::prueba
