// Herramienta de metas de ahorro: cuenta cómo van, aporta a una que ya existe o crea una; y
// cómo se escribe una meta para personas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "presupuesto/meta.h"
#include "presupuesto/repo.h"
#include "tiempo/claude.h"
#include "tools/recibo.h"

namespace tuk::tools {

class HerramientaDeMetas {
 public:
  // Sin repositorio de dinero contesta kSinCuentas; sin resolutor, una meta nueva con fecha
  // falla con un error.
  HerramientaDeMetas(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<presupuesto::Repo> presu,
                     std::shared_ptr<const tiempo::Resolutor> res)
      : alm_(std::move(alm)), presu_(std::move(presu)), res_(std::move(res)) {}

  comun::Res<Recibo> Metas(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                           const std::string& nombre, const std::string& monto, const std::string& fecha,
                           absl::Time ahora) const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<presupuesto::Repo> presu_;
  std::shared_ptr<const tiempo::Resolutor> res_;
};

// Una meta con su avance y su plan.
std::string unaMeta(const presupuesto::Meta& m);
// Todas las metas, una por línea con "· " delante.
std::string contarMetas(const std::vector<presupuesto::Meta>& ms);

}  // namespace tuk::tools
