// Piezas del formato iCalendar (RFC 5545) que el feed usa: escape de los valores de texto,
// líneas plegadas a 75 octetos sin partir un carácter UTF-8, fin de línea CRLF y las formas
// de fecha y hora.
#pragma once

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <string>
#include <string_view>

namespace tuk::calendario {

// Un valor TEXT: barra invertida, punto y coma, coma y salto de línea escapados; los demás
// caracteres de control fuera (el formato no los admite) y el UTF-8 inválido como U+FFFD.
std::string EscaparTexto(std::string_view s);

// Agrega una línea de contenido ya formada ("NOMBRE;PARAM=x:valor"), plegada para que
// ninguna línea física pase de 75 octetos, terminada en CRLF.
void AgregarLinea(std::string& out, std::string_view linea);

// Lo que las fechas de iCalendar pueden decir: años de cuatro cifras, del 1 al 9999. Las
// funciones de abajo pegan al borde lo que cae fuera; el feed deja fuera un evento que no
// se puede decir.
inline constexpr absl::CivilSecond kPrimerSegundo(1, 1, 1, 0, 0, 0);
inline constexpr absl::CivilSecond kUltimoSegundo(9999, 12, 31, 23, 59, 59);

// "YYYYMMDDTHHMMSSZ" (fracción truncada).
std::string FechaHoraUTC(absl::Time t);
// "YYYYMMDDTHHMMSS", hora civil sin zona (la da el TZID de la línea).
std::string FechaHoraLocal(absl::CivilSecond c);
// "YYYYMMDD".
std::string Fecha(absl::CivilDay d);

}  // namespace tuk::calendario
