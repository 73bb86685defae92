// Herramientas de presupuesto: presupuesto (ver o apuntar un gasto) y definir_presupuesto.
#include "tools/capa.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Res;

Res<Recibo> Capa::VerPresupuesto(const Ctx&, const std::string&, const std::string&) const {
  return Problema(kSinCuentas);
}

Res<Recibo> Capa::ApuntarGasto(const Ctx&, const std::string&, const std::string&, const std::string&,
                               const std::string&, const std::string&, const std::string&) const {
  return Problema(kSinCuentas);
}

Res<Recibo> Capa::DefinirPresupuesto(const Ctx&, const std::string&, const EntradaDefinir&) const {
  return Problema(kSinCuentas);
}

}  // namespace tuk::tools
