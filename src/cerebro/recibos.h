// Cuando los recibos son la respuesta: una vuelta de herramientas que solo escribió (crear,
// cambiar, completar, tomar o deshacer un ítem, un gasto, una entrada de sueño) y salió bien
// se contesta con sus recibos, sin una segunda llamada al modelo que solo los repetiría.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <absl/time/time.h>

#include "cerebro/motor.h"

namespace tuk::cerebro {

// Una llamada de la vuelta con su resultado, tal como lo vio el modelo.
struct Llamada {
  std::string nombre;
  std::string entrada;    // JSON crudo
  std::string resultado;  // texto del resultado
  bool error = false;
};

// El texto para el miembro, si cada llamada es una escritura que salió bien y su recibo se
// puede decir solo, sin ids ni fechas de máquina; los recibos van en orden, uno por renglón
// (las compras seguidas de una misma lista, en uno). nullopt si el modelo tiene que mirar
// los resultados: una búsqueda o algo que leer, una falla, una pregunta, un recibo que no sé
// decir (un dueño que no es quien habla, un recibo de forma desconocida).
std::optional<std::string> respuestaDeRecibos(const std::vector<Llamada>& llamadas, const Quien& quien,
                                              absl::Time ahora);

}  // namespace tuk::cerebro
