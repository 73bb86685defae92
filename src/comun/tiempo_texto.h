// Forma de texto de los instantes en la base: UTC, segundos enteros, sufijo "Z".
// Así comparar los textos en SQL los ordena en el tiempo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "comun/error.h"

namespace tuk::comun {

// "YYYY-MM-DDTHH:MM:SSZ"; la fracción se trunca, no se redondea.
std::string TextoUTC(absl::Time t);

// Ausente -> NULL (nullopt); presente -> TextoUTC.
std::optional<std::string> aTexto(std::optional<absl::Time> t);

// NULL o vacío -> ausente; si no, RFC 3339 con cualquier desplazamiento y fracción.
// Falla: "parsear tiempo %q: %w".
Res<std::optional<absl::Time>> deTexto(const std::optional<std::string>& s);

// RFC 3339 estricto (acepta fracción y desplazamiento); el error es la causa cruda.
Res<absl::Time> ParsearRFC3339(std::string_view s);

// RFC 3339 en la zona dada, con fracción solo cuando no es cero ("Z" para UTC).
std::string FormatoRFC3339(absl::Time t, absl::TimeZone zona = absl::UTCTimeZone());

// Agrega a `out` lo mismo que FormatoRFC3339(t) en UTC, sin textos intermedios: las
// respuestas escriben varios instantes por ítem.
void AgregarRFC3339UTC(std::string& out, absl::Time t);

}  // namespace tuk::comun
