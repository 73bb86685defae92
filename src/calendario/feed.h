// El feed iCalendar de un hogar: un VEVENT por ítem con inicio, como lo ve el chat. Es
// texto puro: recibe los ítems ya leídos y el día de hoy, y no toca la base ni el reloj,
// así que los mismos datos dan siempre los mismos bytes (eso sostiene el ETag).
#pragma once

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "almacen/almacen.h"
#include "almacen/cadencia.h"

namespace tuk::calendario {

// Cuánto atrás mira el feed, y cuánto duran en él los completados.
inline constexpr int kDiasAtras = 30;
// Entra en el ETag: un cambio del formato no debe quedarse detrás de un 304.
inline constexpr std::string_view kVersionFormato = "1";

// Un ítem con lo que el feed necesita de su historia.
struct Evento {
  almacen::Item item;
  int64_t cambios = 0;    // SEQUENCE
  absl::Time modificado;  // DTSTAMP y LAST-MODIFIED: último cambio, o la creación
};

// Del comienzo del día de hace 30 días al comienzo del mismo día del año que viene, en la
// zona del hogar.
struct Ventana {
  absl::Time desde;
  absl::Time hasta;
};
Ventana VentanaDe(absl::CivilDay hoy, absl::TimeZone zona);

struct Entrada {
  std::string calendario;                      // X-WR-CALNAME
  std::string zona;                            // nombre IANA del hogar; desconocido es UTC
  absl::CivilDay hoy;                          // en la zona del hogar
  std::map<std::string, std::string> nombres;  // dueño: id de persona -> nombre
  std::vector<Evento> eventos;                 // en el orden en que salen
};

// El VCALENDAR entero, con CRLF. Los ítems sin inicio no salen.
std::string Construir(const Entrada& e);

// El valor de RRULE de una cadencia: de intervalo con FREQ e INTERVAL (semanas enteras como
// WEEKLY), anclada como FREQ=WEEKLY;BYDAY.
std::string Regla(const almacen::Cadencia& c);

// VTIMEZONE de `tzid` con sus cambios de desfase entre `desde` y `hasta`, uno por
// observancia, tal como los da la base de zonas.
void AgregarZona(std::string& out, absl::TimeZone tz, std::string_view tzid, absl::Time desde, absl::Time hasta);

}  // namespace tuk::calendario
