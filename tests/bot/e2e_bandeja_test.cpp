// La bandeja de entrada con el ejecutable real: paradas y muertes con mensajes en mano, y el
// arranque siguiente contesta cada mensaje una sola vez, sin repetir lo que las
// herramientas ya escribieron. Telegram falso (que olvida lo confirmado, como el de verdad)
// y modelo falso.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/casa_e2e.h"
#include "comun/db.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using fakes::Contestacion;
using fakes::FalloTelegram;
using fakes::MensajesFalso;
using fakes::TelegramFalso;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-bandeja-NO-DEBE-SALIR";

// Crear y, al lado, una búsqueda: el modelo tiene que mirar lo que volvió, así que cada
// vuelta va seguida de otra llamada (una vuelta que solo escribe se contestaría con su recibo).
Contestacion Crear(const std::string& id, const std::string& titulo) {
  return ConBloques({BloqueUso(id, "crear_item", {{"titulo", titulo}, {"tipo", "tarea"}}),
                     BloqueUso(id + "_b", "buscar_items", {{"lista", "compras"}})},
                    "tool_use");
}

class BandejaE2E : public prueba::CasaE2E {
 public:
  BandejaE2E() : CasaE2E(kClave, "codigo-bandeja") {}
};

TEST_F(BandejaE2E, UnaParadaConElModeloLentoNoPierdeElMensaje) {
  // La primera respuesta del modelo no llega antes de la parada (tarda más que la gracia).
  msj_.Encolar({fakes::Colgada(), ConTexto("¡Hola, Ana!")});
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "hola");
  ASSERT_TRUE(msj_.EsperarRecibidas(1, 30s)) << proc_->Salida();

  std::string s = Parar(SIGTERM);
  EXPECT_THAT(s, HasSubstr("al parar quedaban 1 mensajes en mano; los cancelo"));
  EXPECT_THAT(s, HasSubstr("queda pendiente en la bandeja"));
  EXPECT_THAT(s, Not(HasSubstr("Se me cayó algo por dentro")));
  EXPECT_TRUE(TextosA(500).empty()) << "nada sale para un mensaje cancelado";
  EXPECT_EQ(tg_.Pendientes(), 0u) << "Telegram ya lo olvidó: solo queda en la bandeja";
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL"), 1);

  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"¡Hola, Ana!"});
  EXPECT_EQ(msj_.Cuantas(), 2u) << "el modelo se consultó una vez más";
  EXPECT_THAT(proc_->Salida(), HasSubstr("retomo el mensaje "));
  EXPECT_THAT(proc_->Salida(), HasSubstr(" de 500, que quedó sin contestar (intento 2)"));
  EXPECT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL", 0));
}

// Un mensaje con dos vueltas de herramientas (leche, luego pan) y una respuesta final,
// muerto con SIGKILL en distintos puntos y vuelto a arrancar.
struct PuntoDeMuerte {
  std::string nombre;
  std::vector<Contestacion> guion;  // lo que contesta el modelo en la primera corrida
  bool colgarEnvio;                 // sendMessage no contesta en la primera corrida
  std::function<void(BandejaE2E&)> hastaMatar;
  std::vector<Contestacion> despues;  // lo que contesta en la segunda
  size_t llamadas;                    // al modelo, entre las dos corridas
  size_t enviadosAntes;               // respuestas que ya salieron antes de matar
  bool retoma;                        // el segundo arranque retoma el mensaje
};

void PrintTo(const PuntoDeMuerte& p, std::ostream* os) { *os << p.nombre; }

class Muerte : public BandejaE2E, public testing::WithParamInterface<PuntoDeMuerte> {
 public:
  static std::vector<PuntoDeMuerte> Casos() {
    auto conLeche = [](BandejaE2E& t) {
      ASSERT_TRUE(t.msj_.EsperarRecibidas(2, 30s)) << t.proc_->Salida();
      ASSERT_TRUE(t.EsperarCuenta("SELECT COUNT(*) FROM item WHERE titulo = 'leche'", 1));
    };
    auto todo = [] {
      return std::vector<Contestacion>{Crear("tu_1", "leche"), Crear("tu_2", "pan"), ConTexto("Apunté leche y pan.")};
    };
    return {
        {"AntesDeQueContesteElModelo",
         {fakes::Colgada()},
         false,
         [](BandejaE2E& t) { ASSERT_TRUE(t.msj_.EsperarRecibidas(1, 30s)) << t.proc_->Salida(); },
         todo(),
         4,
         0,
         true},
        {"TrasEscribirLaPrimeraHerramienta",
         {Crear("tu_1", "leche"), fakes::Colgada()},
         false,
         conLeche,
         {Crear("tu_2", "pan"), ConTexto("Apunté leche y pan.")},
         4,
         0,
         true},
        {"MientrasSaleLaRespuesta",
         todo(),
         true,
         [](BandejaE2E& t) {
           ASSERT_TRUE(t.tg_.EsperarLlamadas("sendMessage", 1, 30s)) << t.proc_->Salida();
           ASSERT_TRUE(t.EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE respuesta IS NOT NULL", 1));
         },
         {},
         3,
         0,
         true},
        {"ConLaRespuestaYaEnviada",
         todo(),
         false,
         [](BandejaE2E& t) {
           ASSERT_TRUE(t.tg_.EsperarEnviados(1, 30s)) << t.proc_->Salida();
           ASSERT_TRUE(t.EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NOT NULL", 1));
         },
         {},
         3,
         1,
         false},
    };
  }
};

TEST_P(Muerte, UnaSolaRespuestaYCadaEscrituraUnaVez) {
  const PuntoDeMuerte& c = GetParam();
  msj_.Encolar(c.guion);
  if (c.colgarEnvio) tg_.Fallar(FalloTelegram::Colgar("sendMessage"));
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "apunta leche y pan");
  c.hastaMatar(*this);
  Parar(SIGKILL);
  ASSERT_EQ(TextosA(500).size(), c.enviadosAntes);

  tg_.Soltar();
  msj_.Encolar(c.despues);
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"Apunté leche y pan."});
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE titulo = 'leche'"), 1);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE titulo = 'pan'"), 1);
  EXPECT_EQ(msj_.Cuantas(), c.llamadas);
  EXPECT_THAT(msj_.Problemas(), testing::IsEmpty());
  EXPECT_EQ(proc_->Salida().find("retomo el mensaje ") != std::string::npos, c.retoma) << proc_->Salida();
  EXPECT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL", 0));
}

INSTANTIATE_TEST_SUITE_P(Puntos, Muerte, testing::ValuesIn(Muerte::Casos()),
                         [](const testing::TestParamInfo<PuntoDeMuerte>& i) { return i.param.nombre; });

// Al retomar tras la primera herramienta, el modelo ve lo ya hecho: la petición que sigue
// al arranque trae el pedido de leche y su resultado.
TEST_F(BandejaE2E, AlRetomarElModeloVeLoYaHecho) {
  msj_.Encolar({Crear("tu_1", "leche"), fakes::Colgada()});
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "apunta leche y pan");
  ASSERT_TRUE(msj_.EsperarRecibidas(2, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM item WHERE titulo = 'leche'", 1));
  Parar(SIGKILL);
  msj_.Encolar({Crear("tu_2", "pan"), ConTexto("Apunté leche y pan.")});
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  auto todas = msj_.Recibidas();
  ASSERT_EQ(todas.size(), 4u);
  const auto& mensajes = todas[2].json["messages"];
  ASSERT_EQ(mensajes.size(), 3u) << mensajes.dump();
  EXPECT_EQ(mensajes[0]["content"].back()["text"], "apunta leche y pan");
  EXPECT_EQ(mensajes[1]["content"][0]["id"], "tu_1");
  EXPECT_EQ(mensajes[2]["content"][0]["tool_use_id"], "tu_1");
  EXPECT_EQ(mensajes[2]["content"][0]["is_error"], false);
  EXPECT_THAT(mensajes[2]["content"][0]["content"][0]["text"].get<std::string>(), HasSubstr("leche"));
  EXPECT_THAT(proc_->Salida(), HasSubstr("con lo ya hecho guardado"));
}

TEST_F(BandejaE2E, ElRapidoYaContestadoNoSeRepiteTrasReiniciar) {
  msj_.Encolar({fakes::Colgada(), ConTexto("Ya te digo, Ana.")});
  Arrancar();
  // El lento primero; el rápido (un comando, sin modelo) en el mismo lote o detrás.
  tg_.EncolarTexto(500, 500, "Ana", "¿qué hay para hoy?");
  tg_.EncolarTexto(501, 501, "Beto", "/quienes");
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NOT NULL", 1));
  ASSERT_TRUE(msj_.EsperarRecibidas(1, 30s));
  Parar(SIGKILL);

  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(2, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(501), std::vector<std::string>{"En la casa:\n· Ana (adulto)\n· Beto (adulto)\n"});
  EXPECT_EQ(TextosA(500), std::vector<std::string>{"Ya te digo, Ana."});
  EXPECT_EQ(msj_.Cuantas(), 2u);
}

}  // namespace
}  // namespace tuk
