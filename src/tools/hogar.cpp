// Lo que toda herramienta lee del hogar.
#include "tools/hogar.h"

#include "almacen/alcance.h"
#include "comun/log.h"
#include "tiempo/tiempo.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;

// An error from the store lookup, including a missing hogar, is passed through unchanged.
Res<absl::TimeZone> zonaDeHogar(almacen::Almacen& alm, const Ctx& ctx, const std::string& hogarID) {
  auto h = alm.Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  return tiempo::CargarZona(h->Zona);
}

// Both a failed member lookup and an unknown id give the fallback name.
std::string nombreDe(almacen::Almacen& alm, const Ctx& ctx, const std::string& hogarID,
                     const std::string& personaID) {
  auto ps = alm.Personas(ctx, hogarID);
  if (ps) {
    for (const auto& p : *ps)
      if (p.ID == personaID) return p.Nombre;
  }
  return "alguien de la casa";
}

void contar(almacen::Almacen& alm, const Ctx& ctx, const std::string& hogarID, const std::string& autorID,
            const std::string& texto) {
  // Without an author nothing is recorded; a store failure is only logged.
  if (autorID.empty()) return;
  if (auto r = alm.RegistrarNovedad(ctx, hogarID, autorID, texto); !r) {
    comun::Logf("tools: registrar novedad: {}", r.error());
  }
}

void contarItem(almacen::Almacen& alm, const Ctx& ctx, const almacen::Item& it, absl::TimeZone zona,
                const std::string& texto) {
  if (it.CreadoPor.empty()) return;
  std::string cuando;
  // The first word of the day text is kept, e.g. "lunes 20 de abril de 2026" gives "lunes", then "
  // 20:00" is added unless the item is all-day. Without `Inicio`, `cuando` stays empty.
  if (it.Inicio) {
    std::string dia = tiempo::DiaEnEspanol(*it.Inicio, zona);
    cuando = dia.substr(0, dia.find(' '));
    if (!it.TodoElDia) cuando += " " + absl::FormatTime("%H:%M", *it.Inicio, zona);
  }
  if (auto r = almacen::RegistrarNovedadDeItem(ctx, alm, it.HogarID, it.CreadoPor, texto, it.ID, cuando); !r) {
    comun::Logf("tools: registrar novedad: {}", r.error());
  }
}

}  // namespace tuk::tools
