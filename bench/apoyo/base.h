// La base de un benchmark: migrada por el propio ejecutable medido (así sale con su esquema,
// sea el de ahora o el de un commit anterior) y sembrada con SQL directo.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "apoyo/sqlite.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk::bench {

// tuk.db en `dir`, migrada por `bin` y con `sql` (varias sentencias) en una sola
// transacción. Una falla se cuenta en stderr y da false.
inline bool BaseSembrada(const std::string& bin, const prueba::CarpetaTemporal& dir, const std::string& sql) {
  auto m = prueba::Correr({bin, "-migrate-only", "-db", dir.Archivo("tuk.db")}, {}, dir.Ruta().string());
  if (m.estado != 0) {
    std::fprintf(stderr, "migrar: %s\n", m.salida.c_str());
    return false;
  }
  sqlite3* h = nullptr;
  sqlite3_open(dir.Archivo("tuk.db").c_str(), &h);
  bool ok = EjecutarSQL(h, "BEGIN") && EjecutarSQL(h, sql) && EjecutarSQL(h, "COMMIT");
  sqlite3_close(h);
  return ok;
}

}  // namespace tuk::bench
