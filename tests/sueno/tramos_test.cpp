// Los sueños que salen del registro para el diario de dos semanas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sueno/base.h"

namespace tuk::sueno::prueba {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(BaseSueno, EventosTraeElAnteriorAlComienzoYNadaDeOtroNino) {
  apuntar(lia_, kDurmio, a(1));  // antes de la ventana: ya dormía al empezar
  apuntar(lia_, kDesperto, a(7));
  apuntar(lia_, kDurmio, a(13));
  apuntar(lia_, kDesperto, a(23));  // después de `hasta`
  apuntar(teo_, kDurmio, a(6));
  auto evs = ok(repo_->Eventos(ctx_, lia_, a(5), a(20)));
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].cuando, a(1));
  EXPECT_EQ(evs[1].cuando, a(7));
  EXPECT_EQ(evs[2].cuando, a(13));
  EXPECT_THAT(ok(repo_->Eventos(ctx_, ana_, a(0), a(23))), IsEmpty());
}

TEST(Tramos, DeLosEventos) {
  auto t = [](int h) { return absl::FromUnixSeconds(h * 3600); };
  auto ev = [&](std::string_view tipo, int h) { return Evento{"", std::string(tipo), t(h)}; };
  struct Caso {
    std::vector<Evento> evs;
    std::vector<Tramo> esperados;
  };
  const Caso casos[] = {
      {{ev(kDurmio, 1), ev(kDesperto, 7), ev(kDurmio, 13), ev(kDesperto, 15)}, {{t(1), t(7)}, {t(13), t(15)}}},
      // Sigue dormido: hasta ahora (t(20)).
      {{ev(kDesperto, 7), ev(kDurmio, 18)}, {{t(18), t(20)}}},
      // Un «durmio» repetido no corta el sueño; un «desperto» repetido no abre nada.
      {{ev(kDurmio, 1), ev(kDurmio, 2), ev(kDesperto, 6), ev(kDesperto, 9)}, {{t(1), t(6)}}},
      {{}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(Tramos(c.evs, t(20)), c.esperados);
}

}  // namespace
}  // namespace tuk::sueno::prueba
