// El catálogo de once herramientas que ve el modelo y su despacho a la capa. La identidad
// de quien escribe, quien crea, quien toma un ítem y de quién es el dinero sale siempre de
// `Quien`, nunca de los argumentos del modelo.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/time/time.h>

#include "anthropic/anthropic.h"
#include "cerebro/motor.h"
#include "comun/ctx.h"
#include "tools/capa.h"

namespace tuk::cerebro {

// Las once herramientas, en su orden; armadas una vez y byte a byte iguales en cada llamada
// para que la caché de prompts las sirva.
const std::vector<anthropic::Herramienta>& herramientas();
// Las mismas, con su JSON ya escrito: lo que va en cada llamada al modelo.
const std::shared_ptr<const anthropic::Catalogo>& catalogo();

// A lo sumo estos ítems devuelve buscar_items al modelo; el recibo dice cuántos más hay.
// La API HTTP no tiene ese tope.
inline constexpr size_t kMaxItemsAlModelo = 30;

// Texto del resultado y si es un error.
struct Resultado {
  std::string texto;
  bool error = false;
  bool operator==(const Resultado&) const = default;
};

// Corre una llamada del modelo: `entrada` es su JSON crudo; `ahora` en UTC.
Resultado ejecutar(const tools::Capa& capa, const comun::Ctx& ctx, std::string_view nombre, std::string_view entrada,
                   const Quien& quien, absl::Time ahora);

// Claves de primer nivel del objeto JSON, ordenadas; vacío si no es un objeto. Solo para el registro.
std::vector<std::string> camposDe(std::string_view json);

}  // namespace tuk::cerebro
