// Línea de órdenes de tres banderas, a la manera del paquete flag de Go: un guion
// (o dos), "-db ruta" o "-db=ruta", booleanas por presencia o con "=true/false".
#pragma once

#include <string>
#include <vector>

namespace tuk::comun {

struct Banderas {
  bool migrate_only = false;
  bool bot = false;
  std::string db = "tuk.db";
};

struct ResultadoBanderas {
  enum Estado { kOk, kAyuda, kError } estado = kOk;
  Banderas banderas;
  std::string error;  // texto del problema cuando estado == kError
};

ResultadoBanderas ParsearBanderas(const std::vector<std::string>& args);

// Uso con las tres banderas y sus textos de ayuda.
std::string TextoUso(const std::string& programa);

}  // namespace tuk::comun
