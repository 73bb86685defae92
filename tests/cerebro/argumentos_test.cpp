// El registro de argumentos: tipos JSON, ausencias y claves desconocidas.
#include "cerebro/argumentos.h"

#include <gtest/gtest.h>

#include "util/ok.h"

namespace tuk::cerebro {
namespace {

using prueba::ok;

TEST(Argumentos, TextosYBooleanos) {
  // Unknown keys, whether a number or a nested object, are ignored rather than rejected.
  auto a = ok(decodificar(
      R"({"titulo":"Pediatra","tipo":"evento","cuando_texto":"el jueves","sin_dueno":true,"completar":false,
          "estimado":true,"moneda":"USD","tasa":"58.5","recibido":"1000","quitar_fijo":"Netflix","otra":123,
          "anidada":{"x":[1,2]}})"));
  EXPECT_EQ(a.titulo, "Pediatra");
  EXPECT_EQ(a.tipo, "evento");
  EXPECT_EQ(a.cuando_texto, "el jueves");
  EXPECT_TRUE(a.sin_dueno);
  ASSERT_TRUE(a.completar.has_value());
  EXPECT_FALSE(*a.completar) << "false presente no es lo mismo que ausente";
  // Optional booleans keep true, false and absent apart. Completado is never sent here, so it
  // stays empty.
  EXPECT_EQ(a.estimado, std::optional<bool>(true));
  EXPECT_FALSE(a.completado.has_value());
  EXPECT_EQ(a.moneda, "USD");
  EXPECT_EQ(a.tasa, "58.5");
  EXPECT_EQ(a.recibido, "1000");
  EXPECT_EQ(a.quitar_fijo, "Netflix");
  // Known string keys that are missing decode to an empty string.
  EXPECT_EQ(a.monto, "");
}

TEST(Argumentos, AusentesYNulos) {
  // Both an empty object and explicit nulls must decode the same way: null counts as absent for
  // plain flags, optional flags and strings alike.
  for (const char* e : {"{}", R"({"completar":null,"sin_dueno":null,"titulo":null})"}) {
    auto a = ok(decodificar(e));
    EXPECT_FALSE(a.sin_dueno) << e;
    EXPECT_FALSE(a.completar.has_value()) << e;
    EXPECT_FALSE(a.completado.has_value()) << e;
    EXPECT_EQ(a.titulo, "") << e;
  }
}

TEST(Argumentos, TipoEquivocadoSeRechaza) {
  // Any known key with the wrong JSON type fails the whole decode, and the message names the key.
  // When the input is not an object at all, the message names its JSON kind instead, and
  // unparsable text reports that it is not JSON.
  struct Caso {
    const char* entrada;
    const char* clave;  // aparece en el mensaje; "" si es la entrada entera
  } casos[] = {
      {R"({"titulo":"x","monto":1200})", "\"monto\""},
      {R"({"sin_dueno":"true"})", "\"sin_dueno\""},
      {R"({"completar":1})", "\"completar\""},
      {R"({"completado":"no"})", "\"completado\""},
      {R"({"titulo":["a"]})", "\"titulo\""},
      {R"({"tasa":{"v":1}})", "\"tasa\""},
      {R"({"id":true})", "\"id\""},
      {R"([1,2])", "lista"},
      {R"("texto")", "texto"},
      {R"(42)", "número"},
      {R"({"titulo":)", "no es JSON"},
  };
  for (const auto& c : casos) {
    auto r = decodificar(c.entrada);
    ASSERT_FALSE(r) << c.entrada;
    EXPECT_NE(r.error().Texto().find(c.clave), std::string::npos) << c.entrada << " -> " << r.error().Texto();
  }
}

}  // namespace
}  // namespace tuk::cerebro
