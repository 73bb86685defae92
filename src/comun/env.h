// Lectura de `.env`: KEY=VALUE por línea, comentarios con "#". El entorno real siempre gana.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuk::comun {

// Carga el archivo en el entorno del proceso sin pisar variables ya definidas (aunque
// estén vacías). Un archivo ausente o ilegible no es error. Una línea de más de 65536
// bytes (contando su fin) detiene la lectura; lo leído antes se queda.
void cargarEnv(const std::string& ruta);

// Los pares clave=valor del contenido de un `.env`, en orden y con las mismas reglas.
std::vector<std::pair<std::string, std::string>> LeerEnv(std::string_view contenido);

// Valor de una variable o "" si no está.
std::string Entorno(const char* nombre);

}  // namespace tuk::comun
