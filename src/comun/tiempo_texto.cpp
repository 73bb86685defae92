#include "comun/tiempo_texto.h"

#include <cctype>

#include "comun/citar.h"

namespace tuk::comun {

namespace {

// Fecha y hora UTC de un instante, hecha a mano: la de Abseil pasa por la base de zonas y
// un formato de texto para algo que en UTC es aritmética.
struct Civil {
  int64_t anio;
  int mes, dia, hora, minuto, segundo;
  int64_t femto;  // fracción de segundo en femtosegundos (Abseil guarda cuartos de ns)
};

// Días desde 1970-01-01 a año, mes y día del calendario gregoriano proléptico.
void deDias(int64_t z, int64_t& a, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  a = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// false si el instante no cabe en los años 0000 a 9999 (o es infinito): eso va por Abseil.
bool aCivil(absl::Time t, Civil& c) {
  if (t == absl::InfiniteFuture() || t == absl::InfinitePast()) return false;
  const int64_t seg = absl::ToUnixSeconds(t);  // redondea hacia abajo
  const absl::Duration resto = t - absl::FromUnixSeconds(seg);
  const int64_t ns = absl::ToInt64Nanoseconds(resto);
  const int64_t cuartos = (resto - absl::Nanoseconds(ns)) / (absl::Nanoseconds(1) / 4);
  c.femto = ns * 1'000'000 + cuartos * 250'000;
  int64_t dias = seg / 86400, s = seg % 86400;
  if (s < 0) {
    s += 86400;
    --dias;
  }
  deDias(dias, c.anio, c.mes, c.dia);
  if (c.anio < 0 || c.anio > 9999) return false;
  c.hora = static_cast<int>(s / 3600);
  c.minuto = static_cast<int>(s / 60 % 60);
  c.segundo = static_cast<int>(s % 60);
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" en `p` (19 bytes).
void escribirCivil(const Civil& c, char* p) {
  auto dos = [](char* q, int v) {
    q[0] = static_cast<char>('0' + v / 10);
    q[1] = static_cast<char>('0' + v % 10);
  };
  const int a = static_cast<int>(c.anio);
  dos(p, a / 100);
  dos(p + 2, a % 100);
  p[4] = '-';
  dos(p + 5, c.mes);
  p[7] = '-';
  dos(p + 8, c.dia);
  p[10] = 'T';
  dos(p + 11, c.hora);
  p[13] = ':';
  dos(p + 14, c.minuto);
  p[16] = ':';
  dos(p + 17, c.segundo);
}

}  // namespace

std::string TextoUTC(absl::Time t) {
  Civil c;
  if (aCivil(t, c)) {
    // La fracción se trunca: el segundo de `aCivil` ya es el de abajo.
    char b[20];
    escribirCivil(c, b);
    b[19] = 'Z';
    return std::string(b, sizeof b);
  }
  // Truncar hacia el segundo anterior también para instantes antes de 1970.
  absl::Time s = absl::FromUnixSeconds(absl::ToUnixSeconds(t));
  if (s > t) s -= absl::Seconds(1);
  // Año de cuatro cifras siempre: "0999" y no "999", o el texto no se vuelve a leer ni ordena.
  return absl::FormatTime("%E4Y-%m-%dT%H:%M:%SZ", s, absl::UTCTimeZone());
}

void AgregarRFC3339UTC(std::string& out, absl::Time t) {
  Civil c;
  if (!aCivil(t, c)) {
    out += FormatoRFC3339(t, absl::UTCTimeZone());
    return;
  }
  // Como "%E*S": la fracción con sus 15 cifras, sin los ceros del final, y sin punto si es cero.
  char b[19 + 1 + 15 + 1];
  escribirCivil(c, b);
  size_t n = 19;
  if (c.femto != 0) {
    b[n++] = '.';
    int64_t f = c.femto;
    int cifras = 15;
    while (f % 10 == 0) {
      f /= 10;
      --cifras;
    }
    for (int k = cifras - 1; k >= 0; --k) {
      b[n + static_cast<size_t>(k)] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    n += static_cast<size_t>(cifras);
  }
  b[n++] = 'Z';
  out.append(b, n);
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
