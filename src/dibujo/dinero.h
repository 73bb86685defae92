// El dinero de un miembro de un vistazo: por cada bolsa del período, lo gastado acumulado
// día a día contra el ritmo parejo que terminaría justo en lo presupuestado, la línea del
// presupuesto, hoy marcado y lo que queda en grande; debajo, cada meta de ahorro como una
// barra con lo ahorrado y lo que falta apartar por período.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <absl/time/civil_time.h>

#include "comun/error.h"
#include "dibujo/dibujo.h"

namespace tuk::dibujo {

struct Bolsa {
  std::string Nombre;
  int64_t Presupuesto = 0;
  int64_t Queda = 0;            // lo mismo que dice el texto; negativo si se pasó
  std::vector<int64_t> PorDia;  // gastado cada día del período, del primero a hoy
};

struct MetaDibujo {
  std::string Nombre;
  int64_t Ahorrado = 0, Objetivo = 0;
  int64_t PorPeriodo = 0;  // 0: sin cuota
  int Restantes = 0;
  bool Lograda = false, Vencida = false;
};

struct DatosDinero {
  std::string Etiqueta;    // la del período, como en el texto
  absl::CivilDay Desde;    // primer día del período
  int Dias = 0;            // días del período
  int Hoy = 0;             // índice de hoy, desde 0
  std::vector<Bolsa> Bolsas;
  std::vector<MetaDibujo> Metas;
  FnMonto Monto;
};

// Zonas: "grafico N" (el área de la bolsa N, x de inicio a fin del período, y de
// presupuesto arriba... ver el código) y "meta N" (la barra de la meta N entera).
comun::Res<Dibujo> Dinero(const DatosDinero& d);

}  // namespace tuk::dibujo
