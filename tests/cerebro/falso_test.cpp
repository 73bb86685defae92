// La API de Mensajes falsa rechaza lo que el servicio de verdad rechaza, y reparte la
// entrada con la caché de prompts como él.
#include "fakes/messages_falso.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace tuk::fakes {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Valid base64 that the fake accepts as image/png. The rejection table sends the same data
// labelled image/jpeg to trigger the type mismatch.
const std::string kPNG64 = "iVBORw0KGgoAAAANSUhEUg==";  // firma PNG y comienzo de IHDR

json texto(const std::string& t) { return json{{"type", "text"}, {"text", t}}; }
json usuario(json bloques) { return json{{"role", "user"}, {"content", std::move(bloques)}}; }
json asistente(json bloques) { return json{{"role", "assistant"}, {"content", std::move(bloques)}}; }
// The name and input are fixed and only the id varies, because the fake pairs each tool_use with a
// later tool_result by that id.
json pedido(const char* id) { return json{{"type", "tool_use"}, {"id", id}, {"name", "x"}, {"input", json::object()}}; }
json resultado(const char* id) {
  return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", json::array({texto("r")})}, {"is_error", false}};
}
json imagen(const char* tipo, const std::string& datos) {
  return json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", tipo}, {"data", datos}}}};
}
// Adds a cache_control marker to a copy of the block. The default type is the one the fake
// accepts; any other string is rejected, as the "persistent" case shows.
json marcado(json b, const char* tipo = "ephemeral") {
  b["cache_control"] = {{"type", tipo}};
  return b;
}

// Builds a minimal valid request whose system prompt defaults to one unmarked block. The cache
// tests pass their own system array so they know the size of the prompt.
json peticion(json mensajes, json sistema = json::array({texto("instrucciones")})) {
  return json{{"model", "m"}, {"max_tokens", 10}, {"system", std::move(sistema)}, {"messages", std::move(mensajes)}};
}

// Result of one POST. A status of -1 with an empty body means the client got no response at all.
struct Envio {
  int estado;
  std::string cuerpo;
};

// Sends the body over real HTTP to the fake's messages endpoint. Both headers are optional so the
// rejection table can leave out either one.
Envio enviar(const MensajesFalso& f, const json& cuerpo, bool clave = true, bool version = true) {
  httplib::Client c(f.Base());
  httplib::Headers h;
  if (clave) h.emplace("x-api-key", "k");
  if (version) h.emplace("anthropic-version", "2023-06-01");
  auto r = c.Post("/v1/messages", h, cuerpo.dump(), "application/json");
  // A null result means the connection failed. Returning -1, which never equals an expected
  // status, makes the case fail instead of dereferencing null.
  if (!r) return {-1, ""};
  return {r->status, r->body};
}

TEST(MensajesFalso, RechazaComoElServicio) {
  // Each case expects exactly one recorded problem containing `problema`. By default both headers
  // are sent and the request is rejected with 400.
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
  // A fresh fake per case keeps one case's problems out of the next. The queued reply must never
  // be used, because every body here is invalid. In "cinco marcas", four marked user blocks plus
  // one marked system block make five markers, one over the limit of four.
  for (const auto& c : casos) {
    MensajesFalso f;
    f.Encolar(ConTexto("no debería contestarse"));
    auto r = enviar(f, c.cuerpo, c.clave, c.version);
    EXPECT_EQ(r.estado, c.estado) << c.nombre;
    json e = json::parse(r.cuerpo, nullptr, false);
    EXPECT_EQ(e.value("type", ""), "error") << c.nombre;
    // ElementsAre with a single matcher requires exactly one problem, so a second rejection reason
    // also fails the case.
    EXPECT_THAT(f.Problemas(), testing::ElementsAre(testing::HasSubstr(c.problema))) << c.nombre;
  }
}

TEST(MensajesFalso, AceptaLoBienFormado) {
  MensajesFalso f;
  f.Encolar(ConTexto("ok"));
  // Combines the accepted shapes in one request: an image followed by text, a tool_use answered
  // first thing in the next user turn, and two cache markers (one in the system prompt, one in a
  // message), which is within the limit of four.
  auto r = enviar(f, peticion({usuario({imagen("image/png", kPNG64), texto("mira")}), asistente({pedido("t1")}),
                               usuario({resultado("t1"), marcado(texto("b"))})},
                              json::array({marcado(texto("s")), texto("contexto")})));
  EXPECT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_TRUE(f.Problemas().empty());
}

TEST(MensajesFalso, CacheLeeElPrefijoMarcadoMasLargo) {
  MensajesFalso f;
  // Usage is counted in bytes of each block's JSON dump rather than in tokens, so the expected
  // values can be computed below with texto(...).dump().size().
  f.UsoEnBytes(true);
  for (int i = 0; i < 3; ++i) f.Encolar(ConTexto("ok"));
  // Marking the first system block makes the 1000-byte prompt a cacheable prefix on its own. The
  // unmarked context block that follows is not covered by that marker.
  json sistema = json::array({marcado(texto(std::string(1000, 's'))), texto("contexto")});
  json m1 = usuario({marcado(texto(std::string(500, 'a')))});
  // The marker on the last user block covers the whole request, so all of it is written to the
  // cache and nothing is read, as rec[0] checks.
  ASSERT_EQ(enviar(f, peticion({m1}, sistema)).estado, 200);
  json m1sin = usuario({texto(std::string(500, 'a'))});
  // The first message is repeated without its marker and two turns are added. The first request is
  // now a prefix of a longer marked one, so all of it is read and only the new part is written.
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
  // Only the marked system block is shared with earlier requests, and it is measured the same way
  // the fake measures bytes.
  const int64_t prompt = static_cast<int64_t>(texto(std::string(1000, 's')).dump().size());
  EXPECT_EQ(rec[2].cuenta.cache_leido, prompt);
  // Everything after the cached prompt is counted as plain input.
  EXPECT_EQ(rec[2].cuenta.entrada, rec[2].cuenta.total - prompt);
  json u = json::parse(r2.cuerpo)["usage"];
  // The usage field returned over HTTP must report the same cache read that the fake recorded.
  EXPECT_EQ(u["cache_read_input_tokens"], rec[1].cuenta.cache_leido);
}

TEST(MensajesFalso, ReglasDeCacheConRelojVidaMinimoYTokens) {
  MensajesFalso f;
  ReglasCache reglas;
  // With two bytes per token, every count below is half its byte size.
  reglas.bytes_por_token = 2;
  // Model "grande" has a minimum far above any prefix sent here, so it never writes; every other
  // model needs 500 tokens. The 3000-character block clears that minimum and "corto" does not.
  reglas.minimo = {{"grande", 100000}};
  reglas.minimo_otro = 500;  // tokens: 1000 bytes
  f.AplicarReglas(reglas);
  for (int i = 0; i < 6; ++i) f.Encolar(ConTexto("ok"));
  const auto t0 = std::chrono::system_clock::from_time_t(1800000000);
  json sistema = json::array({marcado(texto(std::string(3000, 's')))});
  json corto = json::array({marcado(texto("corto"))});
  json m = usuario({marcado(texto("hola"))});
  // Timeline with a five-minute life. The entry is written at 0s and read at 240s (240 < 300). It
  // is read again at 500s because the read at 240s renewed it (500 - 240 = 260). At 801s, 301s
  // have passed since the last use, so the entry has expired and is written again.
  struct Paso {
    std::chrono::seconds despues;  // desde t0
    json sistema;
    std::string modelo;
    bool lee;
    bool escribe;
  } pasos[] = {
      {0s, sistema, "m", false, true},
      {240s, sistema, "m", true, false},   // dentro de los 5 minutos
      {500s, sistema, "m", true, false},   // la lectura anterior renovó la vida
      {801s, sistema, "m", false, true},   // 5 minutos sin uso: venció
      {810s, corto, "m", false, false},    // más corto que el mínimo: no se guarda
      {820s, sistema, "grande", true, false},  // lo ya guardado se lee aunque este modelo no escribiría
  };
  for (const auto& p : pasos) {
    // Setting the fake's clock from a fixed t0 lets lifetimes be checked without waiting.
    f.FijarAhora(t0 + p.despues);
    json pet = peticion({m}, p.sistema);
    pet["model"] = p.modelo;
    ASSERT_EQ(enviar(f, pet).estado, 200);
    auto c = f.Recibidas().back().cuenta;
    EXPECT_EQ(c.cache_leido > 0, p.lee) << p.despues.count();
    EXPECT_EQ(c.cache_escrito > 0, p.escribe) << p.despues.count();
    // Every unit of input falls into exactly one of three buckets: plain input, cache read or
    // cache write.
    EXPECT_EQ(c.entrada + c.cache_leido + c.cache_escrito, c.total);
  }
  // En tokens: la mitad de los bytes.
  auto r = f.Recibidas();
  int64_t bytes = static_cast<int64_t>(texto(std::string(3000, 's')).dump().size() + 5 + texto("hola").dump().size());
  // The check allows two tokens of slack around half the byte count.
  EXPECT_NEAR(static_cast<double>(r[0].cuenta.total), bytes / 2.0, 2);
}

// BordesDe splits a request into cumulative sizes. fijo equals the total of the same request with
// no messages, and historial is everything before the newest turn.
TEST(MensajesFalso, BordesDeFijoHiloYTurnoNuevo) {
  json sistema = json::array({texto("instrucciones")});
  json hilo = json::array({usuario({texto("uno")}), asistente({texto("r1")})});
  json conVuelta = hilo;
  conVuelta.push_back(usuario({texto("dos")}));
  conVuelta.push_back(asistente({pedido("t1")}));
  // This user message holds only a tool_result, so it does not start a turn; the newest turn is
  // the "dos" message.
  conVuelta.push_back(usuario({resultado("t1")}));
  Bordes b = BordesDe(peticion(conVuelta, sistema));
  Bordes soloHilo = BordesDe(peticion(hilo, sistema));
  json sinMensajes = peticion(json::array(), sistema);
  EXPECT_EQ(b.fijo, BordesDe(sinMensajes).total);
  // El turno nuevo es "dos" (los resultados no cuentan como turno): el hilo es lo de antes.
  EXPECT_EQ(b.historial, soloHilo.total);
  EXPECT_GT(b.total, b.historial);
  // The three sizes are strictly ordered: fijo < historial < total.
  EXPECT_LT(b.fijo, b.historial);
}

}  // namespace
}  // namespace tuk::fakes
