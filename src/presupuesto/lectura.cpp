/*
 * Turns an Estado's Cuadre into an unassigned-or-overspent split, and a Meta's flags into one
 * Situacion, checked in a fixed priority order.
 */
#include "presupuesto/lectura.h"

#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {

Sobrante SobranteDe(const Estado& e) {
  // restar saturates, so a Cuadre of INT64_MIN yields SePasa = INT64_MAX instead of wrapping.
  if (e.Cuadre < 0) return Sobrante{0, restar(0, e.Cuadre)};
  return Sobrante{e.Cuadre, 0};
}

Situacion SituacionDe(const Meta& m) {
  if (m.Lograda) return Situacion::Lograda;
  if (m.Vencida) return Situacion::Vencida;
  if (m.PorPeriodo > 0) return Situacion::ConCuota;
  return Situacion::SinCuota;
}

}  // namespace tuk::presupuesto
