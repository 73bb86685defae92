// Metas de ahorro y tarjetas de un miembro. Una meta se alimenta con aportes (uno por fila,
// nunca un saldo) y lleva un plan: cuánto falta y cuánto apartar por período para llegar.
// Una tarjeta es una forma de pago: dice cuánto va en el próximo estado de cuenta.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <absl/time/time.h>

#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {

struct Meta {
  std::string ID;
  std::string Nombre;
  int64_t Objetivo = 0;
  std::optional<absl::Time> Fecha;
  int64_t Ahorrado = 0;
  int64_t Falta = 0;  // nunca bajo cero
  int PeriodosRestantes = 0;
  int64_t PorPeriodo = 0;
  bool Vencida = false;
  bool Lograda = false;
};

struct Tarjeta {
  std::string ID;
  std::string Nombre;
  int DiaCorte = 0;  // 0: sin día de corte
  int DiaPago = 0;   // 0: sin día de pago
  int64_t Acumulado = 0;  // gastado con ella desde el último corte
};

// La meta con su plan (Falta, PeriodosRestantes, PorPeriodo, Vencida, Lograda) a partir de
// Objetivo, Fecha y Ahorrado.
Meta conPlan(std::string_view ciclo, absl::Time ahora, absl::TimeZone zona, Meta m);

}  // namespace tuk::presupuesto
