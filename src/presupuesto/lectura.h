// Cómo se lee un estado y una meta: lo que decide cada texto que cuenta el dinero (la
// herramienta del modelo y /dinero lo dicen con palabras distintas, pero deciden igual).
#pragma once

#include <cstdint>

#include "presupuesto/meta.h"
#include "presupuesto/repo.h"

namespace tuk::presupuesto {

// Lo asignado frente a lo que entra, siempre en positivo: o sobra sin asignar, o se pasa.
// Con las dos en cero, cuadra justo.
struct Sobrante {
  int64_t SinAsignar = 0;
  int64_t SePasa = 0;
};
Sobrante SobranteDe(const Estado& e);

// En qué va una meta, en el orden en que se mira: lograda gana a vencida, y una meta sin
// cuota por período (sin fecha) solo cuenta lo que lleva.
enum class Situacion { Lograda, Vencida, ConCuota, SinCuota };
Situacion SituacionDe(const Meta& m);

}  // namespace tuk::presupuesto
