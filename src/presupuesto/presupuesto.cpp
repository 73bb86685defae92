/*
 * Pure helpers over integer cents and local calendar days. They parse and format amounts, cut a
 * time into its pay period, and count the periods between two times. They also pick the
 * commitments that fall in a period, find a card's statement start, and add or subtract with
 * saturation. Periods are built from civil days in the given zone, from the start of the first day
 * to the end of the last, so a period depends on both the cycle and the zone.
 */
#include "presupuesto/presupuesto.h"

#include <algorithm>
#include <limits>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "comun/citar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "presupuesto/separadores.h"

namespace tuk::presupuesto {

using comun::Falla;
using comun::Res;

namespace {

constexpr const char* kMeses[] = {"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                                  "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// Months run from 1 to 12, so m - 1 is a valid index into kMeses.
const char* nombreMes(int m) { return kMeses[(m - 1) % 12]; }

using comun::FinDelDia;
using comun::InicioDelDia;

// Takes the first day of the next month minus one: for February 2024 that is 29.
int ultimoDia(absl::CivilMonth m) { return static_cast<int>((absl::CivilDay(m + 1) - 1).day()); }

}  // namespace

// Only Forma::Clara yields cents. Dudosa and Ilegible become errors that quote the input, and for
// Ilegible the wording comes from l.motivo.
Res<int64_t> Parsear(std::string_view entrada) {
  const Lecturas l = LeerSeparadores(entrada);
  switch (l.forma) {
    case Forma::Clara:
      return l.Centavos;
    case Forma::Dudosa:
      return Falla(comun::errorf("el monto {} se lee de dos formas: {}", comun::citar(entrada), PreguntaDeLecturas(l)));
    case Forma::Ilegible:
      break;
  }
  switch (l.motivo) {
    case Motivo::Vacio:
      return Falla(comun::errorf("no hay ningún monto en {}", comun::citar(entrada)));
    case Motivo::Centavos:
      return Falla(comun::errorf("no entendí los centavos de {}", comun::citar(entrada)));
    case Motivo::Sobra:
      return Falla(comun::errorf("no entendí el monto {}: después del número viene {}", comun::citar(entrada),
                                 comun::citar(l.Sobra)));
    default:
      return Falla(comun::errorf("no entendí el monto {}", comun::citar(entrada)));
  }
}

// A comma goes before each digit whose count from the end is a multiple of 3: 1234567 becomes
// "1,234,567". Numbers below 1000 are returned as they are.
std::string conComas(uint64_t n) {
  std::string d = std::to_string(n);
  if (d.size() < 4) return d;
  std::string s;
  for (size_t i = 0; i < d.size(); ++i) {
    size_t desdeElFinal = d.size() - i;
    if (i > 0 && desdeElFinal % 3 == 0) s += ',';
    s += d[i];
  }
  return s;
}

std::string Escribir(int64_t centavos) {
  // Sin signo para que el mínimo de 64 bits también tenga valor absoluto.
  const uint64_t a = centavos < 0 ? uint64_t{0} - static_cast<uint64_t>(centavos) : static_cast<uint64_t>(centavos);
  std::string s = conComas(a / 100);
  // Cents appear only when nonzero: 150050 prints "1,500.50", 100000 prints "1,000" and 5 prints
  // "0.05".
  if (a % 100 != 0) s += fmt::format(".{:02d}", a % 100);
  return centavos < 0 ? "-" + s : s;
}

Periodo PeriodoDe(std::string_view ciclo, absl::Time t, absl::TimeZone zona) {
  const absl::CivilDay dia = absl::ToCivilDay(t, zona);
  const absl::CivilMonth mes(dia);
  const int L = ultimoDia(mes);
  const int m = dia.month();
  Periodo p;
  p.Zona = zona;
  // Any cycle other than kMensual takes the fortnight branches.
  if (ciclo == kMensual) {
    p.Desde = InicioDelDia(absl::CivilDay(mes), zona);
    p.Hasta = FinDelDia(absl::CivilDay(dia.year(), m, L), zona);
    p.Etiqueta = fmt::format("{} de {}", nombreMes(m), dia.year());
  } else if (dia.day() <= 15) {
    p.Desde = InicioDelDia(absl::CivilDay(mes), zona);
    p.Hasta = FinDelDia(absl::CivilDay(dia.year(), m, 15), zona);
    p.Etiqueta = fmt::format("1\u201315 de {}", nombreMes(m));
  } else {
    // For example, 20 March in a fortnight cycle gives the 16th to the 31st with the label "16–31
    // de marzo" and Segunda set.
    p.Desde = InicioDelDia(absl::CivilDay(dia.year(), m, 16), zona);
    p.Hasta = FinDelDia(absl::CivilDay(dia.year(), m, L), zona);
    p.Etiqueta = fmt::format("16\u2013{} de {}", L, nombreMes(m));
    p.Segunda = true;
  }
  return p;
}

absl::Time finDelDia(absl::Time t, absl::TimeZone zona) { return FinDelDia(comun::DiaLocal(t, zona), zona); }

// Counts a's period and every later one whose start is no later than the start of b's period,
// stepping one second past each Hasta. For example, quincenal with a on 10 Jan and b on 20 Feb
// counts Jan 1–15, Jan 16–31, Feb 1–15 and Feb 16–28, giving 4.
int PeriodosEntre(std::string_view ciclo, absl::Time a, absl::Time b, absl::TimeZone zona) {
  Periodo p = PeriodoDe(ciclo, a, zona);
  const absl::Time hasta = PeriodoDe(ciclo, b, zona).Desde;
  int n = 0;
  while (p.Desde <= hasta) {
    ++n;
    // The counter goes up before this check, so the loop stops at 1201 and a distant b costs
    // bounded work.
    if (n > 1200) break;
    p = PeriodoDe(ciclo, p.Hasta + absl::Seconds(1), zona);
  }
  return n;
}

std::vector<Compromiso> EnPeriodo(const std::vector<Compromiso>& cs, std::string_view ciclo, const Periodo& p) {
  // Undated commitments are split across the month. In the fortnight cycle each half gets an equal
  // share and the odd cent goes to the first, so 1,001 becomes 501 and then 500. The monthly cycle
  // keeps the full amount.
  const int64_t divisor = ciclo == kQuincenal ? 2 : 1;
  const absl::CivilDay desde = absl::ToCivilDay(p.Desde, p.Zona);
  const int L = ultimoDia(absl::CivilMonth(desde));
  const int dDesde = desde.day();
  const int dHasta = absl::ToCivilDay(p.Hasta, p.Zona).day();
  std::vector<Compromiso> out;
  for (const auto& c : cs) {
    if (!c.Dia) {
      Compromiso r = c;
      r.Centavos = c.Centavos / divisor + (p.Segunda ? 0 : c.Centavos % divisor);
      out.push_back(std::move(r));
      continue;
    }
    // Day 99, or a day past the month's end, falls on the last day, so a 31st in April lands on
    // the 30th in the second fortnight. A dated commitment keeps its full amount.
    const int efectivo = (*c.Dia == 99 || *c.Dia > L) ? L : *c.Dia;
    if (efectivo >= dDesde && efectivo <= dHasta) out.push_back(c);
  }
  return out;
}

absl::Time DesdeElCorte(int diaCorte, absl::Time t, absl::TimeZone zona) {
  const absl::CivilDay hoy = absl::ToCivilDay(t, zona);
  if (diaCorte <= 0) return InicioDelDia(absl::CivilDay(hoy.year(), hoy.month(), 1), zona);
  // Un corte que el mes no tiene cae en su último día (el 31 en febrero es el 28 o el 29):
  // sin desborde al mes siguiente, que dejaría compras fuera de todo ciclo.
  auto corteDe = [&](absl::CivilMonth m) {
    return absl::CivilDay(m.year(), m.month(), std::min(diaCorte, ultimoDia(m)));
  };
  const absl::CivilMonth mes(hoy);
  absl::CivilDay corte = corteDe(mes);
  // If this month's cut is still ahead, the cycle began at last month's cut: with a cut day of 20
  // and today 10 March, it starts 20 February. With a cut day of 31 and today 29 Feb 2024, today
  // is itself the cut.
  if (corte > hoy) corte = corteDe(mes - 1);
  return InicioDelDia(corte, zona);
}

int64_t sumar(int64_t a, int64_t b) {
  int64_t r;
  // Adding can only overflow upward when b is positive, so the result sticks to the bound on b's
  // side.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                     : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t restar(int64_t a, int64_t b) {
  int64_t r;
  // Subtracting can only overflow upward when b is negative, so that case gives max and the other
  // gives min.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max()
                                                     : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace tuk::presupuesto
