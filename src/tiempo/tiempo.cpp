#include "tiempo/tiempo.h"

#include "comun/texto.h"
#include "comun/zona.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include <absl/time/civil_time.h>

namespace tuk::tiempo {

namespace {

constexpr const char* kDias[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
constexpr const char* kMeses[] = {"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                                  "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// Domingo 0 a sábado 6; no se depende del orden interno del enum de Abseil.
int diaDeSemana(absl::CivilDay d) {
  switch (absl::GetWeekday(d)) {
    case absl::Weekday::sunday: return 0;
    case absl::Weekday::monday: return 1;
    case absl::Weekday::tuesday: return 2;
    case absl::Weekday::wednesday: return 3;
    case absl::Weekday::thursday: return 4;
    case absl::Weekday::friday: return 5;
    case absl::Weekday::saturday: return 6;
  }
  return 0;
}

utf8proc_int32_t sinTilde(utf8proc_int32_t c) {
  switch (c) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú':
    case U'ü': return U'u';
    default: return c;
  }
}

}  // namespace

std::string DiaEnEspanol(absl::Time t, absl::TimeZone zona) {
  absl::CivilDay d(zona.At(t).cs);
  return fmt::format("{} {} de {} de {}", kDias[diaDeSemana(d)], d.day(), kMeses[d.month() - 1], d.year());
}

std::string EnEspanol(absl::Time t, absl::TimeZone zona) {
  absl::CivilSecond cs = zona.At(t).cs;
  return fmt::format("{}, {:02d}:{:02d}", DiaEnEspanol(t, zona), cs.hour(), cs.minute());
}

std::string normalizar(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  utf8proc_ssize_t resto = static_cast<utf8proc_ssize_t>(texto.size());
  // Un blanco pendiente se escribe solo si le sigue otra palabra: así se recortan los
  // extremos y las rachas quedan en uno.
  bool blanco = false;
  while (resto > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, resto, &c);
    if (n <= 0) {
      // Byte que no es UTF-8: se conserva tal cual en vez de inventar un carácter.
      if (blanco && !out.empty()) out.push_back(' ');
      blanco = false;
      out.push_back(static_cast<char>(*p));
      ++p;
      --resto;
      continue;
    }
    p += n;
    resto -= n;
    if (comun::EsEspacio(c)) {
      blanco = true;
      continue;
    }
    if (blanco && !out.empty()) out.push_back(' ');
    blanco = false;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(sinTilde(utf8proc_tolower(c)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
  }
  return out;
}

std::pair<Resolucion, bool> VentanaFija(std::string_view texto, absl::Time ahora, absl::TimeZone zona) {
  const std::string clave = normalizar(texto);
  const absl::CivilDay hoy(zona.At(ahora).cs);
  const int dia = diaDeSemana(hoy);

  absl::CivilDay desde;
  absl::CivilDay hasta;
  if (clave == "este mes" || clave == "en este mes") {
    desde = hoy;
    hasta = absl::CivilDay(absl::CivilMonth(hoy) + 1) - 1;
  } else if (clave == "esta semana" || clave == "en esta semana") {
    // La semana termina el domingo.
    desde = hoy;
    hasta = hoy + (7 - dia) % 7;
  } else if (clave == "este finde" || clave == "el fin de semana" || clave == "este fin de semana") {
    // El domingo todavía es fin de semana; si no, el sábado que viene (hoy si es sábado).
    desde = dia == 0 ? hoy : hoy + (13 - dia) % 7;
    hasta = desde + (7 - diaDeSemana(desde)) % 7;
  } else {
    return {Resolucion{}, false};
  }
  Resolucion r;
  r.Inicio = comun::InicioDelDia(desde, zona);
  r.Fin = comun::FinDelDia(hasta, zona);
  r.TodoElDia = true;
  return {std::move(r), true};
}

}  // namespace tuk::tiempo
