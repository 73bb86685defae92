#include "dibujo/lienzo.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tuk::dibujo {

using comun::Falla;
using comun::Res;

namespace {

// La fuente de fonts-dejavu-core: cubre tildes, ñ, ✓ y los signos que salen en los textos.
constexpr const char* kFamilia = "DejaVu Sans";

PangoLayout* armar(cairo_t* cr, std::string_view t, Letra l) {
  PangoLayout* lay = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, kFamilia);
  pango_font_description_set_weight(fd, l.negrita ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(fd, std::max(l.tam, kLetraMinima) * PANGO_SCALE);
  pango_layout_set_font_description(lay, fd);
  pango_font_description_free(fd);
  // Pango reemplaza lo que no sea UTF-8 válido; el texto viene de personas.
  pango_layout_set_text(lay, t.data(), static_cast<int>(t.size()));
  return lay;
}

cairo_status_t alPNG(void* destino, const unsigned char* datos, unsigned int n) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(datos), n);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Lienzo::Lienzo(int ancho) : ancho_(ancho) {
  // Sin límites: el alto se sabe al final, cuando ya está todo escrito.
  grabado_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cr_ = cairo_create(grabado_);
}

Lienzo::~Lienzo() {
  cairo_destroy(cr_);
  cairo_surface_destroy(grabado_);
}

double Lienzo::Texto(std::string_view t, double x, double y, double ancho, Letra l, Color c, Alinear a) {
  textos_.emplace_back(t);
  PangoLayout* lay = armar(cr_, t, l);
  pango_layout_set_width(lay, static_cast<int>(std::max(1.0, ancho) * PANGO_SCALE));
  pango_layout_set_wrap(lay, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(lay, a == Alinear::Izquierda ? PANGO_ALIGN_LEFT
                                  : a == Alinear::Centro  ? PANGO_ALIGN_CENTER
                                                          : PANGO_ALIGN_RIGHT);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(lay, &w, &h);
  cairo_set_source_rgb(cr_, c.r, c.g, c.b);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, lay);
  g_object_unref(lay);
  return h;
}

std::pair<double, double> Lienzo::Medir(std::string_view t, Letra l) {
  PangoLayout* lay = armar(cr_, t, l);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(lay, &w, &h);
  g_object_unref(lay);
  return {w, h};
}

void Lienzo::Rect(double x, double y, double w, double h, Color c) {
  if (w <= 0 || h <= 0) return;
  cairo_set_source_rgb(cr_, c.r, c.g, c.b);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void Lienzo::Linea(double x1, double y1, double x2, double y2, double grosor, Color c, double guiones) {
  cairo_save(cr_);
  cairo_set_source_rgb(cr_, c.r, c.g, c.b);
  cairo_set_line_width(cr_, grosor);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  if (guiones > 0) {
    double d[] = {guiones, guiones * 0.7};
    cairo_set_dash(cr_, d, 2, 0);
  }
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

Res<std::string> Lienzo::PNG(int alto) {
  if (auto s = cairo_status(cr_); s != CAIRO_STATUS_SUCCESS) {
    return Falla(fmt::format("dibujar: {}", cairo_status_to_string(s)));
  }
  // Sin canal alfa: el fondo es blanco y el PNG sale más chico.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ancho_, std::max(1, alto));
  cairo_t* c = cairo_create(img);
  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_paint(c);
  cairo_set_source_surface(c, grabado_, 0, 0);
  cairo_paint(c);
  cairo_status_t s = cairo_status(c);
  cairo_destroy(c);
  std::string png;
  if (s == CAIRO_STATUS_SUCCESS) s = cairo_surface_write_to_png_stream(img, alPNG, &png);
  cairo_surface_destroy(img);
  if (s != CAIRO_STATUS_SUCCESS) return Falla(fmt::format("dibujar: {}", cairo_status_to_string(s)));
  return png;
}

}  // namespace tuk::dibujo

#if defined(__SANITIZE_ADDRESS__)
// fontconfig guarda su configuración y la lista de fuentes hasta que el proceso termina, a
// propósito (se arma una vez y se comparte). LeakSanitizer lo ve como fuga al salir.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
