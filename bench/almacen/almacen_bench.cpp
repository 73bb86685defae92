// Costo del almacén frente a las mismas sentencias por la API C de SQLite, en la misma
// corrida. Base: 200 hogares y TUK_BENCH_ITEMS ítems completados (1.000.000 por omisión)
// más 4.000 abiertos; otra base igual con 1.000 completados muestra que PorRecordar no
// crece con lo viejo. Las bases se arman una vez y quedan en /tmp para otras corridas.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "almacen/dedup.h"
#include "apoyo/sqlite.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"
#include "migraciones/migraciones.h"
#include "util/ok.h"

namespace {

using tuk::bench::exigir;
using tuk::bench::Sentencia;

using tuk::almacen::Almacen;
using tuk::almacen::Item;
using tuk::comun::Ctx;

// Each household gets two persons and the seed loops spread items by `% kHogares`, so 1,000,000
// completed items give 5,000 per household.
constexpr int kHogares = 200;
// Open item j goes to household j % 200, so each household gets 20 open items. Item j starts at
// kT0 + 7j − 60 minutes: j = 0 starts one hour before kT0, and j = 3999 starts 27,933 minutes
// (about 19.4 days) after.
constexpr int kAbiertos = 4000;
// Instante de referencia de los datos: 2026-03-05T12:00:00Z.
const absl::Time kT0 = absl::FromUnixSeconds(1772712000);

using tuk::prueba::ok;

// --- SQLite desnudo ---

sqlite3* abrirC(const std::string& ruta) {
  // SQLITE_OPEN_READWRITE without SQLITE_OPEN_CREATE makes the open fail if the file does not
  // exist yet. NOMUTEX fits because every benchmark thread opens its own connection.
  sqlite3* db = nullptr;
  exigir(db, sqlite3_open_v2(ruta.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
  // busy_timeout lets the eight writer threads wait for the write lock instead of failing at once
  // with SQLITE_BUSY.
  exigir(db, sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;", nullptr,
                          nullptr, nullptr));
  return db;
}

// The sixteen columns in placeholder order. `poner` and both insert benchmarks bind parameters 1
// to 16 by this position, so adding or reordering a column means updating every bind.
const std::string kCols =
    "id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en, creado_por, origen, "
    "creado_en, estimado, cadencia, generado_por";
const std::string kInsertItem =
    "INSERT INTO item (" + kCols + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// --- Datos ---

struct Datos {
  std::string ruta;
  std::vector<std::string> hogares, personas;  // una persona por hogar, mismo índice
  std::shared_ptr<Almacen> alm;
};

// Builds a new database at `ruta`. The schema comes from the service's own migrations, and then
// all rows are bulk-loaded through the raw C API.
void construir(const std::string& ruta, int64_t completados) {
  {
    auto db = ok(tuk::comun::Db::Abrir(ruta));
    auto arbol = ok(tuk::migraciones::ArbolEmbebido());
    ok(tuk::migraciones::Run(Ctx::Fondo(), *db, *arbol));
    // The service handle is closed before the raw connection opens, so the bulk load is the only
    // writer on the file.
    db->Cerrar();
  }
  sqlite3* db = abrirC(ruta);
  // A single transaction around millions of inserts. Without it, each INSERT would commit and sync
  // on its own.
  exigir(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
  {
    Sentencia hogar(db, "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES (?, ?, 'America/Santo_Domingo', ?)");
    Sentencia persona(db, "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES (?, ?, ?, ?, ?)");
    Sentencia item(db, kInsertItem);
    // 800 days before kT0, which is earlier than any item start (completed items reach back at
    // most 730 days).
    const std::string creado = tuk::comun::TextoUTC(kT0 - absl::Hours(24 * 800));
    std::vector<std::string> hogares, personas;
    for (int h = 0; h < kHogares; ++h) {
      hogares.push_back(tuk::comun::NuevoUUID7());
      hogar.Texto(1, hogares.back()).Texto(2, fmt::format("Casa {}", h)).Texto(3, creado).Correr();
      // Only person 0 (adulto) goes into `personas` and is used as creado_por. The telegram_id
      // 1000 + 2h + p is unique; for example, h = 3 and p = 1 give 1007.
      for (int p = 0; p < 2; ++p) {
        std::string id = tuk::comun::NuevoUUID7();
        if (p == 0) personas.push_back(id);
        persona.Texto(1, id).Texto(2, hogares.back()).Texto(3, fmt::format("Miembro {}-{}", h, p));
        persona.Texto(4, fmt::format("{}", 1000 + h * 2 + p)).Texto(5, p == 0 ? "adulto" : "menor").Correr();
      }
    }
    // Binds one item row in kCols order. Every third household (h % 3 == 0) gets "evento".
    // creado_en is one day before inicio. fin, lista, asignado_a and generado_por stay NULL.
    auto poner = [&](int h, const std::string& titulo, absl::Time inicio, std::optional<absl::Time> completado,
                     bool todo_el_dia, bool estimado, const char* origen, const char* cadencia) {
      item.Texto(1, tuk::comun::NuevoUUID7()).Texto(2, hogares[h]).Texto(3, titulo);
      item.Texto(4, h % 3 == 0 ? "evento" : "tarea").Texto(5, tuk::comun::TextoUTC(inicio)).Nulo(6);
      item.Entero(7, todo_el_dia).Nulo(8).Nulo(9);
      if (completado) {
        item.Texto(10, tuk::comun::TextoUTC(*completado));
      } else {
        item.Nulo(10);
      }
      item.Texto(11, personas[h]).Texto(12, origen).Texto(13, tuk::comun::TextoUTC(inicio - absl::Hours(24)));
      item.Entero(14, estimado);
      if (cadencia) {
        item.Texto(15, cadencia);
      } else {
        item.Nulo(15);
      }
      item.Nulo(16).Correr();
    };
    // Lo viejo: completado, repartido en unos dos años hacia atrás.
    for (int64_t i = 0; i < completados; ++i) {
      // The start is 1 + (i·37) mod 1,051,200 minutes (730 days) before kT0. For example, i = 0
      // gives 1 minute and i = 2 gives 75 minutes. 37 shares no factor with 1,051,200, so the
      // first 1,051,200 items hit distinct minutes. Many land inside the PorRecordar window, and
      // only the completed filter keeps them out.
      absl::Time inicio = kT0 - absl::Minutes(1 + (i * 37) % (60 * 24 * 730));
      poner(static_cast<int>(i % kHogares), fmt::format("viejo {}", i), inicio, inicio + absl::Hours(1), false,
            false, "carga", nullptr);
    }
    // Lo abierto: de una hora atrás a unas tres semanas adelante; algunos de todo el día o estimados.
    for (int j = 0; j < kAbiertos; ++j) {
      poner(j % kHogares, fmt::format("abierto {}", j), kT0 + absl::Minutes(7 * j - 60), std::nullopt, j % 10 == 0,
            j % 13 == 0, "carga", nullptr);
    }
    // Dos cadenas de tareas anuales: una para el almacén y otra para SQLite desnudo. Empiezan
    // lejos de la ventana de PorRecordar para no cambiarla al completarse.
    poner(0, "cadena almacén", kT0 + absl::Hours(24 * 400), std::nullopt, false, false, "semilla-cadena", "1 año");
    // Both chains belong to household 0. The origen values are what `semilla` looks up and what
    // `preparar` uses to reopen the seeds.
    poner(0, "cadena sqlite", kT0 + absl::Hours(24 * 400), std::nullopt, false, false, "semilla-cadena-c", "1 año");
  }
  exigir(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  // The TRUNCATE checkpoint moves the WAL contents into the main file before `preparar` renames
  // it. ANALYZE gives the query planner statistics over the loaded rows.
  exigir(db, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

// La base en caché, limpia de lo que dejó la corrida anterior.
Datos preparar(int64_t completados) {
  Datos d;
  // The file name carries the completed count, so the large and small bases are separate cached
  // files.
  d.ruta = (std::filesystem::temp_directory_path() / fmt::format("tuk_bench_almacen_v2_{}.db", completados)).string();
  if (!std::filesystem::exists(d.ruta)) {
    // The build goes to a pid-suffixed name and is renamed only once complete. An interrupted
    // build therefore never leaves a file that the exists() check would accept.
    std::string tmp = d.ruta + fmt::format(".{}", ::getpid());
    fmt::print(stderr, "armando {} con {} ítems completados...\n", d.ruta, completados);
    std::filesystem::remove(tmp);
    construir(tmp, completados);
    std::filesystem::rename(tmp, d.ruta);
  }
  {
    // Sin claves foráneas: generado_por no tiene índice y revisar cada eslabón borrado
    // recorrería el millón de filas. Se borran cadenas y claves enteras, nada queda colgando.
    sqlite3* c = abrirC(d.ruta);
    // Returns the cached base to its seeded state: it clears dedup keys, drops rows inserted by
    // CrearIdempotente ('bench') and chain links ('recurrencia'), and reopens both chain seeds.
    exigir(c, sqlite3_exec(c,
                           "PRAGMA foreign_keys=OFF; BEGIN; DELETE FROM dedup;"
                           "DELETE FROM item WHERE origen IN ('bench', 'recurrencia');"
                           "UPDATE item SET completado_en = NULL WHERE origen IN ('semilla-cadena', 'semilla-cadena-c');"
                           "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);",
                           nullptr, nullptr, nullptr));
    sqlite3_close(c);
  }
  auto db = ok(tuk::comun::Db::Abrir(d.ruta));
  Ctx ctx;
  // Reads the households ordered by id, each with its adulto person, so d.hogares[i] and
  // d.personas[i] always refer to the same household.
  ok(db->Consultar(ctx, "SELECT h.id, (SELECT p.id FROM persona p WHERE p.hogar_id = h.id AND p.rol = 'adulto') "
                        "FROM hogar h ORDER BY h.id",
                   {}, [&](const tuk::comun::Fila& f) -> tuk::comun::Res<void> {
                     d.hogares.push_back(f.Texto(0));
                     d.personas.push_back(f.Texto(1));
                     return {};
                   }));
  d.alm = tuk::almacen::Nuevo(db);
  return d;
}

// These are set in main before any benchmark is registered, and point at the statics there.
Datos* g_grande = nullptr;
Datos* g_chico = nullptr;
// A counter shared by both CrearIdempotente variants and all their threads. Every title is unique,
// so a dedup key never repeats within a run.
std::atomic<int64_t> g_titulo{0};

// Returns the id of the seed item with the given origen. After construir there is one seed per
// origen.
std::string semilla(const Datos& d, const char* origen) {
  std::string id;
  ok(d.alm->Base().ConsultarFila(Ctx::Fondo(), "SELECT id FROM item WHERE origen = ?", {origen},
                                 [&](const tuk::comun::Fila& f) -> tuk::comun::Res<void> {
                                   id = f.Texto(0);
                                   return {};
                                 }));
  return id;
}

// --- CrearIdempotente ---

void BM_CrearIdempotente_Almacen(benchmark::State& st) {
  const Datos& d = *g_grande;
  Ctx ctx;
  for (auto _ : st) {
    int64_t n = g_titulo++;
    // n picks household n % 200 and gives a fresh title, so a hit on an existing key is reported
    // as an error rather than counted.
    size_t h = static_cast<size_t>(n % kHogares);
    Item it;
    it.HogarID = d.hogares[h];
    it.CreadoPor = d.personas[h];
    it.Titulo = fmt::format("bench crear {}", n);
    it.Tipo = "tarea";
    it.Origen = "bench";
    auto r = d.alm->CrearIdempotente(ctx, absl::Minutes(10), it);
    if (!r || r->yaExistia) st.SkipWithError(r ? "duplicado inesperado" : r.error().Texto().c_str());
  }
  st.SetItemsProcessed(st.iterations());
}

// With Threads(8), each thread runs this function and opens its own connection. BEGIN IMMEDIATE
// takes the write lock at the start, so contending threads wait through busy_timeout rather than
// failing on a read-to-write upgrade.
void BM_CrearIdempotente_SQLite(benchmark::State& st) {
  const Datos& d = *g_grande;
  sqlite3* db = abrirC(d.ruta);
  {
    Sentencia begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
    Sentencia dedup(db, "SELECT item_id FROM dedup WHERE clave = ? AND expira_en > ?");
    Sentencia hogar(db, "SELECT COUNT(*) FROM hogar WHERE id = ?");
    Sentencia persona(db, "SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?");
    Sentencia item(db, kInsertItem);
    Sentencia clave(db,
                    "INSERT INTO dedup (clave, item_id, expira_en) VALUES (?,?,?) ON CONFLICT(clave) DO UPDATE SET "
                    "item_id = excluded.item_id, expira_en = excluded.expira_en");
    for (auto _ : st) {
      int64_t n = g_titulo++;
      size_t h = static_cast<size_t>(n % kHogares);
      std::string titulo = fmt::format("bench crear {}", n);
      absl::Time ahora = absl::Now();
      // Builds the key with the store's own ClaveDedup, so both sides write dedup keys in the same
      // format.
      std::string k = tuk::almacen::ClaveDedup(d.hogares[h], titulo, std::nullopt);
      std::string id = tuk::comun::NuevoUUID7();
      begin.Correr();
      dedup.Texto(1, k).Texto(2, tuk::comun::TextoUTC(ahora)).Correr();
      hogar.Texto(1, d.hogares[h]).Correr();
      persona.Texto(1, d.personas[h]).Texto(2, d.hogares[h]).Correr();
      item.Texto(1, id).Texto(2, d.hogares[h]).Texto(3, titulo).Texto(4, "tarea").Nulo(5).Nulo(6).Entero(7, 0);
      item.Nulo(8).Nulo(9).Nulo(10).Texto(11, d.personas[h]).Texto(12, "bench");
      item.Texto(13, tuk::comun::TextoUTC(ahora)).Entero(14, 0).Nulo(15).Nulo(16).Correr();
      // The expiry at now + 10 minutes matches the 10-minute window the store-side benchmark
      // passes to CrearIdempotente.
      clave.Texto(1, k).Texto(2, id).Texto(3, tuk::comun::TextoUTC(ahora + absl::Minutes(10))).Correr();
      commit.Correr();
    }
  }
  sqlite3_close(db);
  st.SetItemsProcessed(st.iterations());
}

// --- CompletarCon: cada vuelta completa el eslabón vivo y siembra el siguiente ---

// El eslabón abierto de cada cadena sigue de una repetición del benchmark a la otra.
std::string g_actual_almacen, g_actual_sqlite;

// The household and creator of an item, as read by `duenioDe`.
struct Duenio {
  std::string hogar, creador;
};
Duenio duenioDe(const Datos& d, const std::string& id) {
  Duenio x;
  ok(d.alm->Base().ConsultarFila(Ctx::Fondo(), "SELECT hogar_id, creado_por FROM item WHERE id = ?", {id},
                                 [&](const tuk::comun::Fila& f) -> tuk::comun::Res<void> {
                                   x = {f.Texto(0), f.Texto(1)};
                                   return {};
                                 }));
  return x;
}

// Each iteration completes the live link and expects a new one back. Its ID becomes the next link
// to complete, so a failure must stop the loop because the next id is unknown.
void BM_CompletarCon_Almacen(benchmark::State& st) {
  const Datos& d = *g_grande;
  Ctx ctx;
  // Empty only on the first repetition. Later repetitions go on from the last link, because
  // `preparar` reopens the seed only once, at startup.
  if (g_actual_almacen.empty()) g_actual_almacen = semilla(d, "semilla-cadena");
  const std::string hogar = duenioDe(d, g_actual_almacen).hogar;
  for (auto _ : st) {
    auto r = d.alm->CompletarCon(ctx, hogar, g_actual_almacen, {});
    if (!r || !r->eslabon || r->yaCompletado) {
      st.SkipWithError(r ? "no sembró" : r.error().Texto().c_str());
      break;
    }
    g_actual_almacen = r->eslabon->ID;
  }
  st.SetItemsProcessed(st.iterations());
}

// The hand-written counterpart of CompletarCon. It reads the link, marks it complete, reads it
// again, looks for an open link already generated from it, checks the household and person, and
// inserts the next link with generado_por set to the completed id.
void BM_CompletarCon_SQLite(benchmark::State& st) {
  const Datos& d = *g_grande;
  if (g_actual_sqlite.empty()) g_actual_sqlite = semilla(d, "semilla-cadena-c");
  const Duenio du = duenioDe(d, g_actual_sqlite);
  const std::string& h = du.hogar;
  sqlite3* db = abrirC(d.ruta);
  {
    Sentencia begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
    Sentencia leer(db, "SELECT " + kCols + " FROM item WHERE hogar_id = ? AND id = ?");
    Sentencia completar(db, "UPDATE item SET completado_en = ? WHERE hogar_id = ? AND id = ?");
    Sentencia vivo(db, "SELECT " + kCols +
                           " FROM item WHERE hogar_id = ? AND generado_por = ? AND origen = 'recurrencia' AND "
                           "completado_en IS NULL");
    Sentencia hogar(db, "SELECT COUNT(*) FROM hogar WHERE id = ?");
    Sentencia persona(db, "SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?");
    Sentencia item(db, kInsertItem);
    for (auto _ : st) {
      absl::Time ahora = absl::Now();
      std::string nuevo = tuk::comun::NuevoUUID7();
      const std::string& actual = g_actual_sqlite;
      begin.Correr();
      leer.Texto(1, h).Texto(2, actual).Correr();
      completar.Texto(1, tuk::comun::TextoUTC(ahora)).Texto(2, h).Texto(3, actual).Correr();
      leer.Texto(1, h).Texto(2, actual).Correr();
      vivo.Texto(1, h).Texto(2, actual).Correr();
      hogar.Texto(1, h).Correr();
      persona.Texto(1, du.creador).Texto(2, h).Correr();
      // The next start is one calendar year after now, in UTC, built from civil fields. For
      // example, 2026-03-05T12:00:00 gives 2027-03-05T12:00:00. absl normalizes a Feb 29 with no
      // matching leap day to Mar 1.
      absl::CivilSecond cs = absl::ToCivilSecond(ahora, absl::UTCTimeZone());
      absl::Time siguiente = absl::FromCivil(
          absl::CivilSecond(cs.year() + 1, cs.month(), cs.day(), cs.hour(), cs.minute(), cs.second()),
          absl::UTCTimeZone());
      item.Texto(1, nuevo).Texto(2, h).Texto(3, "cadena sqlite").Texto(4, "tarea");
      item.Texto(5, tuk::comun::TextoUTC(siguiente)).Nulo(6).Entero(7, 0).Nulo(8).Nulo(9).Nulo(10);
      item.Texto(11, du.creador).Texto(12, "recurrencia").Texto(13, tuk::comun::TextoUTC(ahora)).Entero(14, 0);
      item.Texto(15, "1 año").Texto(16, actual).Correr();
      commit.Correr();
      // The next link is only known after the commit. The global carries it into the next
      // iteration and the next repetition.
      g_actual_sqlite = nuevo;
    }
  }
  sqlite3_close(db);
  st.SetItemsProcessed(st.iterations());
}

// --- Buscar por hogar y rango (abiertos de la próxima semana) ---

void BM_Buscar_Almacen(benchmark::State& st) {
  const Datos& d = *g_grande;
  Ctx ctx;
  // Rotates through the households, one per iteration. The "filas" counter averages rows per
  // iteration, about 7.2 with the seeded open items.
  size_t h = 0, filas = 0;
  for (auto _ : st) {
    tuk::almacen::Filtro f;
    f.Completado = false;
    f.Desde = kT0;
    f.Hasta = kT0 + absl::Hours(24 * 7);
    auto r = d.alm->Buscar(ctx, d.hogares[h++ % kHogares], f);
    if (!r) st.SkipWithError(r.error().Texto().c_str());
    filas += r ? r->size() : 0;
  }
  st.counters["filas"] = benchmark::Counter(static_cast<double>(filas), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}

void BM_Buscar_SQLite(benchmark::State& st) {
  const Datos& d = *g_grande;
  sqlite3* db = abrirC(d.ruta);
  size_t h = 0, filas = 0;
  {
    // `inicio IS NULL` sorts first as 0 for every non-null start, so rows with no start would come
    // last, followed by inicio and then creado_en.
    Sentencia q(db, "SELECT " + kCols +
                        " FROM item WHERE hogar_id = ? AND completado_en IS NULL AND inicio >= ? AND inicio <= ?"
                        " ORDER BY inicio IS NULL, inicio, creado_en");
    const std::string desde = tuk::comun::TextoUTC(kT0), hasta = tuk::comun::TextoUTC(kT0 + absl::Hours(24 * 7));
    for (auto _ : st) {
      filas += static_cast<size_t>(q.Texto(1, d.hogares[h++ % kHogares]).Texto(2, desde).Texto(3, hasta).Correr());
    }
  }
  sqlite3_close(db);
  st.counters["filas"] = benchmark::Counter(static_cast<double>(filas), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}

// --- PorRecordar de todos los hogares: la ventana de cada minuto ---

void porRecordarAlmacen(benchmark::State& st, Datos* d) {
  Ctx ctx;
  size_t filas = 0;
  for (auto _ : st) {
    auto r = d->alm->PorRecordar(ctx, kT0 - absl::Minutes(30), kT0 + absl::Minutes(15));
    if (!r) st.SkipWithError(r.error().Texto().c_str());
    filas += r ? r->size() : 0;
  }
  st.counters["filas"] = benchmark::Counter(static_cast<double>(filas), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}

void porRecordarSQLite(benchmark::State& st, Datos* d) {
  sqlite3* db = abrirC(d->ruta);
  size_t filas = 0;
  {
    // Excludes already-reminded, completed, all-day, estimated and undated items, which leaves the
    // five open rows traced at the open-item loop.
    Sentencia q(db, "SELECT " + kCols +
                        " FROM item WHERE recordado_en IS NULL AND completado_en IS NULL AND todo_el_dia = 0"
                        " AND estimado = 0 AND inicio IS NOT NULL AND inicio >= ? AND inicio <= ? ORDER BY inicio");
    const std::string desde = tuk::comun::TextoUTC(kT0 - absl::Minutes(30)),
                      hasta = tuk::comun::TextoUTC(kT0 + absl::Minutes(15));
    for (auto _ : st) filas += static_cast<size_t>(q.Texto(1, desde).Texto(2, hasta).Correr());
  }
  sqlite3_close(db);
  st.counters["filas"] = benchmark::Counter(static_cast<double>(filas), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}

// Guarda ops/s por nombre para las razones del final.
class Reporte : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then records items_per_second under the name without its repetitions segment.
  // For example, "CrearIdempotente/almacen/repeats:3/real_time/threads:8" becomes
  // "CrearIdempotente/almacen/real_time/threads:8", which is the key `razon` asks for.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end() || r.error_occurred) continue;
      // Con repeticiones vale la mediana: en esta máquina compartida una sola corrida engaña.
      std::string nombre = r.run_name.str();
      if (auto p = nombre.find("/repeats:"); p != std::string::npos) {
        auto fin = nombre.find('/', p + 1);
        nombre.erase(p, fin == std::string::npos ? std::string::npos : fin - p);
      }
      // The median aggregate overwrites any entry. A single iteration run only fills a name that
      // has no entry yet.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        ops[nombre] = it->second.value;
      } else if (r.run_type == Run::RT_Iteration) {
        ops.try_emplace(nombre, it->second.value);
      }
    }
  }
  // Benchmark name to operations per second, read by `razon` after all runs finish.
  std::map<std::string, double> ops;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int64_t completados = 1'000'000;
  // TUK_BENCH_ITEMS replaces the completed count when it is set and not empty.
  if (const char* e = std::getenv("TUK_BENCH_ITEMS"); e && *e) completados = std::atoll(e);
  try {
    // The statics outlive the try block, so the global pointers stay valid for every benchmark.
    // Both bases are built or reset before registration.
    static Datos grande = preparar(completados);
    static Datos chico = preparar(1000);
    g_grande = &grande;
    g_chico = &chico;
  } catch (const std::exception& e) {
    fmt::print(stderr, "preparar las bases: {}\n", e.what());
    return 1;
  }
  // The completed count goes into the PorRecordar names, for example
  // "PorRecordar/almacen/1000000".
  const std::string g = fmt::format("{}", completados);
  // The same name appears with and without Threads(8). The "/threads:8" and "/real_time" suffixes
  // make the names distinct, and `razon` keys on them.
  std::vector<benchmark::internal::Benchmark*> todos = {
      benchmark::RegisterBenchmark("CrearIdempotente/almacen", BM_CrearIdempotente_Almacen)->UseRealTime(),
      benchmark::RegisterBenchmark("CrearIdempotente/sqlite", BM_CrearIdempotente_SQLite)->UseRealTime(),
      benchmark::RegisterBenchmark("CrearIdempotente/almacen", BM_CrearIdempotente_Almacen)->Threads(8)->UseRealTime(),
      benchmark::RegisterBenchmark("CrearIdempotente/sqlite", BM_CrearIdempotente_SQLite)->Threads(8)->UseRealTime(),
      benchmark::RegisterBenchmark("CompletarCon/almacen", BM_CompletarCon_Almacen)->UseRealTime(),
      benchmark::RegisterBenchmark("CompletarCon/sqlite", BM_CompletarCon_SQLite)->UseRealTime(),
      // Las lecturas no esperan disco: se miden por tiempo de CPU, que la carga ajena ensucia menos.
      benchmark::RegisterBenchmark("Buscar/almacen", BM_Buscar_Almacen),
      benchmark::RegisterBenchmark("Buscar/sqlite", BM_Buscar_SQLite),
      benchmark::RegisterBenchmark(("PorRecordar/almacen/" + g).c_str(), porRecordarAlmacen, g_grande),
      benchmark::RegisterBenchmark(("PorRecordar/sqlite/" + g).c_str(), porRecordarSQLite, g_grande),
      benchmark::RegisterBenchmark("PorRecordar/almacen/1000", porRecordarAlmacen, g_chico),
      benchmark::RegisterBenchmark("PorRecordar/sqlite/1000", porRecordarSQLite, g_chico),
  };
  // Three repetitions with aggregates only, so Reporte keeps the median of each benchmark.
  for (auto* b : todos) b->Repetitions(3)->ReportAggregatesOnly(true);

  Reporte rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  auto razon = [&](const std::string& titulo, const std::string& a, const std::string& b) {
    // A pair is skipped when either side errored or was left out by a filter, since neither is
    // recorded.
    if (!rep.ops.contains(a) || !rep.ops.contains(b)) return;
    fmt::print("{:<46} {:>12.0f} ops/s  vs {:>12.0f} ops/s  razón {:.2f}\n", titulo, rep.ops[a], rep.ops[b],
               rep.ops[a] / rep.ops[b]);
  };
  fmt::print("\nRazones (almacén / SQLite C; la última, base grande / base chica):\n");
  razon("CrearIdempotente, 1 hilo", "CrearIdempotente/almacen/real_time", "CrearIdempotente/sqlite/real_time");
  razon("CrearIdempotente, 8 hilos", "CrearIdempotente/almacen/real_time/threads:8",
        "CrearIdempotente/sqlite/real_time/threads:8");
  razon("CompletarCon (siembra el eslabón)", "CompletarCon/almacen/real_time", "CompletarCon/sqlite/real_time");
  razon("Buscar por hogar y rango", "Buscar/almacen", "Buscar/sqlite");
  razon("PorRecordar, " + g + " completados", "PorRecordar/almacen/" + g, "PorRecordar/sqlite/" + g);
  razon("PorRecordar, 1000 completados", "PorRecordar/almacen/1000", "PorRecordar/sqlite/1000");
  // These two lines divide the same implementation on the large base by the small one. A ratio
  // near 1 means PorRecordar does not grow with old completed items.
  razon("PorRecordar almacén: " + g + " vs 1000", "PorRecordar/almacen/" + g, "PorRecordar/almacen/1000");
  razon("PorRecordar SQLite C: " + g + " vs 1000", "PorRecordar/sqlite/" + g, "PorRecordar/sqlite/1000");
  return 0;
}
