// Las instrucciones fijas del modelo (prompt.md, embebido al compilar). Iguales en cada
// llamada, para todo hogar y miembro: lo de cada llamada va en la línea de contexto.
#pragma once

#include <string_view>

namespace tuk::cerebro {

std::string_view promptSistema();

}  // namespace tuk::cerebro
