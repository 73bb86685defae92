// La regla de entrega por sí sola: a quién se atendió, quién quedó en pausa en la pasada y
// qué se olvida.
#include <gtest/gtest.h>

#include "recordatorio/entregas.h"

namespace tuk::recordatorio {
namespace {

using Set = std::set<std::string>;

TEST(Entregas, AtendidosPorClaveYPausasDeUnaPasada) {
  Entregas e;
  e.Atender("i1", "ana");
  e.Pausar("i1", "beto");
  EXPECT_TRUE(e.Atendido("i1", "ana"));
  EXPECT_FALSE(e.Atendido("i1", "beto")) << "en pausa se le sigue debiendo";
  EXPECT_FALSE(e.Atendido("i2", "ana")) << "cada clave lleva su cuenta";
  EXPECT_EQ(e.EnPausa("i1"), Set{"beto"});
  EXPECT_TRUE(e.EnPausa("i2").empty());

  // La pasada siguiente: la pausa se olvida, lo atendido de lo que sigue pendiente no.
  e.Empezar({"i1"});
  EXPECT_TRUE(e.EnPausa("i1").empty());
  EXPECT_TRUE(e.Atendido("i1", "ana"));
  EXPECT_FALSE(e.Atendido("i1", "beto"));
}

TEST(Entregas, SeOlvidaLoMarcadoYLoQueYaNoEstaPendiente) {
  Entregas e;
  for (const char* c : {"i1", "i2", "i3"}) e.Atender(c, "ana");
  e.Pausar("i3", "beto");
  e.Olvidar("i1");
  EXPECT_FALSE(e.Atendido("i1", "ana")) << "marcado en la base";
  e.Empezar({"i2"});
  EXPECT_TRUE(e.Atendido("i2", "ana"));
  EXPECT_FALSE(e.Atendido("i3", "ana")) << "ya no está pendiente";
  EXPECT_TRUE(e.EnPausa("i3").empty());
  // Una clave olvidada empieza de cero si vuelve a salir.
  e.Pausar("i1", "ana");
  EXPECT_EQ(e.EnPausa("i1"), Set{"ana"});
  EXPECT_FALSE(e.Atendido("i1", "ana"));
}

}  // namespace
}  // namespace tuk::recordatorio
