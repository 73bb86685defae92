// El despacho de cada herramienta a la capa, con una base real: quién queda como autor,
// creador y dueño, qué filtros llegan, y cada texto de falla.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stop_token>

#include "cerebro/herramientas.h"
#include "tools/base.h"

namespace tuk::cerebro {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Builds the answer the fake resolver returns for a raw time phrase. Only the start and the
// all-day flag are set.
tiempo::Resolucion el(absl::Time inicio, bool todoElDia) {
  tiempo::Resolucion r;
  r.Inicio = inicio;
  r.TodoElDia = todoElDia;
  return r;
}

// capa_, casa_, ana_, beto_, zoe_, otra_, res_, texto and contar come from
// tools::prueba::BaseCapa. Zoe lives in the other household, otra_.
class Despacho : public tools::prueba::BaseCapa {
 protected:
  Quien ana() const { return Quien{casa_, ana_, "Ana", zona_}; }

  Resultado correr(std::string_view nombre, std::string_view entrada, const comun::Ctx& ctx = {}) {
    // Every tool call runs as Ana in her household at the current time, so the tests can check
    // that values from the input never replace the speaker.
    return ejecutar(*capa_, ctx, nombre, entrada, ana(), absl::Now());
  }

  // El recibo de un resultado sin error.
  json recibo(std::string_view nombre, std::string_view entrada) {
    // Only the error flag is checked. A receipt with ok false still parses and is returned, as
    // actualizar_contexto for Zoe shows.
    auto r = correr(nombre, entrada);
    EXPECT_FALSE(r.error) << nombre << " " << entrada << " -> " << r.texto;
    return json::parse(r.texto);
  }

  std::string crear(const std::string& titulo, const std::string& extra = "") {
    auto j = recibo("crear_item", R"({"titulo":")" + titulo + R"(","tipo":"tarea")" + extra + "}");
    return j["item"]["id"];
  }

  std::vector<std::string> titulos(const json& rec) {
    std::vector<std::string> v;
    if (rec.contains("items"))
      for (const auto& it : rec["items"]) v.push_back(it["titulo"]);
    // Sorted so that comparisons do not depend on the order the search returns.
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Despacho, ContextoHogarSinEntradaYSinDecodificar) {
  // An empty argument string is accepted for a tool with no required keys.
  auto j = recibo("contexto_hogar", "");
  EXPECT_EQ(j["ok"], true);
  EXPECT_THAT(j["perfil"].get<std::string>(), HasSubstr("Beto (menor, id: " + beto_ + ")"));
  EXPECT_THAT(j["perfil"].get<std::string>(), testing::Not(HasSubstr("Zoe"))) << "solo la casa de quien habla";
}

TEST_F(Despacho, ActualizarContextoConQuienHablaDeAutor) {
  // porQuien is passed as Zoe, but the recorded author must still be Ana, the speaker.
  auto j = recibo("actualizar_contexto",
                  R"({"persona_id":")" + beto_ + R"(","contenido":"Ya camina.","porQuien":")" + zoe_ + "\"}");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(texto("SELECT actualizado_por FROM perfil WHERE persona_id = ?", {beto_}), ana_);
  // Alguien de otra casa no se encuentra.
  auto otro = recibo("actualizar_contexto", R"({"persona_id":")" + zoe_ + R"(","contenido":"x"})");
  EXPECT_EQ(otro["ok"], false);
}

TEST_F(Despacho, CrearItemConElCreadorYElOrigenDeAqui) {
  res_->tabla.Respuestas["el jueves"] = el(absl::Now() + absl::Hours(72), true);
  // creado_por and hogar_id in the input point at another person and household. The receipt must
  // show Ana and her own house, while lista is kept as given.
  auto j = recibo("crear_item",
                  R"({"titulo":"Pediatra","tipo":"evento","cuando_texto":"el jueves","persona_id":")" + beto_ + R"(","creado_por":")" + zoe_ +
                      R"(","hogar_id":")" + otra_ + R"(","lista":"citas"})");
  EXPECT_EQ(j["ok"], true);
  EXPECT_TRUE(j.contains("token_deshacer"));
  EXPECT_EQ(j["item"]["creado_por"], ana_);
  EXPECT_EQ(j["item"]["hogar_id"], casa_);
  EXPECT_EQ(j["item"]["origen"], "telegram");
  EXPECT_EQ(j["item"]["lista"], "citas");
  EXPECT_TRUE(j["item"].contains("inicio"));
  EXPECT_EQ(res_->llamadas.load(), 1);
  EXPECT_EQ(contar("SELECT count(*) FROM item WHERE creado_por = ? AND origen = 'telegram'", {ana_}), 1);
}

TEST_F(Despacho, MontoNumericoRechazaAunqueCrearNoLoUse) {
  // A numeric monto fails while the arguments are decoded, before the tool runs, so no item is
  // written even though crear_item does not use monto.
  auto r = correr("crear_item", R"({"titulo":"Leche","tipo":"tarea","monto":1200})");
  EXPECT_TRUE(r.error);
  EXPECT_THAT(r.texto, StartsWith("no entendí los argumentos: "));
  EXPECT_THAT(r.texto, HasSubstr("monto"));
  EXPECT_EQ(contar("SELECT count(*) FROM item"), 0);
}

TEST_F(Despacho, BuscarItemsFiltros) {
  // One completed task, one pending task, and one pending item on the compras list. Nobody is
  // assigned, which is why sin_dueno returns both pending ones.
  std::string hecha = crear("Hecha");
  recibo("actualizar_item", R"({"id":")" + hecha + R"(","completar":true})");
  crear("Pendiente");
  crear("Leche", R"(,"lista":"compras")");

  struct Caso {
    const char* entrada;
    std::vector<std::string> titulos;
  } casos[] = {
      // Sin `completado`, solo lo pendiente, como dice la descripción de la herramienta.
      {"", {"Leche", "Pendiente"}},
      {"{}", {"Leche", "Pendiente"}},
      {R"({"completado":false})", {"Leche", "Pendiente"}},
      {R"({"completado":true})", {"Hecha"}},
      {R"({"lista":"compras"})", {"Leche"}},
      {R"({"lista":"","tipo":""})", {"Leche", "Pendiente"}},
      {R"({"desde":"mañana"})", {"Leche", "Pendiente"}},
      {R"({"hasta":"ayer","completado":false})", {"Leche", "Pendiente"}},
      {R"({"sin_dueno":true,"completado":false})", {"Leche", "Pendiente"}},
      {R"({"tipo":"evento"})", {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(titulos(recibo("buscar_items", c.entrada)), c.titulos) << c.entrada;
  }
}

TEST_F(Despacho, BuscarItemsAlModeloConTopeYLosQueFaltan) {
  // Search results are capped at 30. The message gives the total and how many were left out, for
  // example 45 leaves 15 more.
  struct Caso {
    int pendientes;
    size_t vienen;
    const char* mensaje;
  } casos[] = {
      {30, 30, "30 ítems"},
      {31, 30, "31 ítems; van los primeros 30 y hay 1 más. Para ver otros, acota la búsqueda con tipo, lista, "
               "asignado_a o un rango desde/hasta"},
      {45, 30, "45 ítems; van los primeros 30 y hay 15 más. Para ver otros, acota la búsqueda con tipo, lista, "
               "asignado_a o un rango desde/hasta"},
  };
  int hechos = 0;
  for (const auto& c : casos) {
    while (hechos < c.pendientes) crear("Cosa " + std::to_string(hechos++));
    json r = recibo("buscar_items", "{}");
    EXPECT_EQ(r["items"].size(), c.vienen) << c.pendientes;
    EXPECT_EQ(r["mensaje"], c.mensaje) << c.pendientes;
    for (const auto& it : r["items"]) EXPECT_FALSE(it.contains("completado_en"));
  }
  // Lo ya hecho no ocupa lugar entre los pendientes.
  json todos = recibo("buscar_items", R"({"completado":false,"lista":""})");
  recibo("actualizar_item", R"({"id":")" + todos["items"][0]["id"].get<std::string>() + R"(","completar":true})");
  // Completing one of the 45 leaves 44 pending, so 30 are shown and 14 are left out.
  EXPECT_EQ(recibo("buscar_items", "{}")["mensaje"],
            "44 ítems; van los primeros 30 y hay 14 más. Para ver otros, acota la búsqueda con tipo, lista, "
            "asignado_a o un rango desde/hasta");
  EXPECT_EQ(recibo("buscar_items", R"({"completado":true})")["items"].size(), 1u);
  // La capa (la que usa la API HTTP) no tiene tope.
  auto rec = capa_->BuscarItems(comun::Ctx{}, casa_, almacen::Filtro{});
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Items.size(), 45u);
}

TEST_F(Despacho, BuscarItemsConRangoRFC3339) {
  res_->tabla.Respuestas["el jueves"] = el(absl::FromUnixSeconds(1800000000), false);
  recibo("crear_item", R"({"titulo":"Cita","tipo":"evento","cuando_texto":"el jueves"})");
  // The bounds are full RFC 3339 times with an offset. A lower bound after the event's start, or
  // an upper bound before it, excludes the event.
  EXPECT_EQ(titulos(recibo("buscar_items", R"({"desde":"2027-01-15T00:00:00Z"})")), std::vector<std::string>{"Cita"});
  EXPECT_EQ(titulos(recibo("buscar_items", R"({"desde":"2027-01-16T00:00:00-04:00"})")), std::vector<std::string>{});
  EXPECT_EQ(titulos(recibo("buscar_items", R"({"hasta":"2027-01-14T00:00:00Z"})")), std::vector<std::string>{});
}

TEST_F(Despacho, ActualizarItemCompletarYReabrir) {
  std::string id = crear("Pagar luz");
  // completar acts as a three-way switch: true sets completado_en, false clears it, and leaving it
  // out keeps it as it is.
  auto hecho = recibo("actualizar_item", R"({"id":")" + id + R"(","completar":true})");
  EXPECT_TRUE(hecho["item"].contains("completado_en"));
  // Sin completar, la completitud no se toca.
  auto titulo = recibo("actualizar_item", R"({"id":")" + id + R"(","titulo":"Pagar la luz"})");
  EXPECT_EQ(titulo["item"]["titulo"], "Pagar la luz");
  EXPECT_TRUE(titulo["item"].contains("completado_en"));
  auto reabierto = recibo("actualizar_item", R"({"id":")" + id + R"(","completar":false})");
  EXPECT_FALSE(reabierto["item"].contains("completado_en"));
  auto dueno = recibo("actualizar_item", R"({"id":")" + id + R"(","asignado_a":")" + beto_ + "\"}");
  EXPECT_EQ(dueno["item"]["asignado_a"], beto_);
}

TEST_F(Despacho, TomarItemSiempreParaQuienHabla) {
  std::string id = crear("Buscar a Beto");
  // The asignado_a in the input is ignored, and the item always goes to the speaker.
  auto j = recibo("tomar_item", R"({"id":")" + id + R"(","asignado_a":")" + beto_ + "\"}");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["item"]["asignado_a"], ana_);
  EXPECT_EQ(texto("SELECT asignado_a FROM item WHERE id = ?", {id}), ana_);
}

TEST_F(Despacho, DeshacerConElToken) {
  auto j = recibo("crear_item", R"({"titulo":"Error","tipo":"tarea"})");
  std::string token = j["token_deshacer"];
  EXPECT_EQ(contar("SELECT count(*) FROM item WHERE completado_en IS NULL"), 1);
  auto d = recibo("deshacer", R"({"token":")" + token + "\"}");
  EXPECT_EQ(d["ok"], true);
  // Deshacer una creación la da por hecha: sale de lo pendiente.
  EXPECT_EQ(contar("SELECT count(*) FROM item WHERE completado_en IS NULL"), 0);
  // Reusing the token gives ok false in the receipt, not the error flag.
  auto otra = recibo("deshacer", R"({"token":")" + token + "\"}");
  EXPECT_EQ(otra["ok"], false) << "un token sirve una vez";
}

TEST_F(Despacho, DineroYSuenoSinRepositorios) {
  // Sin repositorio de dinero ni de sueño, la capa contesta con su texto fijo, sin error.
  struct Caso {
    const char* nombre;
    const char* entrada;
    const char* mensaje;
  } casos[] = {
      {"presupuesto", R"({"monto":"1,200","concepto":"Uber eats"})", tools::kSinCuentas},
      {"presupuesto", R"({"concepto":"Uber eats"})", tools::kSinCuentas},
      {"definir_presupuesto", R"({"moneda":"USD","ingreso":"1000"})", tools::kSinCuentas},
      {"metas", R"({"nombre":"Alaska","monto":"500000","fecha":"en julio"})", tools::kSinCuentas},
      {"sueno", R"({"persona_id":"x","tipo":"durmio"})", tools::kSinSueno},
  };
  for (const auto& c : casos) {
    auto j = recibo(c.nombre, c.entrada);
    EXPECT_EQ(j, json({{"ok", false}, {"mensaje", c.mensaje}})) << c.nombre;
  }
}

TEST_F(Despacho, Fallas) {
  // An unknown tool name is reported with the name quoted and the error flag set.
  auto typo = correr("crear_iten", R"({"titulo":"x"})");
  EXPECT_EQ(typo, (Resultado{"no existe la herramienta \"crear_iten\"", true}));

  // A context whose stop token is already requested makes the layer call fail, which is reported
  // as "la herramienta falló".
  std::stop_source parada;
  parada.request_stop();
  auto r = correr("contexto_hogar", "{}", comun::Ctx(parada.get_token()));
  EXPECT_TRUE(r.error);
  EXPECT_THAT(r.texto, StartsWith("la herramienta falló: "));

  auto noObjeto = correr("contexto_hogar", "[]");
  EXPECT_TRUE(noObjeto.error);
  EXPECT_THAT(noObjeto.texto, StartsWith("no entendí los argumentos: "));
}

TEST_F(Despacho, ReciboConOkFalseNoEsError) {
  // A missing item is a normal receipt with ok false, so the error flag stays off.
  auto r = correr("actualizar_item", R"({"id":"no-existe","titulo":"x"})");
  EXPECT_FALSE(r.error) << r.texto;
  EXPECT_EQ(json::parse(r.texto)["ok"], false);
}

}  // namespace
}  // namespace tuk::cerebro
