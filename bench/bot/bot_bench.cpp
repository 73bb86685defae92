// Rendimiento del bucle del bot con un modelo lento: el bucle de sondeo real, en proceso,
// contra el Telegram falso, con la recepción de verdad sobre una base migrada y un motor
// de conversación que tarda 1 s por mensaje (lo que tarda un modelo de verdad, sin él).
// Línea base en la misma corrida: un solo mensaje. La cifra: 20 chats que escriben a la vez
// contra esa base; en serie serían 20 veces, la meta es no pasar de 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "almacen/almacen.h"
#include "bot/bot.h"
#include "bot/runtime.h"
#include "comun/db.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "util/ok.h"

namespace {

using tuk::comun::Ctx;
using tuk::prueba::ok;

constexpr int kChats = 20;
constexpr int64_t kPrimerChat = 880001;

// Cada mensaje tarda lo que un modelo lento; el contexto lo puede cortar.
class MotorDormilon : public tuk::bot::Conversador {
 public:
  void Olvidar(const std::string&) override {}
  tuk::comun::Res<std::string> Responder(const Ctx& ctx, const tuk::bot::Quien& quien, const std::string&,
                                         const std::string&) override {
    if (auto e = ctx.Esperar(absl::Seconds(1))) return tuk::comun::Falla(*e);
    return "listo, " + quien.Nombre;
  }
};

struct Entorno {
  std::string dir;
  std::shared_ptr<tuk::comun::Db> db;
  std::unique_ptr<tuk::bot::Bot> bot;
  std::unique_ptr<tuk::fakes::TelegramFalso> tg;
  std::unique_ptr<tuk::telegram::Cliente> cli;
  std::stop_source parada;
  std::jthread bucle;

  Entorno() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "tuk_bench_bot_XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
    dir = plantilla;
    db = ok(tuk::comun::Db::Abrir(dir + "/b.db"));
    Ctx ctx;
    ok(tuk::migraciones::Run(ctx, *db, *ok(tuk::migraciones::ArbolEmbebido())));
    auto al = tuk::almacen::Nuevo(db);
    for (int i = 0; i < kChats; ++i) {
      auto h = ok(al->CrearHogar(ctx, "Casa " + std::to_string(i), "America/Santo_Domingo"));
      ok(al->CrearPersona(ctx, h.ID, "Miembro " + std::to_string(i), "adulto", std::to_string(kPrimerChat + i)));
    }
    bot = tuk::bot::Nuevo(al, "codigo-de-bench", "tuk_bench_bot");
    bot->Cerebro = std::make_shared<MotorDormilon>();
    tg = std::make_unique<tuk::fakes::TelegramFalso>();
    cli = std::make_unique<tuk::telegram::Cliente>(tg->Token());
    cli->BaseURL = tg->Base();
    bucle = std::jthread([this] { tuk::bot::Escuchar(Ctx(parada.get_token()), *cli, *bot, tuk::bot::OpcionesBucle{}); });
  }
  ~Entorno() {
    parada.request_stop();
    bucle.join();
    tg->Parar();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::unique_ptr<Entorno> g_entorno;
std::map<int, std::vector<double>> g_segundos;  // por cantidad de chats

Entorno& entorno() {
  if (!g_entorno) g_entorno = std::make_unique<Entorno>();
  return *g_entorno;
}

// Los `chats` primeros escriben un mensaje cada uno a la vez; cuenta hasta la última respuesta.
void escriben(benchmark::State& st, int chats) {
  Entorno& e = entorno();
  for (auto _ : st) {
    size_t antes = e.tg->Enviados().size();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < chats; ++i) {
      int64_t id = kPrimerChat + i;
      e.tg->EncolarTexto(id, id, "M", "¿qué hay para hoy?");
    }
    if (!e.tg->EsperarEnviados(antes + static_cast<size_t>(chats), std::chrono::seconds(120))) {
      st.SkipWithError("no llegaron todas las respuestas");
      return;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(s);
    g_segundos[chats].push_back(s);
  }
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Cada iteración dura segundos: pocas y con el reloj de pared medido a mano.
  for (int chats : {1, kChats}) {
    benchmark::RegisterBenchmark(("modelo_lento/chats:" + std::to_string(chats)).c_str(),
                                 [chats](benchmark::State& st) { escriben(st, chats); })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_entorno.reset();

  double uno = mediana(g_segundos[1]), veinte = mediana(g_segundos[kChats]);
  if (uno > 0 && veinte > 0) {
    std::printf("\nresumen (mediana de 3): 1 mensaje %.3f s; %d chats a la vez %.3f s; razón %.2f (meta <= 2; en serie %d)\n",
                uno, kChats, veinte, veinte / uno, kChats);
  }
  std::fflush(stdout);
  return 0;
}
