/*
 * Tests the sleep tool of tools::Capa on the BaseSueno fixture by checking the Spanish message it
 * builds and, through SQL counts, whether it stored anything. A bad child or event type comes back
 * as a result with OK false and a message. An unknown household fails the call itself. enRato's
 * rounding is checked on its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "perfil/perfil.h"
#include "sueno/base.h"
#include "tools/capa.h"
#include "tools/sueno.h"

namespace tuk::sueno::prueba {
namespace {

class Herramienta : public BaseSueno {
 protected:
  void SetUp() override {
    // The base setup has to run first, because the layer is built from the alm_, db_ and repo_ it
    // creates.
    BaseSueno::SetUp();
    capa_ = std::make_unique<tools::Capa>(tools::Capa::Piezas{
        .Almacen = alm_, .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db_)), .Sueno = repo_});
  }
  std::unique_ptr<tools::Capa> capa_;
};

TEST(EnRato, Redondeo) {
  struct Caso {
    absl::Duration d;
    const char* texto;
  };
  // Rounds to the nearest minute, with 30 seconds rounding up. So 59m30s becomes 60 minutes, which
  // is written as 1h, and whole hours drop the minutes.
  for (const auto& c : {Caso{absl::ZeroDuration(), "0 minutos"}, Caso{absl::Seconds(29), "0 minutos"},
                        Caso{absl::Seconds(30), "1 minutos"}, Caso{absl::Minutes(59) + absl::Seconds(29), "59 minutos"},
                        Caso{absl::Minutes(59) + absl::Seconds(30), "1h"}, Caso{absl::Minutes(61), "1h01"},
                        Caso{absl::Minutes(120), "2h"}, Caso{absl::Minutes(150), "2h30"}}) {
    EXPECT_EQ(tools::enRato(c.d), c.texto) << absl::FormatDuration(c.d);
  }
}

TEST_F(Herramienta, ElEjemploContado) {
  ejemplo(lia_);
  // The example's three ratos are all 2h, so the window is 2h. Woken at 14:00 and asked at 15:10,
  // she has been awake 1h10 and 50 minutes remain until 16:00.
  auto r = ok(capa_->Sueno(ctx_, casa_, lia_, "", a(15, 10)));
  EXPECT_TRUE(r.OK);
  // La zona es la del hogar (Santo Domingo, UTC−4 todo el año).
  EXPECT_EQ(r.Mensaje,
            "Lía lleva 1h10 despierta, desde las 14:00. Su ventana suele ser de 2h: le tocaría a las 16:00, quedan 50 "
            "minutos");
  EXPECT_EQ(ok(capa_->Sueno(ctx_, casa_, lia_, "", a(16, 5))).Mensaje,
            "Lía lleva 2h05 despierta, desde las 14:00. Su ventana suele ser de 2h, así que ya se pasó");
  // Passing durmio records the event at the given time before reporting, so the sleep is 0 minutes
  // old.
  EXPECT_EQ(ok(capa_->Sueno(ctx_, casa_, lia_, "durmio", a(16, 10))).Mensaje,
            "Lía lleva 0 minutos durmiendo, desde las 16:10");
}

TEST_F(Herramienta, PrimerDespertarYNadaApuntado) {
  EXPECT_EQ(ok(capa_->Sueno(ctx_, casa_, lia_, "", a(9, 5))).Mensaje, "todavía no hay nada apuntado del sueño de Lía");
  // With desperto the event is stored even though no window can be worked out yet. The count below
  // confirms there is exactly one row.
  auto r = ok(capa_->Sueno(ctx_, casa_, lia_, "desperto", a(9, 5)));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Mensaje,
            "Lía lleva 0 minutos despierta, desde las 09:05. Todavía no tengo ratos suyos suficientes para decirte "
            "cuándo le toca");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE persona_id = ?", {lia_}), 1);
}

TEST_F(Herramienta, ProblemasQueNoApuntanNada) {
  struct Caso {
    const char* nombre;
    std::string nino, tipo, mensaje;
  };
  // Teo belongs to the other household, so looking him up under casa_ fails just like an id that
  // does not exist.
  const Caso casos[] = {
      {"niño de otro hogar", teo_, "durmio", tools::kNoEncuentroPersona},
      {"sin id", "", "durmio", tools::kNoEncuentroPersona},
      {"id inventado", "no-existe", "durmio", tools::kNoEncuentroPersona},
      {"tipo raro", lia_, "dormida", "tipo de evento desconocido: \"dormida\""},
  };
  for (const auto& c : casos) {
    auto r = ok(capa_->Sueno(ctx_, casa_, c.nino, c.tipo, a(9)));
    EXPECT_FALSE(r.OK) << c.nombre;
    EXPECT_EQ(r.Mensaje, c.mensaje) << c.nombre;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno"), 0);

  // Without a Sueno repo the layer answers with kSinSueno instead of failing.
  tools::Capa sinSueno({.Almacen = alm_, .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db_))});
  auto sin = ok(sinSueno.Sueno(ctx_, casa_, lia_, "durmio", a(9)));
  EXPECT_FALSE(sin.OK);
  EXPECT_EQ(sin.Mensaje, tools::kSinSueno);
}

TEST_F(Herramienta, HogarInexistenteEsError) {
  EXPECT_FALSE(capa_->Sueno(ctx_, "no-existe", lia_, "", a(9)));
}

}  // namespace
}  // namespace tuk::sueno::prueba
