// Estado del presupuesto con cinco años de gastos diarios (unas 1.800 filas) y 20 fijos,
// contra el mismo miembro con un mes de gastos: el costo no debe crecer con la historia
// (las sumas van por el índice (persona_id, cuando)). Y /dinero entero en la recepción
// (Bot::Responder, sin Telegram) para el miembro con historia larga. Al final, la razón
// largo/corto como mediana de repeticiones intercaladas y los planes de las consultas.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "almacen/almacen.h"
#include "arranque/recepcion.h"
#include "bot/bot.h"
#include "bot/dinero.h"
#include "comun/tiempo_texto.h"
#include "presupuesto/repo.h"
#include "util/base_migrada.h"
#include "util/ok.h"

namespace {

using tuk::prueba::ok;
namespace pr = tuk::presupuesto;

struct Datos {
  tuk::prueba::CarpetaTemporal dir;
  std::shared_ptr<tuk::comun::Db> db;
  std::shared_ptr<pr::Repo> repo;
  std::unique_ptr<tuk::bot::Bot> bot;
  std::string largo, corto;
  absl::TimeZone zona;
  absl::Time ahora;
};

Datos* g = nullptr;

// Configures the person's budget, adds 20 fixed commitments, writes one expense per day going back
// from `ahora`, then adds a card, one charge on that card and a goal with a contribution. For
// commitments, only values of i not divisible by 3 get a due day: i=1 gives day 8, i=5 gives
// 1+35%31=5, and i=3 gets none.
void Llenar(const std::string& p, int dias) {
  tuk::comun::Ctx ctx;
  ok(g->repo->Configurar(ctx, p, {.Ingreso = 5000000, .Variables = 1500000, .Imprevistos = 300000, .Ahorro = 200000}));
  for (int i = 0; i < 20; ++i) {
    std::optional<int> dia;
    if (i % 3) dia = 1 + (i * 7) % 31;
    ok(g->repo->AgregarCompromiso(ctx, p, fmt::format("fijo {}", i), 100000 + i, dia));
  }
  // All the daily expenses go in one transaction. Their ids are "person-day", so they are unique
  // within each person.
  auto tx = ok(g->db->Comenzar(ctx));
  for (int d = 0; d < dias; ++d) {
    // Subtracting d%600 minutes also moves the time of day. For example, d=1 lands 24h01 before
    // `ahora`, and d=600 wraps back to the same time of day as d=0.
    const absl::Time t = g->ahora - absl::Hours(24 * d) - absl::Minutes(d % 600);
    ok(tx.Ejecutar(ctx,
                   "INSERT INTO gasto (id, persona_id, centavos, concepto, bolsa, cuando, creado_en) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {fmt::format("{}-{}", p, d), p, 1000 + d, "café", d % 5 ? "variables" : "imprevistos",
                    tuk::comun::TextoUTC(t), tuk::comun::TextoUTC(t)}));
  }
  ok(tx.Confirmar());
  auto tarjeta = ok(g->repo->AgregarTarjeta(ctx, p, "Qik", 10, 25));
  ok(g->repo->Apuntar(ctx, p, 5000, "súper", "variables", tarjeta, g->ahora));
  auto m = ok(g->repo->CrearMeta(ctx, p, "Alaska", 50000000, g->ahora + absl::Hours(24 * 120)));
  ok(g->repo->Aportar(ctx, p, m, 1000000));
}

// Returns at once if `g` is already set. Both benchmarks and Resumen call it, so the five-year
// fill runs once, whichever is first, and stays outside the timed loops.
void Preparar() {
  if (g) return;
  g = new Datos;
  g->db = tuk::prueba::BaseMigrada(g->dir.Archivo("tuk.db"));
  absl::LoadTimeZone("America/Santo_Domingo", &g->zona);
  g->ahora = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 12, 0, 0), g->zona);
  auto alm = tuk::almacen::Nuevo(g->db);
  tuk::comun::Ctx ctx;
  auto h = ok(alm->CrearHogar(ctx, "Casa", "America/Santo_Domingo"));
  g->largo = ok(alm->CrearPersona(ctx, h.ID, "Largo", "adulto", "1")).ID;
  g->corto = ok(alm->CrearPersona(ctx, h.ID, "Corto", "adulto", "2")).ID;
  g->repo = std::make_shared<pr::Repo>(g->db);
  Llenar(g->largo, 5 * 365);
  Llenar(g->corto, 30);
  // ANALYZE after both fills gives the planner real row counts before the plans are printed.
  ok(g->db->Ejecutar(ctx, "ANALYZE"));
  g->bot = std::make_unique<tuk::bot::Bot>(tuk::arranque::PadronDeAlmacen(alm), "codigo", "tuk_bench");
  g->bot->Dinero = tuk::bot::DePresupuesto(g->repo);
  // Pinning the bot's clock to `ahora` makes every /dinero call answer for the same period as the
  // filled data.
  const absl::Time fijo = g->ahora;
  g->bot->ahora = [fijo] { return fijo; };
}

void BM_Estado(benchmark::State& st) {
  Preparar();
  // Argument 1 measures the five-year member and argument 0 the one-month member.
  const std::string& p = st.range(0) ? g->largo : g->corto;
  tuk::comun::Ctx ctx;
  for (auto _ : st) benchmark::DoNotOptimize(ok(g->repo->Estado(ctx, p, g->ahora, g->zona)));
}
BENCHMARK(BM_Estado)->ArgName("largo")->Arg(0)->Arg(1);

void BM_Dinero(benchmark::State& st) {
  Preparar();
  tuk::comun::Ctx ctx;
  // The "1" matches the Telegram id given to "Largo" in Preparar.
  for (auto _ : st) benchmark::DoNotOptimize(ok(g->bot->Responder(ctx, "1", 1, "/dinero", "Largo", "", false)));
}
BENCHMARK(BM_Dinero)->Unit(benchmark::kMicrosecond);

// Mediana de `vueltas` llamadas, en microsegundos.
template <class F>
double Medir(F f, int vueltas) {
  // Median by nth_element. With an even count it takes the upper middle value. `vueltas` must be
  // at least 1, or `us[0]` would index an empty vector.
  std::vector<double> us;
  for (int i = 0; i < vueltas; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  return us[us.size() / 2];
}

void Resumen() {
  Preparar();
  tuk::comun::Ctx ctx;
  std::vector<double> razones, dinero;
  // Short and long are measured back to back in each of five rounds, so machine drift hits both
  // sides of each ratio. After sorting, index 2 is the median of the five.
  for (int r = 0; r < 5; ++r) {
    double c = Medir([&] { ok(g->repo->Estado(ctx, g->corto, g->ahora, g->zona)); }, 300);
    double l = Medir([&] { ok(g->repo->Estado(ctx, g->largo, g->ahora, g->zona)); }, 300);
    razones.push_back(l / c);
    dinero.push_back(Medir([&] { ok(g->bot->Responder(ctx, "1", 1, "/dinero", "Largo", "", false)); }, 300));
  }
  std::sort(razones.begin(), razones.end());
  std::sort(dinero.begin(), dinero.end());
  std::printf("\nEstado 5 años / 1 mes de gastos (mediana de 5): %.2fx\n", razones[2]);
  std::printf("/dinero (Bot::Responder) con 5 años de gastos: %.3f ms (mediana de 5)\n", dinero[2] / 1000);
  for (const char* sql :
       {"SELECT COALESCE(SUM(centavos), 0) FROM gasto WHERE persona_id = ? AND cuando BETWEEN ? AND ? AND bolsa = ?",
        "SELECT COALESCE(SUM(centavos), 0) FROM gasto WHERE persona_id = ? AND cuando >= ? AND tarjeta_id = ?"}) {
    std::printf("EXPLAIN QUERY PLAN %s\n", sql);
    tuk::comun::Args args;
    // Binds one dummy "x" per '?'. The plan printed depends only on the SQL, and column 3 of
    // EXPLAIN QUERY PLAN rows is the detail text.
    for (const char* c = sql; *c; ++c)
      if (*c == '?') args.push_back("x");
    ok(g->db->Consultar(ctx, std::string("EXPLAIN QUERY PLAN ") + sql, args,
                        [](const tuk::comun::Fila& f) -> tuk::comun::Res<void> {
                          std::printf("  %s\n", f.Texto(3).c_str());
                          return {};
                        }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs after any benchmark filter. It calls Preparar itself, so the data exist even if no
  // benchmark ran.
  Resumen();
  delete g;  // borra la carpeta temporal
  benchmark::Shutdown();
  return 0;
}
