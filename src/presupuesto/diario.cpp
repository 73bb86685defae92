// Lo gastado día por día: para dibujar cómo se fue la bolsa a lo largo del período.
#include <absl/time/civil_time.h>

#include "comun/tiempo_texto.h"
#include "comun/zona.h"
#include "presupuesto/repo.h"

namespace tuk::presupuesto {

using comun::Envuelta;
using comun::Falla;
using comun::Fila;
using comun::Res;

// Returns one total per local day of the period, where slot 0 is the local day of p.Desde. For
// example, a second fortnight from the 16th to the 31st gives 16 slots. Each row goes to the slot
// for its timestamp's local day in p.Zona.
Res<std::vector<int64_t>> Repo::GastadoPorDia(const comun::Ctx& ctx, const std::string& personaID,
                                              const std::string& bolsa, const Periodo& p) const {
  const absl::CivilDay primero = comun::DiaLocal(p.Desde, p.Zona);
  const int dias = static_cast<int>(comun::DiaLocal(p.Hasta, p.Zona) - primero) + 1;
  // There is always at least one slot, even if Hasta's local day comes before Desde's.
  std::vector<int64_t> out(static_cast<size_t>(std::max(dias, 1)), 0);
  std::optional<comun::Error> malo;
  auto r = db_->Consultar(ctx,
                          "SELECT centavos, cuando FROM gasto "
                          "WHERE persona_id = ? AND cuando BETWEEN ? AND ? AND bolsa = ?",
                          {personaID, comun::TextoUTC(p.Desde), comun::TextoUTC(p.Hasta), bolsa},
                          [&](const Fila& f) -> Res<void> {
                            auto t = comun::ParsearRFC3339(f.Texto(1));
                            if (!t) {
                              // The parse error is kept in malo so the returned error names it,
                              // rather than whatever Consultar reports after the callback fails.
                              malo = t.error();
                              return Falla(*malo);
                            }
                            auto i = comun::DiaLocal(*t, p.Zona) - primero;
                            // Rows whose local day falls outside the slots are dropped, and the
                            // totals use sumar so they saturate instead of wrapping.
                            if (i >= 0 && i < static_cast<int64_t>(out.size())) out[i] = sumar(out[i], f.Entero(0));
                            return {};
                          });
  if (!r) return Envuelta("gastos por día", malo ? *malo : r.error());
  return out;
}

}  // namespace tuk::presupuesto
