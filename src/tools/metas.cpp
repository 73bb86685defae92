// Herramienta de metas de ahorro: cuenta cómo van, aporta a una que ya existe o crea una.
#include "tools/metas.h"

#include <fmt/format.h>

#include "comun/texto.h"
#include "presupuesto/lectura.h"
#include "presupuesto/presupuesto.h"
#include "tools/hogar.h"
#include "tools/monto.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;
using presupuesto::Escribir;

// The wording comes from SituacionDe. Only ConCuota falls through to the full plan with the amount
// missing, the periods left and the amount per period.
std::string unaMeta(const presupuesto::Meta& m) {
  switch (presupuesto::SituacionDe(m)) {
    case presupuesto::Situacion::Lograda: return fmt::format("{}: {}, LOGRADA", m.Nombre, Escribir(m.Objetivo));
    case presupuesto::Situacion::Vencida:
      return fmt::format("{}: llevas {} de {} y la fecha ya pasó", m.Nombre, Escribir(m.Ahorrado), Escribir(m.Objetivo));
    case presupuesto::Situacion::SinCuota:
      return fmt::format("{}: llevas {} de {} (sin fecha)", m.Nombre, Escribir(m.Ahorrado), Escribir(m.Objetivo));
    case presupuesto::Situacion::ConCuota: break;
  }
  return fmt::format("{}: llevas {} de {}. Faltan {} en {} períodos, {} por período", m.Nombre, Escribir(m.Ahorrado),
                     Escribir(m.Objetivo), Escribir(m.Falta), m.PeriodosRestantes, Escribir(m.PorPeriodo));
}

std::string contarMetas(const std::vector<presupuesto::Meta>& ms) {
  std::string s;
  // Every line starts with "· ", and lines after the first are preceded by a newline, so there is
  // no trailing newline.
  for (size_t i = 0; i < ms.size(); ++i) s += (i ? "\n\u00b7 " : "\u00b7 ") + unaMeta(ms[i]);
  return s;
}

Res<Recibo> HerramientaDeMetas::Metas(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                        const std::string& nombre, const std::string& monto, const std::string& fecha,
                        absl::Time ahora) const {
  // Without a money repository the answer is kSinCuentas before any other lookup.
  if (!presu_) return Problema(kSinCuentas);
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());

  // An empty name means "show me my goals"; monto and fecha are ignored.
  if (nombre.empty()) {
    auto ms = presu_->Metas(ctx, personaID, ahora, *zona);
    if (!ms) return Falla(ms.error());
    if (ms->empty()) return Hecho("todavía no tienes metas de ahorro");
    return Hecho(contarMetas(*ms));
  }

  // The amount is read before any lookup, so an ambiguous or oversized figure gets its question or
  // refusal first.
  auto centavos = LeerMonto(monto, "no entendí el monto de la meta");
  if (!centavos) return std::move(centavos.error());
  const std::string plegado = comun::PlegarMayusculas(nombre);
  // Names are compared after case folding, and the first match wins.
  auto buscar = [&](const std::vector<presupuesto::Meta>& ms) -> const presupuesto::Meta* {
    for (const auto& m : ms)
      if (comun::PlegarMayusculas(m.Nombre) == plegado) return &m;
    return nullptr;
  };

  auto ms = presu_->Metas(ctx, personaID, ahora, *zona);
  if (!ms) return Falla(ms.error());
  // An existing goal gets the contribution and fecha is ignored. Goals are reloaded so the reply
  // shows the updated progress; if the goal is gone, the reply is a bare "aportado".
  if (const auto* m = buscar(*ms)) {
    const std::string id = m->ID;
    if (auto a = presu_->Aportar(ctx, personaID, id, *centavos, ahora); !a) return Falla(a.error());
    auto otra = presu_->Metas(ctx, personaID, ahora, *zona);
    if (!otra) return Falla(otra.error());
    for (const auto& x : *otra)
      if (x.ID == id) return Hecho("aportado. " + unaMeta(x));
    return Hecho("aportado");
  }

  std::optional<absl::Time> cuando;
  if (!fecha.empty()) {
    if (!res_) return Falla(comun::Error("no hay resolutor configurado"));
    // The fecha text goes through the same household resolver used for items; an ambiguous phrase
    // returns its question before anything is created.
    auto r = res_->ResolverPara(ctx, hogarID, fecha, ahora, *zona);
    if (!r) return Falla(r.error());
    if (r->Ambiguo) return Pregunta(r->Pregunta, r->Opciones);
    // Un rango ("este mes", "esta semana") vence al final, no al empezar (que suele ser hoy).
    cuando = r->Fin ? r->Fin : r->Inicio;
  }
  // Creation errors are shown to the user as Problema using the store's own text. Goals are then
  // reloaded to describe the new one by name.
  if (auto c = presu_->CrearMeta(ctx, personaID, nombre, *centavos, cuando); !c) return Problema(c.error().Texto());
  auto otra = presu_->Metas(ctx, personaID, ahora, *zona);
  if (!otra) return Falla(otra.error());
  if (const auto* m = buscar(*otra)) return Hecho("meta creada: " + unaMeta(*m));
  return Hecho("meta creada");
}

}  // namespace tuk::tools
