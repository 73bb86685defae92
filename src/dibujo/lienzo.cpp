#include "dibujo/lienzo.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>

#include <fmt/format.h>

#include "comun/texto.h"

namespace tuk::dibujo {

using comun::Falla;
using comun::Res;

namespace {

// La fuente de fonts-dejavu-core: cubre tildes, ñ, ✓ y los signos que salen en los textos.
constexpr const char* kFamilia = "DejaVu Sans";

PangoFontDescription* descripcion(Letra l) {
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, kFamilia);
  pango_font_description_set_weight(fd, l.negrita ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(fd, std::max(l.tam, kLetraMinima) * PANGO_SCALE);
  return fd;
}

// Los tramos (en bytes) de los grupos que ninguna letra instalada sabe dibujar: Pango los
// pondría como una caja con el código adentro.
std::vector<std::pair<size_t, size_t>> sinLetra(PangoLayout* lay) {
  std::vector<std::pair<size_t, size_t>> fuera;
  if (pango_layout_get_unknown_glyphs_count(lay) == 0) return fuera;
  PangoLayoutIter* it = pango_layout_get_iter(lay);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    const PangoGlyphString* gs = run->glyphs;
    const PangoItem* item = run->item;
    for (int g = 0; g < gs->num_glyphs; ++g) {
      if ((gs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0) continue;
      // El grupo va hasta donde empieza el siguiente (en cualquier sentido de escritura).
      const int ini = gs->log_clusters[g];
      int fin = item->length;
      for (int k = 0; k < gs->num_glyphs; ++k) {
        if (gs->log_clusters[k] > ini) fin = std::min(fin, gs->log_clusters[k]);
      }
      fuera.emplace_back(static_cast<size_t>(item->offset + ini), static_cast<size_t>(item->offset + fin));
    }
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  std::sort(fuera.begin(), fuera.end());
  return fuera;
}

// Arma el texto de `t`; al volver, `t` es lo que de verdad quedó escrito.
PangoLayout* armar(cairo_t* cr, std::string& t, Letra l) {
  PangoLayout* lay = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = descripcion(l);
  pango_layout_set_font_description(lay, fd);
  pango_font_description_free(fd);
  // El texto viene de personas: un byte suelto no tumba el dibujo.
  t = comun::RepararUTF8(t);
  pango_layout_set_text(lay, t.data(), static_cast<int>(t.size()));
  auto fuera = sinLetra(lay);
  if (!fuera.empty()) {
    std::string queda;
    size_t desde = 0;
    for (const auto& [a, b] : fuera) {
      if (a > desde) queda.append(t, desde, a - desde);
      desde = std::max(desde, b);
    }
    if (desde < t.size()) queda.append(t, desde);
    t = std::move(queda);
    pango_layout_set_text(lay, t.data(), static_cast<int>(t.size()));
  }
  return lay;
}

void alPNG(png_structp png, png_bytep datos, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(datos), n);
}

// libpng avisa de un error saltando fuera (longjmp); el texto se guarda para decirlo.
void alError(png_structp png, png_const_charp msg) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = msg;
  png_longjmp(png, 1);
}
void alAviso(png_structp, png_const_charp) {}

// Filas que se rasterizan de una vez. El dibujo no se pasa entero a una imagen: una imagen
// de 1080 × 2000 son 8 MB que el sistema tiene que dar y limpiar página por página en cada
// foto (más tiempo en el núcleo que en dibujar). Una franja de 64 filas (270 KB) se reusa
// de arriba abajo, y Cairo solo repite de lo grabado lo que cae en ella.
constexpr int kFranja = 64;

// Pasa lo grabado a PNG franja por franja. Se escribe con libpng y no con
// cairo_surface_write_to_png_stream porque Cairo deja que libpng pruebe los cinco filtros en
// cada fila y comprima al nivel 6: casi todo el tiempo de un dibujo se iba ahí. Con un solo
// filtro (SUB: fondos y barras son colores lisos a lo ancho) y zlib al nivel 3, el PNG sale
// varias veces antes y pesa parecido. Sin objetos con destructor en este marco: libpng avisa
// de un error con longjmp.
bool escribirPNG(cairo_surface_t* grabado, int ancho, int alto, std::string* out, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, alError, alAviso);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  cairo_surface_t* franja = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ancho, std::min(alto, kFranja));
  cairo_t* c = cairo_create(franja);
  if (!info || cairo_status(c) != CAIRO_STATUS_SUCCESS) {
    *error = cairo_status_to_string(cairo_status(c));
    cairo_destroy(c);
    cairo_surface_destroy(franja);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    cairo_destroy(c);
    cairo_surface_destroy(franja);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, alPNG, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(ancho), static_cast<png_uint_32>(alto), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // En memoria cada píxel es un uint32 0x00RRGGBB: en una máquina little-endian, los bytes
  // B, G, R y el de relleno.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
  } else {
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
  }
  const int paso = cairo_image_surface_get_stride(franja);
  for (int y0 = 0; y0 < alto; y0 += kFranja) {
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_paint(c);
    cairo_set_source_surface(c, grabado, 0, -y0);
    cairo_paint(c);
    if (cairo_status(c) != CAIRO_STATUS_SUCCESS) {
      *error = cairo_status_to_string(cairo_status(c));
      png_longjmp(png, 1);
    }
    cairo_surface_flush(franja);
    const unsigned char* datos = cairo_image_surface_get_data(franja);
    for (int f = 0; f < kFranja && y0 + f < alto; ++f) {
      png_write_row(png, const_cast<png_bytep>(datos + static_cast<size_t>(f) * paso));
    }
    cairo_surface_mark_dirty(franja);
  }
  png_write_end(png, nullptr);
  cairo_destroy(c);
  cairo_surface_destroy(franja);
  png_destroy_write_struct(&png, &info);
  return true;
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

Res<void> Lienzo::LetraUsable() {
  // Sin ninguna fuente Pango no tiene con qué medir: los altos salen sin sentido.
  PangoFontMap* mapa = pango_cairo_font_map_get_default();
  PangoFontFamily** familias = nullptr;
  int n = 0;
  pango_font_map_list_families(mapa, &familias, &n);
  g_free(familias);
  if (n == 0) return Falla("dibujar: no hay ninguna letra instalada");
  PangoContext* contexto = pango_font_map_create_context(mapa);
  PangoFontDescription* fd = descripcion({});
  PangoFont* f = pango_font_map_load_font(mapa, contexto, fd);
  const bool sirve = f && pango_font_has_char(f, 'A');
  if (f) g_object_unref(f);
  pango_font_description_free(fd);
  g_object_unref(contexto);
  if (!sirve) return Falla("dibujar: ninguna letra instalada sirve para escribir");
  return {};
}

double Lienzo::Texto(std::string_view t_, double x, double y, double ancho, Letra l, Color c, Alinear a) {
  std::string t(t_);
  PangoLayout* lay = armar(cr_, t, l);
  textos_.push_back(t);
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

std::pair<double, double> Lienzo::Medir(std::string_view t_, Letra l) {
  std::string t(t_);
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
  std::string png, error;
  if (!escribirPNG(grabado_, ancho_, std::max(1, alto), &png, &error)) return Falla("dibujar: PNG: " + error);
  return png;
}

Res<Dibujo> Lienzo::Terminar(double y, Dibujo out) {
  // Un alto sin sentido (medidas sin letra) o más del que Telegram acepta no sale como foto.
  if (!std::isfinite(y) || y < 1 || y + ancho_ > kLadosMaximos) {
    return Falla(fmt::format("dibujar: un alto de {} no cabe en una foto de {} de ancho", y, ancho_));
  }
  const int alto = static_cast<int>(y);
  auto png = PNG(alto);
  if (!png) return Falla(png.error());
  out.PNG = std::move(*png);
  out.Ancho = ancho_;
  out.Alto = alto;
  out.Textos = std::move(textos_);
  return out;
}

}  // namespace tuk::dibujo

#if defined(__SANITIZE_ADDRESS__)
// fontconfig guarda su configuración y la lista de fuentes hasta que el proceso termina, a
// propósito (se arma una vez y se comparte). LeakSanitizer lo ve como fuga al salir.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
