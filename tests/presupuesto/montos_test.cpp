// Montos: lo que escribe una persona o el modelo, y lo que se le escribe de vuelta.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {
namespace {

// Currency marks before the number (RD$, rd$, $, DOP) or after it ("pesos") and signs are
// accepted. "1.500.000" is read as grouped thousands, "12.345" with three digits after one dot as
// thousands, "1.000,50" as a dot for grouping and a comma for decimals, and "0.99" as cents.
TEST(Parsear, Aceptados) {
  struct Caso {
    std::string texto;
    int64_t centavos;
  } casos[] = {
      {"1,200", 120000},
      {"RD$ 1,200.5", 120050},
      {"700", 70000},
      {"0.99", 99},
      {"  $45  ", 4500},
      {"1.500.000", 150000000},
      {"12.345", 1234500},
      {"5.129", 512900},
      {"1.000,50", 100050},
      {"-5.50", -550},
      {"-0.50", -50},
      {"+3", 300},
      {"DOP 1200", 120000},
      {"1200 pesos", 120000},
      {"rd$1,000", 100000},
      {"\u00a0700\u2003", 70000},  // blancos Unicode en los extremos
      {"0", 0},
      {"92233720368547758.07", std::numeric_limits<int64_t>::max()},
      {"-92233720368547758.08", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : casos) {
    auto r = Parsear(c.texto);
    ASSERT_TRUE(r) << c.texto << ": " << r.error().Texto();
    EXPECT_EQ(*r, c.centavos) << c.texto;
  }
}

// The messages tell apart no amount, an unreadable amount, trailing text after the number and bad
// cents. "92233720368547758.08" fits as pesos, but one more cent than the largest value overflows.
TEST(Parsear, Rechazados) {
  struct Caso {
    std::string texto;
    std::string mensaje;
  } casos[] = {
      {"", "no hay ningún monto en \"\""},
      {"   ", "no hay ningún monto en \"   \""},
      {"RD$", "no hay ningún monto en \"RD$\""},
      {"mil", "no entendí el monto \"mil\""},
      {"1 500", "no entendí el monto \"1 500\": después del número viene \"500\""},
      {"1_500", "no entendí el monto \"1_500\": después del número viene \"_500\""},
      {"Pesos 5", "no entendí el monto \"Pesos 5\""},
      {"Rd$5", "no entendí el monto \"Rd$5\""},
      {".5", "no entendí el monto \".5\""},
      {"-", "no entendí el monto \"-\""},
      {"\U0001F4B0", "no entendí el monto \"\U0001F4B0\""},
      {"12345678901234567890123456", "no entendí el monto \"12345678901234567890123456\""},
      // Cabe en 64 bits como pesos pero no como centavos.
      {"92233720368547758.08", "no entendí el monto \"92233720368547758.08\""},
      {"92233720368547759", "no entendí el monto \"92233720368547759\""},
      {"5.", "no entendí los centavos de \"5.\""},
      {"5.129.", "no entendí el monto \"5.129.\""},
      {"5.129abc", "no entendí el monto \"5.129abc\": después del número viene \"abc\""},
      {"0.999", "no entendí los centavos de \"0.999\""},
      {"5.x", "no entendí el monto \"5.x\": después del número viene \"x\""},
      {"1.5k", "no entendí el monto \"1.5k\": después del número viene \"k\""},
      {"5.-5", "no entendí el monto \"5.-5\": después del número viene \"-5\""},
      {"a\"b\n", "no entendí el monto \"a\\\"b\\n\""},
  };
  for (const auto& c : casos) {
    auto r = Parsear(c.texto);
    ASSERT_FALSE(r) << c.texto << " dio " << *r;
    EXPECT_EQ(r.error().Texto(), c.mensaje);
  }
}

// Whole pesos drop ".00", other amounts keep two decimals, thousands get commas, and the minus
// sign goes first, down to the smallest int64.
TEST(Escribir, Tabla) {
  struct Caso {
    int64_t centavos;
    std::string texto;
  } casos[] = {
      {0, "0"},           {5, "0.05"},        {100, "1"},
      {1, "0.01"},        {99999, "999.99"},  {150000, "1,500"},
      {150050, "1,500.50"}, {123456789, "1,234,567.89"}, {-150, "-1.50"},
      {-100000, "-1,000"}, {-5, "-0.05"},
      {std::numeric_limits<int64_t>::min(), "-92,233,720,368,547,758.08"},
  };
  for (const auto& c : casos) EXPECT_EQ(Escribir(c.centavos), c.texto) << c.centavos;
  // Digits are grouped in threes from the right.
  EXPECT_EQ(conComas(0), "0");
  EXPECT_EQ(conComas(999), "999");
  EXPECT_EQ(conComas(1234), "1,234");
  EXPECT_EQ(conComas(1234567), "1,234,567");
}

// Lo que se escribe se vuelve a leer igual, en toda la escala de 64 bits.
TEST(Escribir, IdaYVuelta) {
  // A fixed seed keeps the run repeatable; shifting right by 0 to 62 bits covers every magnitude.
  std::mt19937_64 azar(42);
  std::vector<int64_t> valores = {0, 1, -1, 99, 100, -100, 101, std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min()};
  for (int i = 0; i < 20000; ++i) {
    int64_t v = static_cast<int64_t>(azar());
    valores.push_back(v >> (azar() % 63));  // todas las magnitudes
  }
  for (int64_t v : valores) {
    // Writing and then parsing must give back the same number of cents.
    auto r = Parsear(Escribir(v));
    ASSERT_TRUE(r) << v << " " << Escribir(v);
    ASSERT_EQ(*r, v) << Escribir(v);
  }
}

TEST(Saturar, NoDaLaVuelta) {
  constexpr int64_t M = std::numeric_limits<int64_t>::max(), m = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(sumar(M, 1), M);
  EXPECT_EQ(sumar(m, -1), m);
  EXPECT_EQ(restar(m, 1), m);
  // 0 − min would be max + 1, so it stops at max instead of wrapping around.
  EXPECT_EQ(restar(0, m), M);
  EXPECT_EQ(restar(5, 7), -2);
}

}  // namespace
}  // namespace tuk::presupuesto
