// Cómo leen un monto las herramientas de dinero: antes de guardar nada, lo que admite dos
// lecturas se pregunta y lo que pasa del máximo se rechaza.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tools/recibo.h"

namespace tuk::tools {

// Los centavos del monto, o el recibo con que contestar en su lugar: la pregunta por las
// dos lecturas, `noEntendi` si no se lee (y, si lo que falla es una palabra después del
// número, cuál), o el aviso de monto excesivo (también para uno negativo de ese tamaño: un
// fijo puede ser negativo).
std::expected<int64_t, Recibo> LeerMonto(std::string_view texto, const std::string& noEntendi);

}  // namespace tuk::tools
