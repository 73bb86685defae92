// Herramientas de perfiles.
#include "tools/perfiles.h"

#include <fmt/format.h>

#include "tools/hogar.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;

Res<Recibo> HerramientasDePerfil::ContextoHogar(const Ctx& ctx, const std::string& hogarID,
                                                const std::string& soloDe) const {
  // Every person gets a header with name, role and ID, even those filtered out by soloDe.
  auto ps = alm_->Personas(ctx, hogarID);
  if (!ps) return Falla(ps.error());
  std::string texto;
  for (const auto& p : *ps) {
    texto += fmt::format("## {} ({}, id: {})\n\n", p.Nombre, p.Rol, p.ID);
    // When soloDe is set, everyone else is left with only that header.
    if (!soloDe.empty() && p.ID != soloDe) continue;
    auto pf = perf_->Leer(ctx, hogarID, p.ID);
    if (!pf) {
      // A missing profile is not an error; it gets a placeholder. Any other read failure aborts
      // the whole context.
      if (!comun::es(pf.error(), perfil::ErrSinPerfil)) return Falla(pf.error());
      texto += "_sin perfil todavía_\n\n";
    } else {
      texto += pf->Contenido + "\n\n";
    }
  }
  Recibo r;
  r.OK = true;
  r.Perfil = std::move(texto);
  return r;
}

Res<Recibo> HerramientasDePerfil::ActualizarContexto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                     const std::string& contenido, const std::string& porQuien) const {
  // On write, ErrSinPerfil means the person is unknown, so it maps to kNoEncuentroPersona.
  auto p = perf_->Escribir(ctx, hogarID, personaID, contenido, porQuien);
  if (!p) {
    if (comun::es(p.error(), perfil::ErrSinPerfil)) return Problema(kNoEncuentroPersona);
    return Falla(p.error());
  }
  // The household is told that porQuien updated the named person's profile.
  contar(*alm_, ctx, hogarID, porQuien,
        fmt::format("actualizó el perfil de {}", nombreDe(*alm_, ctx, hogarID, personaID)));
  Recibo r;
  r.OK = true;
  r.Perfil = p->Contenido;
  r.Mensaje = fmt::format("perfil actualizado a la versión {}", p->Version);
  return r;
}

}  // namespace tuk::tools
