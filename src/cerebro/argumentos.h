// El único registro de argumentos de las herramientas: toda entrada del modelo se lee aquí.
// Textos (ausente = vacío), `sin_dueno` booleano simple (ausente = false), y tres booleanos
// opcionales cuya ausencia no es false. Claves desconocidas se ignoran; un valor del tipo
// JSON equivocado se rechaza aunque la herramienta no use esa clave.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comun/error.h"

namespace tuk::cerebro {

struct Argumentos {
  std::string persona_id, contenido, tipo, lista, asignado_a;
  bool sin_dueno = false;
  std::optional<bool> completado, estimado;
  std::string desde, hasta, titulo, cuando_texto, cadencia_texto, id, cadencia;
  std::optional<bool> completar;
  std::string token, monto, concepto, bolsa, ciclo, ingreso, variables, imprevistos, ahorro, tarjeta, moneda, tasa,
      recibido, dia_corte, dia_pago, fijo, nombre, fecha, dia, quitar_fijo;
};

// Decodifica el JSON crudo de una entrada. El error es el mensaje del decodificador.
comun::Res<Argumentos> decodificar(std::string_view entrada);

}  // namespace tuk::cerebro
