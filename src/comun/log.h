// Registro operativo: una línea en stderr con fecha y hora local "YYYY/MM/DD HH:MM:SS ".
// Sin niveles. Nunca se registra un secreto.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tuk::comun {

// Escribe la línea completa de una vez, para que dos hilos no se mezclen.
void Log(std::string_view texto);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  Log(fmt::format(f, std::forward<A>(args)...));
}

// Prefijo de fecha y hora local de un instante Unix en segundos (para pruebas).
std::string PrefijoLog(long long unix_segundos);

}  // namespace tuk::comun
