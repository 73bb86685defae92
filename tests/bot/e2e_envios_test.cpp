// Las respuestas que no salen a la primera, con el ejecutable real: un envío que Telegram
// no acepta (502, corte, 403), la marca de contestado que no entra porque otro proceso
// retiene la base, los mensajes que quedaron en mano tras una caída y el ritmo de un grupo.
// Telegram falso y modelo falso.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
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

using fakes::ConTexto;
using fakes::FalloTelegram;
using fakes::MensajesFalso;
using fakes::TelegramFalso;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-envios-NO-DEBE-SALIR";

class EnviosE2E : public prueba::CasaE2E {
 public:
  EnviosE2E() : CasaE2E(kClave, "codigo-envios") {}
};

const char* kPendientes = "SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL";

// Una falla de Telegram al mandar la respuesta y lo que el miembro termina viendo.
struct FallaDeEnvio {
  std::string nombre;
  FalloTelegram fallo;
  int veces;
  bool llega;  // la respuesta sale al final
};

void PrintTo(const FallaDeEnvio& f, std::ostream* os) { *os << f.nombre; }

class FallaAlEnviar : public EnviosE2E, public testing::WithParamInterface<FallaDeEnvio> {};

const FallaDeEnvio kFallas[] = {
    {"PuertaDeEnlace502", FalloTelegram::Crudo(502, "<html><body>502 Bad Gateway</body></html>", "sendMessage"), 2,
     true},
    {"Error500", FalloTelegram::Error500("sendMessage"), 1, true},
    {"ConexionCortada", FalloTelegram::Corte("sendMessage"), 1, true},
    {"Bloqueado403", FalloTelegram::OkFalso("Forbidden: bot was blocked by the user", 403, "sendMessage"), 1, false},
    {"ChatNoEncontrado", FalloTelegram::OkFalso("Bad Request: chat not found", 400, "sendMessage"), 1, false},
};

// Ana escribe dos veces: la respuesta a la primera choca con la falla. Lo pasajero se
// reintenta (solo el envío, no el modelo) y la segunda respuesta no se le adelanta; un
// rechazo de Telegram no se repite.
TEST_P(FallaAlEnviar, LaRespuestaSeReintentaSinVolverAlModeloYEnOrden) {
  const FallaDeEnvio& c = GetParam();
  msj_.Encolar({ConTexto("Primera respuesta."), ConTexto("Segunda respuesta.")});
  tg_.Fallar(c.fallo, c.veces);
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "uno");
  ASSERT_TRUE(tg_.EsperarLlamadas("sendMessage", 1, 30s)) << proc_->Salida();
  tg_.EncolarTexto(500, 500, "Ana", "dos");
  ASSERT_TRUE(msj_.EsperarRecibidas(2, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta(kPendientes, 0)) << proc_->Salida();

  std::vector<std::string> esperado = {"Segunda respuesta."};
  if (c.llega) esperado.insert(esperado.begin(), "Primera respuesta.");
  EXPECT_EQ(TextosFinalesA(500), esperado) << proc_->Salida();
  EXPECT_EQ(msj_.Cuantas(), 2u) << "el modelo se consultó una sola vez por mensaje";
  EXPECT_EQ(tg_.Llamadas("sendMessage").size(), static_cast<size_t>(2 + (c.llega ? c.veces : 0)));
  std::string s = Parar(SIGTERM);
  if (c.llega) {
    EXPECT_THAT(s, HasSubstr("la reintento en "));
  } else {
    EXPECT_THAT(s, HasSubstr("Telegram no acepta el chat 500; la respuesta no sale"));
  }
}

INSTANTIATE_TEST_SUITE_P(Fallas, FallaAlEnviar, testing::ValuesIn(kFallas),
                         [](const testing::TestParamInfo<FallaDeEnvio>& i) { return i.param.nombre; });

// Una respuesta larga sale en varios trozos: si uno falla, el reintento sigue desde ahí y
// ninguno llega dos veces, ni tras una muerte del proceso en medio.
TEST_F(EnviosE2E, UnaRespuestaPartidaSigueDondeQuedo) {
  std::string parrafo(3000, 'a');
  std::string larga = parrafo + "\n\n" + std::string(3000, 'b') + "\n\n" + std::string(3000, 'c');
  msj_.Encolar({ConTexto(larga)});
  FalloTelegram f = FalloTelegram::Crudo(502, "<html>Bad Gateway</html>", "sendMessage");
  f.saltar = 1;  // el primer trozo sale
  tg_.Fallar(f, 1);
  tg_.Fallar(FalloTelegram::Colgar("sendMessage"), 1);  // y el reintento del segundo se cuelga
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "cuéntame algo largo");
  ASSERT_TRUE(tg_.EsperarLlamadas("sendMessage", 3, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE trozos = 1", 1)) << proc_->Salida();
  Parar(SIGKILL);
  ASSERT_EQ(tg_.TextosA(500).size(), 1u);

  tg_.Soltar();
  Arrancar();
  ASSERT_TRUE(EsperarCuenta(kPendientes, 0)) << proc_->Salida();
  auto textos = TextosFinalesA(500);
  ASSERT_EQ(textos.size(), 3u);
  EXPECT_EQ(textos[0].front(), 'a');
  EXPECT_EQ(textos[1].front(), 'b');
  EXPECT_EQ(textos[2].front(), 'c');
  EXPECT_EQ(msj_.Cuantas(), 1u);
}

// Una respuesta que no sale en su día se da por perdida, con su línea, sin intentar más.
TEST_F(EnviosE2E, LaRespuestaQueNoSaleEnUnDiaSeDaPorPerdida) {
  tg_.FallarChat(500, FalloTelegram::Corte("sendMessage"));
  {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Ejecutar(comun::Ctx(),
                                "INSERT INTO bandeja (update_id, telegram_id, chat_id, texto, nombre, foto_id, "
                                "callback_id, recibido_en, intentos, respuesta) VALUES (77, '500', 500, 'hola', 'Ana', "
                                "'', '', strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-25 hours'), 1, 'Hola, Ana.')"));
    (*db)->Cerrar();
  }
  Arrancar();
  ASSERT_TRUE(EsperarCuenta(kPendientes, 0)) << proc_->Salida();
  EXPECT_TRUE(proc_->EsperarTexto("la respuesta al mensaje 77 de 500 no salió en 24 h; la doy por perdida", 10s))
      << proc_->Salida();
  EXPECT_TRUE(tg_.Llamadas("sendMessage").empty());
  EXPECT_EQ(msj_.Cuantas(), 0u);
}

// Otro proceso retiene el candado de escritura de la base mientras un mensaje está en
// mano y el miembro escribe otra vez: cada mensaje se contesta una vez y en orden.
TEST_F(EnviosE2E, ConLaBaseRetenidaCadaMensajeUnaVezYEnOrden) {
  // La primera respuesta del modelo espera a que la base quede retenida.
  auto primera = ConTexto("Primera respuesta.");
  primera.colgar = true;
  msj_.Encolar({primera, ConTexto("Segunda respuesta.")});
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "uno");
  ASSERT_TRUE(msj_.EsperarRecibidas(1, 30s)) << proc_->Salida();

  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.Archivo("tuk.db").c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  tg_.EncolarTexto(500, 500, "Ana", "dos");
  ASSERT_TRUE(proc_->EsperarTexto("no pude guardar lo recibido", 30s)) << proc_->Salida();
  msj_.Liberar();
  ASSERT_TRUE(proc_->EsperarTexto("marcar contestado", 60s)) << proc_->Salida();
  EXPECT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);

  ASSERT_TRUE(tg_.EsperarEnviados(2, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta(kPendientes, 0)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), (std::vector<std::string>{"Primera respuesta.", "Segunda respuesta."}))
      << proc_->Salida();
  EXPECT_EQ(msj_.Cuantas(), 2u) << proc_->Salida();
}

// Tras una caída, lo que estaba en mano se retoma de a uno: si el proceso vuelve a caer,
// solo cuenta otro intento para el que estaba en mano, no para los demás.
TEST_F(EnviosE2E, TrasUnaCaidaLoQueEstabaEnManoSeRetomaDeAUno) {
  msj_.Encolar({fakes::Colgada(), fakes::Colgada()});
  Arrancar();
  tg_.EncolarTexto(500, 500, "Ana", "hola");
  tg_.EncolarTexto(501, 501, "Beto", "buenas");
  ASSERT_TRUE(msj_.EsperarRecibidas(2, 30s)) << proc_->Salida();
  Parar(SIGKILL);
  ASSERT_EQ(Contar("SELECT COUNT(*) FROM bandeja WHERE intentos = 1"), 2);

  // El primero vuelve a tumbar el proceso; el segundo no llega a tomarse.
  msj_.Encolar(fakes::Colgada());
  Arrancar();
  ASSERT_TRUE(msj_.EsperarRecibidas(3, 30s)) << proc_->Salida();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(msj_.Cuantas(), 3u) << "con uno en mano tras una caída, nadie más se toma";
  Parar(SIGKILL);
  EXPECT_EQ(Contar("SELECT intentos FROM bandeja WHERE telegram_id = '500'"), 2);
  EXPECT_EQ(Contar("SELECT intentos FROM bandeja WHERE telegram_id = '501'"), 1);

  msj_.Liberar();
  msj_.Encolar({ConTexto("Hola, Ana."), ConTexto("Buenas, Beto.")});
  Arrancar();
  ASSERT_TRUE(EsperarCuenta(kPendientes, 0)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"Hola, Ana."});
  EXPECT_EQ(tg_.TextosA(501), std::vector<std::string>{"Buenas, Beto."});
}

// Una respuesta larga a un grupo: sus trozos salen de a uno por segundo, sin 429.
TEST_F(EnviosE2E, UnGrupoRecibeLosTrozosAUnoPorSegundo) {
  std::string larga = std::string(3000, 'a') + "\n\n" + std::string(3000, 'b') + "\n\n" + std::string(3000, 'c');
  msj_.Encolar({ConTexto(larga)});
  fakes::RitmoTelegram ritmo;
  ritmo.porMinutoPorGrupo = 20;
  ritmo.unoPorSegundoPorGrupo = true;
  ritmo.reintentar = 2;
  tg_.ExigirRitmo(ritmo);
  Arrancar();
  tg_.EncolarTexto(-900, 500, "Ana", "cuéntame algo largo");
  ASSERT_TRUE(tg_.EsperarEnviados(3, 30s)) << proc_->Salida();
  EXPECT_EQ(tg_.Respuestas429(), 0u) << proc_->Salida();
  auto textos = TextosFinalesA(-900);
  ASSERT_EQ(textos.size(), 3u);
  EXPECT_EQ(textos[2].front(), 'c');
}

}  // namespace
}  // namespace tuk
