// La bandeja sobre una base real: lo repetido no entra dos veces, cada toma cuenta un
// intento, lo contestado suelta lo guardado y se purga con el tiempo.
#include "almacen/invitaciones.h"
#include "bot/bandeja.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/base_migrada.h"
#include "util/temporal.h"

namespace tuk::bot {
namespace {

telegram::Recibido de(int64_t update, int64_t chat, const std::string& texto) {
  telegram::Mensaje m;
  m.TelegramID = std::to_string(chat);
  m.ChatID = chat;
  m.Texto = texto;
  m.Nombre = "N";
  return telegram::Recibido{update, m};
}

class BandejaTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = prueba::BaseMigrada(dir_.Archivo("b.db"));
    b_ = std::make_unique<Bandeja>(db_, [this] { return reloj_; });
  }

  std::vector<int64_t> pendientes() {
    std::vector<int64_t> v;
    EXPECT_TRUE(b_->Pendientes(ctx_, [&](const Turno& t) {
      v.push_back(t.Orden);
      return true;
    }));
    return v;
  }

  prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  std::unique_ptr<Bandeja> b_;
  comun::Ctx ctx_;
  absl::Time reloj_ = absl::FromUnixSeconds(1780000000);
};

TEST_F(BandejaTest, UnUpdateRepetidoNoEntraDosVeces) {
  EXPECT_EQ(*b_->Guardar(ctx_, {de(10, 1, "a"), de(11, 2, "b")}), 2);
  // Telegram vuelve a mandar el lote (no se confirmó) con uno nuevo detrás.
  EXPECT_EQ(*b_->Guardar(ctx_, {de(10, 1, "a"), de(11, 2, "b"), de(12, 1, "c")}), 1);
  auto p = pendientes();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // Se corta cuando la función lo pide.
  int vistos = 0;
  ASSERT_TRUE(b_->Pendientes(ctx_, [&](const Turno&) { return ++vistos < 2; }));
  EXPECT_EQ(vistos, 2);
}

TEST_F(BandejaTest, TomarCuentaIntentosYContestadaSueltaLoGuardado) {
  ASSERT_TRUE(b_->Guardar(ctx_, {de(20, 7, "hola")}));
  int64_t orden = pendientes().at(0);
  auto e = b_->Tomar(ctx_, orden);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->UpdateID, 20);
  EXPECT_EQ(e->M, de(20, 7, "hola").M);
  EXPECT_EQ(e->Intentos, 1);
  EXPECT_EQ(e->Avance, "");
  EXPECT_FALSE(e->Respuesta);

  ASSERT_TRUE(b_->GuardarAvance(ctx_, orden, "{\"mensajes\":[]}"));
  ASSERT_TRUE(b_->GuardarRespuesta(ctx_, orden, "¡Hola!"));
  e = b_->Tomar(ctx_, orden);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Intentos, 2);
  EXPECT_EQ(e->Avance, "{\"mensajes\":[]}");
  EXPECT_EQ(e->Respuesta, "¡Hola!");

  ASSERT_TRUE(b_->Contestada(ctx_, orden));
  EXPECT_TRUE(pendientes().empty());
  auto otra = b_->Tomar(ctx_, orden);
  ASSERT_FALSE(otra);
  EXPECT_TRUE(comun::es(otra.error(), comun::ErrSinFilas));
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja WHERE avance IS NULL AND respuesta IS NULL"), 1);
}

TEST_F(BandejaTest, SePurgaSoloLoContestadoHaceMasDeUnDia) {
  ASSERT_TRUE(b_->Guardar(ctx_, {de(1, 1, "viejo"), de(2, 2, "pendiente"), de(3, 3, "reciente")}));
  auto p = pendientes();
  ASSERT_TRUE(b_->Contestada(ctx_, p[0]));
  reloj_ += absl::Hours(20);
  ASSERT_TRUE(b_->Contestada(ctx_, p[2]));
  reloj_ += absl::Hours(5);
  EXPECT_EQ(*b_->Purgar(ctx_, absl::Hours(24)), 1);
  std::vector<std::string> quedan;
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT texto FROM bandeja ORDER BY orden", {}, [&](const comun::Fila& f) -> comun::Res<void> {
    quedan.push_back(f.Texto(0));
    return {};
  }));
  EXPECT_EQ(quedan, (std::vector<std::string>{"pendiente", "reciente"}));
}

// Un código que abre la casa no se guarda: "/start CODIGO" (o el código pelado) queda con el
// hash del código y marcado; lo demás, tal cual. Un botón no se toca.
TEST_F(BandejaTest, ElCodigoDeUnStartSeGuardaSellado) {
  auto boton = de(4, 4, "/start ABCDEFGHIJKLMNOP");
  boton.M.CallbackID = "cb4";
  ASSERT_TRUE(b_->Guardar(ctx_, {de(1, 1, "/start ABCDEFGHIJKLMNOP"), de(2, 2, "ABCDEFGHIJKLMNOP"),
                                 de(3, 3, "hola, /start"), boton}));
  const std::string sellado = "/start " + almacen::HashCodigo("ABCDEFGHIJKLMNOP");
  struct Quiere {
    std::string texto;
    bool sellado;
  } quiere[] = {{sellado, true}, {sellado, true}, {"hola, /start", false}, {"/start ABCDEFGHIJKLMNOP", false}};
  auto p = pendientes();
  ASSERT_EQ(p.size(), 4u);
  for (size_t i = 0; i < p.size(); ++i) {
    auto e = b_->Tomar(ctx_, p[i]);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->M.Texto, quiere[i].texto) << i;
    EXPECT_EQ(e->M.Sellado, quiere[i].sellado) << i;
  }
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja WHERE instr(texto, 'ABCDEFGHIJKLMNOP') > 0 AND "
                               "callback_id = ''"),
            0);
}

}  // namespace
}  // namespace tuk::bot
