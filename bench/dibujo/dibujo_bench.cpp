// Cuánto cuesta cada dibujo desde datos en memoria, cuánto pesa su PNG y cuánta memoria
// queda en el proceso tras dibujar muchos. La base, en la misma corrida: Cairo llenando un
// lienzo del mismo tamaño y escribiéndolo como PNG, sin texto ni gráficos (el piso de lo
// que cuesta una foto). La razón contra ella es la cifra que se compara entre máquinas.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <fstream>
#include <string>

#include "dibujo/dinero.h"
#include "dibujo/sueno.h"
#include "presupuesto/presupuesto.h"

namespace {

using namespace tuk;

std::string rato(absl::Duration d) {
  int64_t m = absl::ToInt64Minutes(d);
  return fmt::format("{}h{:02d}", m / 60, m % 60);
}

dibujo::DatosSueno datosSueno() {
  absl::TimeZone z;
  absl::LoadTimeZone("America/Santo_Domingo", &z);
  absl::Time ahora = absl::FromCivil(absl::CivilMinute(2026, 3, 14, 15, 0), z);
  dibujo::DatosSueno d{"Sofía", z, ahora, {}, {"Sofía lleva 1h10 despierta, desde las 13:50."}, rato};
  // Dos semanas de noches y dos siestas por día.
  for (int i = 0; i < 14; ++i) {
    absl::Time dia = absl::FromCivil(absl::CivilDay(2026, 3, 14) - i, z);
    d.Tramos.push_back({dia - absl::Hours(4) - absl::Minutes(10 * i), dia + absl::Hours(6) + absl::Minutes(5 * i)});
    d.Tramos.push_back({dia + absl::Hours(9), dia + absl::Hours(10) + absl::Minutes(20)});
    d.Tramos.push_back({dia + absl::Hours(13), dia + absl::Hours(14) + absl::Minutes(30)});
  }
  return d;
}

dibujo::DatosDinero datosDinero() {
  dibujo::DatosDinero d;
  d.Etiqueta = "Quincena del 1 al 15 de diciembre";
  d.Desde = absl::CivilDay(2026, 12, 1);
  d.Dias = 15;
  d.Hoy = 9;
  d.Bolsas = {{"Variables", 1000000, 230000, {120000, 0, 50000, 80000, 0, 300000, 40000, 90000, 60000, 30000}},
              {"Imprevistos", 300000, 100000, {0, 0, 0, 200000, 0, 0, 0, 0, 0, 0}}};
  d.Metas = {{"Fondo de emergencia", 150000, 300000, 25000, 6, false, false}, {"Viaje", 50000000, 50000000, 0, 0, true, false}};
  d.Monto = presupuesto::Escribir;
  return d;
}

cairo_status_t alString(void* s, const unsigned char* d, unsigned int n) {
  static_cast<std::string*>(s)->append(reinterpret_cast<const char*>(d), n);
  return CAIRO_STATUS_SUCCESS;
}

void BM_Base_LienzoVacioAPNG(benchmark::State& st) {
  size_t bytes = 0;
  for (auto _ : st) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dibujo::kAncho, 1200);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(img, alString, &png);
    cairo_surface_destroy(img);
    bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  st.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Base_LienzoVacioAPNG)->Unit(benchmark::kMillisecond);

void BM_DiarioDeSueno(benchmark::State& st) {
  auto d = datosSueno();
  size_t bytes = 0;
  for (auto _ : st) {
    auto r = dibujo::Sueno(d);
    if (!r) st.SkipWithError("no dibujó");
    bytes = r->PNG.size();
  }
  st.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DiarioDeSueno)->Unit(benchmark::kMillisecond);

void BM_Dinero(benchmark::State& st) {
  auto d = datosDinero();
  size_t bytes = 0;
  for (auto _ : st) {
    auto r = dibujo::Dinero(d);
    if (!r) st.SkipWithError("no dibujó");
    bytes = r->PNG.size();
  }
  st.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Dinero)->Unit(benchmark::kMillisecond);

// Memoria residente (KiB) de /proc/self/status.
double rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmRSS:", 0) == 0) return std::stod(l.substr(6));
  return 0;
}

// RSS tras 5 dibujos de cada uno y tras 100 más: no debería crecer.
void BM_MemoriaTras100(benchmark::State& st) {
  auto s = datosSueno();
  auto d = datosDinero();
  double tras5 = 0, tras105 = 0;
  for (auto _ : st) {
    for (int i = 0; i < 5; ++i) {
      benchmark::DoNotOptimize(dibujo::Sueno(s));
      benchmark::DoNotOptimize(dibujo::Dinero(d));
    }
    tras5 = rssKiB();
    for (int i = 0; i < 100; ++i) {
      benchmark::DoNotOptimize(dibujo::Sueno(s));
      benchmark::DoNotOptimize(dibujo::Dinero(d));
    }
    tras105 = rssKiB();
  }
  st.counters["rss_tras_5_kib"] = tras5;
  st.counters["rss_tras_105_kib"] = tras105;
  st.counters["crecimiento_razon"] = tras5 > 0 ? tras105 / tras5 : 0;
}
BENCHMARK(BM_MemoriaTras100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
