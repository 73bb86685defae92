/*
 * Tests Decodificar, which parses a JSON request body into a struct whose nullable fields are
 * std::optional. The tests check that an absent key, an empty string and a JSON null stay
 * distinct, and that malformed, mistyped, trailing-garbage, non-object and deeply nested bodies
 * fail.
 */
#include <gtest/gtest.h>

#include "servidor/servidor.h"

namespace tuk::servidor {
namespace {

TEST(Peticion, AnulablesDistinguenAusenteDeVacio) {
  // A null estimado ends up empty, like the absent completado, and the unknown key otra is ignored
  // rather than rejected.
  auto p = Decodificar(R"({"hogar_id":"h","asignado_a":"","completar":false,"estimado":null,"sin_dueno":true,"otra":[1,2]})");
  ASSERT_TRUE(p) << p.error().Texto();
  EXPECT_EQ(p->HogarID, "h");
  EXPECT_EQ(p->AsignadoA, std::optional<std::string>(""));
  EXPECT_EQ(p->Completar, std::optional<bool>(false));
  EXPECT_FALSE(p->Estimado.has_value());
  EXPECT_FALSE(p->Completado.has_value());
  EXPECT_TRUE(p->SinDueno);
  auto vacia = Decodificar("{}");
  ASSERT_TRUE(vacia);
  EXPECT_FALSE(vacia->AsignadoA.has_value());
  EXPECT_TRUE(vacia->HogarID.empty());
}

TEST(Peticion, CuerposInvalidos) {
  // Both bodies fail: one is 100 nested arrays at top level, the other 70 nested objects under a
  // key.
  std::string hondo = std::string(100, '[') + std::string(100, ']');
  std::string hondo_en_objeto = R"({"hogar_id":"h","x":)" + std::string(70, '{') + std::string(70, '}') + "}";
  // The 100 brackets sit inside a string value, so they must not count as nesting and the body
  // parses.
  std::string ok_en_cadena = R"({"hogar_id":")" + std::string(100, '[') + "\"}";
  const char* malos[] = {
      "", "   ", "[]", "[1]", "\"texto\"", "42", "{\"hogar_id\":", "{\"hogar_id\":\"h\"} basura",
      "{\"hogar_id\":5}", "{\"asignado_a\":7}", "{\"completar\":\"si\"}", "{\"estimado\":1}",
      "{\"completado\":[]}", "{\"sin_dueno\":\"true\"}", "{\"titulo\":{}}", "{\"hogar_id\":\"\xff\xfe\"}",
  };
  for (const char* m : malos) EXPECT_FALSE(Decodificar(m)) << m;
  EXPECT_FALSE(Decodificar(hondo));
  EXPECT_FALSE(Decodificar(hondo_en_objeto));
  auto en_cadena = Decodificar(ok_en_cadena);
  ASSERT_TRUE(en_cadena) << "los corchetes dentro de una cadena no anidan";
  EXPECT_EQ(en_cadena->HogarID, std::string(100, '['));
  EXPECT_TRUE(Decodificar("null")) << "null es un objeto sin claves";
}

}  // namespace
}  // namespace tuk::servidor
