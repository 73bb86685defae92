// El feed leído por un analizador que no es nuestro (libical): cada evento, sus horas, su
// alarma y sus repeticiones expandidas ocho semanas, comparadas con lo que sembraría la
// cadena del bot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "almacen/cadencia.h"
#include "calendario/hogar.h"

namespace tuk::calendario::prueba {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Leido {
  std::string resumen, descripcion;
  bool dia = false;
  absl::Time ini, fin;                   // con hora
  absl::CivilDay dia_ini, dia_fin;       // de todo el día (fin exclusivo)
  std::string tzid;                      // vacío: en UTC
  std::vector<absl::Time> repeticiones;  // con RRULE, en el horizonte
  std::optional<int> alarma;             // segundos relativos al inicio
  int secuencia = -1;
};

struct Calendario {
  std::string nombre, zona;
  std::map<std::string, Leido> eventos;  // por UID
  int errores = 0;
};

std::string texto(const char* s) { return s ? s : ""; }

// Lee el feed con libical. Las horas con TZID se convierten con la VTIMEZONE del propio
// feed (no con la base de zonas de libical), para probar la que escribimos.
Calendario leer(const std::string& feed, absl::Duration horizonte) {
  Calendario out;
  std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> cal(icalparser_parse_string(feed.c_str()),
                                                               icalcomponent_free);
  if (!cal) {
    ADD_FAILURE() << "libical no pudo leer el feed";
    return out;
  }
  out.errores = icalcomponent_count_errors(cal.get());
  for (icalproperty* p = icalcomponent_get_first_property(cal.get(), ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(cal.get(), ICAL_X_PROPERTY)) {
    std::string n = texto(icalproperty_get_x_name(p));
    if (n == "X-WR-CALNAME") out.nombre = texto(icalproperty_get_x(p));
    if (n == "X-WR-TIMEZONE") out.zona = texto(icalproperty_get_x(p));
  }
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  auto aTiempo = [](icaltimetype t, icaltimezone* z) { return absl::FromTimeT(icaltime_as_timet_with_zone(t, z)); };

  for (icalcomponent* ev = icalcomponent_get_first_component(cal.get(), ICAL_VEVENT_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal.get(), ICAL_VEVENT_COMPONENT)) {
    Leido l;
    l.resumen = texto(icalcomponent_get_summary(ev));
    l.descripcion = texto(icalcomponent_get_description(ev));
    l.secuencia = icalcomponent_get_sequence(ev);
    icalproperty* ps = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
    icalproperty* pe = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY);
    if (!ps || !pe) {
      ADD_FAILURE() << "evento sin DTSTART o DTEND: " << l.resumen;
      continue;
    }
    icaltimetype s = icalproperty_get_dtstart(ps), e = icalproperty_get_dtend(pe);
    icalparameter* tzp = icalproperty_get_first_parameter(ps, ICAL_TZID_PARAMETER);
    icaltimezone* z = utc;
    if (tzp) {
      l.tzid = texto(icalparameter_get_tzid(tzp));
      z = icalcomponent_get_timezone(cal.get(), l.tzid.c_str());
      if (!z) {
        ADD_FAILURE() << "TZID sin VTIMEZONE en el feed: " << l.tzid;
        continue;
      }
    }
    if (s.is_date) {
      l.dia = true;
      l.dia_ini = absl::CivilDay(s.year, s.month, s.day);
      l.dia_fin = absl::CivilDay(e.year, e.month, e.day);
    } else {
      l.ini = aTiempo(s, z);
      l.fin = aTiempo(e, z);
    }
    if (icalproperty* r = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
      icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(r), s);
      for (icaltimetype n = icalrecur_iterator_next(it); !icaltime_is_null_time(n); n = icalrecur_iterator_next(it)) {
        absl::Time t =
            s.is_date ? absl::FromCivil(absl::CivilDay(n.year, n.month, n.day), absl::UTCTimeZone()) : aTiempo(n, z);
        absl::Time base = s.is_date ? absl::FromCivil(l.dia_ini, absl::UTCTimeZone()) : l.ini;
        if (t >= base + horizonte) break;
        l.repeticiones.push_back(t);
      }
      icalrecur_iterator_free(it);
    }
    if (icalcomponent* a = icalcomponent_get_first_component(ev, ICAL_VALARM_COMPONENT)) {
      icalproperty* tp = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
      if (tp) l.alarma = icaldurationtype_as_int(icalproperty_get_trigger(tp).duration);
    }
    out.eventos[texto(icalcomponent_get_uid(ev))] = std::move(l);
  }
  return out;
}

// Lo que la cadena del bot sembraría si cada ocurrencia se hiciera a su hora: desde `t`,
// `Siguiente` una y otra vez (en UTC, como siembra el almacén), dentro del horizonte.
std::vector<absl::Time> cadena(const std::string& cadencia, absl::Time t, absl::Duration horizonte,
                               absl::TimeZone zona = absl::UTCTimeZone()) {
  auto c = almacen::Parsear(cadencia);
  EXPECT_TRUE(c) << cadencia;
  std::vector<absl::Time> out;
  for (absl::Time x = t; c && x < t + horizonte; x = c->Siguiente(x, zona)) out.push_back(x);
  return out;
}

constexpr absl::Duration kOchoSemanas = absl::Hours(24 * 7 * 8);

TEST_F(HogarChico, LibicalLeeCadaEventoConSusHoras) {
  auto c = leer(Feed(absl::CivilDay(2026, 3, 2)), kOchoSemanas);
  EXPECT_EQ(c.errores, 0);
  EXPECT_EQ(c.nombre, "Casa Peña");
  EXPECT_EQ(c.zona, "America/Santo_Domingo");
  std::vector<std::string> uids;
  for (const auto& [uid, l] : c.eventos) uids.push_back(uid);
  EXPECT_THAT(uids, ElementsAre("i-cumple@tuk", "i-filtro-2@tuk", "i-filtro@tuk", "i-natacion-2@tuk", "i-natacion@tuk",
                                "i-pediatra@tuk", "i-plomero@tuk"))
      << "ni la lista, ni la tarea sin fecha, ni lo de fuera de la ventana, ni lo del otro hogar";

  const Leido& ped = c.eventos["i-pediatra@tuk"];
  EXPECT_EQ(ped.resumen, kTituloLargo) << "el escape y el plegado vuelven al mismo texto";
  EXPECT_EQ(ped.ini, UTC(2026, 3, 5, 20));
  EXPECT_EQ(ped.fin, UTC(2026, 3, 5, 20, 45));
  EXPECT_EQ(ped.tzid, "");
  EXPECT_EQ(ped.descripcion, "Le toca a Maribel.");
  EXPECT_EQ(ped.alarma, -15 * 60);
  EXPECT_EQ(ped.secuencia, 0);

  const Leido& cumple = c.eventos["i-cumple@tuk"];
  EXPECT_TRUE(cumple.dia);
  EXPECT_EQ(cumple.dia_ini, absl::CivilDay(2026, 3, 10));
  EXPECT_EQ(cumple.dia_fin, absl::CivilDay(2026, 3, 11)) << "fin exclusivo: un solo día";
  EXPECT_EQ(cumple.alarma, std::nullopt);

  const Leido& plomero = c.eventos["i-plomero@tuk"];
  EXPECT_EQ(plomero.resumen, "Plomero (aprox.)");
  EXPECT_EQ(plomero.descripcion, "Sin dueño.\nHora aproximada, sin confirmar.");
  EXPECT_EQ(plomero.ini, UTC(2026, 3, 4, 18));
  EXPECT_EQ(plomero.fin, UTC(2026, 3, 4, 19)) << "sin fin: una hora";
  EXPECT_EQ(plomero.alarma, std::nullopt) << "el bot no recuerda horas estimadas";

  // Las ocurrencias hechas: con ✓, sin repetición, sin alarma.
  for (const char* uid : {"i-natacion@tuk", "i-filtro@tuk"}) {
    const Leido& l = c.eventos[uid];
    EXPECT_TRUE(l.resumen.starts_with("✓ ")) << uid;
    EXPECT_THAT(l.repeticiones, IsEmpty()) << uid;
    EXPECT_EQ(l.alarma, std::nullopt) << uid;
    EXPECT_EQ(l.secuencia, 1) << uid << ": completarla fue un cambio";
  }
  EXPECT_EQ(c.eventos["i-natacion@tuk"].ini, UTC(2026, 2, 24, 14));
  EXPECT_EQ(c.eventos["i-natacion@tuk"].fin, UTC(2026, 2, 24, 15));
}

TEST_F(HogarChico, LibicalExpandeLasCadenasComoLasSembraríaElBot) {
  auto c = leer(Feed(absl::CivilDay(2026, 3, 2)), kOchoSemanas);
  const Leido& nat = c.eventos["i-natacion-2@tuk"];
  EXPECT_EQ(nat.tzid, "America/Santo_Domingo");
  EXPECT_EQ(nat.ini, UTC(2026, 3, 3, 14));
  EXPECT_EQ(nat.resumen, "Natación (aprox.)");
  EXPECT_EQ(nat.repeticiones, cadena("todos los martes", UTC(2026, 3, 3, 14), kOchoSemanas));
  EXPECT_EQ(nat.repeticiones.size(), 8u);
  const Leido& fil = c.eventos["i-filtro-2@tuk"];
  EXPECT_EQ(fil.repeticiones, cadena("3 semanas", UTC(2026, 3, 13, 13), kOchoSemanas));
  EXPECT_THAT(fil.repeticiones, ElementsAre(UTC(2026, 3, 13, 13), UTC(2026, 4, 3, 13), UTC(2026, 4, 24, 13)));
  EXPECT_EQ(fil.alarma, -15 * 60) << "una tarea con hora cierta sí lleva alarma";
  EXPECT_EQ(fil.descripcion, "Le toca a Teo.\nSe repite: 3 semanas.");
}

TEST_F(HogarChico, LibicalExpandeCadaFormaDeCadencia) {
  struct Caso {
    const char* cadencia;
    absl::Time inicio;
  } casos[] = {
      {"todos los domingos", UTC(2026, 3, 8, 16)},
      {"el viernes", UTC(2026, 3, 6, 22, 30)},
      {"2 días", UTC(2026, 3, 3, 11)},
      {"10 dias", UTC(2026, 3, 3, 11)},
      {"2 semanas", UTC(2026, 3, 4, 12)},
      {"1 mes", UTC(2026, 3, 15, 13)},
      {"1 año", UTC(2026, 3, 20, 13)},
  };
  int i = 0;
  for (const auto& k : casos) {
    auto it = Item("r" + std::to_string(i++), "evento", k.cadencia, k.inicio, std::nullopt, std::nullopt, maribel_);
    it.Cadencia = k.cadencia;
    ok(alm_->crearCon(ctx_, *db_, it));
  }
  auto c = leer(Feed(absl::CivilDay(2026, 3, 2)), kOchoSemanas);
  EXPECT_EQ(c.errores, 0);
  i = 0;
  for (const auto& k : casos) {
    const Leido& l = c.eventos["r" + std::to_string(i++) + "@tuk"];
    EXPECT_EQ(l.resumen, k.cadencia);
    EXPECT_FALSE(l.repeticiones.empty()) << k.cadencia;
    EXPECT_EQ(l.repeticiones, cadena(k.cadencia, k.inicio, kOchoSemanas)) << k.cadencia;
  }
}

// Con horario de verano la hora local se sostiene: 9:00 en Nueva York es 14:00Z antes del
// 8 de marzo y 13:00Z después. La cadena del bot siembra en la zona del hogar, igual.
TEST_F(HogarChico, LaZonaDelFeedSostieneLaHoraLocalEnElCambioDeHorario) {
  auto ny = ok(alm_->CrearHogar(ctx_, "Casa NY", "America/New_York"));
  auto ana = ok(alm_->CrearPersona(ctx_, ny.ID, "Ana", "adulto", "900"));
  absl::TimeZone tz;
  ASSERT_TRUE(absl::LoadTimeZone("America/New_York", &tz));
  auto it = Item("i-ingles", "evento", "Clase de inglés", absl::FromCivil(absl::CivilSecond(2026, 3, 2, 9, 0, 0), tz),
                 std::nullopt, std::nullopt, ana.ID);
  it.HogarID = ny.ID;
  it.Cadencia = "todos los lunes";
  ok(alm_->crearCon(ctx_, *db_, it));
  auto dia = Item("i-feria", "evento", "Feria", absl::FromCivil(absl::CivilDay(2026, 3, 7), tz), std::nullopt,
                  std::nullopt, ana.ID);
  dia.HogarID = ny.ID;
  dia.TodoElDia = true;
  dia.Cadencia = "1 semana";
  ok(alm_->crearCon(ctx_, *db_, dia));

  auto c = leer(Feed(absl::CivilDay(2026, 3, 2), std::nullopt, ny.ID), kOchoSemanas);
  EXPECT_EQ(c.errores, 0);
  const Leido& l = c.eventos["i-ingles@tuk"];
  EXPECT_EQ(l.tzid, "America/New_York");
  // Nueve y no ocho: desde el cambio de horario las 9:00 caen una hora antes del tope, que
  // se cuenta en horas desde la primera.
  ASSERT_EQ(l.repeticiones.size(), 9u);
  for (size_t k = 0; k < l.repeticiones.size(); ++k) {
    absl::CivilSecond local = absl::ToCivilSecond(l.repeticiones[k], tz);
    EXPECT_EQ(local, absl::CivilSecond(absl::CivilDay(2026, 3, 2) + 7 * static_cast<int>(k)) + 9 * 3600) << k;
  }
  EXPECT_EQ(l.repeticiones[0], UTC(2026, 3, 2, 14));
  EXPECT_EQ(l.repeticiones[1], UTC(2026, 3, 9, 13));
  EXPECT_EQ(l.repeticiones, cadena("todos los lunes", l.ini, kOchoSemanas, tz));

  const Leido& f = c.eventos["i-feria@tuk"];
  EXPECT_TRUE(f.dia);
  EXPECT_EQ(f.tzid, "") << "un día entero no necesita zona";
  EXPECT_EQ(f.repeticiones.size(), 8u);
}

// Lo que el feed promete (la RRULE expandida en la zona del hogar) es lo que la cadena
// siembra al completar cada ocurrencia a su hora: de noche y de madrugada, al oeste y al este
// de UTC, de todo el día y cruzando un cambio de horario.
TEST_F(HogarChico, CadaEslabonCaeDondeElFeedLoRepite) {
  using CS = absl::CivilSecond;
  struct Caso {
    const char* nombre;
    const char* zona;
    const char* cadencia;
    CS inicio;  // hora local de la primera ocurrencia
    bool todoElDia;
    CS segundo;  // hora local del eslabón que siembra completarla
    CS tercero;  // y del que siembra completar ese
  } casos[] = {
      {"lunes 21:00 en Santo Domingo (martes en UTC)", "America/Santo_Domingo", "todos los lunes", CS(2026, 3, 2, 21, 0),
       false, CS(2026, 3, 9, 21, 0), CS(2026, 3, 16, 21, 0)},
      {"lunes 20:00 justo", "America/Santo_Domingo", "lunes", CS(2026, 3, 2, 20, 0), false, CS(2026, 3, 9, 20, 0),
       CS(2026, 3, 16, 20, 0)},
      {"domingo 23:30", "America/Santo_Domingo", "los domingos", CS(2026, 3, 1, 23, 30), false,
       CS(2026, 3, 8, 23, 30), CS(2026, 3, 15, 23, 30)},
      {"sábado de madrugada", "America/Santo_Domingo", "cada sábado", CS(2026, 3, 7, 3, 0), false,
       CS(2026, 3, 14, 3, 0), CS(2026, 3, 21, 3, 0)},
      {"martes 7:00 en Tokio (lunes en UTC)", "Asia/Tokyo", "todos los martes", CS(2026, 3, 3, 7, 0), false,
       CS(2026, 3, 10, 7, 0), CS(2026, 3, 17, 7, 0)},
      {"lunes de todo el día en Tokio", "Asia/Tokyo", "todos los lunes", CS(2026, 3, 2, 0, 0), true,
       CS(2026, 3, 9, 0, 0), CS(2026, 3, 16, 0, 0)},
      {"viernes de todo el día en Madrid, al pasar al verano", "Europe/Madrid", "los viernes", CS(2026, 3, 20, 0, 0),
       true, CS(2026, 3, 27, 0, 0), CS(2026, 4, 3, 0, 0)},
      {"lunes 9:00 en Nueva York, al pasar al verano", "America/New_York", "todos los lunes", CS(2026, 3, 2, 9, 0),
       false, CS(2026, 3, 9, 9, 0), CS(2026, 3, 16, 9, 0)},
      {"lunes 21:00 en Nueva York, al volver del verano", "America/New_York", "el lunes", CS(2026, 10, 26, 21, 0),
       false, CS(2026, 11, 2, 21, 0), CS(2026, 11, 9, 21, 0)},
      {"cada semana de noche en Nueva York", "America/New_York", "1 semana", CS(2026, 3, 5, 22, 0), false,
       CS(2026, 3, 12, 22, 0), CS(2026, 3, 19, 22, 0)},
      {"cada mes de madrugada en Auckland, al dejar el verano", "Pacific/Auckland", "1 mes", CS(2026, 3, 10, 6, 30),
       false, CS(2026, 4, 10, 6, 30), CS(2026, 5, 10, 6, 30)},
      {"cada 3 días de noche en Calcuta", "Asia/Kolkata", "3 días", CS(2026, 3, 6, 23, 45), false,
       CS(2026, 3, 9, 23, 45), CS(2026, 3, 12, 23, 45)},
  };
  const absl::Duration horizonte = absl::Hours(24 * 70);
  int n = 0;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    absl::TimeZone tz;
    ASSERT_TRUE(absl::LoadTimeZone(k.zona, &tz));
    auto casa = ok(alm_->CrearHogar(ctx_, std::string("Casa ") + std::to_string(++n), k.zona));
    auto quien = ok(alm_->CrearPersona(ctx_, casa.ID, "Ana", "adulto", std::to_string(1000 + n)));
    auto it = Item("c" + std::to_string(n), "tarea", k.nombre, absl::FromCivil(k.inicio, tz), std::nullopt, std::nullopt,
                   quien.ID);
    it.HogarID = casa.ID;
    it.TodoElDia = k.todoElDia;
    it.Cadencia = k.cadencia;
    ok(alm_->crearCon(ctx_, *db_, it));

    // Lo que el feed dice de la primera, antes de completarla.
    auto c = leer(Feed(absl::CivilDay(k.inicio), std::nullopt, casa.ID), horizonte);
    EXPECT_EQ(c.errores, 0);
    const Leido& l = c.eventos[it.ID + "@tuk"];
    ASSERT_GE(l.repeticiones.size(), 3u);
    auto local = [&](size_t i) {
      // Un día entero sale de libical como ese día a las 00:00 UTC; con hora, como instante.
      return k.todoElDia ? CS(absl::ToCivilDay(l.repeticiones[i], absl::UTCTimeZone()))
                         : absl::ToCivilSecond(l.repeticiones[i], tz);
    };
    EXPECT_EQ(local(1), k.segundo) << "el feed";
    EXPECT_EQ(local(2), k.tercero) << "el feed";

    // Cada ocurrencia completada a su hora siembra la siguiente.
    std::string id = it.ID;
    for (CS esperado : {k.segundo, k.tercero}) {
      reloj_ = *ok(alm_->Obtener(ctx_, casa.ID, id)).Inicio;
      auto r = ok(alm_->CompletarCon(ctx_, casa.ID, id, {}));
      ASSERT_TRUE(r.eslabon);
      EXPECT_EQ(absl::ToCivilSecond(*r.eslabon->Inicio, tz), esperado)
          << "la cadena sembró " << absl::FormatTime(*r.eslabon->Inicio, tz);
      id = r.eslabon->ID;
    }
  }
}

}  // namespace
}  // namespace tuk::calendario::prueba
