// Cómo se lee un monto: una sola lectura se apunta entera, sin lectura no se entiende y nada
// se corta. Las dos convenciones (coma de miles y punto de decimales, y al revés) se prueban.
#include <gtest/gtest.h>

#include <limits>

#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

namespace tuk::presupuesto {
namespace {

TEST(LeerSeparadores, UnaSolaLecturaSeLeeEntera) {
  struct Caso {
    std::string texto;
    int64_t centavos;
  } casos[] = {
      // Los de siempre.
      {"1,200", 120000},
      {"RD$ 1,200.5", 120050},
      {"700", 70000},
      {"0.99", 99},
      {"  $45  ", 4500},
      {"-5.50", -550},
      {"-0.50", -50},
      {"+3", 300},
      {"DOP 1200", 120000},
      {"1200 pesos", 120000},
      {"rd$1,000", 100000},
      {"\u00a0700\u2003", 70000},
      {"0", 0},
      {"1,000.50", 100050},
      {"1,234,567", 123456700},
      {"58.75", 5875},
      {"5.5", 550},
      {"12345.67", 1234567},
      {"0012", 1200},
      {"92233720368547758.07", std::numeric_limits<int64_t>::max()},
      {"-92233720368547758.08", std::numeric_limits<int64_t>::min()},
      // Tres dígitos tras el punto que no acaban en cero solo pueden ser miles.
      {"5.129", 512900},
      {"12.345 pesos", 1234500},
      // Los dos separadores, o más de un grupo de tres, deciden.
      {"1.500,00", 150000},
      {"1.000,50", 100050},
      {"1.000.000", 100000000},
      {"1.234.567,8", 123456780},
      {"1,000,000", 100000000},
      // La marca y el signo en cualquiera de sus dos sitios.
      {"-$5", -500},
      {"$-5", -500},
      {"RD$ -1.000,5", -100050},
      {"1200RD$", 120000},
  };
  for (const auto& c : casos) {
    const Lecturas l = LeerSeparadores(c.texto);
    EXPECT_EQ(l.forma, Forma::Clara) << c.texto;
    EXPECT_EQ(l.Centavos, c.centavos) << c.texto;
    auto p = Parsear(c.texto);
    ASSERT_TRUE(p) << c.texto << ": " << p.error().Texto();
    EXPECT_EQ(*p, c.centavos) << c.texto;
  }
}

// Lo que antes se guardaba cortado (1.50, 10.00, 15...) ahora no se entiende, diciendo por qué.
TEST(LeerSeparadores, SinLecturaNoSeCortaNada) {
  struct Caso {
    std::string texto;
    Motivo motivo;
    std::string sobra;
  } casos[] = {
      {"1.500 dólares", Motivo::Sobra, "dólares"},
      {"1.500 USD", Motivo::Sobra, "USD"},
      {"2.350 en efectivo", Motivo::Sobra, "en efectivo"},
      {"1.50abc", Motivo::Sobra, "abc"},
      {"5.00 y 3.00", Motivo::Sobra, "y 3.00"},
      {"2.50-3.00", Motivo::Sobra, "-3.00"},
      {"RD$ 1,200 USD", Motivo::Sobra, "USD"},
      {"1 500", Motivo::Sobra, "500"},
      {"1.5k", Motivo::Sobra, "k"},
      {"5.x", Motivo::Sobra, "x"},
      {"1.5000", Motivo::Centavos, ""},
      {"1,5000", Motivo::Centavos, ""},
      {"1.0010", Motivo::Centavos, ""},
      {"0.999", Motivo::Centavos, ""},
      {"5.", Motivo::Centavos, ""},
      {"1.000,500", Motivo::Centavos, ""},
      {"0.500", Motivo::Centavos, ""},
      {"1.500.", Motivo::Monto, ""},
      {",50", Motivo::Monto, ""},
      {"0,7,", Motivo::Monto, ""},
      {"1,,5", Motivo::Monto, ""},
      {"10.000.00", Motivo::Monto, ""},
      {"1.234.56", Motivo::Monto, ""},
      {"1,000,50", Motivo::Monto, ""},
      {"1.0000,5", Motivo::Monto, ""},
      {"1.2,345", Motivo::Monto, ""},
      {"1.000.0,50", Motivo::Monto, ""},
      {"0,500", Motivo::Centavos, ""},
      {"1,00.50", Motivo::Monto, ""},
      {"99.999.999.999.999.999,99", Motivo::Monto, ""},
      {"92233720368547758.08", Motivo::Monto, ""},
      {".5", Motivo::Monto, ""},
      {"mil", Motivo::Monto, ""},
      {"-", Motivo::Monto, ""},
      {"- 5", Motivo::Monto, ""},
      {"Pesos 5", Motivo::Monto, ""},
      {"Rd$5", Motivo::Monto, ""},
      {"", Motivo::Vacio, ""},
      {"   ", Motivo::Vacio, ""},
      {"RD$", Motivo::Vacio, ""},
  };
  for (const auto& c : casos) {
    const Lecturas l = LeerSeparadores(c.texto);
    EXPECT_EQ(l.forma, Forma::Ilegible) << c.texto << " dio " << l.Centavos;
    EXPECT_EQ(l.motivo, c.motivo) << c.texto;
    EXPECT_EQ(l.Sobra, c.sobra) << c.texto;
    EXPECT_FALSE(Parsear(c.texto)) << c.texto;
  }
}

// Las dos formas en que la costumbre de acá y la de siempre dan montos distintos se preguntan,
// con o sin marca de peso; Parsear no elige.
TEST(LeerSeparadores, LoQueAdmiteDosLecturasSePregunta) {
  struct Caso {
    std::string texto;
    int64_t conComa, conPunto;
    std::string pregunta;
  } casos[] = {
      {"1.500", 150000, 150, "¿1,500 o 1.50?"},
      {"1.500 pesos", 150000, 150, "¿1,500 o 1.50?"},
      {"RD$ 1.500", 150000, 150, "¿1,500 o 1.50?"},
      {"1.500 RD", 150000, 150, "¿1,500 o 1.50?"},
      {"2.350", 235000, 235, "¿2,350 o 2.35?"},
      {"10.000", 1000000, 1000, "¿10,000 o 10?"},
      {"1,5", 150, 1500, "¿1.50 o 15?"},
      {"58,75", 5875, 587500, "¿58.75 o 5,875?"},
      {"-2,5", -250, -2500, "¿-2.50 o -25?"},
      {"0,5", 50, 500, "¿0.50 o 5?"},
  };
  for (const auto& c : casos) {
    const Lecturas l = LeerSeparadores(c.texto);
    ASSERT_EQ(l.forma, Forma::Dudosa) << c.texto;
    EXPECT_EQ(l.ConComa, c.conComa) << c.texto;
    EXPECT_EQ(l.ConPunto, c.conPunto) << c.texto;
    EXPECT_EQ(PreguntaDeLecturas(l), c.pregunta) << c.texto;
    EXPECT_FALSE(Parsear(c.texto)) << c.texto;
  }
}

TEST(LeerSeparadores, LaPreguntaNombraLasDosLecturas) {
  Lecturas l;
  l.forma = Forma::Dudosa;
  l.ConComa = 100050;
  l.ConPunto = 100;
  EXPECT_EQ(PreguntaDeLecturas(l), "¿1,000.50 o 1?");
}

}  // namespace
}  // namespace tuk::presupuesto
