// El lector de montos frente a la gramática escrita aparte, con RE2: si da centavos sin
// preguntar, el texto tiene exactamente una lectura y son esos centavos; si pregunta, las dos
// opciones son las dos lecturas (las de la gramática, o la suya y la de "1.500" como 1.50 o
// "1,5" como 15), distintas, y cada una escrita se vuelve a leer sola; si no lee nada, la
// gramática tampoco.
#include <re2/re2.h>

#include <optional>
#include <set>
#include <string>

#include "fuzz/exigir.h"
#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

namespace {

using namespace tuk;
// Cabe cualquier cifra de hasta 20 dígitos por 100 sin dar la vuelta.
__extension__ typedef __int128 Grande;

// Blanco: \t \n \v \f \r, espacio, U+0085, U+00A0, Zs, Zl y Zp.
#define BLANCO "[\\t\\n\\v\\f\\r \\x{85}\\x{a0}\\p{Zs}\\p{Zl}\\p{Zp}]"
#define MARCA "RD\\$|rd\\$|DOP|RD|\\$"

// Marca antes, signo (uno solo, a un lado u otro de esa marca), la cifra y marca después.
const RE2& forma() {
  static const RE2 r(BLANCO "*([+-]?)(?:(?:" MARCA ")" BLANCO "*)?([+-]?)([0-9.,]+)" BLANCO "*(?:" MARCA
                            "|pesos)?" BLANCO "*");
  return r;
}

// Las dos convenciones: la parte entera, de dígitos solos o de grupos de tres tras un primer
// grupo de uno a tres dígitos sin cero delante, y de uno a dos decimales.
const RE2& conPunto() {
  static const RE2 r("([0-9]+|[1-9][0-9]{0,2}(?:,[0-9]{3})+)(?:\\.([0-9]{1,2}))?");
  return r;
}
const RE2& conComa() {
  static const RE2 r("([0-9]+|[1-9][0-9]{0,2}(?:\\.[0-9]{3})+)(?:,([0-9]{1,2}))?");
  return r;
}

std::optional<int64_t> valor(const std::string& cifra, bool negativo, const RE2& r) {
  std::string entero, dec;
  if (!RE2::FullMatch(cifra, r, &entero, &dec)) return std::nullopt;
  Grande v = 0;
  for (char c : entero) {
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
    if (v > (static_cast<Grande>(1) << 64)) return std::nullopt;
  }
  v *= 100;
  if (!dec.empty()) v += (dec[0] - '0') * 10 + (dec.size() > 1 ? dec[1] - '0' : 0);
  if (negativo) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::set<int64_t> lecturas(const std::string& texto) {
  std::string signo1, signo2, cifra;
  if (!RE2::FullMatch(texto, forma(), &signo1, &signo2, &cifra)) return {};
  if (!signo1.empty() && !signo2.empty()) return {};
  const bool negativo = signo1 == "-" || signo2 == "-";
  std::set<int64_t> s;
  for (const RE2* r : {&conPunto(), &conComa()})
    if (auto v = valor(cifra, negativo, *r)) s.insert(*v);
  // Las dos formas que además se preguntan, cuando la gramática las lee: un solo punto con tres
  // dígitos y el último cero (también es ese número con dos decimales) y una sola coma con uno o
  // dos dígitos (también es el número sin la coma).
  std::string entero, dec;
  if (!s.empty() && RE2::FullMatch(cifra, "([0-9]{1,3}\\.[0-9]{2})0", &entero)) {
    if (auto v = valor(entero, negativo, conPunto())) s.insert(*v);
  } else if (!s.empty() && RE2::FullMatch(cifra, "([0-9]+),([0-9]{1,2})", &entero, &dec)) {
    if (auto v = valor(entero + dec, negativo, conPunto())) s.insert(*v);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  const std::string texto(fuzz::Texto(datos, n));
  const std::set<int64_t> esperadas = lecturas(texto);
  const auto l = presupuesto::LeerSeparadores(texto);
  const auto p = presupuesto::Parsear(texto);
  switch (l.forma) {
    case presupuesto::Forma::Clara:
      fuzz::Exigir(esperadas.size() == 1, "centavos sin preguntar: el texto tiene una sola lectura");
      fuzz::Exigir(l.Centavos == *esperadas.begin(), "centavos sin preguntar: son los de esa lectura");
      fuzz::Exigir(p && *p == l.Centavos, "Parsear da esa lectura");
      break;
    case presupuesto::Forma::Dudosa:
      fuzz::Exigir(esperadas.size() == 2, "una pregunta: el texto tiene dos lecturas");
      fuzz::Exigir(l.ConComa != l.ConPunto && esperadas.contains(l.ConComa) && esperadas.contains(l.ConPunto),
                   "las dos opciones son las dos lecturas");
      for (int64_t c : {l.ConComa, l.ConPunto}) {
        const auto otra = presupuesto::LeerSeparadores(presupuesto::Escribir(c));
        fuzz::Exigir(otra.forma == presupuesto::Forma::Clara && otra.Centavos == c,
                     "cada opción se vuelve a leer sola y da lo mismo");
      }
      fuzz::Exigir(!p, "Parsear no elige entre dos lecturas");
      break;
    case presupuesto::Forma::Ilegible:
      fuzz::Exigir(esperadas.empty(), "sin lectura solo lo que la gramática no lee");
      fuzz::Exigir(l.motivo != presupuesto::Motivo::Ninguno, "un rechazo dice por qué");
      fuzz::Exigir(!p && !p.error().Texto().empty(), "Parsear lo rechaza con una línea");
      break;
  }
  return 0;
}
