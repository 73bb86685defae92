// Un texto de personas acortado para un lugar con tope (un botón, un pie de foto, un dibujo),
// sin partir un carácter visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tuk::comun {

// A lo sumo `max` caracteres visibles (grafemas: una letra con su tilde, un emoji compuesto):
// si sobra, los primeros `max - 1` y «…». El UTF-8 inválido sale como U+FFFD.
std::string Acortar(std::string_view s, size_t max);

}  // namespace tuk::comun
