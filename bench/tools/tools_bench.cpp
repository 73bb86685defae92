// Costo de la capa de herramientas frente al almacén en la misma corrida: crear_item
// (sin expresión de tiempo, títulos distintos: el dedup nunca acierta) contra
// CrearIdempotente + Registrar, y buscar_items (hogar con 1.000 abiertos, límite 200)
// contra Almacen::Buscar; además Buscar con 20.000 ítems de otro hogar en la tabla. Cada
// cifra es la mediana de 5 repeticiones intercaladas. Al final, una tabla de ops/s y razones;
// scripts/bench_servidor.sh la lee como el techo de trabajo del servidor HTTP.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "almacen/journal.h"
#include "migraciones/migraciones.h"
#include "tiempo/claude.h"
#include "tools/capa.h"
#include "util/ok.h"

namespace {

using tuk::almacen::Almacen;
using tuk::almacen::Item;
using tuk::comun::Ctx;

constexpr int kAbiertos = 1000;
constexpr int kLimite = 200;
constexpr int kAjenos = 20000;
const absl::Time kT0 = absl::FromUnixSeconds(1772712000);  // 2026-03-05T12:00:00Z

using tuk::prueba::ok;

struct Datos {
  std::filesystem::path dir;
  std::shared_ptr<Almacen> alm;
  std::shared_ptr<tuk::tools::Capa> capa;
  std::string hogarCrear, personaCrear;    // donde se crea
  std::string hogarBuscar, personaBuscar;  // 1.000 abiertos
};
std::atomic<int64_t> g_titulo{0};
std::mutex g_mu;
std::vector<const Datos*> g_hechas;  // para borrarlas al final

// Reparto parecido al de un hogar real: con hora, de todo el día, estimados y sin fecha.
Item abierto(const Datos& d, int j) {
  Item it;
  it.HogarID = d.hogarBuscar;
  it.Titulo = fmt::format("pendiente {}", j);
  it.Tipo = j % 3 == 0 ? "evento" : "tarea";
  it.CreadoPor = d.personaBuscar;
  it.Origen = "carga";
  if (j % 4 != 3) it.Inicio = kT0 + absl::Minutes(53 * j);
  if (j % 8 == 0 && it.Inicio) it.Fin = *it.Inicio + absl::Hours(1);
  it.TodoElDia = j % 10 == 5;
  it.Estimado = j % 13 == 0;
  if (j % 5 == 0) it.Lista = "súper";
  if (j % 2 == 0) it.AsignadoA = d.personaBuscar;
  return it;
}

void llenar(Datos* d, int ajenos);

// Una base en una carpeta temporal propia; si armarla falla, la carpeta no queda.
Datos* preparar(int ajenos) {
  auto d = std::make_unique<Datos>();
  std::string plantilla = (std::filesystem::temp_directory_path() / "tuk_bench_tools_XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
  d->dir = plantilla;
  try {
    llenar(d.get(), ajenos);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(d->dir, ec);
    throw;
  }
  return d.release();
}

// Abre (y migra) la base, arma el almacén y la capa como en el modo servidor (resolutor de
// tabla vacía, sin presupuesto ni sueño) y crea el hogar donde se crea.
std::shared_ptr<tuk::comun::Db> conectar(Datos* d, const std::string& ruta) {
  auto db = ok(tuk::comun::Db::Abrir(ruta));
  Ctx ctx;
  ok(tuk::migraciones::Run(ctx, *db, *ok(tuk::migraciones::ArbolEmbebido())));
  d->alm = tuk::almacen::Nuevo(db);
  d->capa = std::make_shared<tuk::tools::Capa>(
      tuk::tools::Capa::Piezas{.Almacen = d->alm,
                               .Perfiles = std::make_shared<tuk::perfil::Repo>(tuk::perfil::Nuevo(db)),
                               .Resolutor = std::make_shared<tuk::tiempo::Falso>()});
  d->hogarCrear = ok(d->alm->CrearHogar(ctx, "Casa crear", "")).ID;
  d->personaCrear = ok(d->alm->CrearPersona(ctx, d->hogarCrear, "Ana", "adulto", "")).ID;
  return db;
}

void llenar(Datos* d, int ajenos) {
  auto db = conectar(d, (d->dir / "tools.db").string());
  Ctx ctx;
  d->hogarBuscar = ok(d->alm->CrearHogar(ctx, "Casa buscar", "")).ID;
  d->personaBuscar = ok(d->alm->CrearPersona(ctx, d->hogarBuscar, "Beto", "adulto", "")).ID;
  {
    auto tx = ok(db->Comenzar(ctx));
    for (int j = 0; j < kAbiertos; ++j) ok(d->alm->crearCon(ctx, tx, abierto(*d, j)));
    ok(tx.Confirmar());
  }
  if (ajenos > 0) {
    std::string otro = ok(d->alm->CrearHogar(ctx, "Casa ajena", "")).ID;
    Item viejo;
    viejo.HogarID = otro;
    viejo.CreadoPor = ok(d->alm->CrearPersona(ctx, otro, "Cora", "adulto", "")).ID;
    viejo.Tipo = "tarea";
    viejo.Origen = "carga";
    auto tx = ok(db->Comenzar(ctx));
    for (int j = 0; j < ajenos; ++j) {
      viejo.Titulo = fmt::format("viejo {}", j);
      viejo.Inicio = kT0 - absl::Minutes(37 * j);
      viejo.CompletadoEn = viejo.Inicio;
      ok(d->alm->crearCon(ctx, tx, viejo));
    }
    ok(tx.Confirmar());
  }
  ok(db->Ejecutar(ctx, "PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Bases separadas: las creaciones agrandan la tabla de ítems y Buscar la recorre entera, así
// que crear no debe tocar la base donde se busca. Se arman al primer uso: una corrida
// filtrada (la que hace scripts/bench_servidor.sh entre corridas de wrk) arma solo la suya.
const Datos* anotar(const Datos* d) {
  std::lock_guard l(g_mu);
  g_hechas.push_back(d);
  return d;
}
const Datos& base() {
  static const Datos* d = anotar(preparar(0));
  return *d;
}
const Datos& conAjenos() {  // la base más kAjenos ítems completados de un tercer hogar
  static const Datos* d = anotar(preparar(kAjenos));
  return *d;
}
// Con TUK_BENCH_BASE_CREAR, crear_item corre sobre esa base ya migrada (en un hogar nuevo
// dentro de ella) en vez de una recién hecha: scripts/bench_servidor.sh pasa la del servidor,
// para que el techo en proceso escriba en el mismo archivo, del mismo tamaño, que las
// peticiones HTTP con que se compara. Esa base no se borra al final.
Datos* ajena(const std::string& ruta) {
  auto d = std::make_unique<Datos>();
  conectar(d.get(), ruta);
  return d.release();
}
const Datos& paraCrear() {
  static const Datos* d = [] {
    const char* ruta = std::getenv("TUK_BENCH_BASE_CREAR");
    return ruta && *ruta ? ajena(ruta) : anotar(preparar(0));
  }();
  return *d;
}

void contarOps(benchmark::State& st) {
  st.counters["ops/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

// --- crear_item ---

tuk::tools::EntradaCrear entrada(int64_t n) {
  tuk::tools::EntradaCrear e;
  e.HogarID = paraCrear().hogarCrear;
  e.Titulo = fmt::format("tarea bench {}", n);
  e.Tipo = "tarea";
  e.CreadoPor = paraCrear().personaCrear;
  e.Origen = "bench";
  e.Ahora = absl::Now();
  return e;
}

void crearCapa(benchmark::State& st, bool json) {
  const Datos& d = paraCrear();
  Ctx ctx;
  size_t bytes = 0;
  for (auto _ : st) {
    auto r = d.capa->CrearItem(ctx, entrada(g_titulo++));
    if (!r || !r->OK || r->TokenDeshacer.empty()) {
      st.SkipWithError(r ? ("recibo inesperado: " + r->Mensaje).c_str() : r.error().Texto().c_str());
      break;
    }
    if (json) bytes += r->Texto().size() + 1;
  }
  contarOps(st);
  benchmark::DoNotOptimize(bytes);
}

void crearAlmacen(benchmark::State& st) {
  const Datos& d = paraCrear();
  Ctx ctx;
  for (auto _ : st) {
    auto e = entrada(g_titulo++);
    Item it;
    it.HogarID = e.HogarID;
    it.Titulo = e.Titulo;
    it.Tipo = e.Tipo;
    it.CreadoPor = e.CreadoPor;
    it.Origen = e.Origen;
    auto r = d.alm->CrearIdempotente(ctx, absl::Minutes(10), it);
    if (!r || r->yaExistia) {
      st.SkipWithError(r ? "duplicado inesperado" : r.error().Texto().c_str());
      break;
    }
    auto t = d.alm->Registrar(ctx, e.HogarID, std::string(tuk::almacen::kAccionCrear), r->item.ID, std::nullopt,
                              r->item, std::nullopt);
    if (!t) {
      st.SkipWithError(t.error().Texto().c_str());
      break;
    }
  }
  contarOps(st);
}

// --- buscar_items ---

tuk::almacen::Filtro filtroBuscar() {
  tuk::almacen::Filtro f;
  f.Limite = kLimite;
  return f;
}

void buscarCapa(benchmark::State& st, bool json) {
  const Datos& d = base();
  Ctx ctx;
  const auto f = filtroBuscar();
  size_t bytes = 0;
  for (auto _ : st) {
    auto r = d.capa->BuscarItems(ctx, d.hogarBuscar, f);
    if (!r || r->Items.size() != kLimite) {
      st.SkipWithError(r ? "cantidad inesperada" : r.error().Texto().c_str());
      break;
    }
    if (json) bytes += r->Texto().size() + 1;
  }
  contarOps(st);
  benchmark::DoNotOptimize(bytes);
}

void buscarAlmacen(benchmark::State& st, const Datos& d) {
  Ctx ctx;
  const auto f = filtroBuscar();
  for (auto _ : st) {
    auto r = d.alm->Buscar(ctx, d.hogarBuscar, f);
    if (!r || r->size() != kLimite) {
      st.SkipWithError(r ? "cantidad inesperada" : r.error().Texto().c_str());
      break;
    }
  }
  contarOps(st);
}

// Guarda ops/s de cada corrida (nombre e hilos) además de imprimirla: la mediana cuando hay
// repeticiones, si no la corrida misma.
class Recolector : public benchmark::ConsoleReporter {
 public:
  Recolector() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::pair<std::string, int>, double> ops;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto c = r.counters.find("ops/s");
      if (!r.error_occurred && c != r.counters.end()) ops[{r.run_name.function_name, r.threads}] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string intercalar = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, intercalar.data());  // una bandera explícita después lo pisa
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Tiempo real: con varios hilos cuenta el reloj de pared, no la CPU sumada. Repeticiones
  // intercaladas al azar y la mediana: la máquina es compartida y el ruido va por rachas.
  auto reg = [](const char* nombre, int hilos, auto fn) {
    benchmark::RegisterBenchmark(nombre, fn)
        ->Threads(hilos)
        ->UseRealTime()
        ->MinTime(0.3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  };
  reg("buscar_items/capa", 1, [](benchmark::State& st) { buscarCapa(st, false); });
  reg("buscar_items/capa+json", 1, [](benchmark::State& st) { buscarCapa(st, true); });
  reg("buscar_items/almacen", 1, [](benchmark::State& st) { buscarAlmacen(st, base()); });
  reg("buscar_items/almacen_ajenos", 1, [](benchmark::State& st) { buscarAlmacen(st, conAjenos()); });
  for (int hilos : {1, 8}) {
    reg("crear_item/capa", hilos, [](benchmark::State& st) { crearCapa(st, false); });
    reg("crear_item/almacen", hilos, crearAlmacen);
  }
  reg("crear_item/capa+json", 1, [](benchmark::State& st) { crearCapa(st, true); });

  Recolector rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  // Resumen: la razón capa/almacén es lo que cuesta la capa encima del almacén.
  auto cifra = [&](const std::string& op, const char* que, int hilos) -> double {
    auto it = rec.ops.find({op + "/" + que, hilos});
    return it == rec.ops.end() ? 0.0 : it->second;
  };
  auto num = [](double x) { return x > 0 ? fmt::format("{:.0f}", x) : std::string("-"); };
  auto razon = [](double a, double b) { return a > 0 && b > 0 ? fmt::format("{:.2f}", a / b) : std::string("-"); };
  std::printf("\nresumen (ops/s; razón contra el almacén en la misma corrida)\n");
  std::printf("%-14s %6s %12s %12s %12s %10s %14s\n", "operación", "hilos", "capa", "capa+json", " almacén", "capa/alm",
              "capa+json/alm");
  for (const char* op : {"crear_item", "buscar_items"}) {
    for (int hilos : {1, 8}) {
      double alm = cifra(op, "almacen", hilos), capa = cifra(op, "capa", hilos), cj = cifra(op, "capa+json", hilos);
      if (alm == 0 && capa == 0 && cj == 0) continue;  // filtrada
      std::printf("%-13s %6d %12s %12s %12s %10s %14s\n", op, hilos, num(capa).c_str(), num(cj).c_str(),
                  num(alm).c_str(), razon(capa, alm).c_str(), razon(cj, alm).c_str());
    }
  }
  double ajenos = cifra("buscar_items", "almacen_ajenos", 1);
  if (ajenos > 0) {
    std::printf("buscar_items con %d ítems de otro hogar en la tabla: almacén %.0f ops/s, %s de la cifra sin ellos\n",
                kAjenos, ajenos, razon(ajenos, cifra("buscar_items", "almacen", 1)).c_str());
  }
  std::fflush(stdout);

  std::error_code ec;
  for (const Datos* d : g_hechas) std::filesystem::remove_all(d->dir, ec);
  return 0;
}
