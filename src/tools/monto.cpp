#include "tools/monto.h"

#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

namespace tuk::tools {

std::expected<int64_t, Recibo> LeerMonto(std::string_view texto, const std::string& noEntendi) {
  const auto l = presupuesto::LeerSeparadores(texto);
  if (l.forma == presupuesto::Forma::Dudosa) {
    return std::unexpected(Pregunta(presupuesto::PreguntaDeLecturas(l),
                                    {presupuesto::Escribir(l.ConComa), presupuesto::Escribir(l.ConPunto)}));
  }
  if (l.forma == presupuesto::Forma::Revuelta) return std::unexpected(Problema(noEntendi));
  auto c = presupuesto::Parsear(texto);
  if (!c) return std::unexpected(Problema(noEntendi));
  if (*c > presupuesto::kMontoMaximo || *c < -presupuesto::kMontoMaximo) {
    return std::unexpected(Problema(presupuesto::kMontoExcesivo));
  }
  return *c;
}

}  // namespace tuk::tools
