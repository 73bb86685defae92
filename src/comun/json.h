// Todo JSON que sale del proceso (respuestas HTTP, resultados de herramientas, registros)
// se escribe con Volcar: un texto guardado con UTF-8 inválido sale con U+FFFD en vez de
// lanzar una excepción en medio de una respuesta.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tuk::comun {

inline std::string Volcar(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string Volcar(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Agrega `s` a `out` como texto JSON entre comillas, byte a byte como lo escribe Volcar:
// comillas, barra invertida y controles escapados (\uXXXX en minúsculas, salvo \b \t \n
// \f \r), el resto de UTF-8 válido tal cual y cada tramo inválido como U+FFFD. Es lo que
// usan las respuestas que se escriben directo, sin armar un árbol JSON.
void AgregarTextoJSON(std::string& out, std::string_view s);

}  // namespace tuk::comun
