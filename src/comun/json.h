// Todo JSON que sale del proceso (respuestas HTTP, resultados de herramientas, registros)
// se escribe con Volcar: un texto guardado con UTF-8 inválido sale con U+FFFD en vez de
// lanzar una excepción en medio de una respuesta.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tuk::comun {

inline std::string Volcar(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string Volcar(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tuk::comun
