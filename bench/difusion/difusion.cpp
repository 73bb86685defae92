// Los resúmenes de la mañana de 5.000 hogares de un miembro a través de una Bot API falsa
// que exige el ritmo de Telegram (30 por segundo para el bot, uno por segundo por chat) y
// contesta 429 a lo que se pase. El recordador corre de verdad (Correr, reloj real, cliente
// de Telegram real con su limitador) y, mientras tanto, ocho recordatorios caen a lo largo
// de la tanda.
//
// Cifras: el tiempo hasta el último resumen frente al piso de 5.000/30 s (la razón), los 429
// (deben ser 0) y cuánto después de la pasada que le tocaba salió cada recordatorio.
//
// Uso: difusion [periodo del recordador en segundos, 60 si falta]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "apoyo/sqlite.h"
#include "arranque/recordador.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "recordatorio/recordatorio.h"
#include "telegram/telegram.h"
#include "util/ok.h"

namespace {

using tuk::bench::exigir;
using tuk::bench::Sentencia;

using tuk::comun::Ctx;
using tuk::prueba::ok;
using Reloj = std::chrono::steady_clock;

constexpr int kHogares = 5000;
constexpr int kRecordatorios = 8;
constexpr int64_t kPrimerChat = 100000;
constexpr int64_t kPrimerChatRecordado = 900000;

std::string t(absl::Time x) { return tuk::comun::TextoUTC(x); }

// 5.000 hogares con su resumen pendiente (hora 0, con un ítem hoy).
void construir(const std::string& ruta, absl::Time t0) {
  {
    auto db = ok(tuk::comun::Db::Abrir(ruta));
    ok(tuk::migraciones::Run(Ctx::Fondo(), *db, *ok(tuk::migraciones::ArbolEmbebido())));
    db->Cerrar();
  }
  absl::Time mediodia = absl::FromCivil(absl::CivilSecond(absl::ToCivilDay(t0, absl::UTCTimeZone())),
                                        absl::UTCTimeZone()) +
                        absl::Hours(12);
  sqlite3* db = nullptr;
  exigir(db, sqlite3_open(ruta.c_str(), &db));
  exigir(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr));
  {
    Sentencia hogar(db, "INSERT INTO hogar (id, nombre, zona, creado_en, digest_hora) VALUES (?, ?, 'UTC', ?, 0)");
    Sentencia persona(db, "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES (?, ?, ?, ?, 'adulto')");
    Sentencia item(db,
                   "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, todo_el_dia, asignado_a, creado_por, origen, "
                   "creado_en, estimado) VALUES (?, ?, ?, 'evento', ?, 0, ?, ?, 'carga', ?, 0)");
    for (int i = 0; i < kHogares; ++i) {
      std::string h = tuk::comun::NuevoUUID7(), p = tuk::comun::NuevoUUID7();
      hogar(h, fmt::format("Casa {}", i), t(t0));
      persona(p, h, fmt::format("Miembro {}", i), std::to_string(kPrimerChat + i));
      item(tuk::comun::NuevoUUID7(), h, fmt::format("Cita {}", i), t(mediodia), p, p, t(t0));
    }
  }
  exigir(db, sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

// Ocho hogares más, con el resumen de hoy ya dado y un evento cada uno: el k-ésimo entra en
// su ventana (15 minutos antes de empezar) a los periodo + 20·k s de `t1`, con la tanda de
// resúmenes en marcha. Devuelve los inicios.
std::vector<absl::Time> recordados(const std::shared_ptr<tuk::comun::Db>& db, absl::Time t1, int periodo) {
  Ctx ctx;
  auto al = tuk::almacen::Nuevo(db);
  std::string hoy = absl::FormatTime("%Y-%m-%d", t1, absl::UTCTimeZone());
  std::vector<absl::Time> inicios;
  for (int k = 1; k <= kRecordatorios; ++k) {
    auto h = ok(al->CrearHogar(ctx, fmt::format("Recordado {}", k), "UTC")).ID;
    ok(al->MarcarDigest(ctx, h, hoy, false));
    ok(al->MarcarDigest(ctx, h, hoy, true));
    auto p = ok(al->CrearPersona(ctx, h, "Miembro", "adulto", std::to_string(kPrimerChatRecordado + k))).ID;
    tuk::almacen::Item it;
    it.HogarID = h;
    it.Titulo = fmt::format("Reunión {}", k);
    it.Tipo = "evento";
    it.Inicio = absl::FromUnixSeconds(
        absl::ToUnixSeconds(t1 + absl::Minutes(15) + absl::Seconds(periodo) + absl::Seconds(20 * k)));
    it.AsignadoA = p;
    it.CreadoPor = p;
    it.Origen = "carga";
    inicios.push_back(*it.Inicio);
    ok(al->crearCon(ctx, *db, it));
  }
  return inicios;
}

double seg(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int periodo = argc > 1 ? std::atoi(argv[1]) : 60;
  if (periodo <= 0) periodo = 60;

  std::string dir = (std::filesystem::temp_directory_path() / fmt::format("tuk_bench_difusion_{}", ::getpid())).string();
  std::filesystem::create_directories(dir);
  construir(dir + "/tuk.db", absl::Now());
  auto db = ok(tuk::comun::Db::Abrir(dir + "/tuk.db"));
  absl::Time t0 = absl::Now();
  auto inicios = recordados(db, t0, periodo);

  tuk::fakes::TelegramFalso tg;
  tg.ExigirRitmo({30, true, 20, 1});
  auto cli = std::make_shared<tuk::telegram::Cliente>(tg.Token());
  cli->BaseURL = tg.Base();
  auto rec = tuk::recordatorio::Nuevo(tuk::arranque::AlmacenDelRecordador(tuk::almacen::Nuevo(db)),
                                      tuk::arranque::MensajeroDeTelegram(cli));

  // t0 en los dos relojes: los recordatorios vencen en el de pared; los envíos se miden en
  // el monótono.
  auto arranque = Reloj::now() - absl::ToChronoNanoseconds(absl::Now() - t0);
  std::stop_source parar;
  auto lanzado = Reloj::now();
  std::jthread bucle([&] { rec->Correr(Ctx(parar.get_token()), absl::Seconds(periodo)); });
  fmt::print(stderr, "{} resúmenes y {} recordatorios; recordador cada {} s\n", kHogares, kRecordatorios, periodo);

  auto resumenes = [&] {
    int n = 0;
    Reloj::time_point ultimo{}, primero = Reloj::time_point::max();
    for (const auto& e : tg.Enviados()) {
      if (e.chat >= kPrimerChat && e.chat < kPrimerChat + kHogares) {
        ++n;
        ultimo = std::max(ultimo, e.cuando);
        primero = std::min(primero, e.cuando);
      }
    }
    return std::tuple{n, primero, ultimo};
  };
  auto limite = Reloj::now() + std::chrono::minutes(15);
  while (std::get<0>(resumenes()) < kHogares && Reloj::now() < limite) std::this_thread::sleep_for(std::chrono::seconds(1));
  // Una pasada más: que nada se repita después de terminar.
  std::this_thread::sleep_for(std::chrono::seconds(periodo + 1));
  parar.request_stop();
  bucle.join();

  auto [n, primero, ultimo] = resumenes();
  double piso = double(kHogares) / 30.0;
  auto primeraPasada = lanzado + std::chrono::seconds(periodo);
  double total = seg(ultimo - primeraPasada);
  fmt::print("resúmenes entregados: {} de {}\n", n, kHogares);
  fmt::print("429 recibidos: {}\n", tg.Respuestas429());
  fmt::print("primer resumen a {:.2f} s de la primera pasada; último a {:.1f} s\n", seg(primero - primeraPasada), total);
  fmt::print("piso 5000/30: {:.1f} s; razón tiempo/piso: {:.3f}\n", piso, total / piso);
  fmt::print("ritmo medio: {:.2f} mensajes/s\n", (n - 1) / seg(ultimo - primero));

  // Cada recordatorio: la pasada que le tocaba es el primer tick después de entrar en su
  // ventana; se mide cuánto después de ese tick salió.
  double peor = 0;
  int recordados = 0, repetidos = 0;
  for (int k = 1; k <= kRecordatorios; ++k) {
    int64_t chat = kPrimerChatRecordado + k;
    auto vence = arranque + absl::ToChronoNanoseconds(inicios[k - 1] - absl::Minutes(15) - t0);
    auto tick = lanzado;
    while (tick < vence) tick += std::chrono::seconds(periodo);
    int veces = 0;
    Reloj::time_point cuando{};
    for (const auto& e : tg.Enviados()) {
      if (e.chat != chat) continue;
      ++veces;
      cuando = e.cuando;
    }
    if (veces == 0) {
      fmt::print("recordatorio {}: NO SALIÓ\n", k);
      continue;
    }
    ++recordados;
    repetidos += veces > 1;
    double tarde = seg(cuando - tick);
    peor = std::max(peor, tarde);
    fmt::print("recordatorio {}: entra en su ventana a {:.1f} s, su pasada a {:.1f} s, salió a {:.2f} s ({:+.2f} s de su pasada){}\n",
               k, seg(vence - lanzado), seg(tick - lanzado), seg(cuando - lanzado), tarde, veces > 1 ? " REPETIDO" : "");
  }
  fmt::print("recordatorios a tiempo: {} de {}; repetidos: {}; el más tarde salió {:.2f} s después de su pasada\n",
             recordados, kRecordatorios, repetidos, peor);
  db->Cerrar();
  std::filesystem::remove_all(dir);
  return n == kHogares && tg.Respuestas429() == 0 && recordados == kRecordatorios && repetidos == 0 ? 0 : 1;
}
