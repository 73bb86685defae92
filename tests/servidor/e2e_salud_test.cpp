// GET /salud con el ejecutable real: sin token en el puerto de la API, y en el modo bot en
// el puerto del calendario, donde además dice si el recordador y el sondeo siguen vivos.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using namespace std::chrono_literals;
using Entorno = std::map<std::string, std::string>;
using testing::HasSubstr;

struct Respuesta {
  int estado = 0;
  std::string cuerpo, tipo;
};

Respuesta pedir(int puerto, const std::string& metodo, const std::string& ruta) {
  httplib::Client c("127.0.0.1", puerto);
  c.set_connection_timeout(2, 0);
  c.set_read_timeout(10, 0);
  httplib::Result r = metodo == "GET"    ? c.Get(ruta.c_str())
                      : metodo == "HEAD" ? c.Head(ruta.c_str())
                                         : c.Post(ruta.c_str(), "{}", "application/json");
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

// Pide /salud hasta que el cuerpo sea `esperado` o pase `max`; devuelve la última respuesta.
Respuesta esperarSalud(int puerto, const std::string& esperado, std::chrono::milliseconds max) {
  auto fin = std::chrono::steady_clock::now() + max;
  Respuesta r;
  do {
    r = pedir(puerto, "GET", "/salud");
    if (r.cuerpo == esperado) return r;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < fin);
  return r;
}

TEST(SaludE2E, ModoHTTPSinTokenYSinNadaMas) {
  prueba::CarpetaTemporal dir;
  int puerto = prueba::PuertoCerrado();
  prueba::Proceso p({prueba::BinarioTuk(), "-db", "tuk.db"}, {{"TUK_TOKEN", "tok-salud-91c"}, {"TUK_PUERTO", std::to_string(puerto)}},
                    dir.Ruta().string(), dir.Archivo("tuk.log"));
  ASSERT_TRUE(p.EsperarTexto("escuchando en :" + std::to_string(puerto), 30s)) << p.Salida();
  Respuesta r = esperarSalud(puerto, "{\"ok\":true}\n", 10s);
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo, "{\"ok\":true}\n");
  EXPECT_EQ(r.tipo, "application/json");
  EXPECT_EQ(pedir(puerto, "HEAD", "/salud").estado, 200);
  // Solo la lectura va sin token: lo demás sigue pidiéndolo.
  EXPECT_EQ(pedir(puerto, "POST", "/salud").estado, 401);
  EXPECT_EQ(pedir(puerto, "GET", "/salud/x").estado, 401);
  EXPECT_EQ(pedir(puerto, "GET", "/tools/crear_item").estado, 401);

  p.Senal(SIGTERM);
  EXPECT_EQ(p.Esperar(20s), 0) << p.Salida();
}

TEST(SaludE2E, ModoBotDiceSiElRecordadorYTelegramSiguenVivos) {
  prueba::CarpetaTemporal dir;
  fakes::TelegramFalso tg;
  int puerto = prueba::PuertoCerrado();
  Entorno env = {{"TUK_TELEGRAM_TOKEN", tg.Token()},       {"TUK_CODIGO_ALTA", "alta-salud"},
                 {"TUK_TELEGRAM_URL", tg.Base()},          {"TUK_PAUSA_RECIBIR", "20ms"},
                 {"TUK_ESPERA_RECIBIR", "1s"},             {"TUK_PERIODO_RECORDADOR", "200ms"},
                 {"TUK_PUERTO_CALENDARIO", std::to_string(puerto)}};
  prueba::Proceso p({prueba::BinarioTuk(), "-bot", "-db", "tuk.db"}, env, dir.Ruta().string(), dir.Archivo("tuk.log"));
  ASSERT_TRUE(p.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << p.Salida();
  const std::string sano = "{\"ok\":true,\"recordador\":true,\"telegram\":true}\n";
  EXPECT_EQ(esperarSalud(puerto, sano, 10s).cuerpo, sano);
  // Pasado el plazo del arranque (5,2 s el recordador, 3 s el sondeo) sigue sano: lo dicen
  // las vueltas de verdad, no la hora de arranque.
  std::this_thread::sleep_for(6s);
  Respuesta r = pedir(puerto, "GET", "/salud");
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cuerpo, sano);

  // Telegram deja de contestar bien: el sondeo no marca más y /salud lo dice.
  tg.Fallar(fakes::FalloTelegram::Error500("getUpdates"), 1000000);
  r = esperarSalud(puerto, "{\"ok\":false,\"recordador\":true,\"telegram\":false}\n", 20s);
  EXPECT_EQ(r.estado, 503);
  EXPECT_EQ(r.cuerpo, "{\"ok\":false,\"recordador\":true,\"telegram\":false}\n");
  p.Senal(SIGTERM);
  EXPECT_EQ(p.Esperar(20s), 0) << p.Salida();
  EXPECT_THAT(p.Salida(), testing::Not(HasSubstr(tg.Token())));
}

}  // namespace
}  // namespace tuk
