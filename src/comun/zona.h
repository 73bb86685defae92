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

// El día local en la zona y sus bordes. La regla del cambio de hora: el día empieza en su
// primer instante real (si la medianoche no existe porque el reloj salta, empieza en el
// salto; si se repite, en la primera) y termina un segundo antes de que empiece el
// siguiente, de modo que un día de 23 o de 25 horas queda entero y los días no se pisan.
absl::Time InicioDelDia(absl::CivilDay dia, absl::TimeZone zona);
absl::Time FinDelDia(absl::CivilDay dia, absl::TimeZone zona);
// El día local de un instante.
absl::CivilDay DiaLocal(absl::Time t, absl::TimeZone zona);

}  // namespace tuk::comun
