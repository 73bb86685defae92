// Corrida larga de `tuk -bot` contra los pares falsos (Telegram, modelo, tasas y latido) con
// una carga mixta constante: mensajes que hacen crear ítems con el modelo, comandos y el
// recordador cada segundo. Cada 10 s mide la memoria residente, los descriptores abiertos y
// los hilos del proceso; al final dice si quedaron planos (RSS sin crecer más de 10% tras el
// calentamiento, descriptores e hilos sin crecer).
//
// Uso: soak [segundos, 3600 si falta] [mensajes por segundo, 2 si falta]
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/sqlite.h"
#include "fakes/messages_falso.h"
#include "fakes/tasas_falso.h"
#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace {

using tuk::bench::EjecutarSQL;

using namespace std::chrono_literals;
using namespace tuk;

struct Muestra {
  double segundos = 0;
  long rss_kb = 0;
  long anon_kb = 0;  // la parte del montón y las pilas; el resto son bibliotecas y archivos
  long fds = 0;
  long hilos = 0;
};

Muestra medir(pid_t pid, double t) {
  Muestra m;
  m.segundos = t;
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  std::string linea;
  while (std::getline(st, linea)) {
    if (linea.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atol(linea.c_str() + 6);
    if (linea.rfind("RssAnon:", 0) == 0) m.anon_kb = std::atol(linea.c_str() + 8);
    if (linea.rfind("Threads:", 0) == 0) m.hilos = std::atol(linea.c_str() + 8);
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       it != std::filesystem::directory_iterator(); ++it)
    ++m.fds;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int duracion = argc > 1 ? std::atoi(argv[1]) : 3600;
  const double ritmo = argc > 2 ? std::atof(argv[2]) : 2.0;
  constexpr int kHogares = 10, kPorHogar = 2;

  prueba::CarpetaTemporal dir;
  std::string db = dir.Archivo("tuk.db");
  auto m = prueba::Correr({TUK_BIN_RUTA, "-migrate-only", "-db", db}, {}, dir.Ruta().string());
  if (m.estado != 0) {
    std::fprintf(stderr, "migrar: %s\n", m.salida.c_str());
    return 1;
  }
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  for (int i = 0; i < kHogares; ++i) {
    std::string hogar = "h" + std::to_string(i);
    if (!EjecutarSQL(h, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('" + hogar + "', 'Casa " + std::to_string(i) +
                    "', '2026-01-01T00:00:00Z')"))
      return 1;
    for (int j = 0; j < kPorHogar; ++j) {
      std::string tg = std::to_string(1000 + i * kPorHogar + j);
      if (!EjecutarSQL(h, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id, moneda) VALUES ('p" + tg + "', '" +
                      hogar + "', 'Persona " + tg + "', 'adulto', '" + tg + "', '" + (j == 0 ? "USD" : "") + "')"))
        return 1;
    }
  }
  sqlite3_close(h);

  fakes::TelegramFalso tg;
  fakes::MensajesFalso msj("clave-soak");
  fakes::TasasFalso tasas;
  prueba::ServidorLocal latido;
  std::atomic<long> latidos{0};
  latido.S().Get("/latido", [&](const httplib::Request&, httplib::Response& r) {
    ++latidos;
    r.set_content("ok", "text/plain");
  });

  prueba::Proceso tuk({TUK_BIN_RUTA, "-bot", "-db", db},
                      {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                       {"TUK_CODIGO_ALTA", "codigo-soak"},
                       {"TUK_TELEGRAM_URL", tg.Base()},
                       {"ANTHROPIC_API_KEY", "clave-soak"},
                       {"ANTHROPIC_BASE_URL", msj.Base()},
                       {"TUK_TASAS_URL", tasas.Raiz()},
                       {"TUK_LATIDO", latido.URL("/latido")},
                       {"TUK_PERIODO_RECORDADOR", "1s"}},
                      dir.Ruta().string(), dir.Archivo("tuk.log"));
  if (!tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 60s)) {
    std::fprintf(stderr, "tuk no arrancó:\n%s\n", tuk.Salida().c_str());
    return 1;
  }

  std::vector<Muestra> muestras;
  auto inicio = std::chrono::steady_clock::now();
  auto proxima = inicio;
  long enviados = 0, contestados = 0, fallidos = 0;
  const auto paso = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / ritmo));
  for (long n = 0;; ++n) {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (t >= duracion) break;
    if (muestras.empty() || t - muestras.back().segundos >= 10) {
      muestras.push_back(medir(tuk.Pid(), t));
      const auto& u = muestras.back();
      std::printf("%6.0f s  rss %6ld kB (anónima %6ld)  fds %3ld  hilos %3ld  mensajes %ld (%ld sin respuesta)  latidos %ld\n",
                  t, u.rss_kb, u.anon_kb, u.fds, u.hilos, enviados, fallidos, latidos.load());
      std::fflush(stdout);
    }
    int64_t quien = 1000 + n % (kHogares * kPorHogar);
    size_t antes = tg.Enviados().size();
    // Carga mixta: dos de cada tres mensajes conversan (una herramienta, y su recibo es la
    // respuesta), el tercero es un comando que no llama al modelo.
    if (n % 3 == 2) {
      static const char* kComandos[] = {"/quienes", "/gasto", "/dinero", "/perfil"};
      tg.EncolarTexto(quien, quien, "P", kComandos[(n / 3) % 4]);
    } else {
      std::string id = "toolu_soak_" + std::to_string(n);
      msj.Encolar({fakes::ConBloques({fakes::BloqueUso(id, "crear_item",
                                                        {{"titulo", "tarea " + std::to_string(n)}, {"tipo", "tarea"}})},
                                     "tool_use")});
      tg.EncolarTexto(quien, quien, "P", "apunta la tarea " + std::to_string(n));
    }
    ++enviados;
    if (tg.EsperarEnviados(antes + 1, 30s)) {
      ++contestados;
    } else {
      ++fallidos;
    }
    proxima += paso;
    std::this_thread::sleep_until(proxima);
  }
  muestras.push_back(medir(tuk.Pid(), duracion));
  tuk.Senal(SIGTERM);
  int estado = tuk.Esperar(30s);

  // Calentamiento: el primer 20% de la corrida (al menos la primera muestra).
  size_t desde = std::max<size_t>(1, muestras.size() / 5);
  long rss_base = muestras[std::min(desde, muestras.size() - 1)].rss_kb;
  long rss_max = 0, fds_min = 1 << 30, fds_max = 0, hilos_min = 1 << 30, hilos_max = 0;
  for (size_t i = desde; i < muestras.size(); ++i) {
    rss_max = std::max(rss_max, muestras[i].rss_kb);
    fds_min = std::min(fds_min, muestras[i].fds);
    fds_max = std::max(fds_max, muestras[i].fds);
    hilos_min = std::min(hilos_min, muestras[i].hilos);
    hilos_max = std::max(hilos_max, muestras[i].hilos);
  }
  bool rssPlano = rss_max <= rss_base * 11 / 10;
  std::printf("\nresumen: %d s, %ld mensajes (%ld sin respuesta), %zu avisos de problemas del modelo falso\n", duracion,
              enviados, fallidos, msj.Problemas().size());
  std::printf("RSS tras calentar %ld kB, máximo %ld kB (%+.1f%%): %s\n", rss_base, rss_max,
              100.0 * static_cast<double>(rss_max - rss_base) / static_cast<double>(rss_base),
              rssPlano ? "plano" : "CRECE");
  // La tendencia, sin los picos de una muestra: media del primer décimo tras calentar contra
  // la del último décimo.
  auto media = [&](size_t a, size_t b, long Muestra::*campo) {
    double suma = 0;
    for (size_t i = a; i < b; ++i) suma += static_cast<double>(muestras[i].*campo);
    return b > a ? suma / static_cast<double>(b - a) : 0.0;
  };
  size_t decimo = std::max<size_t>(1, (muestras.size() - desde) / 10);
  if (desde + decimo <= muestras.size()) {
    size_t fin = muestras.size();
    for (auto [nombre, campo] : {std::pair{"RSS", &Muestra::rss_kb}, std::pair{"anónima", &Muestra::anon_kb}}) {
      double a = media(desde, desde + decimo, campo), b = media(fin - decimo, fin, campo);
      std::printf("%s media tras calentar %.0f kB, al final %.0f kB (%+.1f%%)\n", nombre, a, b, 100.0 * (b - a) / a);
    }
  }
  std::printf("descriptores %ld..%ld, hilos %ld..%ld; salida de tuk %d\n", fds_min, fds_max, hilos_min, hilos_max, estado);
  return rssPlano && fallidos == 0 && estado == 0 ? 0 : 1;
}
