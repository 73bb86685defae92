// El montón libre que malloc retiene tras una ráfaga.
#pragma once

#include <cstddef>

namespace tuk::comun {

// Si malloc guarda más de `umbral` bytes libres (mallinfo2), se los devuelve al sistema con
// malloc_trim(0), que suelta también las páginas libres de en medio del montón y no solo las
// del final. Tras 200 miembros a la vez el montón queda lleno de huecos (cada respuesta arma
// cuerpos JSON, historias y sentencias que ya se soltaron) y glibc por sí solo devuelve lo que
// queda al tope: sin esto la memoria residente se quedaba en el doble de la de reposo.
// Devuelve cuántos bytes libres había si devolvió algo, 0 si no hizo falta.
size_t DevolverMontonLibre(size_t umbral);

}  // namespace tuk::comun
