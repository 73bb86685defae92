#include "presupuesto/separadores.h"

#include <array>
#include <limits>
#include <optional>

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

// La más larga primero: "RD$" antes que "RD" y que "$".
constexpr std::array<std::string_view, 5> kMarcasAntes = {"RD$", "rd$", "DOP", "RD", "$"};
constexpr std::array<std::string_view, 6> kMarcasDespues = {"RD$", "rd$", "DOP", "RD", "$", "pesos"};

size_t marcaAlPrincipio(std::string_view s) {
  for (auto m : kMarcasAntes)
    if (s.starts_with(m)) return m.size();
  return 0;
}

bool esMarcaDespues(std::string_view s) {
  for (auto m : kMarcasDespues)
    if (s == m) return true;
  return false;
}

// Parte entera con `miles` de separador: dígitos solos, o de uno a tres dígitos sin cero
// delante y grupos de exactamente tres. Devuelve solo sus dígitos.
std::optional<std::string> parteEntera(std::string_view s, char miles) {
  if (soloDigitos(s)) return std::string(s);
  const size_t primero = s.find(miles);
  if (primero == std::string_view::npos || primero == 0 || primero > 3 || s[0] == '0') return std::nullopt;
  if (!soloDigitos(s.substr(0, primero))) return std::nullopt;
  std::string digitos(s.substr(0, primero));
  std::string_view resto = s.substr(primero);
  while (!resto.empty()) {
    if (resto.size() < 4 || resto[0] != miles || !soloDigitos(resto.substr(1, 3))) return std::nullopt;
    digitos += resto.substr(1, 3);
    resto.remove_prefix(4);
  }
  return digitos;
}

// La cifra leída con `miles` y `decimal`, en centavos con su signo; nullopt si no es de esa
// forma o si no cabe en 64 bits.
std::optional<int64_t> leerCon(std::string_view cifra, bool negativo, char miles, char decimal) {
  const size_t d = cifra.find(decimal);
  std::string_view entero = cifra.substr(0, d);
  std::string_view decimales;
  if (d != std::string_view::npos) {
    decimales = cifra.substr(d + 1);
    if (decimales.empty() || decimales.size() > 2 || !soloDigitos(decimales)) return std::nullopt;
  }
  auto digitos = parteEntera(entero, miles);
  if (!digitos) return std::nullopt;
  // El tope es 2^63 con signo menos: el mínimo de 64 bits también se lee.
  const uint64_t tope = negativo ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t pesos = 0;
  for (char c : *digitos) {
    const uint64_t x = static_cast<uint64_t>(c - '0');
    if (pesos > (tope - x) / 10) return std::nullopt;
    pesos = pesos * 10 + x;
  }
  uint64_t centavos = 0;
  if (!decimales.empty()) {
    centavos = static_cast<uint64_t>(decimales[0] - '0') * 10;
    if (decimales.size() == 2) centavos += static_cast<uint64_t>(decimales[1] - '0');
  }
  if (pesos > (tope - centavos) / 100) return std::nullopt;
  const uint64_t total = pesos * 100 + centavos;
  if (!negativo) return static_cast<int64_t>(total);
  return total == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total);
}

// Sin lectura: si lo que está antes del último separador se lee como parte entera con ese
// separador de decimales, lo que falla son los centavos ("5.", "0.999", "1,5000").
Motivo motivoDe(std::string_view cifra) {
  const size_t ultimo = cifra.find_last_of(".,");
  if (ultimo == std::string_view::npos) return Motivo::Monto;
  const char decimal = cifra[ultimo];
  const char miles = decimal == '.' ? ',' : '.';
  const std::string_view tras = cifra.substr(ultimo + 1);
  const bool centavosBien = !tras.empty() && tras.size() <= 2 && soloDigitos(tras);
  if (!centavosBien && parteEntera(cifra.substr(0, ultimo), miles)) return Motivo::Centavos;
  return Motivo::Monto;
}

// La otra lectura de las dos formas que se preguntan: un solo punto con tres dígitos detrás,
// el último cero ("1.500" es 1.50), o una sola coma con uno o dos dígitos detrás ("1,5" es 15).
std::optional<int64_t> otraLectura(std::string_view cifra, bool negativo) {
  const size_t punto = cifra.find('.');
  const size_t coma = cifra.find(',');
  if (punto != std::string_view::npos && coma == std::string_view::npos && cifra.rfind('.') == punto &&
      cifra.size() - punto == 4 && cifra.back() == '0') {
    return leerCon(cifra.substr(0, cifra.size() - 1), negativo, ',', '.');
  }
  if (coma != std::string_view::npos && punto == std::string_view::npos && cifra.rfind(',') == coma &&
      (cifra.size() - coma == 2 || cifra.size() - coma == 3)) {
    std::string sinComa(cifra.substr(0, coma));
    sinComa += cifra.substr(coma + 1);
    return leerCon(sinComa, negativo, ',', '.');
  }
  return std::nullopt;
}

}  // namespace

Lecturas LeerSeparadores(std::string_view texto) {
  Lecturas l;
  auto sinLectura = [&](Motivo m) {
    l.forma = Forma::Ilegible;
    l.motivo = m;
    return l;
  };

  std::string s = comun::RecortarEspacios(texto);
  std::string_view v = s;
  bool conSigno = false, negativo = false;
  auto signo = [&] {
    if (conSigno || v.empty() || (v[0] != '+' && v[0] != '-')) return;
    conSigno = true;
    negativo = v[0] == '-';
    v.remove_prefix(1);
  };
  signo();
  bool conMarca = false;
  std::string trasMarca;
  if (size_t m = marcaAlPrincipio(v)) {
    conMarca = true;
    trasMarca = comun::RecortarEspacios(v.substr(m));
    v = trasMarca;
  }
  signo();

  size_t n = 0;
  while (n < v.size() && (esDigito(v[n]) || v[n] == '.' || v[n] == ',')) ++n;
  const std::string_view cifra = v.substr(0, n);
  const std::string resto = comun::RecortarEspacios(v.substr(n));
  if (cifra.empty()) {
    // Solo marcas, o nada: no hay cifra. Un signo suelto o una palabra no es un monto.
    if (!conSigno && (resto.empty() || (!conMarca && esMarcaDespues(resto)))) return sinLectura(Motivo::Vacio);
    return sinLectura(Motivo::Monto);
  }
  if (!resto.empty() && !esMarcaDespues(resto)) {
    l.Sobra = resto;
    return sinLectura(Motivo::Sobra);
  }

  const auto conPunto = leerCon(cifra, negativo, ',', '.');
  const auto conComa = leerCon(cifra, negativo, '.', ',');
  if (!conPunto && !conComa) return sinLectura(motivoDe(cifra));
  l.motivo = Motivo::Ninguno;
  if (conPunto && conComa && *conPunto != *conComa) {
    l.forma = Forma::Dudosa;
    l.ConComa = *conComa;
    l.ConPunto = *conPunto;
    return l;
  }
  // Con la costumbre de acá, "1.500" son mil quinientos; con la forma de siempre (el punto de
  // decimales) son 1.50, sin cortar nada porque el tercer decimal es cero. Y "58,75" con la
  // coma de miles de siempre son 5,875. Equivocarse multiplica o divide por cien o por mil:
  // esas dos formas se preguntan.
  if (conComa && !conPunto) {
    if (auto otra = otraLectura(cifra, negativo); otra && *otra != *conComa) {
      l.forma = Forma::Dudosa;
      l.ConComa = *conComa;
      l.ConPunto = *otra;
      return l;
    }
  }
  l.forma = Forma::Clara;
  l.Centavos = conPunto ? *conPunto : *conComa;
  return l;
}

std::string PreguntaDeLecturas(const Lecturas& l) {
  return fmt::format("¿{} o {}?", Escribir(l.ConComa), Escribir(l.ConPunto));
}

}  // namespace tuk::presupuesto
