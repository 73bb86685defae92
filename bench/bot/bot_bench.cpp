// El bot de punta a punta con el ejecutable real (`tuk -bot`) contra el Telegram falso y un
// modelo falso que, a cada mensaje, pide una herramienta (crear una tarea): una llamada al
// modelo, una escritura y su recibo como respuesta por mensaje.
//
// Escenarios (todos si no se nombra ninguno):
//   rendimiento  modelo instantáneo, 100 miembros × 10 mensajes a la vez: mensajes por
//                segundo. Con TUK_BENCH_A (otro ejecutable, p. ej. el de antes de un cambio)
//                corre A y B alternados en la misma corrida y da la razón B/A.
//   lento        modelo que tarda 1 s por llamada: un mensaje solo (la línea base), 200 y
//                1000 miembros con un mensaje cada uno a la vez; el tiempo hasta la última
//                respuesta contra la base, la RSS pico de tuk y, tras la ráfaga de 200, la
//                RSS un minuto después contra la de reposo: al arrancar, y tras un primer
//                mensaje de otro miembro (el proceso ya tocó el código de un mensaje).
//   memoria      solo la ráfaga de 200 con su minuto (no corre si no se la nombra).
//
// Uso: bench_bot [rendimiento] [lento] [memoria]
//      TUK_BENCH_B: el ejecutable medido (el de esta compilación si falta).
//      TUK_BENCH_A: ejecutable de comparación para `rendimiento` (opcional).
//      TUK_BENCH_SMAPS: carpeta donde copiar /proc/<pid>/smaps de tuk en cada reposo.
//      TUK_BENCH_REPETICIONES: vueltas por lado (3 si falta); se informa la mediana.
//      TUK_BENCH_RITMO: el TUK_RITMO_TELEGRAM de tuk. Por omisión "1000,0s,1000": el Telegram
//                falso no pone límites y aquí se mide lo que cuesta el modelo, no el tope
//                de 30 mensajes por segundo del Telegram de verdad (200 respuestas no bajan
//                de 6,7 s con él). "real" deja el ritmo de Telegram.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/base.h"
#include "apoyo/entorno.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace {

using tuk::bench::BaseSembrada;

using namespace std::chrono_literals;
using namespace tuk;
using Reloj = std::chrono::steady_clock;

constexpr int64_t kPrimerMiembro = 700001;

using tuk::bench::entorno;

long campoStatus(pid_t pid, const char* campo) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  const std::string c = std::string(campo) + ":";
  while (std::getline(st, linea)) {
    if (linea.rfind(c, 0) == 0) return std::atol(linea.c_str() + c.size());
  }
  return 0;
}

// Una base nueva, migrada por el propio ejecutable, con `miembros` hogares de un miembro.
bool sembrar(const std::string& bin, const prueba::CarpetaTemporal& dir, int miembros) {
  std::string sql;
  for (int i = 0; i < miembros; ++i) {
    std::string n = std::to_string(i), tg = std::to_string(kPrimerMiembro + i);
    sql += "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h" + n + "', 'Casa " + n +
           "', '2026-01-01T00:00:00Z'); INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('p" + n +
           "', 'h" + n + "', 'Miembro " + n + "', 'adulto', '" + tg + "');";
  }
  return BaseSembrada(bin, dir, sql);
}

// El modelo falso: sin resultado de herramienta en el último mensaje pide crear una tarea;
// con él, contesta.
void modelo(fakes::MensajesFalso& msj) {
  auto n = std::make_shared<std::atomic<long>>(0);
  msj.ContestarCon([n](const fakes::Recibida& r) {
    const auto& ultimo = r.json["messages"].back()["content"];
    bool tras = !ultimo.empty() && ultimo.back().value("type", "") == "tool_result";
    if (tras) return fakes::ConTexto("Listo, apuntado.");
    long k = ++*n;
    return fakes::ConBloques(
        {fakes::BloqueUso("tu_" + std::to_string(k), "crear_item",
                          {{"titulo", "tarea " + std::to_string(k)}, {"tipo", "tarea"}})},
        "tool_use");
  });
}

// Con TUK_BENCH_SMAPS=<carpeta>, copia el mapa de memoria del proceso en cada reposo
// medido, para ver qué región retiene las páginas.
void copiarSmaps(int pid, const std::string& cuando) {
  const std::string dir = entorno("TUK_BENCH_SMAPS", "");
  if (dir.empty()) return;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream out(dir + "/smaps_" + cuando);
  out << in.rdbuf();
}

struct Corrida {
  double segundos = 0;
  long rss_reposo_kb = 0;
  long rss_caliente_kb = 0;  // en reposo tras un primer mensaje, si se pidió el minuto
  long rss_pico_kb = 0;
  long rss_despues_kb = 0;  // un minuto después, si se pidió
  bool ok = false;
};

// Un tuk nuevo sobre una base nueva; `miembros` miembros mandan `porMiembro` mensajes cada
// uno, todos de golpe; cuenta hasta la última respuesta.
Corrida correr(const std::string& bin, int miembros, int porMiembro, std::chrono::milliseconds demora,
               bool esperarMinuto = false) {
  Corrida c;
  prueba::CarpetaTemporal dir;
  // Con el minuto, un miembro más que no es de la ráfaga: su mensaje calienta el proceso.
  if (!sembrar(bin, dir, miembros + (esperarMinuto ? 1 : 0))) return c;
  // Servidores falsos con hilos de sobra: el par no debe ser el cuello de botella.
  const int hilos = std::min(2 * miembros + 16, 1200);
  fakes::TelegramFalso tg(fakes::TelegramFalso::kTokenPorDefecto, std::min(miembros + 16, 600));
  fakes::MensajesFalso msj("clave-bench", hilos);
  modelo(msj);
  msj.Demorar(demora);
  std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                                            {"TUK_CODIGO_ALTA", "codigo-bench"},
                                            {"TUK_TELEGRAM_URL", tg.Base()},
                                            {"ANTHROPIC_API_KEY", "clave-bench"},
                                            {"ANTHROPIC_BASE_URL", msj.Base()},
                                            {"TUK_LATIDO", "http://127.0.0.1:1/latido"}};
  if (const std::string ritmo = entorno("TUK_BENCH_RITMO", "1000,0s,1000"); ritmo != "real") {
    env["TUK_RITMO_TELEGRAM"] = ritmo;
  }
  prueba::Proceso tuk({bin, "-bot", "-db", dir.Archivo("tuk.db")}, env, dir.Ruta().string(), dir.Archivo("tuk.log"));
  if (!tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 60s)) {
    std::fprintf(stderr, "tuk no arrancó:\n%s\n", tuk.Salida().c_str());
    return c;
  }
  std::this_thread::sleep_for(1s);
  c.rss_reposo_kb = campoStatus(tuk.Pid(), "VmRSS");
  size_t previos = 0;
  if (esperarMinuto) {
    // El reposo "caliente": el código y las bibliotecas que toca un mensaje ya están en
    // memoria, y pasó una vuelta del recorte de memoria ociosa (cada 20 s).
    const int64_t extra = kPrimerMiembro + miembros;
    tg.EncolarTexto(extra, extra, "M", "apunta la tarea de prueba");
    if (!tg.EsperarEnviados(1, std::chrono::seconds(60))) return c;
    previos = 1;
    std::this_thread::sleep_for(25s);
    c.rss_caliente_kb = campoStatus(tuk.Pid(), "VmRSS");
    copiarSmaps(tuk.Pid(), "caliente");
  }
  const size_t total = static_cast<size_t>(miembros) * static_cast<size_t>(porMiembro) + previos;
  auto t0 = Reloj::now();
  for (int k = 0; k < porMiembro; ++k) {
    for (int i = 0; i < miembros; ++i) {
      int64_t id = kPrimerMiembro + i;
      tg.EncolarTexto(id, id, "M", "apunta la tarea " + std::to_string(k));
    }
  }
  c.ok = tg.EsperarEnviados(total, std::chrono::seconds(600));
  c.segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
  c.rss_pico_kb = campoStatus(tuk.Pid(), "VmHWM");
  if (!c.ok) std::fprintf(stderr, "faltaron respuestas: %zu de %zu\n", tg.Enviados().size(), total);
  if (c.ok && tg.Enviados().size() != total) {
    std::fprintf(stderr, "sobran respuestas: %zu de %zu\n", tg.Enviados().size(), total);
    c.ok = false;
  }
  if (esperarMinuto) {
    std::this_thread::sleep_for(61s);
    c.rss_despues_kb = campoStatus(tuk.Pid(), "VmRSS");
    copiarSmaps(tuk.Pid(), "despues");
  }
  tuk.Senal(SIGTERM);
  if (tuk.Esperar(60s) != 0) std::fprintf(stderr, "tuk no paró limpio:\n%s\n", tuk.Salida().c_str());
  return c;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void rendimiento(const std::string& a, const std::string& b, int reps) {
  constexpr int kMiembros = 100, kPorMiembro = 10;
  std::map<std::string, std::vector<double>> porSegundo;
  std::vector<std::pair<std::string, std::string>> lados;
  if (!a.empty()) lados.emplace_back("A", a);
  lados.emplace_back("B", b);
  for (int r = 0; r < reps; ++r) {
    for (const auto& [lado, bin] : lados) {
      Corrida c = correr(bin, kMiembros, kPorMiembro, 0ms);
      if (!c.ok) {
        std::printf("rendimiento %s: falló\n", lado.c_str());
        continue;
      }
      double mps = kMiembros * kPorMiembro / c.segundos;
      porSegundo[lado].push_back(mps);
      std::printf("rendimiento %s vuelta %d: %d mensajes en %.2f s = %.1f mensajes/s (RSS pico %ld kB)\n", lado.c_str(),
                  r + 1, kMiembros * kPorMiembro, c.segundos, mps, c.rss_pico_kb);
      std::fflush(stdout);
    }
  }
  double mb = mediana(porSegundo["B"]);
  std::printf("resumen rendimiento (%d×%d, modelo instantáneo, mediana de %d): B %.1f mensajes/s", kMiembros,
              kPorMiembro, reps, mb);
  if (!a.empty()) {
    double ma = mediana(porSegundo["A"]);
    std::printf("; A %.1f mensajes/s; razón B/A %.3f", ma, ma > 0 ? mb / ma : 0.0);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void lento(const std::string& b, int reps) {
  std::vector<double> uno;
  for (int r = 0; r < reps; ++r) {
    Corrida c = correr(b, 1, 1, 1000ms);
    if (c.ok) uno.push_back(c.segundos);
    std::printf("lento 1 mensaje vuelta %d: %.3f s\n", r + 1, c.segundos);
    std::fflush(stdout);
  }
  double base = mediana(uno);
  for (int miembros : {200, 1000}) {
    std::vector<double> t;
    Corrida ultima;
    int vueltas = miembros == 200 ? reps : 1;
    for (int r = 0; r < vueltas; ++r) {
      // La última ráfaga de 200 espera un minuto para ver si la memoria vuelve.
      bool minuto = miembros == 200 && r == vueltas - 1;
      Corrida c = correr(b, miembros, 1, 1000ms, minuto);
      if (!c.ok) {
        std::printf("lento %d miembros: falló\n", miembros);
        continue;
      }
      t.push_back(c.segundos);
      std::printf("lento %d miembros vuelta %d: %.3f s (razón %.2f); RSS reposo %ld kB, pico %ld kB%s\n", miembros,
                  r + 1, c.segundos, base > 0 ? c.segundos / base : 0.0, c.rss_reposo_kb, c.rss_pico_kb,
                  minuto ? (", un minuto después " + std::to_string(c.rss_despues_kb) + " kB").c_str() : "");
      std::fflush(stdout);
      if (minuto) ultima = c;
    }
    double m = mediana(t);
    std::printf("resumen lento: 1 mensaje %.3f s; %d miembros a la vez %.3f s; razón %.2f (meta <= 1.5)\n", base,
                miembros, m, base > 0 ? m / base : 0.0);
    if (miembros == 200 && ultima.ok) {
      auto pct = [](long a, long b) { return 100.0 * static_cast<double>(a - b) / static_cast<double>(b); };
      std::printf(
          "resumen memoria (200): reposo al arrancar %ld kB, reposo tras un primer mensaje %ld kB, pico %ld kB, un "
          "minuto después %ld kB (%+.1f%% del reposo al arrancar, %+.1f%% del reposo tras un mensaje)\n",
          ultima.rss_reposo_kb, ultima.rss_caliente_kb, ultima.rss_pico_kb, ultima.rss_despues_kb,
          pct(ultima.rss_despues_kb, ultima.rss_reposo_kb), pct(ultima.rss_despues_kb, ultima.rss_caliente_kb));
    }
    std::fflush(stdout);
  }
}

// Solo la ráfaga de 200 con su minuto de espera: para estudiar la memoria sin las demás.
void memoria(const std::string& b) {
  Corrida c = correr(b, 200, 1, 1000ms, true);
  if (!c.ok) {
    std::printf("memoria: falló\n");
    return;
  }
  auto pct = [](long a, long r) { return 100.0 * static_cast<double>(a - r) / static_cast<double>(r); };
  std::printf("memoria (200): %.3f s; reposo al arrancar %ld kB, tras un mensaje %ld kB, pico %ld kB, un minuto "
              "después %ld kB (%+.1f%%, %+.1f%%)\n",
              c.segundos, c.rss_reposo_kb, c.rss_caliente_kb, c.rss_pico_kb, c.rss_despues_kb,
              pct(c.rss_despues_kb, c.rss_reposo_kb), pct(c.rss_despues_kb, c.rss_caliente_kb));
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> pedidos(argv + 1, argv + argc);
  auto quiere = [&](const char* e) { return pedidos.empty() || pedidos.contains(e); };
  const std::string b = entorno("TUK_BENCH_B", TUK_BIN_RUTA);
  const std::string a = entorno("TUK_BENCH_A", "");
  const int reps = std::max(1, std::atoi(entorno("TUK_BENCH_REPETICIONES", "3").c_str()));
  // Miles de conexiones cortas contra los falsos: que ninguna escritura a un par que ya
  // cerró tumbe el proceso de medida.
  ::signal(SIGPIPE, SIG_IGN);
  if (quiere("rendimiento")) rendimiento(a, b, reps);
  if (quiere("lento")) lento(b, reps);
  if (pedidos.contains("memoria")) memoria(b);
  return 0;
}
