#include "comun/tiempo_texto.h"

#include <cctype>

#include "comun/citar.h"

namespace tuk::comun {

std::string TextoUTC(absl::Time t) {
  // Truncar hacia el segundo anterior también para instantes antes de 1970.
  absl::Time s = absl::FromUnixSeconds(absl::ToUnixSeconds(t));
  if (s > t) s -= absl::Seconds(1);
  // Año de cuatro cifras siempre: "0999" y no "999", o el texto no se vuelve a leer ni ordena.
  return absl::FormatTime("%E4Y-%m-%dT%H:%M:%SZ", s, absl::UTCTimeZone());
}

std::optional<std::string> aTexto(std::optional<absl::Time> t) {
  if (!t) return std::nullopt;
  return TextoUTC(*t);
}

Res<absl::Time> ParsearRFC3339(std::string_view s) {
  // Forma exigida: YYYY-MM-DDTHH:MM:SS[.fracción](Z|±hh:mm). Se valida la forma antes de
  // pasarla a Abseil, que por sí solo acepta variantes que RFC 3339 no permite.
  auto digito = [&](size_t i) { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); };
  auto digitos = [&](size_t i, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (!digito(i + k)) return false;
    return true;
  };
  bool ok = s.size() >= 20 && digitos(0, 4) && s[4] == '-' && digitos(5, 2) && s[7] == '-' &&
            digitos(8, 2) && (s[10] == 'T' || s[10] == 't') && digitos(11, 2) && s[13] == ':' &&
            digitos(14, 2) && s[16] == ':' && digitos(17, 2);
  size_t i = 19;
  if (ok && i < s.size() && s[i] == '.') {
    ++i;
    size_t ini = i;
    while (digito(i)) ++i;
    ok = i > ini && i - ini <= 9;
  }
  if (ok) {
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
      ok = i + 1 == s.size();
    } else {
      ok = i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digitos(i + 1, 2) && s[i + 3] == ':' &&
           digitos(i + 4, 2);
    }
  }
  if (!ok) return Falla(errorf("formato RFC 3339 inválido"));
  if (s.size() == 20) {
    // La forma de la base (UTC, sin fracción) sin pasar por el analizador de Abseil, que
    // costaba más que leer la fila. Lo que no sea un instante común (día que no existe,
    // segundo 60) sigue el camino general, con sus mismos resultados.
    auto num = [&](size_t i, size_t n) {
      int v = 0;
      for (size_t k = 0; k < n; ++k) v = v * 10 + (s[i + k] - '0');
      return v;
    };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    const absl::CivilSecond cs(y, mo, d, h, mi, se);
    if (h < 24 && mi < 60 && se < 60 && cs.year() == y && cs.month() == mo && cs.day() == d && cs.hour() == h &&
        cs.minute() == mi && cs.second() == se) {
      return absl::FromCivil(cs, absl::UTCTimeZone());
    }
  }
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, std::string(s), &t, &err)) return Falla(Error(err));
  // "0000-01-01T00:00:00+01:00" cae en el año -1 en UTC: su texto de la base no se leería.
  int64_t anio = absl::ToCivilYear(t, absl::UTCTimeZone()).year();
  if (anio < 0 || anio > 9999) return Falla(errorf("fuera de los años 0000 a 9999 en UTC"));
  return t;
}

Res<std::optional<absl::Time>> deTexto(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::optional<absl::Time>{};
  auto t = ParsearRFC3339(*s);
  if (!t) return Envuelta(fmt::format("parsear tiempo {}", citar(*s)), t.error());
  return std::optional<absl::Time>{*t};
}

std::string FormatoRFC3339(absl::Time t, absl::TimeZone zona) {
  std::string s = absl::FormatTime("%E4Y-%m-%dT%H:%M:%E*S", t, zona);
  int desplazamiento = zona.At(t).offset;
  if (desplazamiento == 0) return s + "Z";
  char signo = desplazamiento < 0 ? '-' : '+';
  int m = std::abs(desplazamiento) / 60;
  return s + fmt::format("{}{:02d}:{:02d}", signo, m / 60, m % 60);
}

}  // namespace tuk::comun
