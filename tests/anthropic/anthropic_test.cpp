#include "anthropic/anthropic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "comun/http.h"
#include "fakes/messages_falso.h"

namespace tuk::anthropic {

// Para que un fallo muestre los bloques y no sus bytes.
void PrintTo(const Texto& b, std::ostream* os) { *os << "Texto{" << b.texto << "}"; }
void PrintTo(const Imagen& b, std::ostream* os) { *os << "Imagen{" << b.tipo_medio << "}"; }
void PrintTo(const UsoHerramienta& b, std::ostream* os) {
  *os << "UsoHerramienta{" << b.id << ", " << b.nombre << ", " << b.entrada << "}";
}
void PrintTo(const ResultadoHerramienta& b, std::ostream* os) {
  *os << "ResultadoHerramienta{" << b.id_uso << ", " << b.texto << ", " << b.es_error << "}";
}
void PrintTo(const Uso& u, std::ostream* os) {
  *os << "Uso{" << u.entrada << ", " << u.salida << ", " << u.cache_escrito << ", " << u.cache_leido << "}";
}

namespace {

using fakes::MensajesFalso;
using nlohmann::json;

constexpr const char* kClave = "sk-ant-prueba-SECRETA-123";

Cliente clienteDe(const MensajesFalso& f, absl::Duration total = absl::Seconds(30)) {
  Opciones op;
  op.base = f.Base();
  op.total = total;
  return Nuevo(kClave, op);
}

Peticion sencilla(const std::string& texto = "hola") {
  Peticion p;
  p.modelo = "claude-sonnet-5";
  p.max_tokens = 64;
  p.mensajes = {Mensaje{"user", {Texto{texto}}}};
  return p;
}

TEST(Cliente, PeticionCompletaTieneLaFormaDeLaAPI) {
  MensajesFalso f(kClave);
  f.Encolar(fakes::ConTexto("listo"));

  Peticion p;
  p.modelo = "claude-sonnet-5";
  p.max_tokens = 4096;
  p.sistema = {{"instrucciones fijas", true}, {"Hoy es jueves.", false}};
  p.mensajes = {
      Mensaje{"user", {Imagen{"image/png", "iVBORw0KGgo="}, Texto{"¿qué dice esta nota?"}}},
      Mensaje{"assistant", {Texto{"Miro."}, UsoHerramienta{"toolu_1", "buscar", R"({"q":"cita","n":[1,2]})"},
                            UsoHerramienta{"toolu_2", "vacia", ""}}},
      Mensaje{"user", {ResultadoHerramienta{"toolu_1", "{\"ok\":true}", false},
                       ResultadoHerramienta{"toolu_2", "falló", true}}},
  };
  Herramienta h;
  h.nombre = "buscar";
  h.descripcion = "Busca ítems.";
  h.esquema = {{"type", "object"},
               {"properties", {{"q", {{"type", "string"}, {"description", "qué"}}}}},
               {"required", {"q"}}};
  p.herramientas = {h};

  auto r = clienteDe(f).Crear(comun::Ctx::Fondo(), p);
  ASSERT_TRUE(r) << r.error().Texto();

  auto rec = f.Recibidas();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_TRUE(f.Problemas().empty()) << f.Problemas()[0];
  EXPECT_EQ(rec[0].metodo, "POST");
  EXPECT_EQ(rec[0].ruta, "/v1/messages");
  EXPECT_EQ(rec[0].Cabecera("x-api-key"), kClave);
  EXPECT_EQ(rec[0].Cabecera("anthropic-version"), "2023-06-01");
  EXPECT_EQ(rec[0].Cabecera("content-type"), "application/json");
  json esperado = R"({
    "model": "claude-sonnet-5",
    "max_tokens": 4096,
    "system": [
      {"type": "text", "text": "instrucciones fijas", "cache_control": {"type": "ephemeral"}},
      {"type": "text", "text": "Hoy es jueves."}
    ],
    "messages": [
      {"role": "user", "content": [
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}},
        {"type": "text", "text": "¿qué dice esta nota?"}]},
      {"role": "assistant", "content": [
        {"type": "text", "text": "Miro."},
        {"type": "tool_use", "id": "toolu_1", "name": "buscar", "input": {"q": "cita", "n": [1, 2]}},
        {"type": "tool_use", "id": "toolu_2", "name": "vacia", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "toolu_1", "content": [{"type": "text", "text": "{\"ok\":true}"}],
         "is_error": false},
        {"type": "tool_result", "tool_use_id": "toolu_2", "content": [{"type": "text", "text": "falló"}],
         "is_error": true}]}
    ],
    "tools": [
      {"name": "buscar", "description": "Busca ítems.",
       "input_schema": {"type": "object", "properties": {"q": {"type": "string", "description": "qué"}},
                        "required": ["q"]}}
    ]
  })"_json;
  EXPECT_EQ(rec[0].json, esperado) << rec[0].json.dump(2);
}

TEST(Cliente, ElCatalogoYaEscritoDaElMismoCuerpoByteAByte) {
  Herramienta a{"buscar", "Busca ítems «abiertos».", {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}}};
  Herramienta b{"vacia", "Sin entrada.", {{"type", "object"}, {"properties", nlohmann::ordered_json::object()}}};
  for (const auto& hs : {std::vector<Herramienta>{a, b}, std::vector<Herramienta>{}}) {
    Peticion suelta = sencilla("hola \"tú\"");
    suelta.sistema = {{"fijas", true}};
    suelta.cache_ultimo = true;
    suelta.herramientas = hs;
    Peticion conCatalogo = suelta;
    conCatalogo.herramientas.clear();
    conCatalogo.catalogo = std::make_shared<const Catalogo>(hs);
    auto x = CuerpoDe(suelta), y = CuerpoDe(conCatalogo);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(*x, *y);
    EXPECT_EQ(x->find("\"tools\"") != std::string::npos, !hs.empty());
  }
}

TEST(Cliente, SinSistemaNiHerramientasNoSeEnvianEsasClaves) {
  MensajesFalso f;
  f.Encolar(fakes::ConTexto("ok"));
  auto r = clienteDe(f).Crear(comun::Ctx::Fondo(), sencilla("hola"));
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(f.Recibidas().at(0).json,
            R"({"model":"claude-sonnet-5","max_tokens":64,
                "messages":[{"role":"user","content":[{"type":"text","text":"hola"}]}]})"_json);
}

TEST(Cliente, EntradaDeHerramientaQueNoEsJSONNoSeEnvia) {
  MensajesFalso f;
  Peticion p = sencilla();
  p.mensajes.push_back(Mensaje{"assistant", {UsoHerramienta{"toolu_1", "buscar", "{roto"}}});
  auto r = clienteDe(f).Crear(comun::Ctx::Fondo(), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "crear mensaje: entrada de la herramienta \"buscar\" no es JSON");
  EXPECT_EQ(f.Cuantas(), 0u);
}

TEST(Cliente, DecodificaBloquesUsoYRazonYVuelveComoMensajeDelAsistente) {
  MensajesFalso f(kClave);
  // Claves fuera de orden alfabético: la entrada cruda debe conservar el orden recibido.
  auto entrada = fakes::JsonOrdenado::parse(R"({"z":1,"a":{"c":[1,2.5],"b":"x"},"m":null})");
  f.Encolar(fakes::ConBloques(
      {fakes::BloqueTexto("Voy a buscar."), fakes::JsonOrdenado{{"type", "thinking"}, {"thinking", "mmm"}, {"signature", "s"}},
       fakes::BloqueUso("toolu_9", "buscar_items", entrada), fakes::BloqueTexto("y algo más")},
      "tool_use", {.entrada = 11, .salida = 22, .cache_escrito = 33, .cache_leido = 44}));
  f.Encolar(fakes::ConTexto("hecho"));
  Cliente cli = clienteDe(f);

  auto r = cli.Crear(comun::Ctx::Fondo(), sencilla());
  ASSERT_TRUE(r) << r.error().Texto();
  std::vector<Bloque> esperado = {Texto{"Voy a buscar."},
                                  UsoHerramienta{"toolu_9", "buscar_items", R"({"z":1,"a":{"c":[1,2.5],"b":"x"},"m":null})"},
                                  Texto{"y algo más"}};
  EXPECT_EQ(r->contenido, esperado);
  EXPECT_EQ(r->razon_fin, "tool_use");
  EXPECT_EQ(r->uso, (Uso{11, 22, 33, 44}));
  EXPECT_EQ(r->id, "msg_falso_1");
  EXPECT_EQ(r->ComoMensaje(), (Mensaje{"assistant", esperado}));

  // El mensaje del asistente vuelve al servicio con los mismos bloques y la misma entrada.
  Peticion p = sencilla();
  p.mensajes.push_back(r->ComoMensaje());
  p.mensajes.push_back(Mensaje{"user", {ResultadoHerramienta{"toolu_9", "sin resultados", false}}});
  auto r2 = cli.Crear(comun::Ctx::Fondo(), p);
  ASSERT_TRUE(r2) << r2.error().Texto();
  EXPECT_TRUE(f.Problemas().empty()) << f.Problemas()[0];
  EXPECT_EQ(f.Recibidas().at(1).json["messages"][1], R"({"role":"assistant","content":[
                {"type":"text","text":"Voy a buscar."},
                {"type":"tool_use","id":"toolu_9","name":"buscar_items",
                 "input":{"z":1,"a":{"c":[1,2.5],"b":"x"},"m":null}},
                {"type":"text","text":"y algo más"}]})"_json);
  EXPECT_EQ(f.Recibidas().at(1).json["messages"][2], R"({"role":"user","content":[
                {"type":"tool_result","tool_use_id":"toolu_9",
                 "content":[{"type":"text","text":"sin resultados"}],"is_error":false}]})"_json);
}

TEST(Cliente, UsoYRazonQueFaltanOVienenNulosSonCero) {
  struct Caso {
    const char* cuerpo;
    Uso uso;
    const char* razon;
  };
  const Caso casos[] = {
      {R"({"content":[],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":7}})", {5, 7, 0, 0}, "end_turn"},
      {R"({"content":[],"stop_reason":null,"usage":{"input_tokens":5,"output_tokens":7,
           "cache_creation_input_tokens":null,"cache_read_input_tokens":3}})",
       {5, 7, 0, 3}, ""},
      {R"({"content":[]})", {0, 0, 0, 0}, ""},
  };
  for (const auto& c : casos) {
    auto r = DecodificarRespuesta(c.cuerpo);
    ASSERT_TRUE(r) << c.cuerpo << ": " << r.error().Texto();
    EXPECT_EQ(r->uso, c.uso) << c.cuerpo;
    EXPECT_EQ(r->razon_fin, c.razon) << c.cuerpo;
  }
}

TEST(Cliente, RespuestasFallidasDanUnErrorConTipoYMensajeSinLaClave) {
  struct Caso {
    fakes::Contestacion contestacion;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {fakes::ConError(529, "overloaded_error", "Overloaded"), "crear mensaje: HTTP 529 overloaded_error: Overloaded"},
      {fakes::ConError(429, "rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit"),
       "crear mensaje: HTTP 429 rate_limit_error: Number of request tokens has exceeded your per-minute rate limit"},
      // Si el servicio repite la clave en su mensaje, no pasa al error.
      {fakes::ConError(401, "authentication_error", std::string("invalid x-api-key ") + kClave),
       "crear mensaje: HTTP 401 authentication_error: invalid x-api-key [oculto]"},
      {fakes::Cruda(502, "<html>\n<b>Bad Gateway</b></html>"),
       "crear mensaje: HTTP 502: \"<html>\\n<b>Bad Gateway</b></html>\""},
      {fakes::Cruda(503, std::string(199, 'x') + "ñandú"),
       "crear mensaje: HTTP 503: \"" + std::string(199, 'x') + "\"…"},
      {fakes::Cruda(500, ""), "crear mensaje: HTTP 500 sin cuerpo"},
      {fakes::Cruda(400, R"({"type":"error","error":"raro"})", "application/json"),
       "crear mensaje: HTTP 400: \"{\\\"type\\\":\\\"error\\\",\\\"error\\\":\\\"raro\\\"}\""},
      {fakes::Cruda(200, "no soy JSON"), "crear mensaje: respuesta ilegible: no es JSON"},
      {fakes::Cruda(200, R"({"type":"message"})", "application/json"),
       "crear mensaje: respuesta ilegible: falta la lista content"},
      {fakes::Cruda(200, R"({"content":[{"type":"tool_use","name":"x"}]})", "application/json"),
       "crear mensaje: respuesta ilegible: bloque tool_use sin id o sin name"},
  };
  for (const auto& c : casos) {
    MensajesFalso f;
    f.Encolar(c.contestacion);
    // Sin reintentos: aquí se mira el texto de un solo intento fallido.
    Opciones op;
    op.base = f.Base();
    op.reintentos = 0;
    auto r = Nuevo(kClave, op).Crear(comun::Ctx::Fondo(), sencilla());
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(r.error().Texto(), c.texto);
    EXPECT_EQ(r.error().Texto().find(kClave), std::string::npos);
  }
}

TEST(Cliente, ClaveRechazadaPorElServicio) {
  MensajesFalso f("otra-clave");
  auto r = clienteDe(f).Crear(comun::Ctx::Fondo(), sencilla());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "crear mensaje: HTTP 401 authentication_error: invalid x-api-key");
}

TEST(Cliente, UnServicioColgadoSeAbandonaAlLimite) {
  MensajesFalso f;
  f.Encolar(fakes::Colgada());
  auto r = clienteDe(f, absl::Milliseconds(200)).Crear(comun::Ctx::Fondo(), sencilla());
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::http::ErrTiempoAgotado)) << r.error().Texto();
  EXPECT_EQ(r.error().Texto(), "crear mensaje: tiempo de espera agotado");
}

TEST(Cliente, CancelarElContextoCortaLaLlamada) {
  MensajesFalso f;
  f.Encolar(fakes::Colgada());
  auto c = comun::Ctx::Fondo().ConCancelar();
  std::jthread cancelar([&] {
    if (f.EsperarRecibidas(1)) c.Cancelar();
  });
  // El límite propio es largo: solo la cancelación puede terminar esta llamada a tiempo.
  auto r = clienteDe(f, absl::Seconds(60)).Crear(c.ctx, sencilla());
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado)) << r.error().Texto();
  EXPECT_EQ(r.error().Texto(), "crear mensaje: contexto cancelado");

  // Con el contexto ya terminado no sale ninguna petición.
  auto r2 = clienteDe(f).Crear(c.ctx, sencilla());
  ASSERT_FALSE(r2);
  EXPECT_TRUE(comun::es(r2.error(), comun::ErrCancelado));
  EXPECT_EQ(f.Cuantas(), 1u);
}

TEST(Cliente, SinServicioElErrorNoLlevaLaClave) {
  Opciones op;
  op.base = "http://127.0.0.1:" + std::to_string(prueba::PuertoCerrado());
  auto r = Nuevo(kClave, op).Crear(comun::Ctx::Fondo(), sencilla());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("crear mensaje: ")) << r.error().Texto();
  EXPECT_EQ(r.error().Texto().find(kClave), std::string::npos);
}

TEST(Cliente, LaBaseSaleDelEntorno) {
  MensajesFalso f;
  f.Encolar(fakes::ConTexto("ok"));
  ::setenv("ANTHROPIC_BASE_URL", (f.Base() + "/").c_str(), 1);
  Cliente cli = Nuevo(kClave);
  ::unsetenv("ANTHROPIC_BASE_URL");
  EXPECT_EQ(cli.Base(), f.Base());
  auto r = cli.Crear(comun::Ctx::Fondo(), sencilla());
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(f.Recibidas().at(0).ruta, "/v1/messages");

  EXPECT_EQ(Nuevo(kClave).Base(), "https://api.anthropic.com");
}

// Reintentos con esperas cortas para que la prueba no duerma.
Opciones conReintentosRapidos(const MensajesFalso& f) {
  Opciones op;
  op.base = f.Base();
  op.espera_reintento = absl::Milliseconds(5);
  return op;
}

fakes::Contestacion tropiezo(int estado) {
  switch (estado) {
    case 429: return fakes::ConError(429, "rate_limit_error", "slow down");
    case 529: return fakes::ConError(529, "overloaded_error", "Overloaded");
    case 502: return fakes::Cruda(502, "<html>Bad Gateway</html>");
    default: return fakes::ConError(estado, "api_error", "Internal server error");
  }
}

TEST(Reintentos, SoloLosTropiezosPasajerosSeRepitenYNuncaMasDeDosVeces) {
  struct Caso {
    std::string nombre;
    std::vector<fakes::Contestacion> guion;
    bool ok;
    size_t peticiones;
    std::string error;  // si falla
  };
  const std::vector<Caso> casos = {
      {"529 y luego bien", {tropiezo(529), fakes::ConTexto("listo")}, true, 2, ""},
      {"500, 502 y luego bien", {tropiezo(500), tropiezo(502), fakes::ConTexto("listo")}, true, 3, ""},
      {"503 y 429 y luego bien", {tropiezo(503), tropiezo(429), fakes::ConTexto("listo")}, true, 3, ""},
      {"529 tres veces: la tercera falla se devuelve",
       {tropiezo(529), tropiezo(529), tropiezo(529), fakes::ConTexto("nunca")},
       false,
       3,
       "crear mensaje: HTTP 529 overloaded_error: Overloaded"},
      {"400 no se repite",
       {fakes::ConError(400, "invalid_request_error", "malo"), fakes::ConTexto("nunca")},
       false,
       1,
       "crear mensaje: HTTP 400 invalid_request_error: malo"},
      {"401 no se repite",
       {fakes::ConError(401, "authentication_error", "invalid x-api-key"), fakes::ConTexto("nunca")},
       false,
       1,
       "crear mensaje: HTTP 401 authentication_error: invalid x-api-key"},
      {"504 no está en la lista",
       {fakes::ConError(504, "timeout_error", "t"), fakes::ConTexto("nunca")},
       false,
       1,
       "crear mensaje: HTTP 504 timeout_error: t"},
      {"200 ilegible no se repite",
       {fakes::Cruda(200, "no soy JSON"), fakes::ConTexto("nunca")},
       false,
       1,
       "crear mensaje: respuesta ilegible: no es JSON"},
      {"retry-after corto se espera",
       {fakes::ConRetryAfter(tropiezo(429), "0.02"), fakes::ConTexto("listo")},
       true,
       2,
       ""},
      {"retry-after de más de 10 s no se espera",
       {fakes::ConRetryAfter(tropiezo(429), "60"), fakes::ConTexto("nunca")},
       false,
       1,
       "crear mensaje: HTTP 429 rate_limit_error: slow down"},
  };
  for (const auto& c : casos) {
    MensajesFalso f(kClave);
    f.Encolar(c.guion);
    auto r = Nuevo(kClave, conReintentosRapidos(f)).Crear(comun::Ctx::Fondo(), sencilla());
    EXPECT_EQ(f.Cuantas(), c.peticiones) << c.nombre;
    EXPECT_TRUE(f.Problemas().empty()) << c.nombre;
    if (c.ok) {
      ASSERT_TRUE(r) << c.nombre << ": " << r.error().Texto();
      EXPECT_EQ(r->contenido, std::vector<Bloque>{Texto{"listo"}}) << c.nombre;
    } else {
      ASSERT_FALSE(r) << c.nombre;
      EXPECT_EQ(r.error().Texto(), c.error) << c.nombre;
    }
  }
}

TEST(Reintentos, LaEsperaEsLaDeRetryAfterYSeRegistraSinLaClave) {
  MensajesFalso f(kClave);
  f.Encolar({fakes::ConRetryAfter(fakes::ConError(529, "overloaded_error", kClave), "0.25"), fakes::ConTexto("listo")});
  Opciones op = conReintentosRapidos(f);
  testing::internal::CaptureStderr();
  auto r = Nuevo(kClave, op).Crear(comun::Ctx::Fondo(), sencilla());
  std::string registro = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_NE(registro.find("el modelo contestó HTTP 529; reintento 1 de 2 en 250ms"), std::string::npos) << registro;
  EXPECT_EQ(registro.find(kClave), std::string::npos) << registro;
}

TEST(Reintentos, NingunaEsperaPasaDeLaVentanaDeLaLlamada) {
  struct Caso {
    std::string nombre;
    fakes::Contestacion primera;
  };
  const std::vector<Caso> casos = {
      {"retry-after que no cabe", fakes::ConRetryAfter(tropiezo(503), "0.5")},
      {"espera propia que no cabe", tropiezo(503)},
  };
  for (const auto& c : casos) {
    MensajesFalso f;
    f.Encolar({c.primera, fakes::ConTexto("nunca")});
    Opciones op = conReintentosRapidos(f);
    op.espera_reintento = absl::Seconds(1);  // al menos 500 ms con el azar
    op.ventana_reintentos = absl::Milliseconds(100);
    auto r = Nuevo(kClave, op).Crear(comun::Ctx::Fondo(), sencilla());
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error().Texto(), "crear mensaje: HTTP 503 api_error: Internal server error") << c.nombre;
    EXPECT_EQ(f.Cuantas(), 1u) << c.nombre;
  }
}

TEST(Reintentos, CancelarDuranteLaEsperaTerminaSinOtroIntento) {
  MensajesFalso f;
  f.Encolar({fakes::ConRetryAfter(tropiezo(529), "5"), fakes::ConTexto("no debía pedirse")});
  auto c = comun::Ctx::Fondo().ConCancelar();
  std::jthread cancelar([&] {
    if (f.EsperarRecibidas(1)) c.Cancelar();
  });
  auto r = Nuevo(kClave, conReintentosRapidos(f)).Crear(c.ctx, sencilla());
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado)) << r.error().Texto();
  EXPECT_EQ(f.Cuantas(), 1u);
}

TEST(Reintentos, RetryAfterSoloEnSegundos) {
  struct Caso {
    std::string valor;
    std::optional<absl::Duration> espera;
  };
  const std::vector<Caso> casos = {
      {"2", absl::Seconds(2)},          {"0", absl::ZeroDuration()}, {" 1.5 ", absl::Milliseconds(1500)},
      {"", std::nullopt},               {"-1", std::nullopt},        {"1e3", std::nullopt},
      {"abc", std::nullopt},            {"1.2.3", std::nullopt},     {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(LeerRetryAfter(c.valor), c.espera) << "«" << c.valor << "»";
}

// El falso tiene que rechazar lo que el servicio real rechaza; si no, las pruebas de quienes
// lo usan no verían esos errores.
TEST(MensajesFalso, RechazaPeticionesMalFormadas) {
  struct Caso {
    const char* cuerpo;
    const char* problema;
  };
  const Caso casos[] = {
      {R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[{"type":"text","text":"a"}]}]})", ""},
      {R"({"model":"m","max_tokens":1,"temperature":1,"messages":[{"role":"user","content":"a"}]})", ""},
      {R"({"model":"m","max_tokens":1,"extra":1,"messages":[{"role":"user","content":"a"}]})",
       "extra: Extra inputs are not permitted"},
      {R"({"max_tokens":1,"messages":[{"role":"user","content":"a"}]})", "model: Field required"},
      {R"({"model":"m","max_tokens":0,"messages":[{"role":"user","content":"a"}]})",
       "max_tokens: debe ser un entero positivo"},
      {R"({"model":"m","max_tokens":1,"messages":[]})", "messages: debe ser una lista no vacía"},
      {R"({"model":"m","max_tokens":1,"messages":[{"role":"assistant","content":"a"}]})",
       "messages: el primer mensaje debe ser user"},
      {R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[{"type":"text","text":""}]}]})",
       "messages.text content blocks must be non-empty"},
      {R"({"model":"m","max_tokens":1,"system":[{"type":"text","text":"s","cache_control":{"type":"x"}}],
           "messages":[{"role":"user","content":"a"}]})",
       "system.cache_control: type debe ser ephemeral"},
      {R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":"a"},
           {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"n","input":{}}]},
           {"role":"user","content":"b"}]})",
       "tool_use ids were found without tool_result blocks immediately after: t1"},
      {R"({"model":"m","max_tokens":1,"messages":[
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"x"}]}]})",
       "unexpected tool_use_id found in tool_result blocks: t1"},
      {R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":"a"}],
           "tools":[{"name":"n","input_schema":{"type":"string"}}]})",
       "tools: input_schema debe ser un objeto de type object"},
  };
  MensajesFalso f(kClave);
  for (const auto& c : casos) {
    f.Encolar(fakes::ConTexto("ok"));
    comun::http::Peticion p;
    p.metodo = "POST";
    p.url = f.Base() + "/v1/messages";
    p.cabeceras = {{"x-api-key", kClave}, {"anthropic-version", kVersion}, {"content-type", "application/json"}};
    p.cuerpo = c.cuerpo;
    auto r = comun::http::Hacer(comun::Ctx::Fondo(), p);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(f.Recibidas().back().problema, c.problema) << c.cuerpo;
    EXPECT_EQ(r->estado, *c.problema ? 400 : 200) << c.cuerpo;
  }
}

}  // namespace
}  // namespace tuk::anthropic
