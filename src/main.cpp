// tuk: asistente del hogar. Un solo ejecutable con tres modos: migrar y salir,
// atender Telegram (-bot) o servir las herramientas por HTTP (por defecto).
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "arranque/bot.h"
#include "comun/banderas.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/senales.h"
#include "migraciones/migraciones.h"
#include "servidor/servidor.h"

namespace {

using namespace tuk;

[[noreturn]] void fatal(const std::string& linea) {
  comun::Log(linea);
  std::exit(1);
}

// Modo bot: Telegram por sondeo largo hasta SIGINT o SIGTERM.
int correrBot(const std::shared_ptr<comun::Db>& db) { return arranque::correrBot(db); }

int correrHTTP(const std::shared_ptr<comun::Db>& db) { return servidor::Correr(db); }

}  // namespace

int main(int argc, char** argv) {
  // Antes de cualquier hilo: las señales de parada las atiende una vigía, no un manejador,
  // y desde aquí mismo (una parada durante las migraciones o el arranque no queda retenida).
  comun::VigilarSenales();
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

  // Cada conexión del pool cachea hasta 2 MB de páginas y una búsqueda recorre la tabla de
  // ítems entera: con 16 conexiones la memoria residente pasaba de 60 MB. Con este techo
  // blando SQLite recicla páginas en vez de pedir más; nunca hace fallar una sentencia.
  sqlite3_soft_heap_limit64(int64_t{8} << 20);
  // Con decenas de hilos glibc abriría una arena por hilo; dos bastan y mantienen la memoria
  // residente baja y estable en corridas largas. Medido con el servidor bajo carga, ya sin
  // un árbol JSON por ítem: una arena por hilo no dio más ritmo fuera del ruido y sumó unos
  // 4 MB residentes.
  mallopt(M_ARENA_MAX, 2);
  // Umbral fijo: sin él glibc lo sube tras liberar cada bloque grande (cuerpos JSON del
  // modelo) y esos bloques pasan a fragmentar el montón en vez de volver al sistema.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  auto db = comun::Db::Abrir(b.db);
  if (!db) fatal(fmt::format("abrir db: {}", db.error()));

  auto arbol = migraciones::ArbolEmbebido();
  if (!arbol) fatal(fmt::format("subfs de migraciones: {}", arbol.error()));

  // Las sentencias de una migración no se cortan: una parada se atiende entre una
  // migración y la siguiente, con la transacción de la actual ya terminada.
  std::stop_token parada = comun::TokenDeParada();
  auto n = migraciones::Run(comun::Ctx::Fondo(), **db, **arbol, nullptr, parada);
  if (!n && parada.stop_requested()) fatal("arranque interrumpido por una señal");
  if (!n) fatal(fmt::format("migrar: {}", n.error()));
  comun::Logf("migraciones aplicadas: {}", *n);

  // Tras una ráfaga el pool queda con conexiones abiertas de más (cada una guarda páginas y
  // esquema): cada 20 s se cierran las que llevan ese rato sin uso.
  std::jthread recorte([pool = *db](std::stop_token fin) {
    comun::Ctx c(std::move(fin));
    while (!c.Esperar(absl::Seconds(20))) pool->Podar(std::chrono::seconds(20));
  });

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
