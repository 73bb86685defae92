// La capa reúne las herramientas de cada concepto y les pasa la llamada.
#include "tools/capa.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Res;

// All five tool sets share the same store. Items, goals and sleep share one `Resolutor`, and
// optional pieces are passed on even when null. Each tool set then decides what to answer without
// its piece.
Capa::Capa(const Piezas& p)
    : perfiles_(p.Almacen, p.Perfiles),
      items_(p.Almacen, p.Resolutor),
      dinero_(p.Almacen, p.Presupuesto),
      metas_(p.Almacen, p.Presupuesto, p.Resolutor),
      sueno_(p.Almacen, p.Sueno, p.Resolutor) {}

// Each public method only forwards to the tool set that owns its concept, with the same arguments
// in the same order. Adding a tool means adding both the method here and its implementation in
// that set.
Res<Recibo> Capa::ContextoHogar(const Ctx& ctx, const std::string& hogarID, const std::string& soloDe) const {
  return perfiles_.ContextoHogar(ctx, hogarID, soloDe);
}

Res<Recibo> Capa::ActualizarContexto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                     const std::string& contenido, const std::string& porQuien) const {
  return perfiles_.ActualizarContexto(ctx, hogarID, personaID, contenido, porQuien);
}

Res<Recibo> Capa::BuscarItems(const Ctx& ctx, const std::string& hogarID, const almacen::Filtro& filtro) const {
  return items_.BuscarItems(ctx, hogarID, filtro);
}

Res<Recibo> Capa::CrearItem(const Ctx& ctx, const EntradaCrear& e) const { return items_.CrearItem(ctx, e); }

Res<Recibo> Capa::ActualizarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                                 const almacen::Cambios& cambios) const {
  return items_.ActualizarItem(ctx, hogarID, id, cambios);
}

// This overload also carries the date or time in words and the current instant, for the items
// tools to resolve.
Res<Recibo> Capa::ActualizarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                                 const almacen::Cambios& cambios, const std::string& cuandoTexto,
                                 absl::Time ahora) const {
  return items_.ActualizarItem(ctx, hogarID, id, cambios, cuandoTexto, ahora);
}
// Claiming an item is routed to the items tools, which own ownership changes.
Res<Recibo> Capa::TomarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                            const std::string& personaID) const {
  return items_.TomarItem(ctx, hogarID, id, personaID);
}

// Undo tokens are routed to the items tools.
Res<Recibo> Capa::Deshacer(const Ctx& ctx, const std::string& hogarID, const std::string& token) const {
  return items_.Deshacer(ctx, hogarID, token);
}

Res<Recibo> Capa::VerPresupuesto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID) const {
  return dinero_.VerPresupuesto(ctx, hogarID, personaID);
}

Res<Recibo> Capa::ApuntarGasto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                               const std::string& monto, const std::string& concepto, const std::string& bolsa,
                               const std::string& tarjeta) const {
  return dinero_.ApuntarGasto(ctx, hogarID, personaID, monto, concepto, bolsa, tarjeta);
}

// Unlike the other money calls, this one takes no hogar, only the person and the entry.
Res<Recibo> Capa::DefinirPresupuesto(const Ctx& ctx, const std::string& personaID, const EntradaDefinir& e) const {
  return dinero_.DefinirPresupuesto(ctx, personaID, e);
}

// Goals go to their own tool set, built with both the budget store and the time resolver.
Res<Recibo> Capa::Metas(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                        const std::string& nombre, const std::string& monto, const std::string& fecha,
                        absl::Time ahora) const {
  return metas_.Metas(ctx, hogarID, personaID, nombre, monto, fecha, ahora);
}

// `ahora` and `cuandoTexto` keep the same order here as in `HerramientaDeSueno`; an empty
// `cuandoTexto` is the default.
Res<Recibo> Capa::Sueno(const Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                        const std::string& tipo, absl::Time ahora, const std::string& cuandoTexto) const {
  return sueno_.Sueno(ctx, hogarID, ninoID, tipo, ahora, cuandoTexto);
}

}  // namespace tuk::tools
