/*
 * Checks citar against a table of inputs and quoted outputs: quotes, backslashes and control
 * characters get backslash escapes, valid multi-byte UTF-8 passes through, and bytes that are not
 * valid UTF-8 come out as \x escapes.
 */
#include "comun/citar.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

TEST(Citar, Tabla) {
  struct Caso {
    std::string entrada, salida;
  } casos[] = {
      {"", R"("")"},
      {"hola", R"("hola")"},
      {"dice \"sí\"", R"("dice \"sí\"")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\tt\rr", R"("l1\nl2\tt\rr")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"ñandú €", R"("ñandú €")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},              // UTF-8 cortado
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // sustituto: inválido en UTF-8
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : casos) EXPECT_EQ(citar(c.entrada), c.salida) << c.salida;
}

}  // namespace
}  // namespace tuk::comun
