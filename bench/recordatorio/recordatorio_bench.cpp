// Una pasada entera del recordador (los cuatro pasos) sobre 200 hogares con mucha historia
// —1.000.000 de ítems completados y 1.000.000 de eventos de sueño— frente a la misma pasada
// con 1.000 de cada uno. Lo demás es igual en las dos: 4.000 ítems abiertos, 2.000
// novedades pendientes, un niño por hogar con la ventana por cerrarse, y lunes a mediodía
// (salen diario y semanal). La razón entre las dos dice si algún paso recorre historia.
// Los envíos van a un mensajero en memoria que solo cuenta: Telegram queda fuera de la cifra.
// Las bases se arman una vez y quedan en /tmp; antes de cada pasada se borran las marcas.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "apoyo/sqlite.h"
#include "arranque/recordador.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"
#include "migraciones/migraciones.h"
#include "recordatorio/recordatorio.h"
#include "sueno/sueno.h"
#include "util/ok.h"

namespace {

using tuk::bench::exigir;
using tuk::bench::Sentencia;

using tuk::comun::Ctx;
using tuk::prueba::ok;

constexpr int kHogares = 200;
constexpr int kAbiertos = 4000;
constexpr int kNovedades = 2000;
// Lunes 9 de marzo de 2026, 12:00 en Santo Domingo.
const absl::Time kT0 = absl::FromUnixSeconds(1773072000);

std::string t(absl::Time x) { return tuk::comun::TextoUTC(x); }

void construir(const std::string& ruta, int64_t historia) {
  {
    auto db = ok(tuk::comun::Db::Abrir(ruta));
    ok(tuk::migraciones::Run(Ctx::Fondo(), *db, *ok(tuk::migraciones::ArbolEmbebido())));
    db->Cerrar();
  }
  sqlite3* db = nullptr;
  exigir(db, sqlite3_open(ruta.c_str(), &db));
  exigir(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr));
  {
    Sentencia hogar(db, "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES (?, ?, 'America/Santo_Domingo', ?)");
    Sentencia persona(db, "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES (?, ?, ?, ?, ?)");
    Sentencia item(db,
                   "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, todo_el_dia, asignado_a, completado_en, "
                   "creado_por, origen, creado_en, estimado) VALUES (?, ?, ?, 'evento', ?, ?, ?, ?, ?, 'carga', ?, 0)");
    Sentencia novedad(db, "INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en) VALUES (?, ?, ?, ?, ?)");
    Sentencia sueno(db, "INSERT INTO sueno (id, persona_id, tipo, cuando, creado_en) VALUES (?, ?, ?, ?, ?)");
    std::vector<std::string> hogares, adultos, ninos;
    for (int h = 0; h < kHogares; ++h) {
      hogares.push_back(tuk::comun::NuevoUUID7());
      hogar(hogares.back(), fmt::format("Casa {}", h), t(kT0 - absl::Hours(24 * 800)));
      for (int p = 0; p < 3; ++p) {
        std::string id = tuk::comun::NuevoUUID7();
        if (p < 2) {
          persona(id, hogares.back(), fmt::format("Miembro {}-{}", h, p), fmt::format("{}", 1000 + h * 3 + p),
                  std::string("adulto"));
        } else {
          persona(id, hogares.back(), fmt::format("Niño {}", h), nullptr, std::string("menor"));
        }
        if (p == 0) adultos.push_back(id);
        if (p == 2) ninos.push_back(id);
      }
    }
    for (int64_t i = 0; i < historia; ++i) {
      int h = int(i % kHogares);
      absl::Time ini = kT0 - absl::Hours(1) - absl::Minutes((i * 37) % (60 * 24 * 730));
      item(tuk::comun::NuevoUUID7(), hogares[h], fmt::format("viejo {}", i), t(ini), int64_t{0}, adultos[h],
           t(ini + absl::Hours(1)), adultos[h], t(ini - absl::Hours(24)));
    }
    for (int j = 0; j < kAbiertos; ++j) {
      int h = j % kHogares;
      absl::Time ini = kT0 + absl::Minutes(7 * j - 60);
      // Los pares sin dueño van con "" y se vuelven NULL al final.
      item(tuk::comun::NuevoUUID7(), hogares[h], fmt::format("abierto {}", j), t(ini), int64_t{j % 10 == 0},
           j % 2 ? adultos[h] : std::string(), nullptr, adultos[h], t(ini - absl::Hours(24)));
    }
    for (int j = 0; j < kNovedades; ++j) {
      int h = j % kHogares;
      novedad(tuk::comun::NuevoUUID7(), hogares[h], adultos[h], fmt::format("apuntó «cosa {}»", j),
              t(kT0 - absl::Minutes(10) + absl::Seconds(j / kHogares)));
    }
    // Sueño: ratos de 2h cada 3h hacia atrás, ninguno avisado; el último despertar, hace
    // 1h50, abre una ventana que cierra en 10 minutos.
    int64_t porNino = historia / kHogares;
    for (int h = 0; h < kHogares; ++h) {
      absl::Time ultimo = kT0 - absl::Minutes(110);
      for (int64_t j = 0; j < porNino; ++j) {
        bool desperto = j % 2 == 0;
        absl::Time cuando = ultimo - absl::Hours(3) * (j / 2) - (desperto ? absl::ZeroDuration() : absl::Hours(1));
        sueno(tuk::comun::NuevoUUID7(), ninos[h], std::string(desperto ? "desperto" : "durmio"), t(cuando),
              t(cuando));
      }
    }
  }
  exigir(db, sqlite3_exec(db, "UPDATE item SET asignado_a = NULL WHERE asignado_a = ''; COMMIT;", nullptr, nullptr,
                          nullptr));
  exigir(db, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

std::string preparar(int64_t historia) {
  std::string ruta =
      (std::filesystem::temp_directory_path() / fmt::format("tuk_bench_recordatorio_v1_{}.db", historia)).string();
  if (!std::filesystem::exists(ruta)) {
    std::string tmp = ruta + fmt::format(".{}", ::getpid());
    fmt::print(stderr, "armando {}...\n", ruta);
    std::filesystem::remove(tmp);
    construir(tmp, historia);
    std::filesystem::rename(tmp, ruta);
  }
  return ruta;
}

// Cuenta los envíos sin mandarlos.
class Contador : public tuk::recordatorio::Mensajero {
 public:
  tuk::comun::Res<tuk::telegram::Salida> Enviar(const Ctx&, int64_t, std::string_view, absl::Duration) override {
    ++envios;
    return tuk::telegram::Salida{};
  }
  std::atomic<int64_t> envios{0};
};

void planes(const std::shared_ptr<tuk::comun::Db>& db) {
  const char* consultas[] = {
      "SELECT id FROM item WHERE recordado_en IS NULL AND completado_en IS NULL AND todo_el_dia = 0 AND estimado = 0 "
      "AND inicio IS NOT NULL AND inicio >= ? AND inicio <= ? ORDER BY inicio",
      "SELECT id FROM item WHERE hogar_id = ? AND completado_en IS NULL AND inicio IS NOT NULL AND inicio >= ? AND "
      "inicio <= ? ORDER BY inicio",
      "SELECT id FROM item WHERE hogar_id = ? AND completado_en IS NULL AND estimado = 0 AND inicio IS NOT NULL AND "
      "inicio < ? ORDER BY inicio",
      "SELECT id, hogar_id, autor_id, texto, creado_en FROM novedad WHERE avisado_en IS NULL AND creado_en <= ? ORDER "
      "BY hogar_id, creado_en",
      "SELECT id, nombre, telegram_id FROM persona WHERE hogar_id = ? AND telegram_id IS NOT NULL AND telegram_id <> '' "
      "ORDER BY nombre",
      "SELECT s.id, s.persona_id, p.hogar_id, p.nombre FROM persona p JOIN sueno s ON s.id = (SELECT u.id FROM sueno u "
      "WHERE u.persona_id = p.id AND u.cuando <= ? ORDER BY u.cuando DESC, u.rowid DESC LIMIT 1) WHERE s.tipo = "
      "'desperto' AND s.avisado_en IS NULL",
      "SELECT id, tipo, cuando FROM sueno WHERE persona_id = ? AND cuando <= ? ORDER BY cuando DESC, rowid DESC LIMIT ?",
  };
  for (const char* q : consultas) {
    fmt::print(stderr, "plan de: {}\n", q);
    std::string_view sq(q);
    tuk::comun::Args args(static_cast<size_t>(std::count(sq.begin(), sq.end(), '?')), tuk::comun::Arg("x"));
    ok(db->Consultar(Ctx::Fondo(), std::string("EXPLAIN QUERY PLAN ") + q, args,
                     [](const tuk::comun::Fila& f) -> tuk::comun::Res<void> {
                       fmt::print(stderr, "    {}\n", f.Texto(3));
                       return {};
                     }));
  }
}

void pasada(benchmark::State& st, int64_t historia) {
  auto db = ok(tuk::comun::Db::Abrir(preparar(historia)));
  static bool mostrados = false;
  if (!mostrados) {
    planes(db);
    mostrados = true;
  }
  auto msj = std::make_shared<Contador>();
  Ctx ctx;
  int64_t envios = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ok(db->Ejecutar(ctx, "UPDATE item SET recordado_en = NULL WHERE recordado_en IS NOT NULL"));
    ok(db->Ejecutar(ctx, "UPDATE hogar SET digest_en = NULL, digest_semanal_en = NULL"));
    ok(db->Ejecutar(ctx, "UPDATE novedad SET avisado_en = NULL"));
    ok(db->Ejecutar(ctx, "UPDATE sueno SET avisado_en = NULL WHERE avisado_en IS NOT NULL"));
    // Recordador nuevo en cada vuelta: sin memoria de la anterior, como tras un reinicio.
    tuk::recordatorio::Recordador rec(tuk::arranque::AlmacenDelRecordador(tuk::almacen::Nuevo(db)), msj);
    rec.Ahora = [] { return kT0; };
    rec.Sue = tuk::arranque::SuenosDelRegistro(tuk::sueno::Nuevo(db));
    msj->envios = 0;
    st.ResumeTiming();
    rec.Pasar(ctx);
    envios = msj->envios;
  }
  st.counters["envios"] = double(envios);
}

void BM_Pasada_Historia1M(benchmark::State& st) { pasada(st, 1'000'000); }
void BM_Pasada_Historia1k(benchmark::State& st) { pasada(st, 1'000); }

BENCHMARK(BM_Pasada_Historia1k)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_Pasada_Historia1M)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
