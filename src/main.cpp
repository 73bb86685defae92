// tuk: asistente del hogar. Un solo ejecutable con tres modos: migrar y salir,
// atender Telegram (-bot) o servir las herramientas por HTTP (por defecto).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comun/banderas.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/env.h"
#include "comun/log.h"
#include "migraciones/migraciones.h"

namespace {

using namespace tuk;

[[noreturn]] void fatal(const std::string& linea) {
  comun::Log(linea);
  std::exit(1);
}

// Modo bot: todavía sin construir; lee su entorno para que falte lo que falte se diga.
int correrBot(const std::shared_ptr<comun::Db>&) {
  if (comun::Entorno("TUK_TELEGRAM_TOKEN").empty()) fatal("falta TUK_TELEGRAM_TOKEN (ponlo en .env)");
  if (comun::Entorno("TUK_CODIGO_ALTA").empty()) {
    fatal("falta TUK_CODIGO_ALTA: sin él, el primero que encuentre el bot se queda con la casa");
  }
  fatal("el modo bot todavía no está disponible en esta versión");
}

// Modo HTTP: todavía sin construir.
int correrHTTP(const std::shared_ptr<comun::Db>&) {
  if (comun::Entorno("TUK_TOKEN").empty()) fatal("falta TUK_TOKEN");
  fatal("el modo HTTP todavía no está disponible en esta versión");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string programa = argc > 0 ? argv[0] : "tuk";
  auto banderas = comun::ParsearBanderas(args);
  if (banderas.estado == comun::ResultadoBanderas::kAyuda) {
    std::fputs(comun::TextoUso(programa).c_str(), stderr);
    return 0;
  }
  if (banderas.estado == comun::ResultadoBanderas::kError) {
    std::fprintf(stderr, "%s\n%s", banderas.error.c_str(), comun::TextoUso(programa).c_str());
    return 2;
  }
  const comun::Banderas& b = banderas.banderas;

  comun::cargarEnv(".env");

  auto db = comun::Db::Abrir(b.db);
  if (!db) fatal(fmt::format("abrir db: {}", db.error()));

  auto arbol = migraciones::ArbolEmbebido();
  if (!arbol) fatal(fmt::format("subfs de migraciones: {}", arbol.error()));

  auto n = migraciones::Run(comun::Ctx::Fondo(), **db, **arbol);
  if (!n) fatal(fmt::format("migrar: {}", n.error()));
  comun::Logf("migraciones aplicadas: {}", *n);

  int rc = 0;
  if (b.migrate_only) {
    rc = 0;
  } else if (b.bot) {
    rc = correrBot(*db);
  } else {
    rc = correrHTTP(*db);
  }
  (*db)->Cerrar();
  return rc;
}
