/*
 * Tests Error wrapping and identity: envolver prefixes text with a colon and keeps the inner error
 * as Causa, and es matches by sentinel identity through that chain, not by text. Res carries
 * errors, and fmt formats them.
 */
#include "comun/error.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

inline const Error ErrA = Error::Centinela("a falló");
// Same text as ErrA but a separate sentinel, so es must tell them apart.
inline const Error ErrB = Error::Centinela("a falló");  // mismo texto, otra identidad

TEST(Error, EnvolverConservaCausaYTexto) {
  Error e = envolver("insertar ítem", envolver("verificar", ErrA));
  EXPECT_EQ(e.Texto(), "insertar ítem: verificar: a falló");
  EXPECT_TRUE(es(e, ErrA));
  EXPECT_FALSE(es(e, ErrB)) << "la identidad no es el texto";
  ASSERT_NE(e.Causa(), nullptr);
  EXPECT_EQ(e.Causa()->Texto(), "verificar: a falló");
}

TEST(Error, ErrorSinIdentidadNoEsNada) {
  // A plain Error has no identity, so es fails both ways, while a copy of a sentinel keeps it.
  Error plano("a falló");
  EXPECT_FALSE(es(plano, ErrA));
  EXPECT_FALSE(es(ErrA, plano));
  Error copia = ErrA;
  EXPECT_TRUE(es(copia, ErrA));
}

TEST(Error, ResYFormato) {
  auto f = []() -> Res<int> { return Envuelta("leer", ErrB); };
  auto r = f();
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrB));
  EXPECT_EQ(fmt::format("migrar: {}", r.error()), "migrar: leer: a falló");
  EXPECT_EQ(errorf("cantidad {} de {}", 3, "x").Texto(), "cantidad 3 de x");
}

}  // namespace
}  // namespace tuk::comun
