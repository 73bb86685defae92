// Lo que devuelve cada dibujo: el PNG y lo que quedó escrito y dónde, para quien lo revisa
// sin mirar píxel por píxel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <absl/time/time.h>

namespace tuk::dibujo {

// Ancho de cada dibujo: el de una foto que el teléfono muestra a pantalla completa.
inline constexpr int kAncho = 1080;
// Letra más chica que se usa, en píxeles: se lee en un teléfono sin ampliar.
inline constexpr double kLetraMinima = 28;

// Lo más que un nombre ocupa en un dibujo o en un pie de foto, en caracteres visibles: uno
// larguísimo no estira la foto más allá de lo que Telegram acepta.
inline constexpr size_t kLargoNombre = 40;
// Telegram rechaza una foto cuyo ancho y alto suman más que esto.
inline constexpr int kLadosMaximos = 10000;

struct Caja {
  double x = 0, y = 0, ancho = 0, alto = 0;
};

struct Dibujo {
  std::string PNG;
  int Ancho = 0, Alto = 0;
  std::vector<std::string> Textos;    // todo lo escrito, en el orden en que se escribió
  std::map<std::string, Caja> Zonas;  // partes con nombre (filas, gráficos, barras)
};

// Cómo se escriben duraciones y montos: los da quien pide el dibujo, para que digan lo
// mismo que sus textos.
using FnRato = std::function<std::string(absl::Duration)>;
using FnMonto = std::function<std::string(int64_t centavos)>;

}  // namespace tuk::dibujo
