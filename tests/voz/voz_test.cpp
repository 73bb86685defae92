// El cliente del servicio de voz contra el servicio falso: el formulario que manda, lo que
// contesta, los reintentos y lo que nunca sale en un error.
#include "voz/voz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/voz_falso.h"
#include "util/nota_voz.h"

namespace tuk::voz {
namespace {

using comun::Ctx;
using fakes::RespuestaVoz;
using testing::HasSubstr;
using testing::Not;

// The fake service and every client share this key, and the leak checks search error texts for it.
const std::string kClave = "clave-secreta-de-voz";

class VozCliente : public testing::Test {
 protected:
  void SetUp() override {
    nota_ = prueba::NotaDeVoz("compra leche y pan");
    // The note is synthesized by external tools, so an empty result means they are missing; a
    // failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_FALSE(nota_.empty()) << "espeak-ng y opusenc tienen que estar (scripts/instalar.sh)";
  }
  // Builds a fresh client against the fixture's fake; the 10 ms wait keeps retry tests fast.
  Cliente cliente(int reintentos = 2) {
    Opciones op;
    op.url = srv_.Base() + "/";
    op.clave = kClave;
    op.modelo = "modelo-x";
    op.precio = 0.006;
    op.reintentos = reintentos;
    op.espera_reintento = absl::Milliseconds(10);
    return Cliente(op);
  }
  // The fake is built with the same key and model that cliente() sends.
  fakes::VozFalso srv_{kClave, "modelo-x"};
  std::string nota_;
};

TEST_F(VozCliente, MandaElFormularioYLeeElTexto) {
  // The reply is padded with spaces and a newline so the expectation below checks that Transcribir
  // trims it.
  srv_.Encolar(RespuestaVoz::Texto("  compra leche y pan \n"));
  auto t = cliente().Transcribir(Ctx::Fondo(), nota_, "nota.ogg", "audio/ogg");
  ASSERT_TRUE(t) << t.error().Texto();
  EXPECT_EQ(*t, "compra leche y pan");
  auto p = srv_.Pedidos();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].problema, "");
  EXPECT_EQ(p[0].autorizacion, "Bearer " + kClave);
  EXPECT_EQ(p[0].modelo, "modelo-x");
  EXPECT_EQ(p[0].idioma, "es");
  EXPECT_EQ(p[0].archivo, "nota.ogg");
  EXPECT_EQ(p[0].audio, nota_);
  EXPECT_GT(p[0].segundos, 0.5);
  // The expected cost follows a per-minute price: 90 s is 1.5 min, and 1.5 × 0.006 = 0.009.
  EXPECT_NEAR(cliente().Costo(90), 0.009, 1e-12);
}

TEST_F(VozCliente, FallasPasajerasSeReintentanYLasDemasNo) {
  struct Caso {
    const char* nombre;
    std::vector<RespuestaVoz> guion;
    std::string audio;  // "" la nota de verdad
    bool sale;
    size_t pedidos;
  } casos[] = {
      {"un 503 y sale", {RespuestaVoz::Error(503), RespuestaVoz::Texto("hola")}, "", true, 2},
      {"un 429 y un 500 y sale", {RespuestaVoz::Error(429), RespuestaVoz::Error(500), RespuestaVoz::Texto("hola")}, "",
       true, 3},
      {"tres 503: el último intento", {RespuestaVoz::Error(503), RespuestaVoz::Error(503), RespuestaVoz::Error(503)},
       "", false, 3},
      {"un 400 no se repite", {}, "esto no es audio", false, 1},
      {"respuesta sin text", {RespuestaVoz{200, R"({"texto":"x"})", {}}}, "", false, 1},
  };
  // Each case builds its own fake, so recorded requests and queued replies never carry over
  // between cases.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fakes::VozFalso srv(kClave, "modelo-x");
    for (const auto& r : c.guion) srv.Encolar(r);
    Opciones op;
    // Retries stay at the default here, and the three-503 case expects exactly three requests
    // under it.
    op.url = srv.Base() + kRuta;
    op.clave = kClave;
    op.modelo = "modelo-x";
    op.espera_reintento = absl::Milliseconds(10);
    // An empty audio field means the real note; the 400 case instead sends plain text with an
    // empty script.
    auto t = Cliente(op).Transcribir(Ctx::Fondo(), c.audio.empty() ? nota_ : c.audio, "nota.ogg", "audio/ogg");
    EXPECT_EQ(t.has_value(), c.sale);
    EXPECT_EQ(srv.Pedidos().size(), c.pedidos);
    if (!t) {
      EXPECT_TRUE(comun::es(t.error(), ErrServicio)) << t.error().Texto();
      // Every failure, transient or not, must be an ErrServicio whose text never contains the key.
      EXPECT_THAT(t.error().Texto(), Not(HasSubstr(kClave)));
    }
  }
}

TEST_F(VozCliente, UnServicioCaidoNoCuelgaYLaClaveNoSale) {
  Opciones op;
  // The key is put into the URL itself, so this also checks that connection errors do not echo the
  // address.
  op.url = "http://127.0.0.1:" + std::to_string(prueba::PuertoCerrado()) + "/" + kClave;
  op.clave = kClave;
  op.reintentos = 1;
  op.espera_reintento = absl::Milliseconds(10);
  auto t = Cliente(op).Transcribir(Ctx::Fondo(), nota_, "nota.ogg", "audio/ogg");
  ASSERT_FALSE(t);
  EXPECT_TRUE(comun::es(t.error(), ErrServicio));
  EXPECT_THAT(t.error().Texto(), Not(HasSubstr(kClave)));
}

TEST(VozDireccion, BaseORutaEntera) {
  // A bare base, with or without a slash, gets the transcription path appended, and a full path is
  // kept with any trailing slash dropped.
  EXPECT_EQ(Direccion("https://voz.ejemplo"), "https://voz.ejemplo/v1/audio/transcriptions");
  EXPECT_EQ(Direccion("https://voz.ejemplo/"), "https://voz.ejemplo/v1/audio/transcriptions");
  EXPECT_EQ(Direccion("http://127.0.0.1:9000/v1/audio/transcriptions"),
            "http://127.0.0.1:9000/v1/audio/transcriptions");
  EXPECT_EQ(Direccion("https://api.ejemplo/openai/v1/audio/transcriptions/"),
            "https://api.ejemplo/openai/v1/audio/transcriptions");
}

TEST(VozEntorno, SinURLNoHayVozYElPrecioSeLee) {
  ::unsetenv("TUK_VOZ_URL");
  EXPECT_FALSE(DelEntorno());
  ::setenv("TUK_VOZ_URL", "http://x", 1);
  ::setenv("TUK_VOZ_PRECIO", "0.006", 1);
  ::unsetenv("TUK_VOZ_MODELO");
  auto op = DelEntorno();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->modelo, kModeloPorDefecto);
  EXPECT_DOUBLE_EQ(op->precio, 0.006);
  ::setenv("TUK_VOZ_PRECIO", "gratis", 1);
  // An unparseable price reads as zero instead of failing.
  EXPECT_EQ(DelEntorno()->precio, 0);
  ::unsetenv("TUK_VOZ_URL");
  ::unsetenv("TUK_VOZ_PRECIO");
}

}  // namespace
}  // namespace tuk::voz
