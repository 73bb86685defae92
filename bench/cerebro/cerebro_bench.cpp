// Costo del modelo y memoria del motor de conversación.
//
// Costo: una conversación guionada de diez mensajes con vueltas de herramientas contra la
// API falsa, que reparte la entrada como la caché del servicio (bytes como tokens). La
// cifra es la parte de la entrada servida de la caché en las llamadas 2..n de cada mensaje
// (meta: >= 80%) y en toda la conversación.
//
// Memoria: RSS de `tuk -bot` con motor, en reposo y después de que 1.000 miembros llenan
// su hilo de 20 mensajes de tamaño corriente (metas: < 15 MB y < 60 MB). La línea base es
// el mismo ejecutable sin clave de modelo, medido en la misma corrida.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cerebro/cerebro.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::BloqueTexto;
using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using Obj = fakes::JsonOrdenado;
using namespace std::chrono_literals;

// Builds one scripted model reply that asks for tools. It holds a "Déjame ver." text block
// followed by one tool-use block per requested (name, input) pair, and its stop reason is
// "tool_use". The static counter is shared by every call, so tool ids stay unique across the whole
// conversation: if the first reply asks for two tools, they get tu_1 and tu_2, and the next reply
// starts at tu_3.
fakes::Contestacion pide(std::vector<std::pair<std::string, Obj>> usos) {
  static int n = 0;
  std::vector<Obj> bloques{BloqueTexto("Déjame ver.")};
  for (auto& [nombre, entrada] : usos) bloques.push_back(BloqueUso("tu_" + std::to_string(++n), nombre, entrada));
  return ConBloques(std::move(bloques), "tool_use", {0, 60, 0, 0});
}

// Each iteration builds a fresh temporary database and a household with Ana as adult and Beto as
// minor. It wires the tool layer with a fake time resolver, then points the engine at the fake
// messages API through `op.base`, so no real service is contacted.
void BM_CostoDelModelo(benchmark::State& st) {
  for (auto _ : st) {
    prueba::CarpetaTemporal dir;
    auto db = prueba::BaseMigrada(dir.Archivo("tuk.db"));
    comun::Ctx ctx;
    auto alm = almacen::Nuevo(db);
    auto h = alm->CrearHogar(ctx, "Casa", "America/Santo_Domingo");
    auto p = alm->CrearPersona(ctx, h->ID, "Ana", "adulto", "1");
    alm->CrearPersona(ctx, h->ID, "Beto", "menor", "");
    auto capa = std::make_shared<tools::Capa>(
        tools::Capa::Piezas{.Almacen = alm,
                            .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db)),
                            .Resolutor = std::make_shared<tiempo::Falso>()});
    fakes::MensajesFalso msj("clave");
    msj.UsoEnBytes(true);
    anthropic::Opciones op;
    op.base = msj.Base();
    auto motor = cerebro::Nuevo(capa, "clave", op);
    // The engine speaks as Ana in Ana's household, with UTC as the time zone.
    cerebro::Quien q{h->ID, p->ID, "Ana", absl::UTCTimeZone()};

    // Diez mensajes: (texto, vueltas de herramientas antes de la respuesta final, y si el
    // modelo la escribe: una vuelta que solo escribe se contesta con sus recibos).
    struct Paso {
      const char* texto;
      // Each inner vector is one round, meaning the tools requested together in a single reply. An
      // empty list means the first call is already the final answer.
      std::vector<std::vector<std::pair<std::string, Obj>>> vueltas;
      // When false, no closing text is queued.
      bool final = true;
    };
    std::vector<Paso> guion = {
        {"hola, ¿quién vive en la casa?", {{{"contexto_hogar", Obj::object()}}}},
        {"apunta leche y pan en compras",
         {{{"crear_item", {{"titulo", "leche"}, {"tipo", "tarea"}, {"lista", "compras"}}},
           {"crear_item", {{"titulo", "pan"}, {"tipo", "tarea"}, {"lista", "compras"}}}}},
         false},
        {"¿qué falta de compras?", {{{"buscar_items", {{"lista", "compras"}}}}}},
        {"gracias", {}},
        {"Beto ya camina solo", {{{"contexto_hogar", Obj::object()}}, {{"actualizar_contexto", {{"persona_id", "x"}, {"contenido", "Ya camina."}}}}}},
        {"¿cómo va mi quincena?", {{{"presupuesto", Obj::object()}}}},
        {"gasté 700 en ropa con la Qik", {{{"presupuesto", {{"monto", "700"}, {"concepto", "ropa"}, {"tarjeta", "Qik"}}}}}},
        {"¿qué tengo pendiente?", {{{"buscar_items", Obj::object()}}, {{"buscar_items", {{"completado", true}}}}}},
        {"Beto se durmió", {{{"contexto_hogar", Obj::object()}}, {{"sueno", {{"persona_id", "x"}, {"tipo", "durmio"}}}}}},
        {"listo por hoy", {}},
    };
    // The `_n` pair only counts calls 2..n of each message; the `_todo` pair counts every call.
    int64_t total_n = 0, leido_n = 0, total_todo = 0, leido_todo = 0;
    for (const auto& paso : guion) {
      for (const auto& v : paso.vueltas) msj.Encolar(pide(v));
      if (paso.final) msj.Encolar(ConTexto("Listo, quedó apuntado. Te queda lo de siempre.", {0, 40, 0, 0}));
      // Requests already received before this message, so the loop below only indexes this
      // message's calls.
      size_t antes = msj.Cuantas();
      auto r = motor->Responder(ctx, q, paso.texto, "");
      if (!r) {
        st.SkipWithError(r.error().Texto().c_str());
        return;
      }
      auto rec = msj.Recibidas();
      // Worked example: "Beto ya camina solo" queues two rounds plus a final reply, giving three
      // calls. All three add to `_todo`, and only the second and third (i > antes) add to `_n`. A
      // message answered in a single call adds nothing to `_n`.
      for (size_t i = antes; i < rec.size(); ++i) {
        total_todo += rec[i].cuenta.total;
        leido_todo += rec[i].cuenta.cache_leido;
        if (i > antes) {
          total_n += rec[i].cuenta.total;
          leido_n += rec[i].cuenta.cache_leido;
        }
      }
    }
    // Problems the fake detected in requests skip the benchmark, but the counters below are still
    // written.
    if (!msj.Problemas().empty()) st.SkipWithError(msj.Problemas()[0].c_str());
    st.counters["cache_llamadas_2_a_n_pct"] = 100.0 * static_cast<double>(leido_n) / static_cast<double>(total_n);
    st.counters["cache_conversacion_pct"] = 100.0 * static_cast<double>(leido_todo) / static_cast<double>(total_todo);
    st.counters["llamadas"] = static_cast<double>(msj.Cuantas());
    st.counters["entrada_total_bytes"] = static_cast<double>(total_todo);
  }
}
// One iteration is enough because each one replays the full ten-message script.
BENCHMARK(BM_CostoDelModelo)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns the resident size in MB. It scans /proc/<pid>/status for the line starting with
// "VmRSS:", whose value is in kB. `stod` skips the leading spaces and stops at " kB", so "VmRSS:
// 12288 kB" gives 12.0. It returns -1 if no such line is read.
double rssMB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.rfind("VmRSS:", 0) == 0) return std::stod(linea.substr(6)) / 1024.0;
  }
  return -1;
}

// Arranca tuk -bot; con `miembros` > 0 cada uno manda diez mensajes (hilo de 20).
void memoria(benchmark::State& st, bool conClave, int miembros) {
  for (auto _ : st) {
    prueba::CarpetaTemporal dir;
    {
      // Seeds the database in its own scope and closes it before the bot starts.
      auto db = prueba::BaseMigrada(dir.Archivo("tuk.db"), 1);
      comun::Ctx ctx;
      db->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', '2026-01-01T00:00:00Z')");
      for (int i = 0; i < miembros; ++i) {
        // Telegram ids are 1000+i, the same ids the chat messages below are sent from.
        db->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, 'h1', ?, 'adulto', ?)",
                     {"p" + std::to_string(i), "Miembro " + std::to_string(i), std::to_string(1000 + i)});
      }
      db->Cerrar();
    }
    fakes::TelegramFalso tg;
    fakes::MensajesFalso msj;
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                                              {"TUK_CODIGO_ALTA", "codigo-del-bench"},
                                              {"TUK_TELEGRAM_URL", tg.Base()},
                                              {"ANTHROPIC_BASE_URL", msj.Base()}};
    // Without this key the same executable runs as the baseline.
    if (conClave) env["ANTHROPIC_API_KEY"] = "clave-del-bench";
    // The relative "tuk.db" resolves because the process runs inside the temporary directory.
    prueba::Proceso proc({TUK_BIN_RUTA, "-bot", "-db", "tuk.db"}, env, dir.Ruta().string(), dir.Archivo("salida.txt"));
    if (!proc.EsperarTexto("bot escuchando", 30s)) {
      st.SkipWithError("tuk no arrancó");
      return;
    }
    // Gives the process half a second to settle before sampling RSS.
    std::this_thread::sleep_for(500ms);
    st.counters["rss_reposo_MB"] = rssMB(proc.Pid());
    if (miembros > 0) {
      const std::string pregunta = "¿Me apuntas que el jueves que viene hay reunión de padres en el colegio a las 5?";
      const std::string respuesta =
          "Listo, quedó la reunión de padres del colegio para el jueves a las 5. ¿Quieres que se lo diga a alguien "
          "más de la casa?";
      // Rounds form the outer loop, so each round queues one question per member. Replies are
      // queued in the same order as the questions. The "(vuelta)" suffix keeps every text
      // distinct. Ten questions plus ten answers give each member a 20-message thread.
      for (int vuelta = 0; vuelta < 10; ++vuelta) {
        for (int i = 0; i < miembros; ++i) {
          msj.Encolar(ConTexto(respuesta + " (" + std::to_string(vuelta) + ")"));
          tg.EncolarTexto(1000 + i, 1000 + i, "M", pregunta + " (" + std::to_string(vuelta) + ")");
        }
      }
      // For example, 1000 members × 10 gives 10,000 replies, which must all be sent within ten
      // minutes.
      size_t esperados = static_cast<size_t>(miembros) * 10;
      if (!tg.EsperarEnviados(esperados, std::chrono::minutes(10))) {
        st.SkipWithError("no llegaron todas las respuestas");
        return;
      }
      std::this_thread::sleep_for(500ms);
      st.counters["rss_lleno_MB"] = rssMB(proc.Pid());
      st.counters["miembros"] = miembros;
    }
    // Asks the bot to stop and waits up to 15 s for it to exit.
    proc.Senal(SIGTERM);
    proc.Esperar(15s);
  }
}

void BM_MemoriaSinMotor(benchmark::State& st) { memoria(st, false, 0); }
void BM_MemoriaMotorEnReposo(benchmark::State& st) { memoria(st, true, 0); }
void BM_MemoriaMilHilosLlenos(benchmark::State& st) { memoria(st, true, 1000); }
// Wall time is reported, because the measured work runs in the child process rather than in this
// thread.
BENCHMARK(BM_MemoriaSinMotor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoriaMotorEnReposo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoriaMilHilosLlenos)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tuk

BENCHMARK_MAIN();
