// Archivos de migración compilados dentro del ejecutable.
#pragma once

#include <string_view>
#include <vector>

namespace tuk::migraciones {

struct ArchivoEmbebido {
  std::string_view nombre;
  std::string_view contenido;
};

// Los archivos de la carpeta `migrations`, tal como estaban al compilar.
const std::vector<ArchivoEmbebido>& Embebidas();

}  // namespace tuk::migraciones
