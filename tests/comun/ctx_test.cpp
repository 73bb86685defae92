/*
 * Exercises Ctx deadlines and cancellation: a default context never finishes, a timeout ends
 * Esperar with ErrPlazoVencido, and a stop request on a parent's token wakes a child's wait with
 * ErrCancelado, while cancelling a child leaves its parent untouched.
 */
#include "comun/ctx.h"

#include <gtest/gtest.h>

#include <thread>

namespace tuk::comun {
namespace {

TEST(Ctx, FondoNuncaTermina) {
  Ctx c;
  EXPECT_FALSE(c.Hecho());
  EXPECT_FALSE(c.Esperar(absl::Milliseconds(1)).has_value());
}

TEST(Ctx, PlazoVence) {
  Ctx c = Ctx::Fondo().ConTimeout(absl::Milliseconds(20));
  auto e = c.Esperar(absl::Seconds(10));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(es(*e, ErrPlazoVencido));
  EXPECT_TRUE(c.Hecho());
  // El plazo más cercano gana.
  Ctx mas_largo = c.ConTimeout(absl::Hours(1));
  // The child keeps the parent's already expired 20 ms deadline, so asking for one hour cannot
  // extend it.
  EXPECT_TRUE(mas_largo.Hecho());
}

TEST(Ctx, CancelarDespiertaUnaEsperaYSePropagaAHijos) {
  std::stop_source fuente;
  Ctx padre(fuente.get_token());
  auto hijo = padre.ConCancelar();
  std::jthread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fuente.request_stop();
  });
  absl::Time ini = absl::Now();
  auto e = hijo.ctx.Esperar(absl::Seconds(30));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(es(*e, ErrCancelado));
  EXPECT_LT(absl::Now() - ini, absl::Seconds(5));

  // Cancelar el hijo no toca al padre.
  Ctx otro;
  auto h2 = otro.ConCancelar();
  h2.Cancelar();
  EXPECT_TRUE(h2.ctx.Hecho());
  EXPECT_FALSE(otro.Hecho());
}

}  // namespace
}  // namespace tuk::comun
