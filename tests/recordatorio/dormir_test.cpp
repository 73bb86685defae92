#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Dormir : public BaseRecordador {
 protected:
  // Tres ratos de 2h y un despertar a las 14:00 (menos `corrido`): la ventana cierra a las 16:00.
  void ejemplo(const std::string& quien, absl::Duration corrido = absl::ZeroDuration()) {
    for (auto [tipo, h, m] : {std::tuple{"desperto", 4, 0}, {"durmio", 6, 0}, {"desperto", 7, 0}, {"durmio", 9, 0},
                              {"desperto", 10, 30}, {"durmio", 12, 30}, {"desperto", 14, 0}}) {
      ok(suenos_->Apuntar(ctx_, quien, tipo, hoy(h, m) - corrido));
    }
  }
};

TEST_F(Dormir, RedondeoDelAvisoYUnoPorDespertar) {
  auto lia = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
  auto mia = ok(alm_->CrearPersona(ctx_, casa_, "Mía", "menor", "")).ID;
  ejemplo(lia);
  ejemplo(mia, absl::Seconds(1));
  reloj_ = hoy(15, 45, 30);  // a Lía le quedan 14:30; a Mía, 14:29
  ok(rec_->Dormir(ctx_));
  // A los adultos con Telegram; un menor no recibe el sueño de sus hermanas. Sin tocar al
  // otro hogar.
  EXPECT_THAT(de(101), ElementsAre("A Lía se le cierra la ventana a las 16:00 \u2014 quedan 15 minutos.",
                                   "A Mía se le cierra la ventana a las 15:59 \u2014 quedan 14 minutos."));
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_THAT(de(201), IsEmpty());
  for (int m : {46, 50, 59}) {
    reloj_ = hoy(15, m);
    ok(rec_->Dormir(ctx_));
  }
  EXPECT_EQ(tg_.Enviados().size(), 2u);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE avisado_en IS NOT NULL"), 2);
}

TEST_F(Dormir, SinRepositorioNoHaceNada) {
  auto lia = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
  ejemplo(lia);
  rec_->Sue = nullptr;
  reloj_ = hoy(15, 50);
  ok(rec_->Dormir(ctx_));
  EXPECT_THAT(tg_.Enviados(), IsEmpty());
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
