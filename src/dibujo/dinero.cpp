/*
 * Draws the money picture: title and period label, then per bag a large amount left or overspent,
 * a chart with today's column, a dashed budget line, an even-pace diagonal, the cumulative
 * spending as steps, date labels and a legend; then a progress bar per savings goal. y grows by
 * the heights Lienzo::Texto returns, named boxes go into Zonas, and Lienzo::Terminar turns the
 * final y into the height and the PNG.
 */
#include "dibujo/dinero.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>

#include "comun/texto.h"
#include "comun/acortar.h"
#include "dibujo/lienzo.h"

namespace tuk::dibujo {

using comun::Falla;
using comun::Res;

namespace {

constexpr double kMargen = 32;
constexpr double kAltoGrafico = 380;
constexpr std::string_view kMeses[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                       "jul", "ago", "sep", "oct", "nov", "dic"};

// CivilDay months run 1 to 12, hence the minus one.
std::string fecha(absl::CivilDay d) { return fmt::format("{} {}", d.day(), kMeses[d.month() - 1]); }

// Lo gastado de una bolsa, con el tope de su presupuesto como mínimo de la escala.
double escala(const Bolsa& b) {
  // Summed in 128 bits so many large daily amounts cannot overflow before becoming a double.
  __extension__ __int128 total = 0;
  for (int64_t c : b.PorDia) total += c;
  // The scale top is the larger of budget and spent plus 10%, at least 1 so Y never divides by
  // zero. Example: budget 50000, spent 60000 gives 66000.
  double m = std::max<double>(static_cast<double>(b.Presupuesto), static_cast<double>(total));
  return std::max(1.0, m * 1.1);
}

}  // namespace

Res<Dibujo> Dinero(const DatosDinero& d) {
  // Every amount line calls d.Monto, so it must exist before drawing starts.
  if (!d.Monto) return Falla("dibujar dinero: falta cómo escribir los montos");
  // Dias divides in X and bounds the clamp of Hoy, which needs at least one day.
  if (d.Dias < 1) return Falla("dibujar dinero: período sin días");
  Lienzo lz(kAncho);
  // Without a usable font the measured heights would be meaningless.
  if (auto r = lz.LetraUsable(); !r) return Falla(r.error());
  Dibujo out;
  const double util = kAncho - 2 * kMargen;
  double y = kMargen;

  y += lz.Texto("Tu dinero", kMargen, y, util, {40, true}, kTinta);
  y += lz.Texto(d.Etiqueta, kMargen, y, util, {}, kGris) + 24;

  for (size_t n = 0; n < d.Bolsas.size(); ++n) {
    const Bolsa& b = d.Bolsas[n];
    y += lz.Texto(comun::Acortar(b.Nombre, kLargoNombre), kMargen, y, util, {34, true}, kTinta) + 4;
    // A remaining amount of exactly zero still reads as "Quedan".
    if (b.Queda >= 0) {
      y += lz.Texto(fmt::format("Quedan {}", d.Monto(b.Queda)), kMargen, y, util, {64, true}, kVerde);
    } else {
      y += lz.Texto(fmt::format("Te pasaste {}", d.Monto(-b.Queda)), kMargen, y, util, {64, true}, kBermellon);
    }
    y += lz.Texto(fmt::format("de {} para el período", d.Monto(b.Presupuesto)), kMargen, y, util, {}, kGris) + 28;

    // Las etiquetas del eje se miden primero: un monto grande achica el gráfico, no se corta.
    const double tope = escala(b);
    const std::string etCero = "0", etPres = d.Monto(b.Presupuesto);
    double anchoEt = std::max(lz.Medir(etCero, {}).first, lz.Medir(etPres, {}).first);
    // The label column takes at most half the width; the chart starts 14 px to its right.
    anchoEt = std::min(anchoEt, util / 2);
    const double gx0 = kMargen + anchoEt + 14, gx1 = kAncho - kMargen;
    // The 40 px above the chart hold the "hoy" label drawn at gy0 - 38.
    const double gy0 = y + 40, gy1 = gy0 + kAltoGrafico;  // arriba, abajo
    const double gw = gx1 - gx0;
    // Day 0 maps to gx0 and day Dias to gx1; a fraction such as hoy + 0.5 is the middle of that
    // day's column.
    auto X = [&](double dia) { return gx0 + gw * dia / d.Dias; };
    // Un monto fuera de la escala (negativo, o más que el tope) se pega al borde del gráfico.
    auto Y = [&](double c) { return gy1 - kAltoGrafico * std::clamp(c, 0.0, tope) / tope; };
    out.Zonas[fmt::format("grafico {}", n)] = Caja{gx0, gy0, gw, kAltoGrafico};

    lz.Rect(gx0, gy0, gw, kAltoGrafico, RGB(0xF7F7F7));
    lz.Linea(gx0, gy1, gx1, gy1, 2, kGris);
    lz.Texto(etCero, kMargen, gy1 - 20, anchoEt, {}, kGris, Alinear::Derecha);

    // Hoy: una franja del día y su nombre arriba.
    const int hoy = std::clamp(d.Hoy, 0, d.Dias - 1);
    // Today's column stays at least 3 px wide in long periods.
    lz.Rect(X(hoy), gy0, std::max(3.0, X(hoy + 1) - X(hoy)), kAltoGrafico, RGB(0xE3EEF7));
    lz.Texto("hoy", X(hoy + 0.5) - 60, gy0 - 38, 120, {kLetraMinima, true}, kAzul, Alinear::Centro);

    // El presupuesto y el ritmo parejo que termina justo en él.
    const double yPres = Y(static_cast<double>(b.Presupuesto));
    lz.Linea(gx0, yPres, gx1, yPres, 4, kTinta, 16);
    lz.Texto(etPres, kMargen, yPres - 20, anchoEt, {}, kTinta, Alinear::Derecha);
    lz.Linea(X(0), gy1, X(d.Dias), yPres, 4, kCeleste, 10);

    // Lo gastado, acumulado al final de cada día hasta hoy, en escalones.
    cairo_t* cr = lz.cr();
    cairo_save(cr);
    cairo_set_source_rgb(cr, kBermellon.r, kBermellon.g, kBermellon.b);
    cairo_set_line_width(cr, 7);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, X(0), gy1);
    double acum = 0;
    // Stops at today and at the end of PorDia. Each day rises at its start, then runs flat to the
    // next. Example: PorDia {100, 0, 50}, hoy 2 rises to 100 at day 0, stays flat to day 2, rises
    // to 150, ends at day 3.
    for (int i = 0; i <= hoy && i < static_cast<int>(b.PorDia.size()); ++i) {
      acum += static_cast<double>(b.PorDia[i]);
      cairo_line_to(cr, X(i), Y(acum));
      cairo_line_to(cr, X(i + 1), Y(acum));
    }
    cairo_stroke(cr);
    cairo_restore(cr);

    y = gy1 + 8;
    lz.Texto(fecha(d.Desde), gx0, y, gw / 2, {}, kGris);
    // The right label is the last day, Desde + Dias - 1; only its height advances y, both use the
    // same font.
    y += lz.Texto(fecha(d.Desde + (d.Dias - 1)), gx0 + gw / 2, y, gw / 2, {}, kGris, Alinear::Derecha) + 14;

    // Leyenda: muestra de cada línea con su nombre.
    struct Muestra {
      Color c;
      double grosor, guiones;
      const char* nombre;
    };
    double x = kMargen;
    for (const Muestra& m : {Muestra{kBermellon, 7, 0, "Gastado"}, Muestra{kCeleste, 4, 10, "Ritmo parejo"},
                             Muestra{kTinta, 4, 16, "Presupuesto"}}) {
      auto [w, h] = lz.Medir(m.nombre, {});
      // Each sample needs 58 px of line and gap plus its text; if that passes the right margin it
      // starts a new row 44 px lower.
      if (x + 60 + w > kAncho - kMargen) {
        x = kMargen;
        y += 44;
      }
      lz.Linea(x, y + 20, x + 48, y + 20, m.grosor, m.c, m.guiones);
      lz.Texto(m.nombre, x + 58, y, w + 4, {}, kTinta);
      x += 58 + w + 36;
    }
    y += 44 + 32;
  }

  if (!d.Metas.empty()) {
    y += lz.Texto("Metas", kMargen, y, util, {34, true}, kTinta) + 12;
    for (size_t n = 0; n < d.Metas.size(); ++n) {
      const MetaDibujo& m = d.Metas[n];
      y += lz.Texto(comun::Acortar(m.Nombre, kLargoNombre), kMargen, y, util, {30, true}, kTinta) + 6;
      const double alto = 34;
      out.Zonas[fmt::format("meta {}", n)] = Caja{kMargen, y, util, alto};
      lz.Rect(kMargen, y, util, alto, RGB(0xE6E6E6));
      // Filled share clamped to 0..1; with no positive objective the bar is full if anything is
      // saved, else empty. Example: 3000 of 10000 fills 0.3.
      double parte = m.Objetivo > 0 ? std::clamp(static_cast<double>(m.Ahorrado) / static_cast<double>(m.Objetivo), 0.0, 1.0)
                                    : (m.Ahorrado > 0 ? 1.0 : 0.0);
      lz.Rect(kMargen, y, util * parte, alto, kVerde);
      y += alto + 6;
      std::string linea = fmt::format("{} de {}", d.Monto(m.Ahorrado), d.Monto(m.Objetivo));
      // One suffix only: achieved wins over overdue, which wins over a per-period quota.
      if (m.Lograda) {
        linea += " \u2713 lograda";
      } else if (m.Vencida) {
        linea += " (la fecha ya pasó)";
      } else if (m.PorPeriodo > 0) {
        linea += fmt::format(" \u00b7 {} por período, {} restantes", d.Monto(m.PorPeriodo), m.Restantes);
      }
      y += lz.Texto(linea, kMargen, y, util, {}, kTinta) + 22;
    }
  }
  // Bottom margin; Terminar fails if this height is too tall for a Telegram photo.
  y += kMargen;

  return lz.Terminar(y, std::move(out));
}

}  // namespace tuk::dibujo
