// Cadencias de recurrencia: «3 semanas», «1 mes», «todos los martes». Un ítem no se
// repite solo: su siguiente ocurrencia es un ítem nuevo (un eslabón) que se siembra al
// completarlo; las operaciones de completar, reabrir y de eslabones están en `Almacen`.
// Regla que todo respeta: un padre tiene a lo sumo un eslabón vivo. El eslabón se siembra en
// la zona del hogar: un lunes a las 21:00 en Santo Domingo ya es martes en UTC.
#pragma once

#include <cstdint>
#include <string_view>

#include <absl/time/time.h>

#include "comun/error.h"

namespace tuk::almacen {

// Una cadencia ya leída. De intervalo: exactamente uno de los tres conteos, al menos 1
// (las semanas se guardan como siete días). Anclada: un día de la semana y los conteos en 0.
struct Cadencia {
  int64_t Anios = 0;
  int64_t Meses = 0;
  int64_t Dias = 0;
  int Dia = 0;  // domingo 0 … sábado 6
  bool Ancla = false;

  bool EsAncla() const { return Ancla; }

  // La siguiente ocurrencia tras `t`, leyendo fecha, hora y día de la semana en `zona`.
  // Intervalo: suma al día civil y normaliza el desborde (31 ene + 1 mes = 3 mar).
  // Anclada: el próximo día `Dia` estrictamente después del de `t`, a la misma hora.
  absl::Time Siguiente(absl::Time t, absl::TimeZone zona) const;

  bool operator==(const Cadencia&) const = default;
};

// Primero la forma anclada, luego la de intervalo (sobre el texto tal como llegó).
comun::Res<Cadencia> Parsear(std::string_view texto);

struct Intervalo {
  int64_t Anios = 0;
  int64_t Meses = 0;
  int64_t Dias = 0;
  bool operator==(const Intervalo&) const = default;
};

// Solo la forma de intervalo: "<n> días|semanas|meses|años", sin palabra delante.
// Fallas: "cadencia no reconocida: %q" y "cantidad inválida en cadencia %q".
comun::Res<Intervalo> ParsearCadencia(std::string_view texto);

}  // namespace tuk::almacen
