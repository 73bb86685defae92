#include "tools/monto.h"

#include <fmt/format.h>

#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

namespace tuk::tools {

namespace {

// Lo que sobra va en la respuesta: corto, para que una frase entera no llene el recibo.
std::string acortado(const std::string& s) {
  constexpr size_t kLargo = 40;
  if (s.size() <= kLargo) return s;
  size_t corte = kLargo;
  // Sin partir un carácter UTF-8 por la mitad.
  while (corte > 0 && (static_cast<unsigned char>(s[corte]) & 0xC0) == 0x80) --corte;
  return s.substr(0, corte) + "…";
}

}  // namespace

std::expected<int64_t, Recibo> LeerMonto(std::string_view texto, const std::string& noEntendi) {
  const auto l = presupuesto::LeerSeparadores(texto);
  switch (l.forma) {
    case presupuesto::Forma::Dudosa:
      return std::unexpected(Pregunta(presupuesto::PreguntaDeLecturas(l),
                                      {presupuesto::Escribir(l.ConComa), presupuesto::Escribir(l.ConPunto)}));
    case presupuesto::Forma::Ilegible:
      if (l.motivo == presupuesto::Motivo::Sobra) {
        return std::unexpected(Problema(fmt::format(
            "{}: después del número viene «{}», que no es una moneda que conozca; pásame solo la cifra", noEntendi,
            acortado(l.Sobra))));
      }
      return std::unexpected(Problema(noEntendi));
    case presupuesto::Forma::Clara:
      break;
  }
  if (l.Centavos > presupuesto::kMontoMaximo || l.Centavos < -presupuesto::kMontoMaximo) {
    return std::unexpected(Problema(presupuesto::kMontoExcesivo));
  }
  return l.Centavos;
}

}  // namespace tuk::tools
