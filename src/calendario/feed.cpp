#include "calendario/feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "calendario/ics.h"
#include "comun/zona.h"

namespace tuk::calendario {

namespace {

// Lo que dura en el calendario un ítem con hora y sin fin: el chat no guarda duración.
constexpr absl::Duration kDuracionPorDefecto = absl::Hours(1);
// El recordatorio del bot sale 15 minutos antes; la alarma del teléfono, igual.
constexpr std::string_view kAlarma = "-PT15M";

void linea(std::string& out, std::string_view nombre, std::string_view valor) {
  // Casi todas caben sin plegar: se escriben directo, sin armar la línea aparte.
  if (nombre.size() + 1 + valor.size() <= 75) {
    out.append(nombre);
    out += ':';
    out.append(valor);
    out += "\r\n";
    return;
  }
  std::string l;
  l.reserve(nombre.size() + 1 + valor.size());
  l.append(nombre);
  l += ':';
  l.append(valor);
  AgregarLinea(out, l);
}

std::string desfase(absl::Duration d) {
  int64_t s = absl::ToInt64Seconds(d);
  char signo = s < 0 ? '-' : '+';
  s = std::llabs(s);
  std::string r = fmt::format("{}{:02d}{:02d}", signo, s / 3600, (s / 60) % 60);
  // Los desfases históricos pueden traer segundos (hora media local).
  if (s % 60 != 0) r += fmt::format("{:02d}", s % 60);
  return r;
}

void observancia(std::string& out, bool verano, absl::CivilSecond inicio, int desde, int hacia,
                 std::string_view abrev) {
  std::string_view tipo = verano ? "DAYLIGHT" : "STANDARD";
  linea(out, "BEGIN", tipo);
  linea(out, "DTSTART", FechaHoraLocal(inicio));
  linea(out, "TZOFFSETFROM", desfase(absl::Seconds(desde)));
  linea(out, "TZOFFSETTO", desfase(absl::Seconds(hacia)));
  if (!abrev.empty()) linea(out, "TZNAME", EscaparTexto(abrev));
  linea(out, "END", tipo);
}

// La cadencia que se escribe como RRULE: solo la de la ocurrencia abierta; la completada no
// repite, para que nada salga dos veces.
std::optional<almacen::Cadencia> repeticion(const almacen::Item& it) {
  if (it.CompletadoEn || !it.Cadencia) return std::nullopt;
  auto c = almacen::Parsear(*it.Cadencia);
  if (!c) return std::nullopt;
  return *c;
}

// Fin exclusivo de un ítem de todo el día: el día siguiente al de su fin. Un fin a las 00:00
// de un día posterior ya es exclusivo.
absl::CivilDay finDeDia(const almacen::Item& it, absl::TimeZone tz, absl::CivilDay ini) {
  if (!it.Fin) return ini + 1;
  absl::CivilSecond f = absl::ToCivilSecond(*it.Fin, tz);
  absl::CivilDay dia(f);
  if (dia <= ini) return ini + 1;
  if (f == absl::CivilSecond(dia)) return dia;
  return dia + 1;
}

void evento(std::string& out, const Evento& ev, const Entrada& e, absl::TimeZone tz, std::string_view tzid) {
  const almacen::Item& it = ev.item;
  const absl::Time ini = *it.Inicio;
  auto cad = repeticion(it);

  // Las fechas, antes de escribir nada: un fin más allá del año 9999 se pega al último día
  // que iCalendar puede decir, y un evento que ni así termina después de empezar queda
  // fuera (una fecha inválida haría que un cliente estricto tire el feed entero).
  std::string nombreIni = "DTSTART", nombreFin = "DTEND", valorIni, valorFin;
  if (it.TodoElDia) {
    const absl::CivilDay dia = absl::ToCivilDay(ini, tz);
    const absl::CivilDay ultimo(kUltimoSegundo);
    const absl::CivilDay fin = std::min(finDeDia(it, tz, dia), ultimo);
    if (dia < absl::CivilDay(kPrimerSegundo) || fin <= dia) return;
    nombreIni += ";VALUE=DATE", nombreFin += ";VALUE=DATE";
    valorIni = Fecha(dia), valorFin = Fecha(fin);
  } else {
    // Con cadencia, con la zona: la hora local se sostiene cuando la zona cambia de horario.
    const absl::TimeZone en = cad ? tz : absl::UTCTimeZone();
    const absl::Time fin = (it.Fin && *it.Fin > ini) ? *it.Fin : ini + kDuracionPorDefecto;
    const absl::CivilSecond ci = absl::ToCivilSecond(ini, en);
    const absl::CivilSecond cf = std::min(absl::ToCivilSecond(fin, en), kUltimoSegundo);
    if (ci < kPrimerSegundo || cf <= ci) return;
    if (cad) {
      std::string param = fmt::format(";TZID={}", tzid);
      nombreIni += param, nombreFin += param;
      valorIni = FechaHoraLocal(ci), valorFin = FechaHoraLocal(cf);
    } else {
      valorIni = FechaHoraLocal(ci) + "Z", valorFin = FechaHoraLocal(cf) + "Z";
    }
  }

  linea(out, "BEGIN", "VEVENT");
  linea(out, "UID", EscaparTexto(it.ID + "@tuk"));
  linea(out, "DTSTAMP", FechaHoraUTC(ev.modificado));
  linea(out, nombreIni, valorIni);
  linea(out, nombreFin, valorFin);
  if (cad) linea(out, "RRULE", Regla(*cad));

  std::string resumen = it.Titulo;
  if (it.CompletadoEn) resumen = "✓ " + resumen;
  if (it.Estimado) resumen += " (aprox.)";
  linea(out, "SUMMARY", EscaparTexto(resumen));

  std::string desc;
  auto dueno = it.AsignadoA ? e.nombres.find(*it.AsignadoA) : e.nombres.end();
  desc = dueno != e.nombres.end() ? fmt::format("Le toca a {}.", dueno->second) : "Sin dueño.";
  if (it.Estimado) desc += it.TodoElDia ? "\nFecha aproximada, sin confirmar." : "\nHora aproximada, sin confirmar.";
  if (cad) desc += fmt::format("\nSe repite: {}.", *it.Cadencia);
  linea(out, "DESCRIPTION", EscaparTexto(desc));

  linea(out, "LAST-MODIFIED", FechaHoraUTC(ev.modificado));
  linea(out, "SEQUENCE", std::to_string(ev.cambios));
  // Como el recordatorio del bot: abiertos, con hora y con hora cierta.
  if (!it.CompletadoEn && !it.TodoElDia && !it.Estimado) {
    linea(out, "BEGIN", "VALARM");
    linea(out, "ACTION", "DISPLAY");
    linea(out, "DESCRIPTION", EscaparTexto(it.Titulo));
    linea(out, "TRIGGER", kAlarma);
    linea(out, "END", "VALARM");
  }
  linea(out, "END", "VEVENT");
}

}  // namespace

Ventana VentanaDe(absl::CivilDay hoy, absl::TimeZone zona) {
  absl::CivilDay hasta(hoy.year() + 1, hoy.month(), hoy.day());
  return {comun::InicioDelDia(hoy - kDiasAtras, zona), comun::InicioDelDia(hasta, zona)};
}

std::string Regla(const almacen::Cadencia& c) {
  static constexpr std::array<std::string_view, 7> kDias = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  if (c.EsAncla()) return fmt::format("FREQ=WEEKLY;BYDAY={}", kDias[static_cast<size_t>(((c.Dia % 7) + 7) % 7)]);
  std::string_view freq;
  int64_t n = 0;
  if (c.Anios > 0) {
    freq = "YEARLY", n = c.Anios;
  } else if (c.Meses > 0) {
    freq = "MONTHLY", n = c.Meses;
  } else if (c.Dias % 7 == 0) {
    freq = "WEEKLY", n = c.Dias / 7;
  } else {
    freq = "DAILY", n = c.Dias;
  }
  if (n <= 1) return fmt::format("FREQ={}", freq);
  return fmt::format("FREQ={};INTERVAL={}", freq, n);
}

void AgregarZona(std::string& out, absl::TimeZone tz, std::string_view tzid, absl::Time desde, absl::Time hasta) {
  linea(out, "BEGIN", "VTIMEZONE");
  linea(out, "TZID", tzid);
  absl::TimeZone::CivilInfo al = tz.At(desde);
  observancia(out, al.is_dst, al.cs, al.offset, al.offset, al.zone_abbr);
  absl::Time t = desde;
  absl::TimeZone::CivilTransition tr;
  // Tope por si la base de zonas trae algo raro: en un año hay a lo sumo unos pocos cambios.
  for (int i = 0; i < 1000 && tz.NextTransition(t, &tr); ++i) {
    absl::Time cuando = tz.At(tr.to).trans;
    if (cuando > hasta || cuando <= t) break;
    absl::TimeZone::CivilInfo antes = tz.At(cuando - absl::Seconds(1));
    absl::TimeZone::CivilInfo despues = tz.At(cuando);
    // DTSTART de una observancia es la hora local de antes del cambio.
    observancia(out, despues.is_dst, tr.from, antes.offset, despues.offset, despues.zone_abbr);
    t = cuando;
  }
  linea(out, "END", "VTIMEZONE");
}

std::string Construir(const Entrada& e) {
  const std::string tzid = comun::ZonaValida(e.zona) ? e.zona : "UTC";
  const absl::TimeZone tz = comun::CargarZona(tzid);
  const Ventana v = VentanaDe(e.hoy, tz);

  std::string out;
  out.reserve(512 + e.eventos.size() * 512);
  linea(out, "BEGIN", "VCALENDAR");
  linea(out, "VERSION", "2.0");
  linea(out, "PRODID", "-//tuk//calendario del hogar//ES");
  linea(out, "CALSCALE", "GREGORIAN");
  linea(out, "X-WR-CALNAME", EscaparTexto(e.calendario));
  linea(out, "X-WR-TIMEZONE", tzid);
  // Sugerencia para los clientes que la leen; los demás sondean a su ritmo.
  linea(out, "REFRESH-INTERVAL;VALUE=DURATION", "PT1H");
  linea(out, "X-PUBLISHED-TTL", "PT1H");

  // La zona va solo si algún evento con hora la nombra, y desde el más viejo de ellos.
  std::optional<absl::Time> primero;
  for (const auto& ev : e.eventos) {
    const auto& it = ev.item;
    if (!it.Inicio || it.TodoElDia || !repeticion(it)) continue;
    if (!primero || *it.Inicio < *primero) primero = *it.Inicio;
  }
  if (primero) AgregarZona(out, tz, tzid, std::min(*primero, v.desde), v.hasta);

  for (const auto& ev : e.eventos) {
    if (ev.item.Inicio) evento(out, ev, e, tz, tzid);
  }
  linea(out, "END", "VCALENDAR");
  return out;
}

}  // namespace tuk::calendario
