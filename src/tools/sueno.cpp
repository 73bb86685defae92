// Herramienta de sueño de los niños.
#include "tools/capa.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Res;

Res<Recibo> Capa::Sueno(const Ctx&, const std::string&, const std::string&, const std::string&, absl::Time) const {
  return Problema(kSinSueno);
}

}  // namespace tuk::tools
