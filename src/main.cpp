// tuk: asistente del hogar. Un solo ejecutable con tres modos: migrar y salir,
// atender Telegram (-bot) o servir las herramientas por HTTP (por defecto); y -respaldo.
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
#include "comun/memoria.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/respaldo.h"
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

// tuk -respaldo DIR [-guardar N]: una línea con la ruta del respaldo en la salida, o una
// línea de error y estado 1 sin dejar nada a medias.
int respaldar(const comun::Banderas& b) {
  comun::Ctx ctx(comun::TokenDeParada());
  auto ruta = comun::Respaldar(ctx, b.db, b.respaldo, absl::Now());
  if (!ruta) {
    comun::Logf("respaldo: {}", ruta.error());
    return 1;
  }
  if (b.guardar > 0) {
    if (auto p = comun::PodarRespaldos(b.respaldo, b.guardar); !p) {
      comun::Logf("respaldo: {} quedó hecho, pero no pude borrar los viejos: {}", *ruta, p.error());
      return 1;
    }
  }
  std::printf("%s\n", ruta->c_str());
  return 0;
}

// Antes de migrar una base que ya tiene datos, una copia al lado: si la migración sale mal,
// se vuelve a ella. Una base nueva no tiene nada que perder.
void copiarAntesDeMigrar(const std::string& ruta, comun::Db& db, const migraciones::Arbol& arbol) {
  auto sit = migraciones::Revisar(comun::Ctx::Fondo(), db, arbol);
  if (!sit) fatal(fmt::format("migrar: {}", sit.error()));
  if (sit->aplicadas == 0 || sit->pendientes.empty()) return;
  std::string destino = ruta + ".antes-" + sit->pendientes.front().substr(0, 4);
  if (auto r = comun::CopiarBase(comun::Ctx(comun::TokenDeParada()), ruta, destino, true); !r) {
    fatal(fmt::format("no migro: no pude copiar la base a {} antes de migrar: {}. La base quedó como estaba; "
                      "libera espacio o da permiso de escritura en su carpeta y vuelve a arrancar",
                      destino, r.error()));
  }
  comun::Logf("copia antes de migrar: {}", destino);
}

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

  // El respaldo no abre el pool ni migra: corre al lado del servicio, que puede tener otra
  // versión del esquema (un ejecutable recién instalado y el servicio sin reiniciar).
  if (!b.respaldo.empty()) return respaldar(b);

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
  copiarAntesDeMigrar(b.db, **db, **arbol);
  std::stop_token parada = comun::TokenDeParada();
  auto n = migraciones::Run(comun::Ctx::Fondo(), **db, **arbol, nullptr, parada);
  if (!n && parada.stop_requested()) fatal("arranque interrumpido por una señal");
  if (!n) fatal(fmt::format("migrar: {}", n.error()));
  comun::Logf("migraciones aplicadas: {}", *n);

  // Tras una ráfaga el pool queda con conexiones abiertas de más (cada una guarda páginas y
  // esquema): cada 20 s se cierran las que llevan ese rato sin uso. Que se cierre alguna dice
  // que la ráfaga terminó: entonces malloc devuelve al sistema los huecos que dejó en el
  // montón si pasan de 4 MB (en reposo quedan bastante menos). Solo entonces: mientras hay
  // trabajo esos huecos se vuelven a usar enseguida y soltarlos costaría volver a pedirlos.
  std::jthread recorte([pool = *db](std::stop_token fin) {
    comun::Ctx c(std::move(fin));
    while (!c.Esperar(absl::Seconds(20))) {
      if (pool->Podar(std::chrono::seconds(20)) > 0) comun::DevolverMontonLibre(size_t{4} << 20);
    }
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
