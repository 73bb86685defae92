// Montos con los separadores al revés: cuáles se preguntan, con qué dos lecturas, y cuáles
// se siguen leyendo como siempre.
#include <gtest/gtest.h>

#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

namespace tuk::presupuesto {
namespace {

TEST(LeerSeparadores, DudososSePreguntanConLasDosLecturas) {
  struct Caso {
    std::string texto;
    std::string pregunta;
    int64_t conComa, conPunto;
  } casos[] = {
      {"1.000,50", "¿1,000.50 o 1?", 100050, 100},
      {"1.500", "¿1,500 o 1.50?", 150000, 150},
      {"1,5", "¿1.50 o 15?", 150, 1500},
      {"58,75", "¿58.75 o 5,875?", 5875, 587500},
      {"RD$ 1.500", "¿1,500 o 1.50?", 150000, 150},
      {"1.500 pesos", "¿1,500 o 1.50?", 150000, 150},
      {"1.500.000", "¿1,500,000 o 1.50?", 150000000, 150},
      {"1.234.567,8", "¿1,234,567.80 o 1.23?", 123456780, 123},
      {"-2,5", "¿-2.50 o -25?", -250, -2500},
      {"0,5", "¿0.50 o 5?", 50, 500},
      {"1,000,50", "¿1,000.50 o 100,050?", 100050, 10005000},
      {"12,99", "¿12.99 o 1,299?", 1299, 129900},
      {"5.129", "¿5,129 o 5.12?", 512900, 512},
  };
  for (const auto& c : casos) {
    const Lecturas l = LeerSeparadores(c.texto);
    EXPECT_EQ(l.forma, Forma::Dudosa) << c.texto;
    EXPECT_EQ(l.ConComa, c.conComa) << c.texto;
    EXPECT_EQ(l.ConPunto, c.conPunto) << c.texto;
    EXPECT_EQ(PreguntaDeLecturas(l), c.pregunta) << c.texto;
    // La lectura "con punto" es la de siempre.
    EXPECT_EQ(*Parsear(c.texto), c.conPunto) << c.texto;
  }
}

TEST(LeerSeparadores, ClarosSiguenComoSiempre) {
  for (std::string texto : {"1,000.50", "1000", "1,500", "58.75", "1,200", "RD$ 1,200.5", "0.99", "5.5",
                            "1.5000", "1,234,567", "12345.678", "0.500", "mil", "", "1.5k", "-5.50"}) {
    EXPECT_EQ(LeerSeparadores(texto).forma, Forma::Clara) << texto;
  }
}

TEST(LeerSeparadores, PuntoAntesDeComaSinLecturaNoSeEntiende) {
  for (std::string texto : {"1.0000,5", "1.2,345", "1.000,500", "1.000.0,50", "99.999.999.999.999.999,99"}) {
    EXPECT_EQ(LeerSeparadores(texto).forma, Forma::Revuelta) << texto;
  }
}

}  // namespace
}  // namespace tuk::presupuesto
