// La zona horaria de un hogar a partir de su nombre IANA.
#pragma once

#include <string_view>

#include <absl/time/time.h>

namespace tuk::comun {

// Un nombre IANA que la base de zonas conoce. Rutas (absolutas, con "..") no son nombres:
// la base de Abseil abriría cualquier archivo.
bool ZonaValida(std::string_view nombre);

// La zona de ese nombre; vacío, desconocido o inválido es UTC.
absl::TimeZone CargarZona(std::string_view nombre);

}  // namespace tuk::comun
