#include "comun/texto.h"
#include "comun/acortar.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

TEST(Texto, RecortaBlancosUnicode) {
  struct Caso {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"  hola \t", "hola"},
      {"\u00a0\u00a0", ""},                        // espacio duro solo: vacío
      {"\u2003pan\u3000", "pan"},                  // em space e ideográfico
      {"\u2028a b\u2029", "a b"},                  // separadores de línea y párrafo
      {"\u0085x\u00a0", "x"},                      // NEL
      {"\u200bx", "\u200bx"},                      // ancho cero no es blanco (categoría Cf)
      {"\xff ", "\xff"},                           // un byte inválido no es blanco
  };
  for (const auto& c : casos) EXPECT_EQ(RecortarEspacios(c.entrada), c.salida) << c.entrada;
}

TEST(Texto, Palabras) {
  EXPECT_EQ(Palabras(" a\u00a0b  c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Palabras("\u00a0 ").empty());
}

TEST(Texto, Plegados) {
  EXPECT_EQ(Minusculas("ÁRBOL Ñ"), "árbol ñ");
  EXPECT_EQ(PlegarMayusculas("Straße"), PlegarMayusculas("STRASSE"));
  EXPECT_EQ(PlegarMayusculas("QIK"), "qik");
  EXPECT_EQ(PlegarAcentos("Ñoño Árbol"), "nono arbol");
  EXPECT_EQ(PlegarAcentos("e\u0301"), "e");  // acento combinado
}

TEST(Texto, UTF8) {
  EXPECT_TRUE(EsUTF8Valido("año 😀"));
  EXPECT_FALSE(EsUTF8Valido("\xc0\xaf"));      // forma larga
  EXPECT_FALSE(EsUTF8Valido("ab\x80"));
  EXPECT_FALSE(EsUTF8Valido("\xed\xa0\x80"));  // sustituto
  EXPECT_EQ(RepararUTF8("año"), "año");
  EXPECT_EQ(RepararUTF8("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(RepararUTF8("\xc3"), "\uFFFD");
  EXPECT_TRUE(EsUTF8Valido(RepararUTF8("\xed\xa0\x80\xc0\xaf")));
}

TEST(Texto, AcortarPorCaracteresVisibles) {
  struct Caso {
    const char* entrada;
    size_t max;
    const char* sale;
  };
  const Caso casos[] = {
      {"Ana", 3, "Ana"},
      {"Anabel", 3, "An\u2026"},
      {"", 2, ""},
      {"ñandú", 4, "ñan\u2026"},
      {"n\u0303andu", 2, "n\u0303\u2026"},                          // la tilde combinada va con su letra
      {"\U0001F468\u200D\U0001F467ab", 2, "\U0001F468\u200D\U0001F467\u2026"},  // un emoji compuesto no se parte
      {"a\xff" "bc", 3, "a\uFFFD\u2026"},
      {"abc", 0, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(Acortar(c.entrada, c.max), c.sale) << c.entrada;
}

}  // namespace
}  // namespace tuk::comun
