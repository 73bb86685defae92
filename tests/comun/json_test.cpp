#include "comun/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tuk::comun {
namespace {

// Lo que escribía el árbol de nlohmann para un texto suelto.
std::string porArbol(const std::string& s) { return Volcar(nlohmann::ordered_json(s)); }

std::string directo(const std::string& s) {
  std::string out;
  AgregarTextoJSON(out, s);
  return out;
}

TEST(TextoJSON, TablaDeCasosDificilesIgualAlArbol) {
  const std::vector<std::string> casos = {
      "",
      "hola",
      "comillas \" y barra \\ y / barra normal",
      std::string("nul\0medio", 9),
      "\x01\x02\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x1b\x1f\x20\x7f",
      "ñandú · «cita» — 2026–03 → ok",
      "emoji 😀 y 𝄞",
      "\xff",
      "a\x80z",
      "\xc3",               // cortado al final
      "\xe2\x82",           // cortado al final
      "\xf0\x9f\x98",       // cortado al final
      "\xc3(",              // continuación mala
      "\xe0\x80\x80",       // forma larga
      "\xc0\xaf",           // forma larga de '/'
      "\xed\xa0\x80",       // sustituto
      "\xf4\x90\x80\x80",   // sobre U+10FFFF
      "\xf5\x80\x80\x80",
      "\xe2\x82\xac\xe2\x82",  // válido y luego cortado
      "\xe2(\xa1",
      "ok\xf0\x9f\x98\x80\xf0\x28\x8c\x28" "fin",
  };
  for (const auto& s : casos) EXPECT_EQ(directo(s), porArbol(s)) << testing::PrintToString(s);
}

TEST(TextoJSON, TodasLasCadenasCortasDeBytesDificilesIgualAlArbol) {
  // Bytes que abren, continúan o rompen secuencias: toda combinación de hasta 4.
  const unsigned char alfabeto[] = {0x00, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                    0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  const size_t n = sizeof alfabeto;
  std::string s;
  size_t total = 0;
  for (size_t largo = 1; largo <= 4; ++largo) {
    std::vector<size_t> idx(largo, 0);
    for (;;) {
      s.clear();
      for (size_t k : idx) s.push_back(static_cast<char>(alfabeto[k]));
      ASSERT_EQ(directo(s), porArbol(s)) << testing::PrintToString(s);
      ++total;
      size_t p = 0;
      while (p < largo && ++idx[p] == n) idx[p++] = 0;
      if (p == largo) break;
    }
  }
  EXPECT_GT(total, 200000u);
  // Y textos largos al azar, con semilla fija.
  std::mt19937 azar(21);
  for (int i = 0; i < 2000; ++i) {
    s.clear();
    const int largo = static_cast<int>(azar() % 64);
    for (int k = 0; k < largo; ++k) {
      s.push_back(azar() % 3 == 0 ? static_cast<char>(alfabeto[azar() % n]) : static_cast<char>(azar() % 256));
    }
    ASSERT_EQ(directo(s), porArbol(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace tuk::comun
