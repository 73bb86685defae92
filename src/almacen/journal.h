// Diario de escrituras (`escritura`) y deshacer. Cada escritura que el asistente hace
// sobre un ítem queda anotada bajo un token; con él se deshace una sola vez, siempre que
// nada posterior siga en pie sobre el mismo ítem y que deshacer no deje dos ocurrencias
// vivas de una cadena. Las operaciones son de `Almacen` (`Registrar`, `Deshacer`).
// Todo rechazo deja ítem, cadena y diario como estaban. Deshacer no se anota.
#pragma once

#include <string_view>

namespace tuk::almacen {

// Acciones del diario.
inline constexpr std::string_view kAccionCrear = "crear";
inline constexpr std::string_view kAccionActualizar = "actualizar";
inline constexpr std::string_view kAccionCompletar = "completar";
// La única que lleva el id del eslabón que cerró (`hijo_id`).
inline constexpr std::string_view kAccionDescompletar = "descompletar";

}  // namespace tuk::almacen
