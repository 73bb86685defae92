// Costo del feed del calendario, medido dentro del servidor (sin red): un hogar con 2.000
// ítems en la ventana y TUK_BENCH_ITEMS fuera de ella (1.000.000 por omisión: historia
// completada, abiertos vencidos sin cadencia y cosas de más de un año adelante), contra el
// mismo hogar sin nada fuera de la ventana, en la misma corrida. Metas: el feed entero en
// menos de 20 ms y un 304 en menos de 1 ms, sin crecer con la historia. De base cruda, la
// misma consulta de la ventana por la API C de SQLite. Las bases quedan en /tmp.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoyo/sqlite.h"
#include "calendario/feed.h"
#include "calendario/lectura.h"
#include "calendario/secretos.h"
#include "calendario/servicio.h"
#include "comun/tiempo_texto.h"
#include "migraciones/migraciones.h"
#include "util/ok.h"

namespace {

using tuk::bench::exigir;

using tuk::comun::Ctx;
using tuk::prueba::ok;

// Number of items placed inside the feed window; the loop below spaces them 240 minutes apart,
// starting 25 days before kAhora plus 13 minutes. Item 1999 therefore starts about 308 days after
// kAhora.
constexpr int kEnVentana = 2000;
// El reloj de la corrida: jueves 5 de marzo de 2026, 8:00 en Santo Domingo.
const absl::Time kAhora = absl::FromUnixSeconds(1772712000);

// One prepared database and everything the benchmarks need from it. preparar fills it once, the
// benchmark functions only read it, and etag and bytes come from the first full response.
struct Datos {
  std::string ruta, secreto;
  std::shared_ptr<tuk::comun::Db> db;
  std::shared_ptr<tuk::calendario::Servicio> servicio;
  std::string etag;
  size_t bytes = 0;
};

// The schema comes from the migrations through the project's Db wrapper, which is closed before
// the rows are bulk-loaded through the raw SQLite C API on a second connection.
void construir(const std::string& ruta, int64_t fuera) {
  {
    auto db = ok(tuk::comun::Db::Abrir(ruta));
    ok(tuk::migraciones::Run(Ctx::Fondo(), *db, *ok(tuk::migraciones::ArbolEmbebido())));
    db->Cerrar();
  }
  sqlite3* db = nullptr;
  exigir(db, sqlite3_open(ruta.c_str(), &db));
  // All inserts run inside one transaction, committed in the final exec, so a million rows are not
  // a million separate commits.
  exigir(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN;", nullptr, nullptr, nullptr));
  exigir(db, sqlite3_exec(db,
                          "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES ('h', 'Casa Bench', "
                          "'America/Santo_Domingo', '2020-01-01T00:00:00Z');"
                          "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p0','h','Ana','adulto'),"
                          "('p1','h','Beto','adulto'),('p2','h','Ceci','menor'),('p3','h','Dani','menor');",
                          nullptr, nullptr, nullptr));
  sqlite3_stmt* st = nullptr;
  // Prepared once and reused for every row: poner binds, steps and resets it.
  exigir(db, sqlite3_prepare_v2(db,
                                "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, asignado_a, "
                                "completado_en, creado_por, origen, creado_en, estimado, cadencia) "
                                "VALUES (?, 'h', ?, ?, ?, ?, ?, ?, ?, ?, 'carga', ?, ?, ?)",
                                -1, &st, nullptr));
  auto texto = [&](int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the fmt::format
    // results passed in are temporaries that die before the step.
    sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
  };
  // Column values are derived from n. For n = 7: type evento (7 % 3 is 1), asignado_a NULL (7 % 4
  // is 3), creado_por p1 ((7 / 4) % 4 is 1). creado_en is always 72 hours before the start.
  auto poner = [&](int64_t n, absl::Time ini, bool hecho, bool dia, bool estimado, const char* cadencia) {
    texto(1, fmt::format("i{:08d}", n));
    texto(2, fmt::format("Cita número {}, con la doctora Peña; traer los papeles", n));
    texto(3, n % 3 == 0 ? "tarea" : "evento");
    texto(4, tuk::comun::TextoUTC(ini));
    // All-day rows get a NULL end; timed rows end 45 minutes after they start.
    if (dia) {
      sqlite3_bind_null(st, 5);
    } else {
      texto(5, tuk::comun::TextoUTC(ini + absl::Minutes(45)));
    }
    sqlite3_bind_int(st, 6, dia);
    if (n % 4 == 3) {
      sqlite3_bind_null(st, 7);
    } else {
      texto(7, fmt::format("p{}", n % 4));
    }
    // Done rows get completado_en one hour after their start.
    if (hecho) {
      texto(8, tuk::comun::TextoUTC(ini + absl::Hours(1)));
    } else {
      sqlite3_bind_null(st, 8);
    }
    texto(9, fmt::format("p{}", (n / 4) % 4));
    texto(10, tuk::comun::TextoUTC(ini - absl::Hours(72)));
    sqlite3_bind_int(st, 11, estimado);
    if (cadencia) {
      texto(12, cadencia);
    } else {
      sqlite3_bind_null(st, 12);
    }
    // exigir is given SQLITE_DONE as the expected result, since an INSERT step yields no rows.
    exigir(db, sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  };
  // En la ventana: de 25 días atrás a 11 meses adelante; algunos de todo el día, estimados,
  // con cadencia o ya hechos.
  const char* cadencias[] = {"todos los martes", "3 semanas", "1 mes", "2 días"};
  for (int64_t n = 0; n < kEnVentana; ++n) {
    absl::Time ini = kAhora - absl::Hours(24 * 25) + absl::Minutes(n * 240 + 13);
    // An item is done only when n % 20 == 7 and it already started before kAhora. It is all-day
    // when n % 10 == 1, estimated when n % 10 == 2, and gets a cadence when n % 20 == 5.
    poner(n, ini, n % 20 == 7 && ini < kAhora, n % 10 == 1, n % 10 == 2, n % 20 == 5 ? cadencias[n % 4] : nullptr);
  }
  // Fuera: historia completada de hasta seis años atrás, abiertos vencidos y lo muy lejano.
  for (int64_t k = 0; k < fuera; ++k) {
    // Ids continue after the in-window ones, so the i%08d keys never collide.
    int64_t n = kEnVentana + k;
    // The out-of-window mix works out as follows. One in 20 rows is open and 400 days ahead. One
    // in 20 is open and overdue 40 days back, with no cadence. The rest are completed.
    if (k % 20 == 0) {
      poner(n, kAhora + absl::Hours(24 * 400) + absl::Minutes(k), false, false, false, nullptr);
    } else if (k % 20 == 1) {
      poner(n, kAhora - absl::Hours(24 * 40) - absl::Minutes(k), false, false, false, nullptr);
    } else {
      // The modulus is six years of minutes (3,153,600). For example, k = 2 gives 74 minutes, so
      // completed starts spread from 35 days back to about six years before that.
      poner(n, kAhora - absl::Hours(24 * 35) - absl::Minutes((k * 37) % (60 * 24 * 365 * 6)), true, false, false,
            nullptr);
    }
  }
  sqlite3_finalize(st);
  // The TRUNCATE checkpoint folds the WAL into the main file before it is renamed, and ANALYZE
  // gives the planner statistics for the big table.
  exigir(db, sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

// The file name carries the out-of-window count, so an existing file is reused across runs. A
// fresh one is built under a pid-suffixed name and renamed, so an interrupted build never occupies
// the final name.
Datos preparar(int64_t fuera) {
  Datos d;
  d.ruta = (std::filesystem::temp_directory_path() / fmt::format("tuk_bench_calendario_v1_{}.db", fuera)).string();
  if (!std::filesystem::exists(d.ruta)) {
    std::string tmp = d.ruta + fmt::format(".{}", ::getpid());
    fmt::print(stderr, "armando {} con {} ítems fuera de la ventana...\n", d.ruta, fuera);
    // Clears a leftover temporary file before building.
    std::filesystem::remove(tmp);
    construir(tmp, fuera);
    std::filesystem::rename(tmp, d.ruta);
  }
  d.db = ok(tuk::comun::Db::Abrir(d.ruta));
  // The secret returned for p0 becomes the feed path used by every request below.
  d.secreto = ok(tuk::calendario::Secretos(d.db).Rotar(Ctx::Fondo(), "p0"));
  tuk::calendario::OpcionesServicio op;
  // A fixed clock keeps the service's window aligned with the rows laid out around kAhora.
  op.reloj = [] { return kAhora; };
  d.servicio = std::make_shared<tuk::calendario::Servicio>(d.db, op);
  httplib::Request req;
  req.method = "GET";
  req.path = "/calendario/" + d.secreto + ".ics";
  httplib::Response w;
  d.servicio->Atender(req, w);
  // One full request up front captures the ETag used by the 304 case and the body size reported as
  // KiB.
  if (w.status != 200) throw std::runtime_error("el feed no salió");
  d.etag = w.get_header_value("ETag");
  d.bytes = w.body.size();
  return d;
}

// Pointers to the function-static Datos in main, which live until exit.
Datos* g_datos[2];  // 0: sin nada fuera; 1: con la historia

// Times a whole feed request per iteration. KiB comes from the size recorded in preparar, not from
// these responses.
void feed(benchmark::State& st, Datos* d) {
  httplib::Request req;
  req.method = "GET";
  req.path = "/calendario/" + d->secreto + ".ics";
  for (auto _ : st) {
    httplib::Response w;
    d->servicio->Atender(req, w);
    if (w.status != 200) st.SkipWithError("sin 200");
    benchmark::DoNotOptimize(w.body.data());
  }
  st.counters["KiB"] = static_cast<double>(d->bytes) / 1024;
  st.SetItemsProcessed(st.iterations());
}

void noModificado(benchmark::State& st, Datos* d) {
  httplib::Request req;
  req.method = "GET";
  req.path = "/calendario/" + d->secreto + ".ics";
  // Sending back the stored ETag should make every iteration answer 304 without rebuilding the
  // body.
  req.headers.emplace("If-None-Match", d->etag);
  for (auto _ : st) {
    httplib::Response w;
    d->servicio->Atender(req, w);
    if (w.status != 304) st.SkipWithError("sin 304");
  }
  st.SetItemsProcessed(st.iterations());
}

// Solo el texto, con los eventos ya leídos: cuánto del feed es escribir iCalendar.
void construirTexto(benchmark::State& st, Datos* d) {
  absl::TimeZone tz;
  absl::LoadTimeZone("America/Santo_Domingo", &tz);
  tuk::calendario::Entrada e;
  e.calendario = "Casa Bench";
  e.zona = "America/Santo_Domingo";
  e.hoy = absl::ToCivilDay(kAhora, tz);
  tuk::calendario::Lectura lec(d->db);
  // Names and events are read once, outside the timed loop, so only Construir is measured.
  e.nombres = ok(lec.Nombres(Ctx::Fondo(), "h"));
  e.eventos = ok(lec.Eventos(Ctx::Fondo(), "h", tuk::calendario::VentanaDe(e.hoy, tz), std::nullopt));
  for (auto _ : st) benchmark::DoNotOptimize(tuk::calendario::Construir(e).data());
  st.SetItemsProcessed(st.iterations());
}

// La base cruda: la misma consulta de la ventana por la API C, leyendo cada columna.
void consultaCruda(benchmark::State& st, Datos* d) {
  sqlite3* db = nullptr;
  exigir(db, sqlite3_open_v2(d->ruta.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  absl::TimeZone tz;
  absl::LoadTimeZone("America/Santo_Domingo", &tz);
  auto v = tuk::calendario::VentanaDe(absl::ToCivilDay(kAhora, tz), tz);
  const std::string desde = tuk::comun::TextoUTC(v.desde), hasta = tuk::comun::TextoUTC(v.hasta);
  const std::string cols = fmt::format("{}, cambios, cambiado_en", tuk::almacen::kColumnasItem);
  // Three forced-index branches are joined with UNION ALL. They select open items starting in the
  // window, open recurring items that started before it, and done items inside it.
  const std::string sql = fmt::format(
      "SELECT {0} FROM item INDEXED BY item_hogar_inicio WHERE hogar_id = 'h' AND completado_en IS NULL "
      "AND inicio >= ?1 AND inicio <= ?2 UNION ALL "
      "SELECT {0} FROM item INDEXED BY item_hogar_recurrente WHERE hogar_id = 'h' AND completado_en IS NULL "
      "AND cadencia IS NOT NULL AND inicio < ?1 UNION ALL "
      "SELECT {0} FROM item INDEXED BY item_hogar_hecho WHERE hogar_id = 'h' AND completado_en IS NOT NULL "
      "AND inicio >= ?1 AND inicio <= ?2",
      cols);
  sqlite3_stmt* q = nullptr;
  exigir(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr));
  size_t filas = 0;
  for (auto _ : st) {
    // SQLITE_STATIC is valid because desde and hasta outlive every step. The parameters are
    // rebound each iteration after the reset.
    sqlite3_bind_text(q, 1, desde.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(q, 2, hasta.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++filas;
      // Every column is fetched as text, so the baseline pays for materializing rows and not just
      // for stepping.
      for (int c = 0; c < sqlite3_column_count(q); ++c) benchmark::DoNotOptimize(sqlite3_column_text(q, c));
    }
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  // kAvgIterations divides the total row count by the iterations, giving rows per query.
  st.counters["filas"] = benchmark::Counter(static_cast<double>(filas), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}

// Mediana del tiempo por vuelta (en ms) de cada benchmark, para las razones del final.
class Reporte : public benchmark::ConsoleReporter {
 public:
  // Only successful median aggregates are kept. For example, "Feed/0/repeats:5/real_time" loses
  // "/repeats:5" and is stored under "Feed/0/real_time", the key main looks up.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      std::string nombre = r.run_name.str();
      if (auto p = nombre.find("/repeats:"); p != std::string::npos) {
        auto fin = nombre.find('/', p + 1);
        nombre.erase(p, fin == std::string::npos ? std::string::npos : fin - p);
      }
      // Times in microseconds are scaled to ms; any other unit is taken as already ms, which
      // matches the Unit set at registration.
      ms[nombre] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0);
    }
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int64_t fuera = 1'000'000;
  if (const char* e = std::getenv("TUK_BENCH_ITEMS"); e && *e) fuera = std::atoll(e);
  try {
    // Function-local statics build each database once and keep it alive through all benchmarks. A
    // preparar failure ends the program with 1.
    static Datos chico = preparar(0);
    static Datos grande = preparar(fuera);
    g_datos[0] = &chico;
    g_datos[1] = &grande;
  } catch (const std::exception& e) {
    fmt::print(stderr, "preparar las bases: {}\n", e.what());
    return 1;
  }
  const std::string g = fmt::format("{}", fuera);
  struct {
    const char* nombre;
    void (*fn)(benchmark::State&, Datos*);
  } casos[] = {{"Feed", feed}, {"304", noModificado}, {"Texto", construirTexto}, {"SQLite", consultaCruda}};
  for (const auto& c : casos) {
    for (int i = 0; i < 2; ++i) {
      // Each case is registered twice, once per database, named "0" and the out-of-window count.
      std::string n = fmt::format("{}/{}", c.nombre, i == 0 ? "0" : g);
      benchmark::RegisterBenchmark(n.c_str(), c.fn, g_datos[i])
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  Reporte rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  fmt::print("\nFeed de {} ítems en la ventana ({:.0f} KiB); medianas de 5 corridas, en ms:\n", kEnVentana,
             static_cast<double>(g_datos[1]->bytes) / 1024);
  fmt::print("{:<28} {:>12} {:>14} {:>10}\n", "", "sin historia", g + " fuera", "razón");
  // A case missing either median, for instance after an error skip, is left out of the table.
  for (const auto& c : casos) {
    std::string a = fmt::format("{}/0/real_time", c.nombre), b = fmt::format("{}/{}/real_time", c.nombre, g);
    if (!rep.ms.contains(a) || !rep.ms.contains(b)) continue;
    fmt::print("{:<28} {:>12.3f} {:>14.3f} {:>10.2f}\n", c.nombre, rep.ms[a], rep.ms[b], rep.ms[b] / rep.ms[a]);
  }
  std::string f = fmt::format("Feed/{}/real_time", g), s = fmt::format("SQLite/{}/real_time", g);
  // The ratio measures how much the full feed costs over the bare window query on the large
  // database.
  if (rep.ms.contains(f) && rep.ms.contains(s)) {
    fmt::print("Feed entero / consulta cruda de SQLite (con historia): {:.2f}\n", rep.ms[f] / rep.ms[s]);
  }
  return 0;
}
