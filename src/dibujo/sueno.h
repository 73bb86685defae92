// El diario de sueño de un niño: las últimas dos semanas, un renglón por día (hoy abajo),
// las horas del día de izquierda a derecha y una barra por cada sueño, de noche o siesta
// en colores distintos, con el total del día al lado. Debajo, el promedio por día y las
// líneas que da quien lo pide (la ventana y la próxima siesta, en sus palabras).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "comun/error.h"
#include "dibujo/dibujo.h"

namespace tuk::dibujo {

inline constexpr int kDiasSueno = 14;

// Un sueño, de «se durmió» a «despertó» (o a ahora, si sigue dormido).
struct Tramo {
  absl::Time Desde, Hasta;
};

struct DatosSueno {
  std::string Nombre;
  absl::TimeZone Zona;  // la del hogar: los días y las horas se cuentan en ella
  absl::Time Ahora;
  std::vector<Tramo> Tramos;
  std::vector<std::string> Pie;  // renglones bajo el promedio
  FnRato Rato;
};

// Sueño de noche: empieza entre las 18:00 y las 05:59, o dura cinco horas o más. Lo demás
// es siesta.
bool Nocturno(const Tramo& t, absl::TimeZone zona);

// Lo dormido entre `ini` y `fin`.
absl::Duration DormidoEntre(const std::vector<Tramo>& tramos, absl::Time ini, absl::Time fin);
// Un día entero: tiene apuntada la noche que termina en su mañana (un sueño de noche que
// acaba entre sus 00:00 y su mediodía) y su propia noche (uno que empieza entre su mediodía
// y el mediodía siguiente).
bool DiaEntero(const std::vector<Tramo>& tramos, absl::CivilDay dia, absl::TimeZone zona);
// Promedio de sueño por día de las dos semanas hasta `ahora`: solo días enteros (hoy va a
// medias, y el primer día que se apuntó también). nullopt sin ninguno.
std::optional<absl::Duration> PromedioDiario(const std::vector<Tramo>& tramos, absl::TimeZone zona, absl::Time ahora);

// Las barras van por la hora del reloj (24 horas de ancho); el total de la fila es lo dormido
// de verdad, también el día que cambia la hora.
// Zonas: "horas" (x del día a las 00:00 y ancho de 24 horas; el alto cubre las filas) y
// "fila 0" a "fila 13" (la 13 es hoy; de la primera a la última hora de reloj del día).
comun::Res<Dibujo> Sueno(const DatosSueno& d);

}  // namespace tuk::dibujo
