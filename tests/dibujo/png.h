// Un PNG leído de vuelta para mirar sus píxeles.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace tuk::prueba {

// Decodes PNG bytes held in a std::string into a cairo image surface so tests can check its size
// and single pixels. The constructor hands cairo a reader that copies exactly the bytes asked for
// from a local cursor. The surface is owned here and destroyed with the object, and copying is
// disabled. A failed decode still leaves a surface in an error state, so callers check Valido
// before reading pixels.
class PNGLeido {
 public:
  explicit PNGLeido(const std::string& bytes) {
    struct Lector {
      const std::string* s;
      size_t pos = 0;
    } l{&bytes};
    img_ = cairo_image_surface_create_from_png_stream(
        [](void* ud, unsigned char* datos, unsigned int n) {
          auto* l = static_cast<Lector*>(ud);
          // A request that would run past the end returns a read error, so cairo fails the decode
          // instead of reading beyond the string.
          if (l->pos + n > l->s->size()) return CAIRO_STATUS_READ_ERROR;
          l->s->copy(reinterpret_cast<char*>(datos), n, l->pos);
          l->pos += n;
          return CAIRO_STATUS_SUCCESS;
        },
        &l);
  }
  ~PNGLeido() { cairo_surface_destroy(img_); }
  PNGLeido(const PNGLeido&) = delete;
  PNGLeido& operator=(const PNGLeido&) = delete;

  bool Valido() const { return cairo_surface_status(img_) == CAIRO_STATUS_SUCCESS; }
  int Ancho() const { return cairo_image_surface_get_width(img_); }
  int Alto() const { return cairo_image_surface_get_height(img_); }
  // 0xRRGGBB del píxel.
  uint32_t Pixel(double x, double y) const {
    cairo_surface_flush(img_);
    const unsigned char* d = cairo_image_surface_get_data(img_);
    int paso = cairo_image_surface_get_stride(img_);
    // Coordinates are truncated to int, and the row start comes from the stride because rows may
    // be padded. The mask drops the top byte of the 32-bit pixel.
    auto p = reinterpret_cast<const uint32_t*>(d + static_cast<int>(y) * paso)[static_cast<int>(x)];
    return p & 0xFFFFFF;
  }

 private:
  cairo_surface_t* img_;
};

}  // namespace tuk::prueba
