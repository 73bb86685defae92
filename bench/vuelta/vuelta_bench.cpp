// Cuánto espera un miembro por «compra leche y pan»: desde que el mensaje llega al Telegram
// falso hasta que la respuesta sale, con el `tuk -bot` real y un modelo falso que tarda 1 s
// por llamada y pide crear las dos compras. Antes (TUK_SEGUNDA_VUELTA=1: la segunda llamada
// que repetía el recibo) y ahora (los recibos son la respuesta), el mismo ejecutable en la
// misma corrida, alternados; la cifra es la razón de las medianas ahora/antes (meta <= 0.6).
//
// Uso: bench_vuelta
//      TUK_BENCH_B: el ejecutable medido (el de esta compilación si falta).
//      TUK_BENCH_MENSAJES: mensajes medidos por lado y vuelta (5 si falta), tras uno de calentamiento.
//      TUK_BENCH_REPETICIONES: vueltas por lado (2 si falta).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apoyo/base.h"
#include "apoyo/entorno.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace {

using namespace std::chrono_literals;
using namespace tuk;
using Reloj = std::chrono::steady_clock;
using tuk::bench::entorno;

constexpr int64_t kAna = 720001;

// El modelo falso: a un mensaje de la persona pide crear leche y pan en compras; tras los
// resultados (el último bloque es un tool_result), contesta como lo haría el modelo.
void modelo(fakes::MensajesFalso& msj) {
  auto n = std::make_shared<std::atomic<long>>(0);
  msj.ContestarCon([n](const fakes::Recibida& r) {
    const auto& ultimo = r.json["messages"].back()["content"];
    if (!ultimo.empty() && ultimo.back().value("type", "") == "tool_result") {
      return fakes::ConTexto("Listo, te apunté leche y pan en la lista de compras.");
    }
    const std::string k = std::to_string(++*n);
    return fakes::ConBloques({fakes::BloqueUso("tu_" + k + "a", "crear_item",
                                               {{"titulo", "leche " + k}, {"tipo", "tarea"}, {"lista", "compras"}}),
                              fakes::BloqueUso("tu_" + k + "b", "crear_item",
                                               {{"titulo", "pan " + k}, {"tipo", "tarea"}, {"lista", "compras"}})},
                             "tool_use");
  });
}

struct Lado {
  std::vector<double> segundos;  // uno por mensaje medido
  size_t llamadas = 0;           // al modelo, por mensaje
  std::string respuesta;         // la última
  bool ok = false;
};

Lado correr(const std::string& bin, bool antes, int mensajes) {
  Lado l;
  prueba::CarpetaTemporal dir;
  if (!tuk::bench::BaseSembrada(bin, dir,
                                "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h', 'Casa', '2026-01-01T00:00:00Z');"
                                "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('p', 'h', 'Ana', "
                                "'adulto', '" + std::to_string(kAna) + "');")) {
    return l;
  }
  fakes::TelegramFalso tg;
  fakes::MensajesFalso msj("clave-bench", 8);
  modelo(msj);
  msj.Demorar(1000ms);
  std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                                            {"TUK_CODIGO_ALTA", "codigo-bench"},
                                            {"TUK_TELEGRAM_URL", tg.Base()},
                                            {"TUK_PAUSA_RECIBIR", "10ms"},
                                            {"ANTHROPIC_API_KEY", "clave-bench"},
                                            {"ANTHROPIC_BASE_URL", msj.Base()},
                                            {"TUK_RITMO_TELEGRAM", "1000,0s,1000"},
                                            {"TUK_LATIDO", "http://127.0.0.1:1/latido"}};
  if (antes) env["TUK_SEGUNDA_VUELTA"] = "1";
  env["ASAN_OPTIONS"] = entorno("ASAN_OPTIONS", "");
  prueba::Proceso tuk({bin, "-bot", "-db", dir.Archivo("tuk.db")}, env, dir.Ruta().string(), dir.Archivo("tuk.log"));
  if (!tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 60s)) {
    std::fprintf(stderr, "tuk no arrancó:\n%s\n", tuk.Salida().c_str());
    return l;
  }
  size_t enviados = 0;
  for (int i = 0; i <= mensajes; ++i) {  // el primero calienta y no cuenta
    const size_t llamadas0 = msj.Cuantas();
    const auto t0 = Reloj::now();
    tg.EncolarTexto(kAna, kAna, "Ana", "compra leche y pan");
    if (!tg.EsperarEnviados(enviados + 1, 60s)) {
      std::fprintf(stderr, "sin respuesta:\n%s\n", tuk.Salida().c_str());
      return l;
    }
    const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
    ++enviados;
    if (i > 0) l.segundos.push_back(s);
    l.llamadas = msj.Cuantas() - llamadas0;
    l.respuesta = tg.Enviados().back().texto;
  }
  tuk.Senal(SIGTERM);
  if (tuk.Esperar(60s) != 0) std::fprintf(stderr, "tuk no paró limpio:\n%s\n", tuk.Salida().c_str());
  if (!msj.Problemas().empty()) {
    std::fprintf(stderr, "petición rechazada por el falso: %s\n", msj.Problemas().front().c_str());
    return l;
  }
  l.ok = true;
  return l;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string bin = entorno("TUK_BENCH_B", TUK_BIN_RUTA);
  const int mensajes = std::max(1, std::atoi(entorno("TUK_BENCH_MENSAJES", "5").c_str()));
  const int reps = std::max(1, std::atoi(entorno("TUK_BENCH_REPETICIONES", "2").c_str()));
  std::map<bool, std::vector<double>> t;
  for (int r = 0; r < reps; ++r) {
    for (bool antes : {true, false}) {
      Lado l = correr(bin, antes, mensajes);
      const char* nombre = antes ? "antes (TUK_SEGUNDA_VUELTA=1)" : "ahora";
      if (!l.ok) {
        std::printf("%s vuelta %d: falló\n", nombre, r + 1);
        return 1;
      }
      t[antes].insert(t[antes].end(), l.segundos.begin(), l.segundos.end());
      std::printf("%s vuelta %d: mediana %.3f s, %zu llamadas al modelo por mensaje; responde «%s»\n", nombre, r + 1,
                  mediana(l.segundos), l.llamadas, l.respuesta.c_str());
      std::fflush(stdout);
    }
  }
  const double a = mediana(t[true]), b = mediana(t[false]);
  std::printf("resumen «compra leche y pan» con un modelo de 1 s por llamada (mediana de %zu mensajes por lado): "
              "antes %.3f s, ahora %.3f s, razón ahora/antes %.2f (meta <= 0.6)\n",
              t[false].size(), a, b, a > 0 ? b / a : 0.0);
  return a > 0 && b / a <= 0.6 ? 0 : 1;
}
