// Lo que el miembro lee cuando los recibos son la respuesta: recibos de verdad, de la capa
// sobre una base real, dichos sin ids ni fechas de máquina; y cuándo no bastan.
#include "cerebro/recibos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cerebro/herramientas.h"
#include "tiempo/tiempo.h"
#include "tools/base.h"

namespace tuk::cerebro {
namespace {

using nlohmann::json;
using tools::prueba::En;

// Fixture over a real store that runs tools the way the engine does and turns the calls into the
// sentence the member reads. ahora_ is fixed once in SetUp, so every call and every rendering
// share the same now.
class Recibos : public tools::prueba::BaseCapa {
 protected:
  void SetUp() override {
    BaseCapa::SetUp();
    ahora_ = absl::Now();
  }
  Quien ana() const { return Quien{casa_, ana_, "Ana", zona_}; }

  // Corre la herramienta como el motor y guarda la llamada con su resultado.
  Llamada llamar(const std::string& nombre, const std::string& entrada) {
    // Failures are stored in the Llamada rather than stopping the test, because several cases need
    // the failed call itself.
    Resultado r = ejecutar(*capa_, ctx_, nombre, entrada, ana(), ahora_);
    return Llamada{nombre, entrada, r.texto, r.error};
  }
  // Returns nullopt when the receipts are not enough to answer; NoBastanCuandoHayQueLeer lists
  // those cases.
  std::optional<std::string> decir(const std::vector<Llamada>& ls) { return respuestaDeRecibos(ls, ana(), ahora_); }
  // Reads item.id from a successful write's result, so later calls can refer to the same item.
  std::string id(const Llamada& l) { return json::parse(l.resultado)["item"]["id"]; }

  absl::Time ahora_;
};

TEST_F(Recibos, CadaEscrituraSeDiceSola) {
  // The year comes from ahora_, so the January date always falls in the next year and the sentence
  // must say the year.
  const std::string anio = absl::FormatTime("%Y", ahora_, zona_);
  // El 7 de enero del año que viene a las 15:00, y el 20 de marzo de 2040 todo el día.
  const int proximo = std::stoi(anio) + 1;
  tiempo::Resolucion enero, marzo;
  enero.Inicio = En(zona_, proximo, 1, 7, 15);
  marzo.Inicio = En(zona_, 2040, 3, 20);
  marzo.TodoElDia = true;
  // These exact phrases resolve to fixed instants in the fake resolution table, which keeps the
  // expected sentences deterministic.
  res_->tabla.Respuestas["el 7 de enero a las 3"] = enero;
  res_->tabla.Respuestas["el 20 de marzo de 2040"] = marzo;

  auto pediatra = llamar("crear_item", R"({"titulo":"pediatra","tipo":"evento","cuando_texto":"el 7 de enero a las 3"})");
  auto pasaporte = llamar("crear_item", R"({"titulo":"pasaporte","tipo":"tarea","cuando_texto":"el 20 de marzo de 2040"})");
  // A weekly cadence with no date. Its next Tuesday depends on today, so its sentence is checked
  // below with a pattern.
  auto filtro = llamar("crear_item", R"({"titulo":"cambiar el filtro","tipo":"tarea","cadencia_texto":"todos los martes"})");
  // Same title and date as pasaporte, so the existing item comes back and the receipt says it was
  // already there.
  auto otraVez = llamar("crear_item", R"({"titulo":"pasaporte","tipo":"tarea","cuando_texto":"el 20 de marzo de 2040"})");
  // Created only to obtain an undo token for the deshacer case.
  auto vela = llamar("crear_item", R"({"titulo":"vela","tipo":"tarea"})");
  auto luz = llamar("crear_item", R"({"titulo":"pagar la luz","tipo":"tarea","cadencia_texto":"1 mes"})");

  // Built with DiaEnEspanol rather than written out, because the weekday of January 7 changes from
  // year to year.
  const std::string enero7 = tiempo::DiaEnEspanol(En(zona_, proximo, 1, 7), zona_);
  // Calls run in array order against shared state. The second completar on pediatra finds it
  // already done, and completar false then reopens it. Three creations in the same list are
  // grouped into one sentence, the unlisted one gets its own line, and a single listed creation
  // names the list after its title.
  struct Caso {
    std::vector<Llamada> llamadas;
    std::string dice;
  } casos[] = {
      // Otro año: el año se dice.
      {{pediatra}, "Listo, apunté «pediatra» para el " + enero7 + " a las 15:00."},
      {{pasaporte}, "Listo, apunté «pasaporte» para el martes 20 de marzo de 2040."},
      {{otraVez}, "Eso ya estaba apuntado: «pasaporte» para el martes 20 de marzo de 2040."},
      {{llamar("tomar_item", R"({"id":")" + id(pasaporte) + R"("})")}, "Listo, «pasaporte» queda a tu cargo."},
      {{llamar("actualizar_item", R"({"id":")" + id(pasaporte) + R"(","lista":"papeles"})")},
       "Listo, quedó así: «pasaporte» para el martes 20 de marzo de 2040 en la lista de papeles."},
      {{llamar("actualizar_item", R"({"id":")" + id(pediatra) + R"(","completar":true})")}, "Listo, «pediatra» quedó hecho."},
      {{llamar("actualizar_item", R"({"id":")" + id(pediatra) + R"(","completar":true})")}, "«pediatra» ya estaba hecho."},
      {{llamar("actualizar_item", R"({"id":")" + id(pediatra) + R"(","completar":false})")},
       "Listo, «pediatra» vuelve a estar pendiente para el " + enero7 + " a las 15:00."},
      {{llamar("deshacer", R"({"token":")" + json::parse(vela.resultado)["token_deshacer"].get<std::string>() + R"("})")},
       "Listo, deshice lo de «vela»."},
      {{llamar("crear_item", R"({"titulo":"leche","tipo":"tarea","lista":"compras"})"),
        llamar("crear_item", R"({"titulo":"pan","tipo":"tarea","lista":"compras"})"),
        llamar("crear_item", R"({"titulo":"huevos","tipo":"tarea","lista":"compras"})"),
        llamar("crear_item", R"({"titulo":"llamar al plomero","tipo":"tarea"})")},
       "Listo, apunté en la lista de compras: «leche», «pan» y «huevos».\nListo, apunté «llamar al plomero»."},
      {{llamar("crear_item", R"({"titulo":"jabón","tipo":"tarea","lista":"compras"})")},
       "Listo, apunté «jabón» en la lista de compras."},
  };
  for (const auto& c : casos) {
    auto r = decir(c.llamadas);
    // On failure, the first call's raw result is printed to show what the tool returned.
    ASSERT_TRUE(r) << c.llamadas.front().resultado;
    EXPECT_EQ(*r, c.dice) << c.llamadas.front().resultado;
  }
  // La cadencia de día fijo lleva su próxima fecha y dice cada cuánto.
  auto f = decir({filtro});
  ASSERT_TRUE(f);
  // The regex allows an optional year, since the next Tuesday can fall in the following year.
  EXPECT_THAT(*f, testing::MatchesRegex("Listo, apunté «cambiar el filtro» para el martes [0-9]+ de [a-z]+( de [0-9]+)?, "
                                        "todos los martes\\."));
  // Completar lo que se repite dice cuándo toca la próxima vez.
  auto hecho = decir({llamar("actualizar_item", R"({"id":")" + id(filtro) + R"(","completar":true})")});
  ASSERT_TRUE(hecho);
  EXPECT_THAT(*hecho, testing::MatchesRegex("Listo, «cambiar el filtro» quedó hecho\\. La próxima quedó para el martes "
                                            "[0-9]+ de [a-z]+( de [0-9]+)?\\."));
  auto l = decir({luz});
  ASSERT_TRUE(l);
  // "1 mes" has no fixed weekday, so only the frequency is said and no date.
  EXPECT_EQ(*l, "Listo, apunté «pagar la luz», cada 1 mes.");
  // No sentence may contain ana_, the member's id.
  for (const auto& c : casos) EXPECT_THAT(*decir(c.llamadas), testing::Not(testing::HasSubstr(ana_)));
}

TEST_F(Recibos, NoBastanCuandoHayQueLeer) {
  auto leche = llamar("crear_item", R"({"titulo":"leche","tipo":"tarea","lista":"compras"})");
  // Every case must yield nullopt, leaving the answer to the model. The cases are no calls, any
  // read, a read mixed with a write, a failed update, a misspelled tool, an unclear cadence, an
  // assignment by person id, a profile update, a money call with no amount, and results that have
  // no item or are not JSON.
  struct Caso {
    const char* nombre;
    std::vector<Llamada> llamadas;
  } casos[] = {
      {"nada", {}},
      {"búsqueda", {llamar("buscar_items", "{}")}},
      {"contexto", {llamar("contexto_hogar", "")}},
      {"escritura y búsqueda", {leche, llamar("buscar_items", "{}")}},
      {"falla arreglable", {llamar("actualizar_item", R"({"id":"no-existe","completar":true})")}},
      {"error", {llamar("crear_iten", R"({"titulo":"x"})")}},
      {"pregunta", {llamar("crear_item", R"({"titulo":"regar","tipo":"tarea","cadencia_texto":"a veces"})")}},
      {"dueño por id", {llamar("actualizar_item", R"({"id":")" + id(leche) + R"(","asignado_a":")" + beto_ + R"("})")}},
      {"perfil", {llamar("actualizar_contexto", R"({"persona_id":")" + beto_ + R"(","contenido":"# Beto"})")}},
      {"dinero sin cuentas", {llamar("presupuesto", R"({"monto":"100","concepto":"pan"})")}},
      {"recibo sin ítem", {Llamada{"crear_item", "{}", R"({"ok":true,"mensaje":"leche"})", false}}},
      {"no es JSON", {Llamada{"crear_item", "{}", "listo", false}}},
  };
  for (const auto& c : casos) EXPECT_FALSE(decir(c.llamadas)) << c.nombre;
}

TEST_F(Recibos, DineroYSuenoConSuMensaje) {
  // Recibos de las herramientas de dinero y sueño, tal como salen (sus repositorios no están
  // en esta capa de prueba): el mensaje se dice como oración.
  struct Caso {
    Llamada llamada;
    // nullopt where the message reports a state rather than a record: a budget call with no
    // amount, and a sleep call with no tipo.
    std::optional<std::string> dice;
  } casos[] = {
      {{"presupuesto", R"({"monto":"1200","concepto":"farmacia"})",
        R"({"ok":true,"mensaje":"apuntado: 1,200 en farmacia. Te quedan 3,000 en tu fondo de imprevistos"})", false},
       "Apuntado: 1,200 en farmacia. Te quedan 3,000 en tu fondo de imprevistos."},
      {{"presupuesto", R"({"concepto":"farmacia"})", R"({"ok":true,"mensaje":"Quincena: entran 10,000"})", false},
       std::nullopt},
      {{"sueno", R"({"persona_id":"x","tipo":"durmio"})",
        R"({"ok":true,"mensaje":"Lía lleva 0 minutos durmiendo, desde las 14:05"})", false},
       "Apuntado: Lía se durmió a las 14:05."},
      {{"sueno", R"({"persona_id":"x","tipo":"desperto"})",
        R"({"ok":true,"mensaje":"Lía lleva 0 minutos despierta, desde las 16:00. Su ventana suele ser de 2h: le tocaría a las 18:00, quedan 2h"})",
        false},
       "Apuntado: Lía se despertó a las 16:00. Su ventana suele ser de 2h: le tocaría a las 18:00, quedan 2h."},
      {{"sueno", R"({"persona_id":"x"})", R"({"ok":true,"mensaje":"Lía lleva 1h durmiendo, desde las 14:05"})", false},
       std::nullopt},
  };
  // Worked example: the first message gains a capital letter and a final period. "Lía lleva 0
  // minutos durmiendo, desde las 14:05" becomes "Apuntado: Lía se durmió a las 14:05.", and any
  // sentences after it are kept.
  for (const auto& c : casos) EXPECT_EQ(decir({c.llamada}), c.dice) << c.llamada.resultado;
}

}  // namespace
}  // namespace tuk::cerebro
