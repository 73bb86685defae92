// Herramienta de metas de ahorro.
#include "tools/capa.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Res;

Res<Recibo> Capa::Metas(const Ctx&, const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, absl::Time) const {
  return Problema(kSinCuentas);
}

}  // namespace tuk::tools
