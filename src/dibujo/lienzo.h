// Un lienzo de ancho fijo y alto que crece con lo dibujado: se graba con Cairo y al final
// se pasa a una imagen del alto justo y a PNG. El texto lo arma Pango, con ajuste de línea
// dentro del ancho que se le da, así que un nombre largo baja de renglón en vez de cortarse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.h"
#include "dibujo/dibujo.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tuk::dibujo {

struct Color {
  double r = 0, g = 0, b = 0;
};
// Color de una cifra RGB 0xRRGGBB.
constexpr Color RGB(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

// Paleta de Okabe e Ito: se distingue con las formas comunes de daltonismo.
inline constexpr Color kAzul = RGB(0x0072B2);
inline constexpr Color kNaranja = RGB(0xE69F00);
inline constexpr Color kCeleste = RGB(0x56B4E9);
inline constexpr Color kBermellon = RGB(0xD55E00);
inline constexpr Color kVerde = RGB(0x009E73);
inline constexpr Color kTinta = RGB(0x222222);
inline constexpr Color kGris = RGB(0x767676);
inline constexpr Color kRejilla = RGB(0xC8C8C8);
inline constexpr Color kFondoFila = RGB(0xEFEFEF);
inline constexpr Color kBlanco = RGB(0xFFFFFF);

enum class Alinear { Izquierda, Centro, Derecha };

struct Letra {
  double tam = kLetraMinima;
  bool negrita = false;
};

class Lienzo {
 public:
  explicit Lienzo(int ancho);
  ~Lienzo();
  Lienzo(const Lienzo&) = delete;
  Lienzo& operator=(const Lienzo&) = delete;

  // Falla si no hay ninguna letra con qué escribir: sin ella el dibujo saldría en blanco.
  comun::Res<void> LetraUsable();

  cairo_t* cr() { return cr_; }
  int Ancho() const { return ancho_; }

  // Escribe dentro de `ancho` (bajando de renglón si no cabe) y devuelve el alto usado. Los
  // bytes que no son UTF-8 salen como U+FFFD y lo que ninguna letra instalada sabe dibujar
  // (un emoji con DejaVu) no sale: nunca una caja vacía. Lo escrito queda en Textos().
  double Texto(std::string_view t, double x, double y, double ancho, Letra l, Color c,
               Alinear a = Alinear::Izquierda);
  // Ancho y alto de un renglón sin ajuste.
  std::pair<double, double> Medir(std::string_view t, Letra l);

  void Rect(double x, double y, double w, double h, Color c);
  // Con `guiones` > 0, línea de trazos de ese largo.
  void Linea(double x1, double y1, double x2, double y2, double grosor, Color c, double guiones = 0);

  std::vector<std::string>& Textos() { return textos_; }

  // Cierra el dibujo en el alto `y`: su PNG, su tamaño y lo escrito, junto a las zonas de `out`.
  comun::Res<Dibujo> Terminar(double y, Dibujo out);

 private:
  // Rasteriza los primeros `alto` píxeles sobre blanco y los da en PNG.
  comun::Res<std::string> PNG(int alto);

  int ancho_;
  cairo_surface_t* grabado_;
  cairo_t* cr_;
  std::vector<std::string> textos_;
};

}  // namespace tuk::dibujo
