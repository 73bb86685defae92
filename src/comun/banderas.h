// Línea de órdenes de pocas banderas, a la manera del paquete flag de Go: un guion
// (o dos), "-db ruta" o "-db=ruta", booleanas por presencia o con "=true/false".
#pragma once

#include <string>
#include <vector>

namespace tuk::comun {

struct Banderas {
  bool migrate_only = false;
  bool bot = false;
  std::string db = "tuk.db";
  // Con -respaldo DIR el proceso solo copia la base en DIR y termina (sin migrar).
  std::string respaldo;
  int guardar = 0;  // -guardar N: los N respaldos más nuevos quedan; 0 = todos
};

struct ResultadoBanderas {
  enum Estado { kOk, kAyuda, kError } estado = kOk;
  Banderas banderas;
  std::string error;  // texto del problema cuando estado == kError
};

ResultadoBanderas ParsearBanderas(const std::vector<std::string>& args);

// Uso con las banderas y sus textos de ayuda.
std::string TextoUso(const std::string& programa);

}  // namespace tuk::comun
