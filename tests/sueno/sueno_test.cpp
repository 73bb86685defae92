#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <absl/time/civil_time.h>

#include "sueno/base.h"

namespace tuk::sueno::prueba {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(BaseSueno, EjemploDelDia) {
  ejemplo(lia_);
  EstadoSueno e = ok(repo_->Estado(ctx_, lia_, a(15, 10)));
  EXPECT_TRUE(e.Despierto);
  EXPECT_EQ(e.Desde, a(14));
  EXPECT_EQ(e.Lleva, absl::Minutes(70));
  EXPECT_EQ(e.Ventana, absl::Hours(2));
  ASSERT_TRUE(e.LeToca);
  EXPECT_EQ(*e.LeToca, a(16));
  EXPECT_EQ(e.Queda, absl::Minutes(50));
  EXPECT_FALSE(e.Pasada);

  EstadoSueno tarde = ok(repo_->Estado(ctx_, lia_, a(16, 5)));
  EXPECT_TRUE(tarde.Pasada);
  EXPECT_EQ(tarde.Queda, absl::ZeroDuration());
}

TEST_F(BaseSueno, PorAvisarDesdeUnCuartoDeHoraAntesHastaElCierre) {
  ejemplo(lia_);
  struct Caso {
    absl::Time t;
    std::optional<absl::Duration> queda;
  };
  for (const auto& c : {Caso{a(15, 10), {}}, Caso{a(15, 44, 59), {}}, Caso{a(15, 45), absl::Minutes(15)},
                        Caso{a(15, 59), absl::Minutes(1)}, Caso{a(16), absl::ZeroDuration()}, Caso{a(16, 0, 1), {}}}) {
    auto avisos = ok(repo_->PorAvisar(ctx_, c.t, absl::Minutes(15)));
    SCOPED_TRACE(absl::FormatTime(c.t));
    if (!c.queda) {
      EXPECT_THAT(avisos, IsEmpty());
      continue;
    }
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].PersonaID, lia_);
    EXPECT_EQ(avisos[0].HogarID, casa_);
    EXPECT_EQ(avisos[0].Nombre, "Lía");
    EXPECT_EQ(avisos[0].LeToca, a(16));
    EXPECT_EQ(avisos[0].Queda, *c.queda);
  }
}

TEST_F(BaseSueno, UnAvisoPorDespertarYLaPrimeraMarcaQueda) {
  ejemplo(lia_);
  ejemplo(teo_);
  auto avisos = ok(repo_->PorAvisar(ctx_, a(15, 50), absl::Minutes(15)));
  ASSERT_EQ(avisos.size(), 2u);
  const Aviso& deLia = avisos[0].PersonaID == lia_ ? avisos[0] : avisos[1];
  ok(repo_->MarcarAvisado(ctx_, deLia.EventoID, a(15, 50)));
  ok(repo_->MarcarAvisado(ctx_, deLia.EventoID, a(15, 55)));
  auto quedan = ok(repo_->PorAvisar(ctx_, a(15, 55), absl::Minutes(15)));
  ASSERT_EQ(quedan.size(), 1u);
  EXPECT_EQ(quedan[0].PersonaID, teo_);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE avisado_en = ?", {"2026-03-10T19:50:00Z"}), 1);

  // Un despertar nuevo abre otra ventana con su propia marca.
  apuntar(lia_, kDurmio, a(16, 10));
  apuntar(lia_, kDesperto, a(17));
  auto nueva = ok(repo_->PorAvisar(ctx_, a(18, 50), absl::Minutes(15)));
  ASSERT_EQ(nueva.size(), 1u);
  EXPECT_EQ(nueva[0].PersonaID, lia_);
  EXPECT_NE(nueva[0].EventoID, deLia.EventoID);
  EXPECT_EQ(nueva[0].LeToca, a(19));  // la mediana de 2h, 2h, 2h y 2h10
}

TEST_F(BaseSueno, SoloDespertoSinVentanaYDormidoSinNada) {
  apuntar(lia_, kDesperto, a(7));
  EstadoSueno e = ok(repo_->Estado(ctx_, lia_, a(8)));
  EXPECT_TRUE(e.Despierto);
  EXPECT_EQ(e.Ventana, absl::ZeroDuration());
  EXPECT_FALSE(e.LeToca);
  EXPECT_FALSE(e.Pasada);

  apuntar(lia_, kDurmio, a(9));
  EstadoSueno d = ok(repo_->Estado(ctx_, lia_, a(9, 30)));
  EXPECT_EQ(d, (EstadoSueno{false, a(9), absl::Minutes(30), {}, {}, {}, false}));

  EXPECT_EQ(ok(repo_->Estado(ctx_, teo_, a(9))), EstadoSueno{});
}

TEST_F(BaseSueno, UnEventoPosteriorNoCuenta) {
  ejemplo(lia_);
  apuntar(lia_, kDurmio, a(15, 30));
  EstadoSueno e = ok(repo_->Estado(ctx_, lia_, a(15, 10)));
  EXPECT_TRUE(e.Despierto);
  EXPECT_EQ(e.Desde, a(14));
}

// Un rato por día, de las 09:00 (UTC) en adelante: todos de día.
std::vector<Evento> ratos(const std::vector<absl::Duration>& largos) {
  std::vector<Evento> v;
  absl::Time t = absl::FromCivil(absl::CivilSecond(2023, 11, 14, 9, 0, 0), absl::UTCTimeZone());
  for (auto l : largos) {
    v.push_back({"", std::string(kDesperto), t});
    v.push_back({"", std::string(kDurmio), t + l});
    t += absl::Hours(24);
  }
  return v;
}

// Un evento a una hora UTC del 14 de noviembre de 2023 (día 14) o de los siguientes.
Evento ev(std::string_view tipo, int dia, int h, int m = 0) {
  return {"", std::string(tipo), absl::FromCivil(absl::CivilSecond(2023, 11, dia, h, m, 0), absl::UTCTimeZone())};
}

TEST(MediaDeRatos, Casos) {
  struct Caso {
    const char* nombre;
    std::vector<Evento> eventos;
    absl::Duration ventana;
  };
  const auto h = [](double n) { return absl::Hours(n); };
  auto diez = ratos({h(5), h(5), h(5), h(5), h(1), h(1), h(1), h(1), h(1), h(1)});
  // Un «desperto» repetido corta el par: el rato empieza en el segundo.
  auto repetido = ratos({h(1), h(5)});
  repetido.push_back(ev(kDesperto, 20, 9));
  repetido.push_back(ev(kDesperto, 20, 10));
  repetido.push_back(ev(kDurmio, 20, 13));
  // Tras la noche del lunes, un despertar de 40 minutos a las 02:10 y un martes de 2h, 3h y 4h:
  // la mediana de los tres de día es 3h; con el despertar sería 2h30.
  std::vector<Evento> madrugada = {ev(kDurmio, 14, 19, 30), ev(kDesperto, 15, 2, 10), ev(kDurmio, 15, 2, 50),
                                   ev(kDesperto, 15, 6, 30), ev(kDurmio, 15, 8, 30),  ev(kDesperto, 15, 10),
                                   ev(kDurmio, 15, 13),      ev(kDesperto, 15, 15),   ev(kDurmio, 15, 19)};
  // Un rato de noche tan largo como los de día sí es una ventana (se despertó de la siesta tarde).
  std::vector<Evento> nocheLarga = ratos({h(2), h(2)});
  for (auto e : {ev(kDesperto, 16, 19, 30), ev(kDurmio, 16, 22, 30)}) nocheLarga.push_back(e);
  // Sin ratos de día con qué compararlos, los de noche cuentan: no hay de qué ser más cortos.
  std::vector<Evento> soloNoche;
  for (int dia : {14, 15, 16})
    for (auto e : {ev(kDesperto, dia, 2), ev(kDurmio, dia, 2, 40)}) soloNoche.push_back(e);
  const Caso casos[] = {
      {"sin eventos", {}, absl::ZeroDuration()},
      {"uno no basta", ratos({absl::Minutes(90)}), absl::ZeroDuration()},
      {"dos no bastan", ratos({h(1), h(2)}), absl::ZeroDuration()},
      {"tres: la mediana, no la media", ratos({h(1), h(2), h(6)}), h(2)},
      {"par: la media de los dos del medio", ratos({h(1), h(2), h(3), h(5)}), h(2.5)},
      {"siete horas no cuenta", ratos({h(7), h(1), h(2)}), absl::ZeroDuration()},
      {"seis horas justas cuentan", ratos({h(6), h(1), h(2)}), h(2)},
      {"cero no cuenta", ratos({absl::ZeroDuration(), h(1), h(2)}), absl::ZeroDuration()},
      {"solo los seis últimos", diez, h(1)},
      {"un tipo repetido corta el par", repetido, h(3)},
      {"nanosegundos truncados", ratos({absl::Nanoseconds(1), absl::Nanoseconds(1), absl::Nanoseconds(2),
                                        absl::Nanoseconds(2)}),
       absl::Nanoseconds(1)},
      {"un despertar de madrugada no es ventana", madrugada, h(3)},
      {"una noche larga sí", nocheLarga, h(2)},
      {"solo de noche", soloNoche, absl::Minutes(40)},
  };
  for (const auto& c : casos) EXPECT_EQ(mediaDeRatos(c.eventos), c.ventana) << c.nombre;
  // La noche es la de la zona: en UTC+8 el despertar de las 02:10 UTC cae a las 10:10, de
  // día, y cuenta.
  EXPECT_EQ(mediaDeRatos(madrugada, absl::FixedTimeZone(8 * 3600)), h(2.5));
}

TEST_F(BaseSueno, LaVentanaSaleDeLosEventosRecientes) {
  // Un rato bueno hace años y después solo «durmio» repetidos: no se recorre toda la historia.
  apuntar(lia_, kDesperto, a(1));
  apuntar(lia_, kDurmio, a(3));
  for (int i = 0; i < kEventosLeidos; ++i) apuntar(lia_, kDurmio, a(4) + absl::Minutes(i));
  apuntar(lia_, kDesperto, a(23));
  EXPECT_EQ(ok(repo_->Estado(ctx_, lia_, a(23, 30))).Ventana, absl::ZeroDuration());
}

TEST_F(BaseSueno, ApuntarSoloLosDosTipos) {
  for (const char* malo : {"Durmio", "dormido", "despertó", "", "durmio "}) {
    auto r = repo_->Apuntar(ctx_, lia_, malo);
    ASSERT_FALSE(r) << malo;
    EXPECT_EQ(r.error().Texto(), fmt::format("tipo de evento desconocido: \"{}\"", malo));
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno"), 0);

  auto ajeno = repo_->Apuntar(ctx_, "no-existe", "durmio");
  ASSERT_FALSE(ajeno);
  EXPECT_THAT(ajeno.error().Texto(), testing::StartsWith("apuntar sueño: "));

  repo_->ahora = [this] { return a(6, 30, 0) + absl::Milliseconds(700); };
  std::string id = ok(repo_->Apuntar(ctx_, lia_, "desperto"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE id = ? AND cuando = '2026-03-10T10:30:00Z' AND tipo = 'desperto'",
                   {id}),
            1);
}

}  // namespace
}  // namespace tuk::sueno::prueba
