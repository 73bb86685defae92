// Piezas de la herramienta de sueño: la respuesta en palabras y las duraciones.
#pragma once

#include <string>

#include <absl/time/time.h>

#include "sueno/sueno.h"

namespace tuk::tools {

// Lo que sale del registro del niño, nada estimado por fuera de él.
std::string contarSueno(const sueno::EstadoSueno& e, const std::string& nombre, absl::TimeZone zona);

// "59 minutos", "1h", "1h05": al minuto más cercano (el medio minuto se aleja del cero).
std::string enRato(absl::Duration d);

}  // namespace tuk::tools
