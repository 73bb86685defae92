#include "presupuesto/separadores.h"

#include <limits>
#include <optional>

#include <absl/strings/str_replace.h>
#include <fmt/format.h>

#include "comun/texto.h"
#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {

namespace {

bool esDigito(char c) { return c >= '0' && c <= '9'; }

bool soloDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!esDigito(c)) return false;
  return true;
}

// Pesos enteros a partir de dígitos; nullopt si sus centavos no caben en 64 bits.
std::optional<uint64_t> pesos(std::string_view digitos, std::optional<uint64_t> previo = 0) {
  if (!previo) return std::nullopt;
  uint64_t v = *previo;
  constexpr uint64_t tope = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 100;
  for (char c : digitos) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (tope - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Parte entera con la coma de decimales: dígitos solos, o un primer grupo de uno a tres
// dígitos (sin cero delante) y grupos de tres, siempre con el mismo separador.
std::optional<uint64_t> enteroAgrupado(std::string_view s) {
  if (soloDigitos(s)) return pesos(s);
  const size_t primero = s.find_first_of(".,");
  if (primero == std::string_view::npos) return std::nullopt;
  const char sep = s[primero];
  const std::string_view cabeza = s.substr(0, primero);
  if (!soloDigitos(cabeza) || cabeza.size() > 3 || cabeza[0] == '0') return std::nullopt;
  std::optional<uint64_t> v = pesos(cabeza);
  std::string_view resto = s.substr(primero);
  while (!resto.empty()) {
    if (resto.size() < 4 || resto[0] != sep || !soloDigitos(resto.substr(1, 3))) return std::nullopt;
    v = pesos(resto.substr(1, 3), v);
    resto.remove_prefix(4);
  }
  return v;
}

// La lectura con la coma de decimales, en centavos con su signo.
std::optional<int64_t> conComaDecimal(std::string_view cuerpo, bool negativo, size_t comaFinal) {
  std::string_view entero = cuerpo;
  uint64_t centavos = 0;
  if (comaFinal != std::string_view::npos) {
    entero = cuerpo.substr(0, comaFinal);
    std::string_view dec = cuerpo.substr(comaFinal + 1);
    centavos = static_cast<uint64_t>(dec[0] - '0') * 10 + (dec.size() > 1 ? static_cast<uint64_t>(dec[1] - '0') : 0);
  }
  auto p = enteroAgrupado(entero);
  if (!p) return std::nullopt;
  const uint64_t c = *p * 100 + centavos;
  if (c > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  const int64_t total = static_cast<int64_t>(c);
  return negativo ? -total : total;
}

}  // namespace

Lecturas LeerSeparadores(std::string_view texto) {
  std::string s = comun::RecortarEspacios(texto);
  for (const char* marca : {"RD$", "rd$", "$", "DOP", "pesos"}) s = absl::StrReplaceAll(s, {{marca, ""}});
  s = comun::RecortarEspacios(s);
  std::string_view cuerpo = s;
  bool negativo = false;
  if (!cuerpo.empty() && (cuerpo[0] == '+' || cuerpo[0] == '-')) {
    negativo = cuerpo[0] == '-';
    cuerpo.remove_prefix(1);
  }

  const size_t primerPunto = cuerpo.find('.');
  const size_t ultimaComa = cuerpo.rfind(',');
  const bool hayComa = ultimaComa != std::string_view::npos;
  const bool puntoAntesDeComa = primerPunto != std::string_view::npos && hayComa && primerPunto < ultimaComa;
  size_t comaFinal = std::string_view::npos;
  if (hayComa) {
    const std::string_view tras = cuerpo.substr(ultimaComa + 1);
    if ((tras.size() == 1 || tras.size() == 2) && soloDigitos(tras)) comaFinal = ultimaComa;
  }
  bool puntoDeMiles = false;
  if (!hayComa) {
    for (size_t i = cuerpo.find('.'); i != std::string_view::npos; i = cuerpo.find('.', i + 1)) {
      size_t n = 0;
      while (i + 1 + n < cuerpo.size() && esDigito(cuerpo[i + 1 + n])) ++n;
      if (n == 3) puntoDeMiles = true;
    }
  }
  if (!puntoAntesDeComa && comaFinal == std::string_view::npos && !puntoDeMiles) return {};

  Lecturas l;
  auto coma = conComaDecimal(cuerpo, negativo, comaFinal);
  auto punto = Parsear(texto);
  if (!coma || !punto) {
    // Sin la otra lectura solo queda la de Parsear, salvo cuando el orden está al revés.
    if (puntoAntesDeComa) l.forma = Forma::Revuelta;
    return l;
  }
  l.ConComa = *coma;
  l.ConPunto = *punto;
  l.forma = l.ConComa == l.ConPunto ? Forma::Clara : Forma::Dudosa;
  return l;
}

std::string PreguntaDeLecturas(const Lecturas& l) {
  return fmt::format("¿{} o {}?", Escribir(l.ConComa), Escribir(l.ConPunto));
}

}  // namespace tuk::presupuesto
