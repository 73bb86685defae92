// Notas de voz con el ejecutable real: una nota OGG/Opus de verdad (espeak-ng + opusenc)
// llega por el Telegram falso, se baja, va al servicio de voz falso (que lee el formulario
// y revisa los campos) y lo oído llega al modelo falso marcado como nota de voz. Los
// límites, lo que no se oye, el servicio que falla, una muerte a medias y la voz apagada.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "bot/casa_e2e.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "fakes/voz_falso.h"
#include "util/nota_voz.h"

namespace tuk {
namespace {

using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using fakes::RespuestaVoz;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-voz-NO-DEBE-SALIR";
const std::string kClaveVoz = "clave-de-voz-NO-DEBE-SALIR";
const std::string kModeloVoz = "whisper-prueba";

const std::string kApagada = "Todavía no puedo oír notas de voz: escríbemelo, por fa.";
const std::string kLarga =
    "Esa nota de voz pasa de 5 minutos y no la puedo oír. Mándamela en notas más cortas, o escríbemelo.";
const std::string kPesada =
    "Esa nota de voz pesa más de 20 MB y Telegram no me deja bajarla. Mándamela en notas más cortas, o "
    "escríbemelo.";
const std::string kVacia = "No pude entender nada en esa nota de voz. ¿Me la repites más clarito, o me lo escribes?";
const std::string kCaida =
    "No pude oír esa nota de voz: el servicio de voz no me está respondiendo. Mándamela otra vez en un rato, o "
    "escríbemelo.";

// La nota se hace una vez para todo el archivo: espeak-ng y opusenc tardan.
const std::string& Nota() {
  static const std::string nota = prueba::NotaDeVoz("apúntame la cita del pediatra el jueves a las cuatro");
  return nota;
}

// El texto del mensaje nuevo de la persona en una petición al modelo: sus bloques de texto.
std::vector<std::string> TextosDelTurno(const nlohmann::json& peticion) {
  std::vector<std::string> out;
  for (const auto& b : peticion["messages"].back()["content"]) {
    if (b["type"] == "text") out.push_back(b["text"]);
  }
  return out;
}

class VozE2E : public prueba::CasaE2E {
 public:
  VozE2E() : CasaE2E(kClave, "codigo-voz") {
    entorno_ = {{"TUK_VOZ_URL", voz_.Base()},
                {"TUK_VOZ_CLAVE", kClaveVoz},
                {"TUK_VOZ_MODELO", kModeloVoz},
                {"TUK_VOZ_PRECIO", "0.006"},
                // El guion del modelo trae su segunda vuelta: aquí se mira la voz, no las vueltas.
                {"TUK_SEGUNDA_VUELTA", "1"}};
  }

  void SetUp() override {
    CasaE2E::SetUp();
    ASSERT_FALSE(Nota().empty()) << "espeak-ng y opusenc tienen que estar (scripts/instalar.sh)";
  }

  // Una nota de voz de Ana con lo que Telegram dice de ella.
  void MandarNota(const std::string& fileID, int duracion, std::optional<int64_t> peso = std::nullopt) {
    tg_.PonerArchivo(fileID, "voice/" + fileID + ".oga", Nota());
    nlohmann::json voz = {{"file_id", fileID},
                          {"file_unique_id", "u" + fileID},
                          {"duration", duracion},
                          {"mime_type", "audio/ogg"},
                          {"file_size", peso.value_or(static_cast<int64_t>(Nota().size()))}};
    if (peso) tg_.DeclararTamano(fileID, *peso);
    tg_.EncolarMensaje(500, 500, "Ana", {{"voice", voz}});
  }

  std::string ParaYRevisa() {
    std::string s = Parar(SIGTERM);
    EXPECT_THAT(s, Not(HasSubstr(kClaveVoz)));
    return s;
  }

  fakes::VozFalso voz_{kClaveVoz, kModeloVoz};
};

TEST_F(VozE2E, LaNotaSeOyeYSeHaceLoQueDice) {
  voz_.Encolar(RespuestaVoz::Texto("apúntame la cita del pediatra el jueves a las cuatro"));
  msj_.Encolar({ConBloques({BloqueUso("tu_1", "crear_item", {{"titulo", "Cita del pediatra"}, {"tipo", "tarea"}})},
                           "tool_use"),
                ConTexto("Listo, apunté la cita del pediatra.")});
  Arrancar();
  MandarNota("voz1", 3);
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"🎤 «apúntame la cita del pediatra el jueves a las cuatro»\n\n"
                                                          "Listo, apunté la cita del pediatra."});
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE titulo = 'Cita del pediatra'"), 1);

  // El servicio recibió la nota de verdad, con sus campos.
  auto pedidos = voz_.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].problema, "");
  EXPECT_EQ(pedidos[0].audio, Nota());
  EXPECT_GT(pedidos[0].segundos, 1.0) << "espeak-ng dice la frase en más de un segundo";
  EXPECT_THAT(pedidos[0].archivo, testing::EndsWith(".ogg"));
  EXPECT_EQ(pedidos[0].tipo, "audio/ogg");

  // El modelo la recibe como nota de voz, con lo oído como el mensaje de Ana.
  auto recibidas = msj_.Recibidas();
  ASSERT_FALSE(recibidas.empty());
  auto textos = TextosDelTurno(recibidas[0].json);
  ASSERT_GE(textos.size(), 2u);
  EXPECT_THAT(textos[textos.size() - 2], HasSubstr("[nota de voz"));
  EXPECT_EQ(textos.back(), "apúntame la cita del pediatra el jueves a las cuatro");
  EXPECT_THAT(msj_.Problemas(), IsEmpty());

  // En el libro: una nota de 3 segundos a 0,006 dólares el minuto, aparte del modelo.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM uso_voz WHERE segundos = 3 AND modelo = 'whisper-prueba' AND "
                   "abs(dolares - 0.0003) < 1e-9"),
            1);
  tg_.EncolarTexto(500, 500, "Ana", "/gasto");
  ASSERT_TRUE(tg_.EsperarEnviados(2, 30s)) << proc_->Salida();
  auto todos = TextosA(500);
  EXPECT_THAT(todos.back(), HasSubstr("2 llamadas al modelo"));
  EXPECT_THAT(todos.back(), HasSubstr("\nNotas de voz: 1 (0 min 3 s), unos $0.00."));
  std::string s = ParaYRevisa();
  EXPECT_THAT(s, HasSubstr("oyendo notas de voz con whisper-prueba"));
}

struct Limite {
  std::string nombre;
  int duracion;
  std::optional<int64_t> peso;
  std::optional<RespuestaVoz> servicio;  // lo que contesta el servicio, si se llega a él
  std::string respuesta;
  size_t pedidos;  // al servicio de voz
};
void PrintTo(const Limite& l, std::ostream* os) { *os << l.nombre; }

class Limites : public VozE2E, public testing::WithParamInterface<Limite> {};

TEST_P(Limites, CadaUnoConSuLineaYSinElModelo) {
  const Limite& c = GetParam();
  if (c.servicio) voz_.Encolar(*c.servicio);
  Arrancar();
  MandarNota("voz1", c.duracion, c.peso);
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{c.respuesta});
  EXPECT_EQ(voz_.Pedidos().size(), c.pedidos);
  EXPECT_EQ(msj_.Cuantas(), 0u) << "nada de esto va al modelo";
  if (c.pedidos == 0) {
    EXPECT_THAT(tg_.Descargas(), IsEmpty()) << "lo que pasa de los límites ni se baja";
  }
  ParaYRevisa();
}

INSTANTIATE_TEST_SUITE_P(
    Voz, Limites,
    testing::Values(Limite{"MasDeCincoMinutos", 301, std::nullopt, std::nullopt, kLarga, 0},
                    Limite{"MasDe20MB", 120, 20000001, std::nullopt, kPesada, 0},
                    Limite{"NoSeOyeNada", 3, std::nullopt, RespuestaVoz::Texto("  "), kVacia, 1}),
    [](const testing::TestParamInfo<Limite>& i) { return i.param.nombre; });

TEST_F(VozE2E, ElServicioQueFallaSeReintentaYAlFinalSeLeDice) {
  // Tres fallas: el intento y sus dos reintentos. Luego una, y el reintento sale bien.
  for (int i = 0; i < 3; ++i) voz_.Encolar(RespuestaVoz::Error(503));
  voz_.Encolar(RespuestaVoz::Error(500));
  voz_.Encolar(RespuestaVoz::Texto("compra leche"));
  msj_.Encolar(ConTexto("Anotado."));
  Arrancar();
  MandarNota("voz1", 2);
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosA(500), std::vector<std::string>{kCaida});
  EXPECT_EQ(voz_.Pedidos().size(), 3u);
  EXPECT_EQ(msj_.Cuantas(), 0u);

  MandarNota("voz2", 2);
  ASSERT_TRUE(tg_.EsperarEnviados(2, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), (std::vector<std::string>{kCaida, "🎤 «compra leche»\n\nAnotado."}));
  EXPECT_EQ(voz_.Pedidos().size(), 5u);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM uso_voz"), 1) << "solo la que se oyó cuenta";
  std::string s = ParaYRevisa();
  EXPECT_THAT(s, HasSubstr("el servicio de voz falló (HTTP 503"));
}

TEST_F(VozE2E, UnaMuerteEntreLaDescargaYLaRespuestaContestaUnaVez) {
  voz_.Encolar(RespuestaVoz::Texto("apunta pan"));
  msj_.Encolar(fakes::Colgada());
  Arrancar();
  MandarNota("voz1", 2);
  ASSERT_TRUE(msj_.EsperarRecibidas(1, 30s)) << proc_->Salida();
  ASSERT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE oido = 'apunta pan'", 1));
  Parar(SIGKILL);
  EXPECT_THAT(TextosA(500), IsEmpty());

  msj_.Encolar(ConTexto("Apunté pan."));
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"🎤 «apunta pan»\n\nApunté pan."});
  EXPECT_EQ(voz_.Pedidos().size(), 1u) << "lo oído quedó en la bandeja: no se vuelve a mandar";
  EXPECT_EQ(tg_.Descargas().size(), 1u);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM uso_voz"), 1);
  auto recibidas = msj_.Recibidas();
  ASSERT_EQ(recibidas.size(), 2u);
  EXPECT_EQ(TextosDelTurno(recibidas[1].json).back(), "apunta pan");
  EXPECT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL", 0));
  ParaYRevisa();
}

TEST_F(VozE2E, SinServicioDeVozUnaFraseYNadaMas) {
  entorno_.clear();
  Arrancar();
  MandarNota("voz1", 3);
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{kApagada});
  EXPECT_THAT(voz_.Pedidos(), IsEmpty());
  EXPECT_THAT(tg_.Descargas(), IsEmpty());
  EXPECT_EQ(msj_.Cuantas(), 0u);
  std::string s = ParaYRevisa();
  EXPECT_THAT(s, HasSubstr("sin TUK_VOZ_URL"));
}

}  // namespace
}  // namespace tuk
