// SIGKILL en momentos al azar, 20 veces, con carga mixta sobre el mismo archivo: escrituras
// por HTTP (tuk en modo HTTP) y mensajes y pasadas del recordador (tuk -bot contra el
// Telegram falso). Al final la base está sana, lo confirmado está, y nada salió más veces de
// lo que las marcas permiten.
#include <absl/time/clock.h>
#include <fmt/format.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "comun/tiempo_texto.h"
#include "fakes/telegram_falso.h"
#include "fallas/base.h"

namespace tuk::fallas {
namespace {

using fakes::TelegramFalso;

constexpr int kRondas = 20;
constexpr int kCitas = 120;     // por hogar
constexpr int kNovedades = 30;  // por hogar

TEST(MatrizSigkill, VeinteMuertesAlAzarBajoCargaMixta) {
  prueba::CarpetaTemporal dir;
  const std::string db = dir.Archivo("tuk.db");
  Sembrar(db);
  // Otra casa, resúmenes debidos desde la hora 0, citas por recordar y novedades ya
  // reposadas en las dos.
  const absl::Time ahora = absl::Now();
  std::string s =
      "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES ('h2','Otra','UTC','2026-01-01T00:00:00Z');"
      "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('zoe','h2','Zoe','adulto','502'),"
      "('yago','h2','Yago','adulto','503');"
      "UPDATE hogar SET digest_hora = 0;";
  for (const auto& [hogar, dueno] : {std::pair{"h1", "ana"}, std::pair{"h2", "zoe"}}) {
    for (int i = 0; i < kCitas; ++i) {
      s += fmt::format(
          "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, asignado_a, creado_por, origen, creado_en) "
          "VALUES ('{0}-c{1}','{0}','cita {0}-{1}','evento','{2}','{3}','{3}','prueba','{4}');",
          // Apuntadas con tiempo: a quien las apuntó también se le recuerdan.
          hogar, i, comun::TextoUTC(ahora + absl::Minutes(2 + i % 12)), dueno, comun::TextoUTC(ahora - absl::Hours(1)));
    }
    for (int i = 0; i < kNovedades; ++i) {
      s += fmt::format(
          "INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en) VALUES "
          "('{0}-n{1}','{0}','{2}','apuntó «nota {0}-{1}»','{3}');",
          hogar, i, dueno, comun::TextoUTC(ahora - absl::Minutes(10) + absl::Seconds(i)));
    }
  }
  ASSERT_EQ(Sql(db, s), "");

  TelegramFalso tg;
  const int puerto = prueba::PuertoCerrado();
  const Entorno env_bot{{"TUK_TELEGRAM_TOKEN", tg.Token()},
                        {"TUK_CODIGO_ALTA", "codigo-fallas"},
                        {"TUK_TELEGRAM_URL", tg.Base()},
                        {"TUK_PAUSA_RECIBIR", "50ms"},
                        {"TUK_ESPERA_RECIBIR", "1s"},
                        {"TUK_PERIODO_RECORDADOR", "150ms"},
                        // La carga pasa de lo que Telegram deja por chat; el falso no pone límites.
                        {"TUK_RITMO_TELEGRAM", "1000,0s,1000"}};

  // Carga de fondo durante todas las rondas: escrituras HTTP y mensajes al bot.
  std::atomic<bool> seguir{true};
  std::mutex mu;
  std::vector<std::string> confirmados;
  std::vector<std::thread> carga;
  for (int h = 0; h < 2; ++h) {
    carga.emplace_back([&, h] {
      httplib::Client c("127.0.0.1", puerto);
      c.set_connection_timeout(1, 0);
      c.set_read_timeout(10, 0);
      for (int i = 0; seguir; ++i) {
        auto r = c.Post("/tools/crear_item", {{"Authorization", std::string("Bearer ") + kToken}},
                        Crear(fmt::format("carga {} {}", h, i)).dump(), "application/json");
        auto j = r ? json::parse(r->body, nullptr, false) : json();
        if (r && r->status == 200 && j.is_object() && j.value("ok", false)) {
          std::lock_guard lk(mu);
          confirmados.push_back(j["item"]["id"]);
        } else if (!r) {
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  std::atomic<int> nombres{0};
  carga.emplace_back([&] {
    while (seguir) {
      tg.EncolarTexto(500, 500, "Ana", fmt::format("/agregar Nino{}", nombres++));
      std::this_thread::sleep_for(80ms);
    }
  });

  const unsigned semilla = std::random_device{}();
  std::mt19937 azar(semilla);
  SCOPED_TRACE(fmt::format("semilla {}", semilla));
  auto lanzar = [&](int ronda) {
    auto http = std::make_unique<TukHTTP>(db, dir.Ruta().string(), dir.Archivo(fmt::format("http{}.log", ronda)), puerto);
    auto bot = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", db},
                                                 env_bot, dir.Ruta().string(), dir.Archivo(fmt::format("bot{}.log", ronda)));
    return std::pair{std::move(http), std::move(bot)};
  };
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    auto [http, bot] = lanzar(ronda);
    ASSERT_TRUE(http->Listo()) << "ronda " << ronda << "\n" << http->P().Salida();
    ASSERT_TRUE(bot->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << "ronda " << ronda << "\n"
                                                                               << bot->Salida();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(100, 1500)(azar)));
    prueba::Proceso* orden[2] = {&http->P(), bot.get()};
    if (azar() % 2) std::swap(orden[0], orden[1]);
    orden[0]->Senal(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 400)(azar)));
    orden[1]->Senal(SIGKILL);
    EXPECT_EQ(http->P().Esperar(20s), 128 + SIGKILL);
    EXPECT_EQ(bot->Esperar(20s), 128 + SIGKILL);
  }

  // Una última vuelta sin muertes: termina lo pendiente y se para limpio.
  auto [http, bot] = lanzar(kRondas);
  ASSERT_TRUE(http->Listo()) << http->P().Salida();
  ASSERT_TRUE(bot->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << bot->Salida();
  seguir = false;
  for (auto& t : carga) t.join();
  // Todo mensaje encolado tiene su respuesta y todo lo debido salió.
  auto fin = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < fin &&
         (tg.Pendientes() > 0 ||
          prueba::ContarEn(db, "SELECT COUNT(*) FROM item WHERE origen = 'prueba' AND recordado_en IS NULL") != 0 ||
          prueba::ContarEn(db, "SELECT COUNT(*) FROM novedad WHERE id LIKE 'h_-n%' AND avisado_en IS NULL") != 0)) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);  // la respuesta del último lote
  for (auto* p : {&http->P(), bot.get()}) {
    p->Senal(SIGTERM);
    EXPECT_EQ(p->Esperar(30s), 0) << p->Salida();
    RevisarSalida(p->Salida(), {tg.Token(), "codigo-fallas"});
  }

  EXPECT_EQ(Integridad(db), "ok");
  ASSERT_GT(confirmados.size(), 20u);
  std::string lista;
  for (const auto& id : confirmados) lista += (lista.empty() ? "'" : ",'") + id + "'";
  EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM item WHERE id IN (" + lista + ")"),
            static_cast<int64_t>(confirmados.size()))
      << "una escritura confirmada por HTTP se perdió";

  // Lo que el bot mandó, por chat.
  std::map<int64_t, std::vector<std::string>> por_chat;
  for (const auto& e : tg.Enviados()) por_chat[e.chat].push_back(e.texto);
  std::set<std::string> contestados;
  static const std::regex kAgregado("^(Nino[0-9]+) queda en la casa\\.$");
  for (const auto& t : por_chat[500]) {
    std::smatch m;
    if (std::regex_match(t, m, kAgregado)) contestados.insert(m[1]);
  }
  ASSERT_GT(contestados.size(), 10u);
  for (const auto& n : contestados) {
    EXPECT_GE(prueba::ContarEn(db, "SELECT COUNT(*) FROM persona WHERE nombre = '" + n + "'"), 1) << n << " se contestó y no está";
  }

  // Recordatorios: cada cita al menos una vez; una repetición solo si una muerte cayó entre
  // el envío y la marca, y cada muerte del bot interrumpe a lo sumo una cita.
  int repetidos = 0;
  for (const auto& [hogar, chat] : {std::pair{"h1", 500}, std::pair{"h2", 502}}) {
    std::map<std::string, int> veces;
    for (const auto& t : por_chat[chat])
      if (t.starts_with("Ojo: «cita ")) ++veces[t.substr(0, t.find("» es a las"))];
    for (int i = 0; i < kCitas; ++i) {
      int v = veces[fmt::format("Ojo: «cita {}-{}", hogar, i)];
      EXPECT_GE(v, 1) << "cita " << hogar << "-" << i << " nunca se recordó";
      repetidos += std::max(0, v - 1);
    }
  }
  EXPECT_LE(repetidos, kRondas);
  std::cout << fmt::format("{} escrituras HTTP confirmadas, {} mensajes contestados, {} recordatorios repetidos\n",
                           confirmados.size(), contestados.size(), repetidos);

  // Resúmenes: la marca va antes del envío, así que nunca dos el mismo día.
  for (int64_t chat : {500, 501, 502, 503}) {
    int diarios = 0;
    for (const auto& t : por_chat[chat]) diarios += t.starts_with("Buenos días.");
    EXPECT_LE(diarios, 1) << "chat " << chat;
  }
  // Novedades: cada nota llega a quien no la escribió; un lote repetido, solo por una muerte
  // entre el envío y la marca.
  for (const auto& [hogar, chat] : {std::pair{"h1", 501}, std::pair{"h2", 503}}) {
    int lotes = 0;
    std::map<int, int> vista;
    for (const auto& t : por_chat[chat]) {
      if (t.find("nota " + std::string(hogar)) == std::string::npos) continue;
      ++lotes;
      for (int i = 0; i < kNovedades; ++i)
        vista[i] += t.find(fmt::format("«nota {}-{}»", hogar, i)) != std::string::npos;
    }
    for (int i = 0; i < kNovedades; ++i) EXPECT_GE(vista[i], 1) << "nota " << hogar << "-" << i;
    EXPECT_LE(lotes, 1 + kRondas);
  }
  EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM novedad WHERE id LIKE 'h_-n%' AND avisado_en IS NULL"), 0);
}

}  // namespace
}  // namespace tuk::fallas
