// Copias de la base en caliente con la API de respaldo de SQLite: una instantánea
// consistente aunque el servicio siga escribiendo (en WAL, el lector no frena a nadie).
// La copia se escribe con un nombre temporal, pasa PRAGMA integrity_check, se sincroniza y
// recién entonces toma su nombre: nunca queda un archivo a medias con nombre de respaldo.
#pragma once

#include <string>
#include <vector>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::comun {

// Copia `origen` (debe existir; no se crea ni se escribe) en `destino`, modo 0600; también
// con el servicio parado y la carpeta de la base de solo lectura (sin -shm ni -wal). Con
// `reemplazar`, un `destino` que ya existe se sustituye de una vez; sin él, es error. Ante
// cualquier falla no queda nada en `destino` ni al lado.
Res<void> CopiarBase(const Ctx& ctx, const std::string& origen, const std::string& destino, bool reemplazar);

// DIR/tuk-AAAAMMDD-HHMMSS.db con la hora UTC de `ahora`.
std::string NombreRespaldo(absl::Time ahora);

// Un respaldo de `base` en la carpeta `dir` (debe existir). Devuelve la ruta escrita.
Res<std::string> Respaldar(const Ctx& ctx, const std::string& base, const std::string& dir, absl::Time ahora);

// Deja en `dir` los `guardar` respaldos más nuevos con nombre de NombreRespaldo y borra los
// demás con ese nombre; nada más de la carpeta se toca. Devuelve lo borrado.
Res<std::vector<std::string>> PodarRespaldos(const std::string& dir, int guardar);

}  // namespace tuk::comun
