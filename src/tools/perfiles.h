// Herramientas de perfiles: leer el contexto del hogar y reescribir el perfil de un miembro.
#pragma once

#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "perfil/perfil.h"
#include "tools/recibo.h"

namespace tuk::tools {

class HerramientasDePerfil {
 public:
  HerramientasDePerfil(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<perfil::Repo> perf)
      : alm_(std::move(alm)), perf_(std::move(perf)) {}

  // Con `soloDe` (quien habla es un menor) solo va el perfil de esa persona; de los demás,
  // el nombre.
  comun::Res<Recibo> ContextoHogar(const comun::Ctx& ctx, const std::string& hogarID,
                                   const std::string& soloDe = "") const;
  comun::Res<Recibo> ActualizarContexto(const comun::Ctx& ctx, const std::string& hogarID,
                                        const std::string& personaID, const std::string& contenido,
                                        const std::string& porQuien) const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<perfil::Repo> perf_;
};

}  // namespace tuk::tools
