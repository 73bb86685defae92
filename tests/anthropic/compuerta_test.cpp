// La compuerta común de las llamadas al modelo: el tope de llamadas en vuelo, la pausa que
// un 429 impone a todos, y un 429 que ya no tumba a un miembro tras dos reintentos.
#include "anthropic/compuerta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <absl/time/clock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "anthropic/anthropic.h"
#include "fakes/messages_falso.h"

namespace tuk::anthropic {
namespace {

using testing::HasSubstr;

TEST(Compuerta, NuncaPasanMasQueElTope) {
  Compuerta c(3);
  std::atomic<int> dentro{0}, maximo{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < 12; ++i) {
    hilos.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(c.Entrar(comun::Ctx(), absl::Seconds(10)));
        int d = ++dentro;
        for (int m = maximo; d > m && !maximo.compare_exchange_weak(m, d);) {
        }
        std::this_thread::yield();
        --dentro;
        c.Salir(true);
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(maximo.load(), 3);
  EXPECT_EQ(c.EnVuelo(), 0);
}

TEST(Compuerta, UnaTandaDe429FrenaUnaVezYLasBuenasVuelvenAlTope) {
  Compuerta c(8);
  // Todos los que estaban en vuelo reciben el 429: la mitad, una sola vez.
  for (int i = 0; i < 5; ++i) c.Frenar(absl::Minutes(10));
  EXPECT_EQ(c.Tope(), 4);
  EXPECT_GT(c.PausaHasta(), absl::Now() + absl::Minutes(9));
  // Una pausa más larga de lo que alguien espera en un chat: falla enseguida, con el porqué.
  auto r = c.Entrar(comun::Ctx(), absl::Seconds(10));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Texto(), HasSubstr("el servicio del modelo pidió esperar 10m"));
  EXPECT_EQ(c.EnVuelo(), 0);
  // Quien espera la pausa sale si lo cancelan.
  auto cancelar = comun::Ctx().ConCancelar();
  std::jthread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancelar.Cancelar();
  });
  auto r2 = c.Entrar(cancelar.ctx, absl::Hours(1));
  ASSERT_FALSE(r2);
  EXPECT_TRUE(comun::es(r2.error(), comun::ErrCancelado));

  Compuerta d(8);
  d.Frenar(absl::ZeroDuration());
  EXPECT_EQ(d.Tope(), 4);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(d.Entrar(comun::Ctx(), absl::Seconds(1)));
    d.Salir(true);
  }
  EXPECT_EQ(d.Tope(), 8) << "sube de a uno hasta el máximo, no más";
}

TEST(Compuerta, Con429SeguidosElMiembroNoQuedaSinRespuesta) {
  auto tropiezo = [] {
    return fakes::ConRetryAfter(fakes::ConError(429, "rate_limit_error", "slow down"), "0.01");
  };
  struct Caso {
    std::string nombre;
    bool conCompuerta;
    bool ok;
    size_t peticiones;
  } casos[] = {
      // Sin compuerta, dos reintentos y se rinde; con ella, espera la pausa común las veces
      // que haga falta dentro de la ventana.
      {"sin compuerta", false, false, 3},
      {"con compuerta", true, true, 6},
  };
  for (const auto& c : casos) {
    fakes::MensajesFalso f("clave");
    f.Encolar({tropiezo(), tropiezo(), tropiezo(), tropiezo(), tropiezo(), fakes::ConTexto("listo")});
    Opciones op;
    op.base = f.Base();
    op.espera_reintento = absl::Milliseconds(5);
    if (c.conCompuerta) op.compuerta = std::make_shared<Compuerta>(4);
    Peticion p;
    p.modelo = "m";
    p.max_tokens = 10;
    p.mensajes = {Mensaje{"user", {Texto{"hola"}}}};
    testing::internal::CaptureStderr();
    auto r = Nuevo("clave", op).Crear(comun::Ctx(), p);
    std::string reg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.has_value(), c.ok) << c.nombre;
    EXPECT_EQ(f.Cuantas(), c.peticiones) << c.nombre;
    if (c.conCompuerta) {
      EXPECT_THAT(reg, HasSubstr("el modelo pidió bajar el ritmo (HTTP 429): todos esperan 10ms")) << reg;
      EXPECT_EQ(op.compuerta->EnVuelo(), 0);
    }
  }
}

}  // namespace
}  // namespace tuk::anthropic
