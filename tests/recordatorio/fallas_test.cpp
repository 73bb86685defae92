// Un destinatario que falla no le cuesta nada a los demás: ni se frena, ni se atrasa, ni
// se repite lo que ya llegó. Tres destinatarios en dos hogares: Ana bloqueó al bot (403
// para siempre), a Beto le toca un 500 pasajero y Zoe, en el otro hogar, está bien.
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class Fallas : public BaseRecordador {
 protected:
  void SetUp() override {
    BaseRecordador::SetUp();
    darTodo(beto_);
    tg_.FallarChat(101, FalloTelegram::OkFalso("Forbidden: bot was blocked by the user", 403));
    tg_.FallarChat(102, FalloTelegram::Error500(), 1);
  }
  // Tres ratos de 2h (uno del día anterior) y despierta desde las 14:00: la ventana cierra a las 16:00.
  void liaConRatos(const std::string& lia) {
    for (auto [tipo, h] : {std::pair{"desperto", 6}, {"durmio", 8}, {"desperto", 10}, {"durmio", 12}, {"desperto", 14}}) {
      ok(suenos_->Apuntar(ctx_, lia, tipo, hoy(h)));
    }
    for (auto [tipo, h] : {std::pair{"desperto", 14}, {"durmio", 16}}) {
      ok(suenos_->Apuntar(ctx_, lia, tipo, hoy(h) - absl::Hours(24)));
    }
  }
};

TEST_F(Fallas, RecordatoriosYNovedades) {
  // Los resúmenes de hoy ya salieron; a Beto le toca otro 500 (uno para el recordatorio y
  // otro para la novedad).
  ok(alm_->MarcarDigest(ctx_, casa_, "2026-08-20", false));
  ok(alm_->MarcarDigest(ctx_, otra_, "2026-08-20", false));
  tg_.FallarChat(102, FalloTelegram::Error500(), 1);
  crear(item("Cena", hoy(10)));
  crear(item("Vuelo", hoy(10), std::nullopt, otra_));
  reloj_ = hoy(9);
  ok(alm_->RegistrarNovedad(ctx_, casa_, caro_, "apuntó «Cena»"));
  ok(alm_->RegistrarNovedad(ctx_, otra_, yago_, "apuntó «Vuelo»"));

  reloj_ = hoy(9, 50);
  testing::internal::CaptureStderr();
  rec_->Pasar(ctx_);
  rec_->EsperarLatido();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("recordatorio: 1 de 2 avisos fallaron\n"));
  EXPECT_THAT(log, HasSubstr("recordatorio: novedades: sendMessage falló (HTTP 500)"));
  EXPECT_THAT(log, HasSubstr(ana_ + " no recibe mensajes del bot, lo doy por entregado: sendMessage falló (HTTP 403): "
                                    "Forbidden: bot was blocked by the user\n"));
  EXPECT_EQ(latidos_.Llegados(), 0) << "un 500 de Telegram hace callar al latido";
  EXPECT_THAT(de(201), ElementsAre("Ojo: «Vuelo» es a las 14:00.", "Alguien apuntó «Vuelo»."));
  EXPECT_THAT(de(102), IsEmpty());

  reloj_ = hoy(9, 51);
  testing::internal::CaptureStderr();
  rec_->Pasar(ctx_);
  rec_->EsperarLatido();
  std::string log2 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log2, "");
  EXPECT_EQ(latidos_.Llegados(), 1);
  EXPECT_THAT(de(102), ElementsAre("Ojo: «Cena» es a las 10:00.", "Alguien apuntó «Cena»."));

  reloj_ = hoy(9, 52);
  rec_->Pasar(ctx_);
  rec_->EsperarLatido();
  // Nadie recibió dos veces, y al bloqueado se le intentó una vez por mensaje.
  EXPECT_EQ(de(102).size(), 2u);
  EXPECT_EQ(de(201).size(), 2u);
  EXPECT_EQ(llamadasA(101), 2u);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en IS NULL"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"), 0);
  EXPECT_EQ(latidos_.Llegados(), 2);
}

TEST_F(Fallas, AvisoDeSuenoHastaQueCierraLaVentana) {
  auto lia = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
  liaConRatos(lia);
  tg_.FallarChat(102, FalloTelegram::Error500(), 2);  // y el de SetUp: tres en total
  reloj_ = hoy(15, 50);
  EXPECT_FALSE(rec_->Dormir(ctx_));
  reloj_ = hoy(15, 55);
  EXPECT_FALSE(rec_->Dormir(ctx_));
  reloj_ = hoy(15, 58);
  EXPECT_FALSE(rec_->Dormir(ctx_));
  reloj_ = hoy(16);
  ok(rec_->Dormir(ctx_));
  EXPECT_THAT(de(102), ElementsAre("A Lía se le cierra la ventana a las 16:00 \u2014 quedan 0 minutos."));
  EXPECT_EQ(llamadasA(101), 1u);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE avisado_en IS NOT NULL"), 1);
}

TEST_F(Fallas, ElAvisoQueNoLlegaAntesDelCierreSeDeja) {
  auto lia = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
  liaConRatos(lia);
  tg_.FallarChat(102, FalloTelegram::Error500(), 5);
  for (int m : {50, 55, 59}) {
    reloj_ = hoy(15, m);
    EXPECT_FALSE(rec_->Dormir(ctx_));
  }
  reloj_ = hoy(16, 1);
  ok(rec_->Dormir(ctx_));
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_EQ(llamadasA(102), 3u);
}

TEST_F(Fallas, NovedadQueNoLlegaEnUnaHoraSeDescarta) {
  tg_.FallarChat(102, FalloTelegram::Error500(), 1000);
  reloj_ = hoy(9);
  ok(alm_->RegistrarNovedad(ctx_, casa_, caro_, "apuntó «Cena»"));
  reloj_ = hoy(9, 30);
  EXPECT_FALSE(rec_->Avisar(ctx_));
  reloj_ = hoy(10);
  testing::internal::CaptureStderr();
  auto r = rec_->Avisar(ctx_);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r);
  EXPECT_THAT(log, HasSubstr("no llegó a todos en una hora; la descarto"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"), 0);
}

TEST_F(Fallas, UnCuatrocientosVeintinueveNoEsFallaNiSeInsiste) {
  // Tras el 500 de SetUp, un 429 que pide 600 s: el paso no falla, el latido sale y la
  // pasada siguiente no vuelve a tocar ese chat mientras dure la pausa.
  tg_.FallarChat(102, FalloTelegram::Limite(600), 1);
  crear(item("Cena", hoy(10), beto_));
  reloj_ = hoy(9, 50);
  EXPECT_FALSE(rec_->Latir(ctx_)) << "el 500 sí es falla";
  reloj_ = hoy(9, 51);
  auto [r, log] = conRegistro([&] { return rec_->Latir(ctx_); });
  EXPECT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("telegram: el chat 102 queda en pausa hasta "));
  EXPECT_EQ(latidos_.Llegados(), 1);
  reloj_ = hoy(9, 52);
  ok(rec_->Latir(ctx_));
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_EQ(llamadasA(102), 2u);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en IS NULL"), 1);
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
