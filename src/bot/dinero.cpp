/*
 * Builds the /dinero view from a presupuesto repository. Vista reads the period's Estado; when no
 * budget is configured it returns an empty VistaDinero. Otherwise it formats the text, appends
 * cards and goals from the optional TarjetasDe and MetasDe callbacks, and attaches the drawing
 * data. Only an Estado failure fails the whole view; card, goal and per-day spending failures are
 * logged and just leave their part out. DePresupuesto wires both callbacks to the same repository.
 */
#include "bot/dinero.h"

#include <absl/strings/strip.h>
#include <fmt/format.h>

#include "comun/log.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "presupuesto/lectura.h"
#include "presupuesto/presupuesto.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;
using presupuesto::Escribir;

// Sections appear in a fixed order. Fixed commitments are listed only when present, and unforeseen
// costs only when some amount is assigned. An overspend is reported instead of the unassigned
// remainder, never both. The final trim removes the trailing newline.
std::string textoDelDinero(const presupuesto::Estado& e) {
  std::string s = fmt::format("{}\n\n", e.Periodo.Etiqueta);
  s += fmt::format("Entra: {}\n", Escribir(e.Ingreso));
  if (!e.Compromisos.empty()) {
    s += fmt::format("\nFijos de este período ({}):\n", Escribir(e.Fijos));
    for (const auto& c : e.Compromisos) s += fmt::format("\u00b7 {} \u2014 {}\n", c.Nombre, Escribir(c.Centavos));
  }
  if (e.Imprevistos > 0) {
    s += fmt::format("\nImprevistos: {} de {}\n", Escribir(e.ImprevistosQueda), Escribir(e.Imprevistos));
  }
  s += fmt::format("\nVariables: {} de {}\n", Escribir(e.VariablesQueda), Escribir(e.Variables));
  if (e.Ahorro > 0) s += fmt::format("Ahorro apartado: {}\n", Escribir(e.Ahorro));
  const auto sobra = presupuesto::SobranteDe(e);
  if (sobra.SePasa > 0) {
    s += fmt::format("\nOJO: lo asignado se pasa {} de lo que entra.\n", Escribir(sobra.SePasa));
  } else if (sobra.SinAsignar > 0) {
    s += fmt::format("\nSin asignar: {}\n", Escribir(sobra.SinAsignar));
  }
  return comun::RecortarEspacios(s);
}

std::string resumenMeta(const presupuesto::Meta& m) {
  std::string s = fmt::format("{} \u2014 {} de {}", m.Nombre, Escribir(m.Ahorrado), Escribir(m.Objetivo));
  // SinCuota breaks out of the switch and keeps the plain "name — saved of target" line.
  switch (presupuesto::SituacionDe(m)) {
    case presupuesto::Situacion::Lograda: return s + " \u2713";
    case presupuesto::Situacion::Vencida: return s + " (la fecha ya pasó)";
    case presupuesto::Situacion::ConCuota:
      return fmt::format("{} \u00b7 {} por período, {} restantes", s, Escribir(m.PorPeriodo), m.PeriodosRestantes);
    case presupuesto::Situacion::SinCuota: break;
  }
  return s;
}

std::optional<dibujo::DatosDinero> DineroDePresupuesto::dibujoDelDinero(const Ctx& ctx, const std::string& personaID,
                                                                        const presupuesto::Estado& e,
                                                                        const std::vector<presupuesto::Meta>& metas,
                                                                        absl::Time ahora) const {
  dibujo::DatosDinero d;
  d.Etiqueta = e.Periodo.Etiqueta;
  d.Desde = comun::DiaLocal(e.Periodo.Desde, e.Periodo.Zona);
  // Dias counts both end days: a period running from local day 1 to day 15 gives 15. Hoy is
  // zero-based, so today equal to Desde gives 0.
  d.Dias = static_cast<int>(comun::DiaLocal(e.Periodo.Hasta, e.Periodo.Zona) - d.Desde) + 1;
  d.Hoy = static_cast<int>(comun::DiaLocal(ahora, e.Periodo.Zona) - d.Desde);
  d.Monto = presupuesto::Escribir;
  // Las mismas bolsas que el texto: variables siempre, imprevistos si tiene algo asignado.
  struct B {
    const char* bolsa;
    const char* nombre;
    int64_t asignado, queda;
  };
  // Variables always come first. Unforeseen costs are added only when assigned, matching the text.
  std::vector<B> bolsas = {{"variables", "Variables", e.Variables, e.VariablesQueda}};
  if (e.Imprevistos > 0) bolsas.push_back({"imprevistos", "Imprevistos", e.Imprevistos, e.ImprevistosQueda});
  for (const auto& b : bolsas) {
    auto dias = repo_->GastadoPorDia(ctx, personaID, b.bolsa, e.Periodo);
    // If any pocket's daily spending cannot be read, the whole drawing is dropped, but the text
    // view still goes out.
    if (!dias) {
      comun::Logf("bot: gastos por día de {}: {}", personaID, dias.error());
      return std::nullopt;
    }
    d.Bolsas.push_back({b.nombre, b.asignado, b.queda, std::move(*dias)});
  }
  for (const auto& m : metas) {
    auto sit = presupuesto::SituacionDe(m);
    d.Metas.push_back({m.Nombre, m.Ahorrado, m.Objetivo, m.PorPeriodo, m.PeriodosRestantes,
                       sit == presupuesto::Situacion::Lograda, sit == presupuesto::Situacion::Vencida});
  }
  return d;
}

Res<VistaDinero> DineroDePresupuesto::Vista(const Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                            absl::TimeZone zona) {
  auto e = repo_->Estado(ctx, personaID, ahora, zona);
  if (!e) return Falla(e.error());
  if (!e->Configurado) return VistaDinero{};
  std::string s = textoDelDinero(*e);
  if (TarjetasDe) {
    auto ts = TarjetasDe(ctx, personaID, ahora, zona);
    if (!ts) {
      comun::Logf("bot: tarjetas de {}: {}", personaID, ts.error());
    } else if (!ts->empty()) {
      s += "\n\nTarjetas:";
      for (const auto& t : *ts) {
        s += fmt::format("\n\u00b7 {} \u2014 {} desde el corte", t.Nombre, Escribir(t.Acumulado));
        if (t.DiaPago >= 1) s += fmt::format(", se paga el {}", t.DiaPago);
      }
    }
  }
  std::vector<presupuesto::Meta> metas;
  if (MetasDe) {
    // Goals are passed to the drawing only when they were read successfully and the list is not
    // empty.
    auto ms = MetasDe(ctx, personaID, ahora, zona);
    if (!ms) {
      comun::Logf("bot: metas de {}: {}", personaID, ms.error());
    } else if (!ms->empty()) {
      s += "\n\nMetas:";
      for (const auto& m : *ms) s += "\n\u00b7 " + resumenMeta(m);
      metas = std::move(*ms);
    }
  }
  return VistaDinero{true, std::move(s), dibujoDelDinero(ctx, personaID, *e, metas, ahora)};
}

// Each lambda holds its own copy of the shared pointer, so the repository lives as long as the
// callbacks do.
std::shared_ptr<DineroDePresupuesto> DePresupuesto(std::shared_ptr<presupuesto::Repo> repo) {
  auto d = std::make_shared<DineroDePresupuesto>(repo);
  d->MetasDe = [repo](const Ctx& ctx, const std::string& p, absl::Time a, absl::TimeZone z) {
    return repo->Metas(ctx, p, a, z);
  };
  d->TarjetasDe = [repo](const Ctx& ctx, const std::string& p, absl::Time a, absl::TimeZone z) {
    return repo->Tarjetas(ctx, p, a, z);
  };
  return d;
}

}  // namespace tuk::bot
