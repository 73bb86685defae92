// Texto entre comillas dobles con escapes, como el %q de los mensajes del sistema.
#pragma once

#include <string>
#include <string_view>

namespace tuk::comun {

// `"` y `\` escapados; \n \t \r por nombre; demás bytes de control y UTF-8 inválido
// como \xNN; controles C1 como \u00NN; el Unicode imprimible queda tal cual.
std::string citar(std::string_view s);

}  // namespace tuk::comun
