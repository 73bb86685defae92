#include "tiempo/claude.h"

#include <gtest/gtest.h>

#include "comun/http.h"
#include "comun/tiempo_texto.h"
#include "fakes/messages_falso.h"

namespace tuk::tiempo {

void PrintTo(const Resolucion& r, std::ostream* os) {
  auto t = [](const std::optional<absl::Time>& x) { return x ? comun::FormatoRFC3339(*x) : std::string("-"); };
  *os << "{Inicio " << t(r.Inicio) << ", Fin " << t(r.Fin) << ", TodoElDia " << r.TodoElDia << ", Ambiguo "
      << r.Ambiguo << ", Pregunta " << r.Pregunta << ", Opciones [";
  for (const auto& o : r.Opciones) *os << o << ";";
  *os << "]}";
}

namespace {

using fakes::MensajesFalso;
using nlohmann::json;

constexpr const char* kClave = "sk-ant-resolutor-SECRETA";

absl::Time T(const char* rfc3339) { return *comun::ParsearRFC3339(rfc3339); }

Resolucion ConInicio(const char* inicio, bool todo_el_dia, const char* fin = nullptr) {
  Resolucion r;
  r.Inicio = T(inicio);
  if (fin) r.Fin = T(fin);
  r.TodoElDia = todo_el_dia;
  return r;
}

Resolucion Pregunta(std::string pregunta, std::vector<std::string> opciones = {}) {
  Resolucion r;
  r.Ambiguo = true;
  r.Pregunta = std::move(pregunta);
  r.Opciones = std::move(opciones);
  return r;
}

class ClaudeTest : public ::testing::Test {
 protected:
  Claude resolutor(absl::Duration total = absl::Seconds(30)) {
    anthropic::Opciones op;
    op.base = falso.Base();
    op.total = total;
    op.reintentos = 0;  // aquí se mira un intento; los reintentos se prueban en el cliente
    return NuevoClaude(kClave, op);
  }

  // La petición tiene que ser exactamente esta: sin herramientas, sin otros parámetros, un
  // solo mensaje del usuario y las instrucciones marcadas para la caché.
  void RevisarPeticion(const fakes::Recibida& r, const std::string& texto_usuario) {
    EXPECT_EQ(r.ruta, "/v1/messages");
    EXPECT_EQ(r.Cabecera("x-api-key"), kClave);
    EXPECT_EQ(r.Cabecera("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.Cabecera("content-type"), "application/json");
    json esperado = {
        {"model", "claude-sonnet-5"},
        {"max_tokens", 1024},
        {"system",
         json::array({{{"type", "text"}, {"text", instrucciones()}, {"cache_control", {{"type", "ephemeral"}}}}})},
        {"messages", json::array({{{"role", "user"},
                                   {"content", json::array({{{"type", "text"}, {"text", texto_usuario}}})}}})},
    };
    EXPECT_EQ(r.json, esperado) << r.json.dump(2);
  }

  MensajesFalso falso{kClave};
  absl::TimeZone zona = CargarZona("America/Santo_Domingo");
  // Jueves, con fracción de segundo: el texto para el modelo no la lleva.
  absl::Time ahora = T("2026-08-20T15:04:27.5-04:00");
};

TEST_F(ClaudeTest, RespuestasDelModelo) {
  const std::string fallback = "¿a qué fecha te refieres con «el martes»?";
  struct Caso {
    const char* nombre;
    std::vector<fakes::JsonOrdenado> bloques;
    Resolucion esperado;
  };
  auto texto = [](const char* t) { return std::vector<fakes::JsonOrdenado>{fakes::BloqueTexto(t)}; };
  const std::vector<Caso> casos = {
      {"JSON pelado con hora",
       texto(R"({"inicio":"2026-08-25T15:00:00-04:00","todo_el_dia":false})"),
       ConInicio("2026-08-25T19:00:00Z", false)},
      {"cerca json",
       texto("```json\n{\"inicio\":\"2026-08-25T00:00:00-04:00\",\"todo_el_dia\":true}\n```"),
       ConInicio("2026-08-25T00:00:00-04:00", true)},
      {"cerca sin lenguaje y blancos",
       texto("  \n```\n{\"inicio\":\"2026-08-25T00:00:00-04:00\",\"todo_el_dia\":true}\n```\n"),
       ConInicio("2026-08-25T00:00:00-04:00", true)},
      {"texto repartido en bloques",
       {fakes::BloqueTexto(R"({"inicio":"2026-08-2)"), fakes::BloqueUso("toolu_1", "x", {{"a", 1}}),
        fakes::BloqueTexto(R"(5T00:00:00-04:00","todo_el_dia":true})")},
       ConInicio("2026-08-25T00:00:00-04:00", true)},
      {"con fin",
       texto(R"({"inicio":"2026-08-25T15:00:00-04:00","fin":"2026-08-25T17:00:00-04:00","todo_el_dia":false})"),
       ConInicio("2026-08-25T15:00:00-04:00", false, "2026-08-25T17:00:00-04:00")},
      {"fin que es una palabra",
       texto(R"({"inicio":"2026-08-25T15:00:00-04:00","fin":"luego","todo_el_dia":false})"),
       ConInicio("2026-08-25T15:00:00-04:00", false)},
      {"claves de más y nulos",
       texto(R"({"inicio":"2026-08-25T00:00:00-04:00","todo_el_dia":true,"nota":"x","fin":null,"opciones":null})"),
       ConInicio("2026-08-25T00:00:00-04:00", true)},
      {"ambiguo con opciones",
       texto(R"({"ambiguo":true,"pregunta":"¿Este martes o el otro?","opciones":["el 25","el 1 de septiembre"],
                 "inicio":"2026-08-25T00:00:00-04:00","todo_el_dia":true})"),
       Pregunta("¿Este martes o el otro?", {"el 25", "el 1 de septiembre"})},
      {"ambiguo sin opciones", texto(R"({"ambiguo":true,"pregunta":"¿Cuál martes?"})"), Pregunta("¿Cuál martes?")},
      {"prosa", texto("El martes que viene es el 25 de agosto."), Pregunta(fallback)},
      {"todo_el_dia como texto", texto(R"({"inicio":"2026-08-25T00:00:00-04:00","todo_el_dia":"true"})"),
       Pregunta(fallback)},
      {"opciones que no son lista", texto(R"({"ambiguo":true,"pregunta":"¿?","opciones":"el 25"})"),
       Pregunta(fallback)},
      {"opciones con un número", texto(R"({"ambiguo":true,"pregunta":"¿?","opciones":["el 25",25]})"),
       Pregunta(fallback)},
      {"ambiguo como texto", texto(R"({"ambiguo":"no","inicio":"2026-08-25T00:00:00-04:00"})"), Pregunta(fallback)},
      {"sin inicio", texto(R"({"todo_el_dia":true})"), Pregunta(fallback)},
      {"inicio sin desfase", texto(R"({"inicio":"2026-08-25 15:00","todo_el_dia":false})"), Pregunta(fallback)},
      {"lista en vez de objeto", texto(R"([{"inicio":"2026-08-25T00:00:00-04:00"}])"), Pregunta(fallback)},
      {"sin texto", {}, Pregunta(fallback)},
  };
  Claude c = resolutor();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    size_t antes = falso.Cuantas();
    falso.Encolar(fakes::ConBloques(caso.bloques));
    auto r = c.Resolver(comun::Ctx::Fondo(), "el martes", ahora, zona);
    ASSERT_TRUE(r) << r.error().Texto();
    EXPECT_EQ(*r, caso.esperado);
    ASSERT_EQ(falso.Cuantas(), antes + 1);
    RevisarPeticion(falso.Recibidas().back(),
                    "Hoy es jueves 20 de agosto de 2026, 15:04 (2026-08-20T15:04:27-04:00), zona "
                    "America/Santo_Domingo.\n\nResuelve: \"el martes\"");
  }
  EXPECT_TRUE(falso.Problemas().empty());
}

TEST_F(ClaudeTest, TextoDelUsuarioSegunZonaYExpresion) {
  struct Caso {
    const char* zona;
    std::string expresion;
    std::string texto_usuario;
  };
  const Caso casos[] = {
      {"America/Santo_Domingo", "el \"jueves\" \\ que viene\tñ",
       "Hoy es jueves 20 de agosto de 2026, 15:04 (2026-08-20T15:04:27-04:00), zona America/Santo_Domingo.\n\n"
       "Resuelve: \"el \\\"jueves\\\" \\\\ que viene\\tñ\""},
      // Una zona que no existe se lee como UTC.
      {"Marte/Olympus", "mañana a las 3",
       "Hoy es jueves 20 de agosto de 2026, 19:04 (2026-08-20T19:04:27Z), zona UTC.\n\nResuelve: \"mañana a las 3\""},
      {"Europe/Madrid", "pasado mañana",
       "Hoy es jueves 20 de agosto de 2026, 21:04 (2026-08-20T21:04:27+02:00), zona Europe/Madrid.\n\n"
       "Resuelve: \"pasado mañana\""},
  };
  Claude c = resolutor();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.zona);
    falso.Encolar(fakes::ConTexto(R"({"inicio":"2026-08-21T15:00:00-04:00","todo_el_dia":false})"));
    auto r = c.Resolver(comun::Ctx::Fondo(), caso.expresion, ahora, CargarZona(caso.zona));
    ASSERT_TRUE(r) << r.error().Texto();
    RevisarPeticion(falso.Recibidas().back(), caso.texto_usuario);
  }
}

TEST_F(ClaudeTest, FallasDelServicio) {
  struct Caso {
    fakes::Contestacion contestacion;
    std::string texto;
    const comun::Error* centinela;
  };
  const std::vector<Caso> casos = {
      {fakes::ConError(529, "overloaded_error", "Overloaded"),
       "resolver \"el martes\": crear mensaje: HTTP 529 overloaded_error: Overloaded", nullptr},
      {fakes::ConError(401, "authentication_error", std::string("invalid x-api-key ") + kClave),
       "resolver \"el martes\": crear mensaje: HTTP 401 authentication_error: invalid x-api-key [oculto]", nullptr},
      {fakes::Colgada(), "resolver \"el martes\": crear mensaje: tiempo de espera agotado",
       &comun::http::ErrTiempoAgotado},
  };
  Claude c = resolutor(absl::Milliseconds(200));
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.texto);
    falso.Encolar(caso.contestacion);
    auto r = c.Resolver(comun::Ctx::Fondo(), "el martes", ahora, zona);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), caso.texto);
    if (caso.centinela) {
      EXPECT_TRUE(comun::es(r.error(), *caso.centinela));
    }
  }
  EXPECT_EQ(falso.Cuantas(), casos.size());

  // Una clave que el servicio no reconoce.
  MensajesFalso otro("otra-clave");
  anthropic::Opciones op;
  op.base = otro.Base();
  auto r = NuevoClaude(kClave, op).Resolver(comun::Ctx::Fondo(), "el martes", ahora, zona);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "resolver \"el martes\": crear mensaje: HTTP 401 authentication_error: invalid x-api-key");
}

TEST_F(ClaudeTest, UsaElContextoDeQuienLlama) {
  auto c = comun::Ctx::Fondo().ConCancelar();
  c.Cancelar();
  auto r = resolutor().Resolver(c.ctx, "el martes", ahora, zona);
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado));
  EXPECT_EQ(falso.Cuantas(), 0u);
}

TEST_F(ClaudeTest, VacioYVentanasFijasNoLlamanAlModelo) {
  Claude c = resolutor();
  for (const char* blanco : {"", "   ", " \t\n ", "\u00a0\u2003"}) {
    auto r = c.Resolver(comun::Ctx::Fondo(), blanco, ahora, zona);
    ASSERT_FALSE(r) << blanco;
    EXPECT_EQ(r.error().Texto(), "texto temporal vacío");
  }
  auto r = c.Resolver(comun::Ctx::Fondo(), "  Este   FIN de semana ", ahora, zona);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(*r, ConInicio("2026-08-22T00:00:00-04:00", true, "2026-08-23T23:59:59-04:00"));
  EXPECT_EQ(falso.Cuantas(), 0u);
}

TEST_F(ClaudeTest, CadaLlamadaSeAnotaASuHogar) {
  struct Anotada {
    std::string hogar, modelo;
    anthropic::Uso uso;
  };
  std::vector<Anotada> libro;
  Claude c = resolutor();
  c.Modelo = "claude-haiku-4-5";
  c.Anotar = [&](const comun::Ctx&, const std::string& h, const std::string& m, const anthropic::Uso& u) {
    libro.push_back({h, m, u});
  };
  falso.Encolar(fakes::ConTexto(R"({"inicio": "2026-08-21T00:00:00-04:00", "todo_el_dia": true})", {120, 30, 900, 0}));
  falso.Encolar(fakes::ConTexto(R"({"ambiguo": true, "pregunta": "¿cuál martes?"})", {80, 20, 0, 900}));
  falso.Encolar(fakes::ConTexto(R"({"inicio": "2026-08-21T00:00:00-04:00", "todo_el_dia": true})", {50, 10, 0, 0}));
  ASSERT_TRUE(c.ResolverPara(comun::Ctx::Fondo(), "h-casa", "pasado mañana", ahora, zona));
  ASSERT_TRUE(c.ResolverPara(comun::Ctx::Fondo(), "h-otra", "el martes", ahora, zona));
  // Sin hogar no hay a quién cargarla; la que se contesta sin modelo no cuesta.
  ASSERT_TRUE(c.Resolver(comun::Ctx::Fondo(), "pasado mañana", ahora, zona));
  ASSERT_TRUE(c.ResolverPara(comun::Ctx::Fondo(), "h-casa", "este fin de semana", ahora, zona));
  EXPECT_EQ(falso.Cuantas(), 3u);
  ASSERT_EQ(libro.size(), 2u);
  EXPECT_EQ(libro[0].hogar, "h-casa");
  EXPECT_EQ(libro[0].modelo, "claude-haiku-4-5");
  EXPECT_EQ(libro[0].uso, (anthropic::Uso{120, 30, 900, 0}));
  EXPECT_EQ(libro[1].hogar, "h-otra");
  EXPECT_EQ(libro[1].uso, (anthropic::Uso{80, 20, 0, 900}));
  EXPECT_EQ(falso.Recibidas()[0].json["model"], "claude-haiku-4-5");
}

TEST(Instrucciones, LlevanCadaRegla) {
  std::string_view i = instrucciones();
  for (const char* parte :
       {"SOLO", "JSON", "markdown", R"({"inicio": "2026-08-20T15:00:00-04:00", "todo_el_dia": false})",
        R"({"inicio": "2026-08-20T00:00:00-04:00", "todo_el_dia": true})", R"("ambiguo": true)", R"("opciones": [)",
        "ISO 8601", "\"el jueves\"", "\"en febrero\"", "\"de 3 a 5\"", "CUANDO DUDES, PREGUNTA.",
        "\"en la mañana\"", "\"el 5\"", "\"mañana\"", "\"el jueves que viene\"", "\"en seis meses\"",
        "\"el 3 de marzo\""}) {
    EXPECT_NE(i.find(parte), std::string_view::npos) << parte;
  }
}

TEST(Limpiar, QuitaBlancosYCercas) {
  const std::pair<const char*, const char*> casos[] = {
      {"{\"a\":1}", "{\"a\":1}"},
      {" \n```json\n{\"a\":1}\n```\n ", "{\"a\":1}"},
      {"```{\"a\":1}```", "{\"a\":1}"},
      {"```JSON\n{}\n```", "JSON\n{}"},  // solo "json" en minúsculas es la marca del lenguaje
      {"```json```", ""},
      {"\u00a0{}\u00a0", "{}"},
      {"  ", ""},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(limpiar(entrada), salida) << entrada;
}

TEST(Falso, ContestaLaTablaTalCualYPreguntaLoDemas) {
  Resolucion manana = ConInicio("2026-08-21T00:00:00-04:00", true);
  // Una entrada que rompe la regla de las resoluciones propias también vuelve tal cual.
  Resolucion rara = ConInicio("2026-08-21T10:00:00-04:00", false, "2026-08-21T09:00:00-04:00");
  rara.Pregunta = "¿seguro?";
  rara.Opciones = {"sí"};
  Falso f({{"mañana", manana}, {"la cita", rara}});

  const std::pair<const char*, Resolucion> casos[] = {
      {"mañana", manana},
      {"la cita", rara},
      {"Mañana", Pregunta("¿a qué fecha te refieres con «Mañana»?")},
      {" mañana", Pregunta("¿a qué fecha te refieres con « mañana»?")},
      {"este finde", Pregunta("¿a qué fecha te refieres con «este finde»?")},
      {"   ", Pregunta("¿a qué fecha te refieres con «   »?")},
      {"", Pregunta("¿a qué fecha te refieres con «»?")},
  };
  absl::Time ahora = T("2026-08-20T15:04:00-04:00");
  for (const auto& [texto, esperado] : casos) {
    auto r = f.Resolver(comun::Ctx::Fondo(), texto, ahora, CargarZona("America/Santo_Domingo"));
    ASSERT_TRUE(r) << texto;
    EXPECT_EQ(*r, esperado) << texto;
  }
  auto vacio = Falso().Resolver(comun::Ctx::Fondo(), "mañana", ahora, absl::UTCTimeZone());
  ASSERT_TRUE(vacio);
  EXPECT_EQ(*vacio, Pregunta("¿a qué fecha te refieres con «mañana»?"));
}

}  // namespace
}  // namespace tuk::tiempo
