// La API de Mensajes falsa rechaza lo que el servicio de verdad rechaza, y reparte la
// entrada con la caché de prompts como él.
#include "fakes/messages_falso.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace tuk::fakes {
namespace {

using nlohmann::json;

const std::string kPNG64 = "iVBORw0KGgoAAAANSUhEUg==";  // firma PNG y comienzo de IHDR

json texto(const std::string& t) { return json{{"type", "text"}, {"text", t}}; }
json usuario(json bloques) { return json{{"role", "user"}, {"content", std::move(bloques)}}; }
json asistente(json bloques) { return json{{"role", "assistant"}, {"content", std::move(bloques)}}; }
json pedido(const char* id) { return json{{"type", "tool_use"}, {"id", id}, {"name", "x"}, {"input", json::object()}}; }
json resultado(const char* id) {
  return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", json::array({texto("r")})}, {"is_error", false}};
}
json imagen(const char* tipo, const std::string& datos) {
  return json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", tipo}, {"data", datos}}}};
}
json marcado(json b, const char* tipo = "ephemeral") {
  b["cache_control"] = {{"type", tipo}};
  return b;
}

json peticion(json mensajes, json sistema = json::array({texto("instrucciones")})) {
  return json{{"model", "m"}, {"max_tokens", 10}, {"system", std::move(sistema)}, {"messages", std::move(mensajes)}};
}

struct Envio {
  int estado;
  std::string cuerpo;
};

Envio enviar(const MensajesFalso& f, const json& cuerpo, bool clave = true, bool version = true) {
  httplib::Client c(f.Base());
  httplib::Headers h;
  if (clave) h.emplace("x-api-key", "k");
  if (version) h.emplace("anthropic-version", "2023-06-01");
  auto r = c.Post("/v1/messages", h, cuerpo.dump(), "application/json");
  if (!r) return {-1, ""};
  return {r->status, r->body};
}

TEST(MensajesFalso, RechazaComoElServicio) {
  struct Caso {
    const char* nombre;
    json cuerpo;
    const char* problema;
    bool clave = true, version = true;
    int estado = 400;
  } casos[] = {
      {"tool_use sin contestar", peticion({usuario({texto("a")}), asistente({pedido("t1")}), usuario({texto("b")})}),
       "without tool_result"},
      {"tool_use sin contestar al final", peticion({usuario({texto("a")}), asistente({pedido("t1")})}),
       "without tool_result"},
      {"tool_result huérfano", peticion({usuario({resultado("t9")})}), "unexpected tool_use_id"},
      {"texto vacío", peticion({usuario({texto("")})}), "non-empty"},
      {"imagen que no es base64", peticion({usuario({imagen("image/png", "no es base64!")})}), "base64"},
      {"imagen de otro tipo", peticion({usuario({imagen("image/jpeg", kPNG64)})}), "no son una imagen image/jpeg"},
      {"cache_control desconocido", peticion({usuario({marcado(texto("a"), "persistent")})}), "ephemeral"},
      {"cinco marcas",
       peticion({usuario({marcado(texto("a")), marcado(texto("b")), marcado(texto("c")), marcado(texto("d"))})},
                json::array({marcado(texto("s"))})),
       "A maximum of 4 blocks with cache_control"},
      {"sin x-api-key", peticion({usuario({texto("a")})}), "x-api-key", false, true, 401},
      {"sin anthropic-version", peticion({usuario({texto("a")})}), "anthropic-version", true, false, 400},
  };
  for (const auto& c : casos) {
    MensajesFalso f;
    f.Encolar(ConTexto("no debería contestarse"));
    auto r = enviar(f, c.cuerpo, c.clave, c.version);
    EXPECT_EQ(r.estado, c.estado) << c.nombre;
    json e = json::parse(r.cuerpo, nullptr, false);
    EXPECT_EQ(e.value("type", ""), "error") << c.nombre;
    EXPECT_THAT(f.Problemas(), testing::ElementsAre(testing::HasSubstr(c.problema))) << c.nombre;
  }
}

TEST(MensajesFalso, AceptaLoBienFormado) {
  MensajesFalso f;
  f.Encolar(ConTexto("ok"));
  auto r = enviar(f, peticion({usuario({imagen("image/png", kPNG64), texto("mira")}), asistente({pedido("t1")}),
                               usuario({resultado("t1"), marcado(texto("b"))})},
                              json::array({marcado(texto("s")), texto("contexto")})));
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_TRUE(f.Problemas().empty());
}

TEST(MensajesFalso, CacheLeeElPrefijoMarcadoMasLargo) {
  MensajesFalso f;
  f.UsoEnBytes(true);
  for (int i = 0; i < 3; ++i) f.Encolar(ConTexto("ok"));
  json sistema = json::array({marcado(texto(std::string(1000, 's'))), texto("contexto")});
  json m1 = usuario({marcado(texto(std::string(500, 'a')))});
  ASSERT_EQ(enviar(f, peticion({m1}, sistema)).estado, 200);
  json m1sin = usuario({texto(std::string(500, 'a'))});
  auto r2 = enviar(f, peticion({m1sin, asistente({texto("respuesta")}), usuario({marcado(texto("siguiente"))})}, sistema));
  ASSERT_EQ(r2.estado, 200);
  // Otro contexto cambia todo lo que sigue al prompt: solo el prompt sale de la caché.
  json otro = json::array({marcado(texto(std::string(1000, 's'))), texto("otro contexto")});
  ASSERT_EQ(enviar(f, peticion({m1sin}, otro)).estado, 200);

  auto rec = f.Recibidas();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].cuenta.cache_leido, 0);
  EXPECT_EQ(rec[0].cuenta.cache_escrito, rec[0].cuenta.total);
  EXPECT_EQ(rec[1].cuenta.cache_leido, rec[0].cuenta.total) << "todo lo de la primera se lee";
  EXPECT_EQ(rec[1].cuenta.cache_escrito + rec[1].cuenta.cache_leido, rec[1].cuenta.total);
  const int64_t prompt = static_cast<int64_t>(texto(std::string(1000, 's')).dump().size());
  EXPECT_EQ(rec[2].cuenta.cache_leido, prompt);
  EXPECT_EQ(rec[2].cuenta.entrada, rec[2].cuenta.total - prompt);
  json u = json::parse(r2.cuerpo)["usage"];
  EXPECT_EQ(u["cache_read_input_tokens"], rec[1].cuenta.cache_leido);
}

}  // namespace
}  // namespace tuk::fakes
