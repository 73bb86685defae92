#include "dibujo/sueno.h"

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <algorithm>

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
  Dibujo out;
  const double util = kAncho - 2 * kMargen;
  double y = kMargen;

  y += lz.Texto(fmt::format("Sueño de {}", d.Nombre), kMargen, y, util, {40, true}, kTinta);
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

  // Las horas: 25 de ancho, para que un día de 25 horas (cambio de hora) quepa entero.
  const double x0 = kMargen + kColDia;
  const double pxHora = (kAncho - kMargen - kColTotal - 16 - x0) / 25.0;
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
    const double largo = absl::FDivDuration(fin - ini, absl::Hours(1)) * pxHora;
    out.Zonas[fmt::format("fila {}", i)] = Caja{x0, yf, largo, kAltoFila};

    lz.Texto(nombreDia(dia, esHoy), kMargen, yf + (kAltoFila - 34) / 2, kColDia - 8, {kLetraMinima, esHoy}, kTinta);
    const double yb = yf + (kAltoFila - kAltoBarra) / 2;
    lz.Rect(x0, yb, absl::FDivDuration(tope - ini, absl::Hours(1)) * pxHora, kAltoBarra, kFondoFila);

    absl::Duration total;
    for (const Tramo& t : d.Tramos) {
      absl::Time a = std::max(t.Desde, ini), b = std::min(t.Hasta, tope);
      if (b <= a) continue;
      total += b - a;
      double xa = x0 + absl::FDivDuration(a - ini, absl::Hours(1)) * pxHora;
      double xb = x0 + absl::FDivDuration(b - ini, absl::Hours(1)) * pxHora;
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
  for (const auto& linea : d.Pie) y += lz.Texto(linea, kMargen, y, util, {}, kTinta) + 10;
  y += kMargen;

  return lz.Terminar(y, std::move(out));
}

}  // namespace tuk::dibujo
