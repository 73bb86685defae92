// Telegram rechaza un mensaje de más de 4096 caracteres contados en unidades UTF-16. Un
// texto más largo se parte en trozos que caben: por saltos de línea, por un blanco cuando
// una línea sola no cabe, y a secas en un límite de carácter cuando no hay blanco. Nunca
// se corta dentro de un carácter UTF-8 ni entre las dos mitades de un par sustituto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tuk::telegram {

inline constexpr size_t kMaxUnidadesMensaje = 4096;

// Largo en unidades UTF-16 (un byte suelto inválido cuenta como una).
size_t UnidadesUTF16(std::string_view texto);

// Los trozos en orden. Un texto que cabe vuelve tal cual, como único trozo. De uno partido
// se descartan el salto o el blanco del corte y los trozos que quedan en blanco (Telegram
// los rechaza).
std::vector<std::string> Partir(std::string_view texto, size_t max = kMaxUnidadesMensaje);

}  // namespace tuk::telegram
