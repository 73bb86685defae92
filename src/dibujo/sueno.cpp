#include "dibujo/sueno.h"

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <algorithm>

#include "comun/texto.h"
#include "comun/acortar.h"
#include "comun/zona.h"
#include "dibujo/lienzo.h"

namespace tuk::dibujo {

using comun::Falla;
using comun::Res;

namespace {

constexpr double kMargen = 32;
constexpr double kColDia = 118;    // "mié 10", "hoy"
constexpr double kColTotal = 170;  // "13h20", "45 minutos"
constexpr double kAltoFila = 56;
constexpr double kAltoBarra = 36;
constexpr std::string_view kDias[] = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};

std::string nombreDia(absl::CivilDay d, bool hoy) {
  if (hoy) return "hoy";
  int i = static_cast<int>(absl::GetWeekday(d));  // lunes = 0
  return fmt::format("{} {}", kDias[i], d.day());
}

// Horas de reloj desde la medianoche de `dia` hasta `t`: la siesta de las 14:00 va a las
// 14:00 aunque esa madrugada el reloj se haya atrasado o adelantado. El fin del día es 24.
double horaDeReloj(absl::Time t, absl::CivilDay dia, absl::Time fin, absl::TimeZone zona) {
  if (t >= fin) return 24;
  return std::clamp(static_cast<double>(absl::ToCivilSecond(t, zona) - absl::CivilSecond(dia)) / 3600.0, 0.0, 24.0);
}

// Lo más que ocupa un renglón del pie: lleva el nombre, y el nombre viene de personas.
constexpr size_t kLargoPie = 200;

}  // namespace

bool Nocturno(const Tramo& t, absl::TimeZone zona) {
  int h = absl::ToCivilHour(t.Desde, zona).hour();
  return h >= 18 || h < 6 || t.Hasta - t.Desde >= absl::Hours(5);
}

absl::Duration DormidoEntre(const std::vector<Tramo>& tramos, absl::Time ini, absl::Time fin) {
  absl::Duration total;
  for (const Tramo& t : tramos) {
    absl::Time a = std::max(t.Desde, ini), b = std::min(t.Hasta, fin);
    if (b > a) total += b - a;
  }
  return total;
}

bool DiaEntero(const std::vector<Tramo>& tramos, absl::CivilDay dia, absl::TimeZone zona) {
  const absl::Time ini = comun::InicioDelDia(dia, zona);
  const absl::Time mediodia = ini + absl::Hours(12);
  const absl::Time mediodiaSig = comun::InicioDelDia(dia + 1, zona) + absl::Hours(12);
  bool manana = false, noche = false;
  for (const Tramo& t : tramos) {
    if (!Nocturno(t, zona)) continue;
    // La noche anterior, que termina en la mañana de este día.
    if (t.Desde < mediodia && t.Hasta >= ini && t.Hasta <= mediodia) manana = true;
    // Su noche: empieza esa tarde o esa madrugada.
    if (t.Desde >= mediodia && t.Desde < mediodiaSig) noche = true;
  }
  return manana && noche;
}

std::optional<absl::Duration> PromedioDiario(const std::vector<Tramo>& tramos, absl::TimeZone zona, absl::Time ahora) {
  const absl::CivilDay hoy = absl::ToCivilDay(ahora, zona);
  absl::Duration suma;
  int dias = 0;
  for (int i = 1; i < kDiasSueno; ++i) {
    absl::CivilDay dia = hoy - i;
    // Un día a medias (el primero que se apuntó, uno sin su noche) bajaría el promedio.
    if (!DiaEntero(tramos, dia, zona)) continue;
    suma += DormidoEntre(tramos, comun::InicioDelDia(dia, zona), comun::InicioDelDia(dia + 1, zona));
    ++dias;
  }
  if (dias == 0) return std::nullopt;
  return suma / dias;
}

Res<Dibujo> Sueno(const DatosSueno& d) {
  if (!d.Rato) return Falla("dibujar sueño: falta cómo escribir las duraciones");
  Lienzo lz(kAncho);
  if (auto r = lz.LetraUsable(); !r) return Falla(r.error());
  Dibujo out;
  const double util = kAncho - 2 * kMargen;
  double y = kMargen;

  y += lz.Texto(fmt::format("Sueño de {}", comun::Acortar(d.Nombre, kLargoNombre)), kMargen, y, util, {40, true},
                kTinta);
  y += lz.Texto("Últimos 14 días, hoy abajo", kMargen, y, util, {}, kGris) + 16;

  // Leyenda: un cuadro de cada color con su nombre.
  double x = kMargen;
  for (auto [color, nombre] : {std::pair{kAzul, "Noche"}, std::pair{kNaranja, "Siesta"}}) {
    lz.Rect(x, y + 4, 32, 32, color);
    auto [w, h] = lz.Medir(nombre, {});
    lz.Texto(nombre, x + 44, y, w + 4, {}, kTinta);
    x += 44 + w + 40;
  }
  y += 52;

  // Las horas del reloj, de 0 a 24: un día de 23 o 25 horas (cambio de hora) se dibuja por
  // la hora que marcaba el reloj, y su largo real queda en el total de la fila.
  const double x0 = kMargen + kColDia;
  const double pxHora = (kAncho - kMargen - kColTotal - 16 - x0) / 24.0;
  for (int h = 0; h <= 24; h += 6) {
    std::string t = fmt::format("{}", h);
    lz.Texto(t, x0 + h * pxHora - 40, y, 80, {}, kGris, Alinear::Centro);
  }
  y += 44;
  const double yFilas = y;

  const absl::CivilDay hoy = absl::ToCivilDay(d.Ahora, d.Zona);
  for (int i = 0; i < kDiasSueno; ++i) {
    absl::CivilDay dia = hoy - (kDiasSueno - 1 - i);
    // El día empieza en su primer instante real y dura lo que dura (23 o 25 horas al
    // cambiar la hora).
    absl::Time ini = comun::InicioDelDia(dia, d.Zona);
    absl::Time fin = comun::InicioDelDia(dia + 1, d.Zona);
    const bool esHoy = dia == hoy;
    const absl::Time tope = esHoy ? std::min(fin, d.Ahora) : fin;
    const double yf = yFilas + i * kAltoFila;
    auto X = [&](absl::Time t) { return x0 + horaDeReloj(t, dia, fin, d.Zona) * pxHora; };
    out.Zonas[fmt::format("fila {}", i)] = Caja{X(ini), yf, X(fin) - X(ini), kAltoFila};

    lz.Texto(nombreDia(dia, esHoy), kMargen, yf + (kAltoFila - 34) / 2, kColDia - 8, {kLetraMinima, esHoy}, kTinta);
    const double yb = yf + (kAltoFila - kAltoBarra) / 2;
    lz.Rect(X(ini), yb, X(tope) - X(ini), kAltoBarra, kFondoFila);

    absl::Duration total;
    for (const Tramo& t : d.Tramos) {
      absl::Time a = std::max(t.Desde, ini), b = std::min(t.Hasta, tope);
      if (b <= a) continue;
      total += b - a;
      double xa = X(a), xb = X(b);
      // Un sueño corto se ve igual: al menos dos píxeles.
      lz.Rect(xa, yb, std::max(2.0, xb - xa), kAltoBarra, Nocturno(t, d.Zona) ? kAzul : kNaranja);
    }
    std::string txt = total > absl::ZeroDuration() ? d.Rato(total) : "\u2014";
    lz.Texto(txt, kAncho - kMargen - kColTotal, yf + (kAltoFila - 34) / 2, kColTotal, {kLetraMinima, true}, kTinta,
             Alinear::Derecha);
  }
  const double yFinFilas = yFilas + kDiasSueno * kAltoFila;
  out.Zonas["horas"] = Caja{x0, yFilas, 24 * pxHora, yFinFilas - yFilas};
  // La rejilla de las horas, encima de las barras para que se pueda leer la hora de cada una.
  for (int h = 0; h <= 24; h += 6) {
    double xh = x0 + h * pxHora;
    lz.Linea(xh, yFilas - 4, xh, yFinFilas, 2, kRejilla, h == 0 || h == 24 ? 0 : 6);
  }
  y = yFinFilas + 24;

  if (auto prom = PromedioDiario(d.Tramos, d.Zona, d.Ahora)) {
    y += lz.Texto(fmt::format("Promedio: {} de sueño por día", d.Rato(*prom)), kMargen, y, util,
                  {32, true}, kTinta) +
         12;
  }
  for (const auto& linea : d.Pie) y += lz.Texto(comun::Acortar(linea, kLargoPie), kMargen, y, util, {}, kTinta) + 10;
  y += kMargen;

  return lz.Terminar(y, std::move(out));
}

}  // namespace tuk::dibujo
