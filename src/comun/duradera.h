// Memoria aparte para lo que una ráfaga de conversaciones deja vivo por miembro o por chat
// (el hilo guardado, el ritmo de envíos). Reservado del montón común, cada uno de esos
// bloques chicos queda entre lo pasajero de cientos de hilos y, cuando la ráfaga pasa,
// retiene una página entera que el sistema ya no recupera. Desde un pool propio quedan
// juntos en pocos trozos, que además se reusan en la próxima ráfaga.
#pragma once

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

namespace tuk::comun {

// Para un std::pmr::unsynchronized_pool_resource: su dueño ya tiene un candado, y el pool
// sincronizado de libstdc++ arma pools por hilo, justo lo que aquí se quiere evitar. Hasta
// 64 KiB por bloque: un hilo guardado cabe.
inline std::pmr::pool_options OpcionesDuraderas() {
  std::pmr::pool_options o;
  o.largest_required_pool_block = 64 * 1024;
  return o;
}

// Búsqueda por texto en mapas con claves std::pmr::string sin armar una clave temporal.
struct HashTexto {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct IgualTexto {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace tuk::comun
