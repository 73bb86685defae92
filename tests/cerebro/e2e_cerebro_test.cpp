// El ejecutable real en modo bot, con clave de modelo, contra la Bot API falsa y la API de
// Mensajes falsa (que rechaza como el servicio de verdad): herramientas, fotos, límites,
// fallas del modelo, el hilo de cada miembro, la caché y /gasto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <absl/time/clock.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comun/db.h"
#include "fakes/messages_falso.h"
#include "fakes/respuestas.h"
#include "fakes/telegram_falso.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
#include "util/reloj_falso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::BloqueTexto;
using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConError;
using fakes::ConTexto;
using fakes::MensajesFalso;
using fakes::TelegramFalso;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-prueba-NO-DEBE-SALIR-7731";
const std::string kCodigo = "alta-de-prueba-42";
const std::string kReserva = "Se me cayó algo por dentro. Inténtalo otra vez.";
const std::string kEnredado = "Me enredé con eso y mejor paro. ¿Me lo dices de otra forma?";
const std::string kMarca = "[la persona mandó una foto aquí; lo que decía está en lo que contestaste debajo]";
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "resto de la imagen";

fakes::Contestacion Pide(const std::string& id, const std::string& herramienta, fakes::JsonOrdenado entrada,
                         fakes::Tokens uso = {}) {
  return ConBloques({BloqueUso(id, herramienta, std::move(entrada))}, "tool_use", uso);
}

class CerebroE2E : public testing::Test {
 protected:
  void SetUp() override {
    auto db = prueba::BaseMigrada(dir_.Archivo("tuk.db"), 1);
    comun::Ctx ctx;
    for (auto [h, nombre] : {std::pair{"h1", "Casa"}, std::pair{"h2", "Otra"}}) {
      ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, creado_en) VALUES (?, ?, ?)",
                               {h, nombre, "2026-01-01T00:00:00Z"}));
    }
    ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, ?, ?, ?, ?)",
                             {"p-ana", "h1", "Ana", "adulto", "500"}));
    ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, ?, ?, ?, ?)",
                             {"p-berta", "h2", "Berta", "adulto", "600"}));
    db->Cerrar();
  }

  void TearDown() override {
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(15s), 0);
    std::string s = proc_->Salida();
    EXPECT_THAT(s, Not(HasSubstr(kClave))) << "la clave nunca se registra";
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
    if (revisar_problemas_) {
      EXPECT_THAT(msj_->Problemas(), testing::IsEmpty()) << "el falso rechazó una petición";
    }
    for (const auto& e : tg_.Enviados()) EXPECT_THAT(e.texto, Not(HasSubstr(kClave)));
  }

  void Arrancar(const std::string& clave_del_falso = kClave, const std::map<std::string, std::string>& extra = {}) {
    msj_ = std::make_unique<MensajesFalso>(clave_del_falso);
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                              {"TUK_CODIGO_ALTA", kCodigo},
                                              {"TUK_TELEGRAM_URL", tg_.Base()},
                                              {"TUK_PAUSA_RECIBIR", "20ms"},
                                              {"ANTHROPIC_API_KEY", kClave},
                                              {"ANTHROPIC_BASE_URL", msj_->Base()}};
    for (const auto& [k, v] : extra) env[k] = v;
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
    EXPECT_THAT(proc_->Salida(), HasSubstr("conversando con claude-sonnet-5\n"));
  }

  std::string Decir(const std::string& texto, int64_t de = 500) {
    return resp_.Respuesta(tg_.EncolarTexto(de, de, de == 500 ? "Ana" : "Berta", texto)).texto;
  }

  // Las peticiones de conversación (las del resolutor no llevan herramientas).
  std::vector<fakes::Recibida> Conversacion() const {
    std::vector<fakes::Recibida> v;
    for (const auto& r : msj_->Recibidas())
      if (r.json.is_object() && r.json.contains("tools")) v.push_back(r);
    return v;
  }

  int64_t Contar(const std::string& sql) const { return prueba::ContarEn(dir_.Archivo("tuk.db"), sql); }

  static int Marcas(const json& j) {
    int n = 0;
    for (const char* k : {"tools", "system"})
      for (const auto& b : j[k]) n += b.contains("cache_control");
    for (const auto& m : j["messages"])
      for (const auto& b : m["content"]) n += b.contains("cache_control");
    return n;
  }

  prueba::CarpetaTemporal dir_;
  TelegramFalso tg_;
  std::unique_ptr<MensajesFalso> msj_;
  std::unique_ptr<prueba::Proceso> proc_;
  fakes::Respuestas resp_{tg_, [this] { return proc_ ? proc_->Salida() : std::string(); }};
  bool revisar_problemas_ = true;
};

// El dinero de cada quien es suyo: el gasto de Ana no le llega a nadie más de la casa (ni al
// adulto ni a la menor), mientras que lo que apunta en la casa sí les llega como novedad.
TEST_F(CerebroE2E, ElGastoDeUnoNoSeLeCuentaANadieMas) {
  {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Ejecutar(comun::Ctx(),
                                "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                                "('p-caro', 'h1', 'Caro', 'adulto', '700'), ('p-dani', 'h1', 'Dani', 'menor', '800')"));
    (*db)->Cerrar();
  }
  Arrancar(kClave, {{"TUK_PERIODO_RECORDADOR", "200ms"}});
  // Dos escrituras: cada una se contesta con su recibo, sin segunda llamada.
  msj_->Encolar(Pide("tu_1", "presupuesto",
                     {{"monto", "1200"}, {"concepto", "farmacia: pastillas anticonceptivas"}, {"bolsa", "imprevistos"}}));
  EXPECT_THAT(Decir("gasté 1200 en farmacia: pastillas anticonceptivas"),
              testing::StartsWith("Apuntado: 1,200 en farmacia: pastillas anticonceptivas."));
  msj_->Encolar(Pide("tu_2", "crear_item", {{"titulo", "comprar pan"}, {"tipo", "tarea"}}));
  EXPECT_EQ(Decir("apunta comprar pan"), "Listo, apunté «comprar pan».");
  EXPECT_EQ(msj_->Cuantas(), 2u);
  EXPECT_EQ(Contar("SELECT count(*) FROM gasto WHERE persona_id = 'p-ana' AND centavos = 120000"), 1);

  // Las novedades reposan dos minutos antes de salir: se envejecen en la base.
  {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Ejecutar(comun::Ctx(), "UPDATE novedad SET creado_en = ?",
                                {absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() - absl::Minutes(3),
                                                  absl::UTCTimeZone())}));
    (*db)->Cerrar();
  }
  auto aOtros = [&] {
    std::vector<fakes::EnviadoTelegram> v;
    for (const auto& e : tg_.Enviados())
      if (e.chat != 500) v.push_back(e);
    return v;
  };
  auto fin = std::chrono::steady_clock::now() + 30s;
  while (aOtros().size() < 1 && std::chrono::steady_clock::now() < fin) tg_.EsperarEnviados(tg_.Enviados().size() + 1, 1s);
  // Unas cuantas pasadas más del recordador, por si algo más quisiera salir.
  std::this_thread::sleep_for(1500ms);
  auto otros = aOtros();
  // Dani es menor: las novedades de los demás no le llegan.
  ASSERT_EQ(otros.size(), 1u) << proc_->Salida();
  std::set<int64_t> chats;
  for (const auto& e : otros) {
    chats.insert(e.chat);
    EXPECT_THAT(e.texto, HasSubstr("comprar pan"));
    EXPECT_THAT(e.texto, Not(HasSubstr("farmacia")));
    EXPECT_THAT(e.texto, Not(HasSubstr("1,200")));
  }
  EXPECT_EQ(chats, (std::set<int64_t>{700}));
  for (const auto& e : tg_.Enviados()) EXPECT_THAT(e.texto, Not(HasSubstr("gastó")));
}

TEST_F(CerebroE2E, CitaConHerramientasReciboYBotones) {
  Arrancar();
  msj_->Encolar({
      Pide("tu_1", "contexto_hogar", fakes::JsonOrdenado::object()),
      // Con una búsqueda al lado: el modelo mira lo que volvió y contesta él, con botones.
      ConBloques({BloqueUso("tu_2", "crear_item",
                            {{"titulo", "cita con la pediatra"},
                             {"tipo", "evento"},
                             {"cuando_texto", "el jueves que viene a las 3"},
                             {"creado_por", "p-berta"}}),
                  BloqueUso("tu_3", "buscar_items", {{"tipo", "evento"}})},
                 "tool_use"),
      ConTexto(R"({"inicio": "2027-01-07T15:00:00-04:00", "todo_el_dia": false})"),  // el resolutor
      ConTexto("Listo, la pediatra quedó para el jueves 7 a las 3. ¿Te la recuerdo a alguien más? [[A nadie|A Beto]]"),
  });
  auto r = resp_.Respuesta(tg_.EncolarTexto(500, 500, "Ana", "el jueves que viene tengo cita con la pediatra a las 3"));
  EXPECT_EQ(r.texto, "Listo, la pediatra quedó para el jueves 7 a las 3. ¿Te la recuerdo a alguien más?");
  EXPECT_THAT(r.teclado, HasSubstr("A nadie"));
  EXPECT_THAT(r.teclado, HasSubstr("A Beto"));

  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE creado_por = 'p-ana' AND hogar_id = 'h1' AND origen = 'telegram' "
                   "AND inicio = '2027-01-07T19:00:00Z'"),
            1);
  EXPECT_EQ(Contar("SELECT count(*) FROM item"), 1);

  auto todas = msj_->Recibidas();
  ASSERT_EQ(todas.size(), 4u);
  EXPECT_FALSE(todas[2].json.contains("tools")) << "la tercera es del resolutor";
  EXPECT_THAT(todas[2].cuerpo, HasSubstr("el jueves que viene a las 3"));

  auto conv = Conversacion();
  ASSERT_EQ(conv.size(), 3u);
  for (const auto& c : conv) {
    EXPECT_EQ(Marcas(c.json), 2) << "el prompt y el último bloque del último mensaje";
    EXPECT_TRUE(c.json["messages"].back()["content"].back().contains("cache_control"));
    EXPECT_EQ(c.Cabecera("x-api-key"), kClave);
  }
  // Las instrucciones solas en el sistema; el momento y quien habla, al comienzo del turno nuevo.
  const json& sis = conv[0].json["system"];
  ASSERT_EQ(sis.size(), 1u);
  EXPECT_TRUE(sis[0].contains("cache_control"));
  const json& turno = conv[0].json["messages"].back()["content"];
  ASSERT_EQ(turno.size(), 2u);
  EXPECT_THAT(turno[0]["text"].get<std::string>(),
              testing::MatchesRegex("Hoy es .+ de 20[0-9][0-9], [0-9][0-9]:[0-9][0-9]\\. Te habla Ana\\. Zona de la casa: "
                                    "America/Santo_Domingo\\."));
  EXPECT_EQ(turno[1]["text"], "el jueves que viene tengo cita con la pediatra a las 3");
  EXPECT_EQ(conv[0].json["max_tokens"], 4096);
  EXPECT_EQ(conv[0].json["model"], "claude-sonnet-5");
  EXPECT_EQ(conv[0].json["tools"].size(), 11u);

  // El recibo de crear_item vuelve como resultado, sin error, con quien habla de creador.
  const json& res = conv[2].json["messages"].back()["content"][0];
  EXPECT_EQ(res["type"], "tool_result");
  EXPECT_EQ(res["tool_use_id"], "tu_2");
  EXPECT_EQ(res["is_error"], false);
  json recibo = json::parse(res["content"][0]["text"].get<std::string>());
  EXPECT_EQ(recibo["ok"], true);
  EXPECT_EQ(recibo["item"]["creado_por"], "p-ana");
  EXPECT_TRUE(recibo.contains("token_deshacer"));
  EXPECT_THAT(conv[1].json["messages"].back()["content"][0]["content"][0]["text"].get<std::string>(),
              HasSubstr("Ana (adulto, id: p-ana)"));

  std::string s = proc_->Salida();
  EXPECT_THAT(s, HasSubstr("cerebro: contexto_hogar[] → ok (persona p-ana)\n"));
  EXPECT_THAT(s, HasSubstr("cerebro: crear_item[creado_por cuando_texto tipo titulo] → ok (persona p-ana)\n"));
  EXPECT_EQ(Contar("SELECT count(*) FROM uso_modelo WHERE hogar_id = 'h1' AND proposito = 'conversar'"), 3);
  EXPECT_EQ(Contar("SELECT count(*) FROM uso_modelo WHERE hogar_id = 'h1' AND proposito = 'resolver_fecha' AND "
                   "modelo = 'claude-sonnet-5'"),
            1)
      << "la llamada del resolutor va a la cuenta de su hogar";
  EXPECT_EQ(Contar("SELECT count(*) FROM uso_modelo"), 4);
}

// Una vuelta que solo escribió y salió bien se contesta con sus recibos: una sola llamada.
// La petición del mensaje siguiente lleva los resultados y el turno nuevo en un solo mensaje
// "user" (el falso rechaza lo mal formado) y lee de la caché todo lo que mandó la primera.
TEST_F(CerebroE2E, LoQueSoloEscribeSeContestaConSusRecibosEnUnaLlamada) {
  Arrancar();
  msj_->Encolar(ConBloques({BloqueTexto("Dale."),
                            BloqueUso("tu_1", "crear_item", {{"titulo", "leche"}, {"tipo", "tarea"}, {"lista", "compras"}}),
                            BloqueUso("tu_2", "crear_item", {{"titulo", "pan"}, {"tipo", "tarea"}, {"lista", "compras"}})},
                           "tool_use"));
  EXPECT_EQ(Decir("compra leche y pan"), "Listo, apunté en la lista de compras: «leche» y «pan».");
  EXPECT_EQ(msj_->Cuantas(), 1u) << "sin segunda llamada";
  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE lista = 'compras' AND creado_por = 'p-ana'"), 2);
  EXPECT_EQ(Contar("SELECT count(*) FROM uso_modelo WHERE proposito = 'conversar'"), 1);
  EXPECT_THAT(proc_->Salida(), HasSubstr("cerebro: crear_item[lista tipo titulo] → ok (persona p-ana)\n"));

  msj_->Encolar(ConTexto("De nada."));
  EXPECT_EQ(Decir("gracias"), "De nada.");
  auto conv = Conversacion();
  ASSERT_EQ(conv.size(), 2u);
  const auto& primera = conv[0];
  const auto& segunda = conv[1];
  const json& ms = segunda.json["messages"];
  ASSERT_EQ(ms.size(), 3u) << ms.dump();
  EXPECT_EQ(ms[1]["role"], "assistant");
  EXPECT_EQ(ms[1]["content"][1]["id"], "tu_1");
  EXPECT_EQ(ms[1]["content"][2]["id"], "tu_2");
  const json& turno = ms[2]["content"];
  EXPECT_EQ(ms[2]["role"], "user");
  ASSERT_EQ(turno.size(), 4u) << turno.dump();
  EXPECT_EQ(turno[0]["tool_use_id"], "tu_1");
  EXPECT_EQ(turno[0]["is_error"], false);
  EXPECT_EQ(turno[1]["tool_use_id"], "tu_2");
  EXPECT_THAT(turno[2]["text"].get<std::string>(), testing::StartsWith("Hoy es "));
  EXPECT_EQ(turno[3]["text"], "gracias");
  EXPECT_TRUE(turno[3].contains("cache_control"));
  EXPECT_EQ(Marcas(segunda.json), 2);
  // Lo que mandó la primera (herramientas, instrucciones y el mensaje) se lee de la caché.
  EXPECT_GE(segunda.cuenta.cache_leido, primera.cuenta.total);
  EXPECT_GT(segunda.cuenta.cache_escrito, 0);
}

// Cuando el modelo tiene que mirar lo que volvió, la segunda llamada sigue: una búsqueda, una
// herramienta que falla o que no existe, una pregunta, un dueño que solo se diría con su id,
// una escritura junto a una búsqueda, y una pregunta del propio modelo junto a su escritura.
TEST_F(CerebroE2E, LaSegundaLlamadaSigueCuandoHayQueLeerElResultado) {
  {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Ejecutar(comun::Ctx(),
                                "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                                "('p-beto', 'h1', 'Beto', 'adulto', '501')"));
    ASSERT_TRUE((*db)->Ejecutar(comun::Ctx(),
                                "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en) VALUES "
                                "('it-basura', 'h1', 'sacar la basura', 'tarea', 'p-ana', 'telegram', "
                                "'2026-01-01T00:00:00Z')"));
    (*db)->Cerrar();
  }
  Arrancar();
  struct Caso {
    std::string nombre;
    fakes::Contestacion pedido;
  } casos[] = {
      {"búsqueda", Pide("s1", "buscar_items", {{"lista", "compras"}})},
      {"contexto", Pide("s2", "contexto_hogar", fakes::JsonOrdenado::object())},
      {"cómo va el dinero", Pide("s3", "presupuesto", fakes::JsonOrdenado::object())},
      {"falla arreglable", Pide("s4", "actualizar_item", {{"id", "no-existe"}, {"completar", true}})},
      {"herramienta que no existe", Pide("s5", "crear_iten", {{"titulo", "x"}})},
      {"pregunta", Pide("s6", "crear_item", {{"titulo", "regar"}, {"tipo", "tarea"}, {"cadencia_texto", "a veces"}})},
      // Su id no se le dice a nadie: el modelo lo cuenta con el nombre.
      {"dueño que no es quien habla", Pide("s7", "actualizar_item", {{"id", "it-basura"}, {"asignado_a", "p-beto"}})},
      {"escritura y búsqueda",
       ConBloques({BloqueUso("s8", "crear_item", {{"titulo", "jabón"}, {"tipo", "tarea"}, {"lista", "compras"}}),
                   BloqueUso("s9", "buscar_items", fakes::JsonOrdenado::object())},
                  "tool_use")},
      {"el modelo pregunta",
       ConBloques({BloqueTexto("Te lo apunto. ¿Se lo recuerdo a alguien?"),
                   BloqueUso("s10", "crear_item", {{"titulo", "vacuna"}, {"tipo", "tarea"}})},
                  "tool_use")},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const size_t antes = Conversacion().size();
    msj_->Encolar({c.pedido, ConTexto("Segunda: " + c.nombre)});
    EXPECT_EQ(Decir("mensaje de " + c.nombre), "Segunda: " + c.nombre);
    EXPECT_EQ(Conversacion().size(), antes + 2);
  }
  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE id = 'it-basura' AND asignado_a = 'p-beto'"), 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE titulo IN ('jabón', 'vacuna')"), 2);
  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE titulo = 'regar'"), 0);
}

TEST_F(CerebroE2E, FotoUnaVezComoImagenYLuegoComoMarca) {
  Arrancar();
  tg_.PonerArchivo("receta", "photos/receta.png", kPNG);
  tg_.PonerArchivo("gif", "photos/animada.gif", std::string("GIF89a\x01\x00\x01\x00", 10));
  msj_->Encolar({ConTexto("Es una receta de amoxicilina. ¿La apunto?"), ConTexto("Dale.")});

  EXPECT_EQ(resp_.Respuesta(tg_.EncolarFoto(500, 500, "Ana", {{"receta", 800}})).texto,
            "Es una receta de amoxicilina. ¿La apunto?");
  auto primera = msj_->Recibidas().at(0).json["messages"];
  ASSERT_EQ(primera.size(), 1u);
  ASSERT_EQ(primera[0]["content"].size(), 2u) << "sin pie: la línea del momento y la imagen";
  EXPECT_THAT(primera[0]["content"][0]["text"].get<std::string>(), testing::StartsWith("Hoy es "));
  EXPECT_EQ(primera[0]["content"][1]["type"], "image");
  EXPECT_EQ(primera[0]["content"][1]["source"]["media_type"], "image/png");

  // Un GIF no llega al modelo ni toca el hilo.
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarFoto(500, 500, "Ana", {{"gif", 800}}, "y esta")).texto,
            "Esa foto no la pude abrir. ¿Me la mandas otra vez, o me lo cuentas?");
  EXPECT_EQ(msj_->Cuantas(), 1u);
  EXPECT_THAT(proc_->Salida(), HasSubstr("cerebro: p-ana mandó 10 bytes que no son una imagen\n"));

  EXPECT_EQ(Decir("sí"), "Dale.");
  auto segunda = msj_->Recibidas().at(1).json["messages"];
  ASSERT_EQ(segunda.size(), 3u);
  EXPECT_EQ(segunda[0]["content"][1], json({{"type", "text"}, {"text", kMarca}}));
  EXPECT_EQ(segunda[2]["content"][1]["text"], "sí");
}

TEST_F(CerebroE2E, OchoVueltasYParaConElHiloGuardado) {
  Arrancar();
  for (int i = 1; i <= 8; ++i) msj_->Encolar(Pide("v" + std::to_string(i), "buscar_items", {{"lista", "compras"}}));
  EXPECT_EQ(Decir("¿qué falta de compras?"), kEnredado);
  EXPECT_EQ(msj_->Cuantas(), 8u);

  msj_->Encolar(ConTexto("Perdona el enredo."));
  EXPECT_EQ(Decir("olvídalo"), "Perdona el enredo.");
  auto ms = msj_->Recibidas().back().json["messages"];
  // El hilo guardado termina con los resultados de la octava, y el mensaje nuevo va en ese
  // mismo turno, detrás de ellos.
  ASSERT_EQ(ms.size(), 17u);
  EXPECT_EQ(ms[16]["content"][0]["tool_use_id"], "v8");
  EXPECT_EQ(ms[16]["content"].back()["text"], "olvídalo");
}

TEST_F(CerebroE2E, FallaDelModeloDaLaReservaYNoGuardaElHilo) {
  Arrancar();
  // Una escritura y una búsqueda: la segunda llamada hace falta, y falla.
  msj_->Encolar({ConBloques({BloqueUso("c1", "crear_item", {{"titulo", "Leche"}, {"tipo", "tarea"}, {"lista", "compras"}}),
                             BloqueUso("c2", "buscar_items", {{"lista", "compras"}})},
                            "tool_use"),
                 ConError(400, "invalid_request_error", "algo no le gustó")});
  EXPECT_EQ(Decir("apunta leche"), kReserva);
  EXPECT_EQ(Contar("SELECT count(*) FROM item WHERE titulo = 'Leche'"), 1) << "lo que escribió la herramienta queda";
  EXPECT_THAT(proc_->Salida(), HasSubstr("responder a 500: llamar al modelo: "));

  msj_->Encolar(ConTexto("Aquí estoy."));
  EXPECT_EQ(Decir("¿sigues?"), "Aquí estoy.");
  EXPECT_EQ(msj_->Recibidas().back().json["messages"].size(), 1u) << "el turno fallido no quedó en el hilo";
}

TEST_F(CerebroE2E, ClaveRechazadaUnaLineaSinLaClave) {
  Arrancar("otra-clave");
  EXPECT_EQ(Decir("hola"), kReserva);
  std::string s = proc_->Salida();
  EXPECT_THAT(s, HasSubstr("responder a 500: llamar al modelo: crear mensaje: HTTP 401 authentication_error"));
  size_t a = s.find("llamar al modelo");
  EXPECT_EQ(s.find("llamar al modelo", a + 1), std::string::npos) << "una sola línea";
  auto p = msj_->Problemas();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], "invalid x-api-key");
  revisar_problemas_ = false;  // ese rechazo era el buscado; TearDown revisa que la clave no salga
}

TEST_F(CerebroE2E, RespuestasRarasDelModelo) {
  Arrancar();
  msj_->Encolar({
      // Tipos de bloque desconocidos se saltan; una entrada que no es objeto se rechaza al
      // ejecutar, y el hilo que vuelve al servicio sigue siendo válido.
      ConBloques({{{"type", "thinking"}, {"thinking", "hmm"}}, BloqueUso("x1", "crear_item", "no soy objeto"),
                  BloqueUso("x2", "crear_iten", {{"titulo", "y"}})},
                 "tool_use"),
      ConBloques({BloqueTexto("Me quedé a medias")}, "max_tokens"),
  });
  EXPECT_EQ(Decir("apunta algo"), "Me quedé a medias");
  auto conv = Conversacion();
  ASSERT_EQ(conv.size(), 2u);
  const json& resultados = conv[1].json["messages"].back()["content"];
  ASSERT_EQ(resultados.size(), 2u);
  EXPECT_EQ(resultados[0]["is_error"], true);
  EXPECT_THAT(resultados[0]["content"][0]["text"].get<std::string>(), testing::StartsWith("no entendí los argumentos: "));
  EXPECT_EQ(resultados[1]["is_error"], true);
  EXPECT_EQ(resultados[1]["content"][0]["text"], "no existe la herramienta \"crear_iten\"");
  EXPECT_THAT(proc_->Salida(), HasSubstr("cerebro: crear_iten[titulo] → error (persona p-ana)\n"));
  EXPECT_THAT(proc_->Salida(), HasSubstr("cerebro: crear_item[] → error (persona p-ana)\n"));

  // Un cuerpo que no es JSON es una falla del modelo.
  msj_->Encolar(fakes::Cruda(200, "no es json", "application/json"));
  EXPECT_EQ(Decir("¿y?"), kReserva);
  msj_->Encolar(ConTexto("Sigo aquí."));
  EXPECT_EQ(Decir("¿y ahora?"), "Sigo aquí.");
}

TEST_F(CerebroE2E, OlvidaEmpiezaDeCero) {
  Arrancar();
  msj_->Encolar({ConTexto("Hola, Ana."), ConTexto("Dime.")});
  EXPECT_EQ(Decir("hola"), "Hola, Ana.");
  EXPECT_EQ(Decir("/olvida"), "Listo, borré el hilo de la conversación. Lo apuntado sigue ahí.");
  EXPECT_EQ(Decir("otra cosa"), "Dime.");
  EXPECT_EQ(msj_->Recibidas().back().json["messages"].size(), 1u);
}

TEST_F(CerebroE2E, HiloRecortadoASaltosSinHuerfanos) {
  Arrancar();
  // Primero un mensaje con una vuelta de herramientas (4 mensajes), luego quince sencillos.
  msj_->Encolar({Pide("b1", "buscar_items", fakes::JsonOrdenado::object()), ConTexto("No hay nada.")});
  EXPECT_EQ(Decir("mensaje 0"), "No hay nada.");
  for (int i = 1; i <= 15; ++i) {
    msj_->Encolar(ConTexto("ok " + std::to_string(i)));
    EXPECT_EQ(Decir("mensaje " + std::to_string(i)), "ok " + std::to_string(i));
  }
  auto conv = Conversacion();
  ASSERT_EQ(conv.size(), 17u);
  auto primerTexto = [](const json& ms) { return ms[0]["content"].back()["text"].get<std::string>(); };
  // Un resultado corto sí lleva la marca: se guarda tal cual y el mensaje siguiente lo lee.
  EXPECT_TRUE(conv[1].json["messages"].back()["content"].back().contains("cache_control"));
  for (const auto& c : conv) {
    const json& primero = c.json["messages"][0];
    EXPECT_EQ(primero["role"], "user");
    EXPECT_EQ(primero["content"][0]["type"], "text");
  }
  // Hasta pasar de 30 guardados el hilo entero, con su comienzo fijo: el mensaje 14 todavía
  // ve 30 (4 + 13 × 2) más el suyo.
  EXPECT_EQ(conv[15].json["messages"].size(), 31u);
  EXPECT_EQ(primerTexto(conv[15].json["messages"]), "mensaje 0");
  // Tras el 14 había 32: se vuelve a 14, justo en un mensaje de la persona (el 8).
  const json& ultimo = conv.back().json["messages"];
  EXPECT_EQ(ultimo.size(), 15u);
  EXPECT_EQ(primerTexto(ultimo), "mensaje 8");
}

// Pasados más de cinco minutos desde su última llamada, la caché del servicio ya olvidó el
// hilo de Ana y lo va a escribir entero de nuevo: se manda desde la marca baja (los últimos
// 14) y no todo lo que quedaba, y el mensaje que sigue enseguida comparte ese comienzo.
TEST_F(CerebroE2E, HiloFrioSeMandaDesdeLaMarcaBaja) {
  if (!std::filesystem::exists(prueba::kFaketime)) GTEST_SKIP() << "falta libfaketime (paquete libfaketime)";
  const std::string reloj = dir_.Archivo("reloj");
  std::ofstream(reloj) << "+0\n";
  std::map<std::string, std::string> conReloj;
  prueba::ConRelojDe(conReloj, reloj);
  Arrancar(kClave, conReloj);
  for (int i = 0; i < 10; ++i) {
    msj_->Encolar(ConTexto("ok " + std::to_string(i)));
    EXPECT_EQ(Decir("mensaje " + std::to_string(i)), "ok " + std::to_string(i));
  }
  // Seis minutos después. Abseil relee el reloj de pared cada 2 s más o menos.
  std::ofstream(reloj) << "+360\n";
  std::this_thread::sleep_for(2200ms);
  msj_->Encolar({ConTexto("tarde"), ConTexto("seguido")});
  EXPECT_EQ(Decir("mensaje 10"), "tarde");
  EXPECT_EQ(Decir("mensaje 11"), "seguido");

  auto conv = Conversacion();
  ASSERT_EQ(conv.size(), 12u);
  auto primerTexto = [](const json& ms) { return ms[0]["content"].back()["text"].get<std::string>(); };
  // En caliente el hilo entero: 18 guardados y el nuevo.
  EXPECT_EQ(conv[9].json["messages"].size(), 19u);
  EXPECT_EQ(primerTexto(conv[9].json["messages"]), "mensaje 0");
  const auto& frio = conv[10];
  const auto& seguido = conv[11];
  ASSERT_EQ(frio.json["messages"].size(), 15u) << "20 guardados: se mandan los últimos 14 y el nuevo";
  EXPECT_EQ(primerTexto(frio.json["messages"]), "mensaje 3");
  EXPECT_EQ(seguido.json["messages"].size(), 17u);
  // La de enseguida empieza con los bytes de la fría hasta el final de su hilo y su turno.
  auto ms = fakes::JsonOrdenado::parse(frio.cuerpo)["messages"];
  std::string prefijo = frio.cuerpo.substr(0, frio.cuerpo.find("\"messages\":[") + 12);
  for (size_t i = 0; i + 1 < ms.size(); ++i) prefijo += (i ? "," : "") + ms[i].dump();
  ASSERT_TRUE(frio.cuerpo.starts_with(prefijo));
  EXPECT_TRUE(seguido.cuerpo.starts_with(prefijo));
}

TEST_F(CerebroE2E, SegundoMensajeEmpiezaConLosBytesDelPrimero) {
  Arrancar();
  // Un hilo ya largo (más de los 20 de antes) con un resultado largo guardado: ni el recorte
  // ni el acortado mueven su comienzo de un mensaje al siguiente.
  msj_->Encolar({Pide("b1", "actualizar_contexto",
                      {{"persona_id", "p-ana"}, {"contenido", "# Ana\n" + std::string(3000, 'z')}}),
                 ConTexto("Guardado.")});
  EXPECT_EQ(Decir("apunta esto de mí"), "Guardado.");
  for (int i = 1; i <= 10; ++i) {
    msj_->Encolar(ConTexto("ok " + std::to_string(i)));
    EXPECT_EQ(Decir("mensaje " + std::to_string(i)), "ok " + std::to_string(i));
  }
  msj_->Encolar({ConTexto("ok A"), ConTexto("ok B")});
  EXPECT_EQ(Decir("uno"), "ok A");
  EXPECT_EQ(Decir("dos"), "ok B");
  auto r = msj_->Recibidas();
  ASSERT_GE(r.size(), 2u);
  // La vuelta que trae el resultado largo lo manda sin marca (guardado va acortado y nadie lo
  // volvería a leer de la caché): la marca queda en el pedido de la herramienta.
  const json& vuelta = r[1].json["messages"];
  ASSERT_EQ(vuelta.size(), 3u);
  EXPECT_FALSE(vuelta[2]["content"].back().contains("cache_control"));
  EXPECT_TRUE(vuelta[1]["content"].back().contains("cache_control"));
  EXPECT_EQ(Marcas(r[1].json), 2);
  const auto& primera = r[r.size() - 2];
  const auto& segunda = r[r.size() - 1];
  // Los bytes de la primera hasta el final de su hilo guardado (sin su turno nuevo).
  auto j = fakes::JsonOrdenado::parse(primera.cuerpo);
  auto ms = j["messages"];
  ASSERT_EQ(ms.size(), 25u);
  std::string prefijo = primera.cuerpo.substr(0, primera.cuerpo.find("\"messages\":[") + 12);
  for (size_t i = 0; i + 1 < ms.size(); ++i) prefijo += (i ? "," : "") + ms[i].dump();
  ASSERT_TRUE(primera.cuerpo.starts_with(prefijo)) << "el prefijo se rearma tal cual";
  EXPECT_TRUE(segunda.cuerpo.starts_with(prefijo));
  // Y las herramientas, iguales byte a byte.
  EXPECT_EQ(primera.cuerpo.substr(primera.cuerpo.find(",\"tools\":")),
            segunda.cuerpo.substr(segunda.cuerpo.find(",\"tools\":")));
  // El resultado largo quedó acortado en el hilo, con su nota.
  std::string guardado = segunda.json["messages"][2]["content"][0]["content"][0]["text"];
  EXPECT_LT(guardado.size(), 1024u);
  EXPECT_THAT(guardado, HasSubstr("resultado acortado"));
  // La caché del falso lee en la segunda todo lo que mandó la primera.
  EXPECT_GE(segunda.cuenta.cache_leido, primera.cuenta.total);
}

TEST_F(CerebroE2E, MismoCatalogoYPromptEnDosHogares) {
  Arrancar();
  msj_->Encolar({ConTexto("Hola, Ana."), ConTexto("Hola, Berta.")});
  EXPECT_EQ(Decir("hola", 500), "Hola, Ana.");
  EXPECT_EQ(Decir("hola", 600), "Hola, Berta.");
  auto r = msj_->Recibidas();
  ASSERT_EQ(r.size(), 2u);
  // Pedazos crudos: del comienzo de "tools" al final, y el primer bloque del sistema.
  auto herramientas = [](const std::string& c) { return c.substr(c.find(",\"tools\":")); };
  auto prompt = [](const std::string& c) {
    size_t a = c.find("\"system\":[");
    size_t b = c.find("],\"messages\":[");
    return c.substr(a, b - a);
  };
  EXPECT_EQ(herramientas(r[0].cuerpo), herramientas(r[1].cuerpo));
  EXPECT_EQ(prompt(r[0].cuerpo), prompt(r[1].cuerpo));
  EXPECT_GT(prompt(r[0].cuerpo).size(), 3000u);
  EXPECT_THAT(r[1].json["messages"][0]["content"][0]["text"].get<std::string>(), HasSubstr("Te habla Berta."));
}

TEST_F(CerebroE2E, GastoConTextoYPrecios) {
  Arrancar();
  EXPECT_EQ(Decir("/gasto"), "Este mes no he gastado nada todavía.");
  msj_->Encolar({Pide("g1", "contexto_hogar", fakes::JsonOrdenado::object(), {100000, 2000, 300000, 0}),
                 ConTexto("Listo.", {5000, 1000, 0, 400000})});
  EXPECT_EQ(Decir("¿quién vive aquí?"), "Listo.");
  // Otro hogar no suma al de Ana.
  msj_->Encolar(ConTexto("Hola.", {999999, 999999, 0, 0}));
  EXPECT_EQ(Decir("hola", 600), "Hola.");

  absl::Time fin = absl::FromCivil(absl::CivilSecond(2026, 8, 31, 23, 59, 59), absl::UTCTimeZone());
  bool lanzamiento = absl::Now() <= fin;
  double ent = lanzamiento ? 2 : 3, sal = lanzamiento ? 10 : 15;
  double dolares = (105000 * ent + 300000 * ent * 1.25 + 400000 * ent * 0.1 + 3000 * sal) / 1e6;
  char esperado[200];
  std::snprintf(esperado, sizeof esperado,
                "Este mes: 2 llamadas al modelo, unos $%.2f.\nEntrada 805000 tokens (400000 servidos de caché), "
                "salida 3000.",
                dolares);
  EXPECT_EQ(Decir("/gasto"), esperado);
}

TEST_F(CerebroE2E, ModeloDelEntorno) {
  struct Caso {
    std::map<std::string, std::string> env;
    std::string conversar, fechas;
    bool aviso;
  } casos[] = {
      {{}, "claude-sonnet-5", "claude-sonnet-5", false},
      {{{"TUK_MODELO", "claude-haiku-4-5"}}, "claude-haiku-4-5", "claude-sonnet-5", false},
      {{{"TUK_MODELO", "claude-nuevo-9"}, {"TUK_MODELO_FECHAS", "claude-haiku-4-5"}}, "claude-nuevo-9",
       "claude-haiku-4-5", true},
  };
  for (const auto& c : casos) {
    msj_ = std::make_unique<MensajesFalso>(kClave);
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                              {"TUK_CODIGO_ALTA", kCodigo},
                                              {"TUK_TELEGRAM_URL", tg_.Base()},
                                              {"TUK_PAUSA_RECIBIR", "20ms"},
                                              {"ANTHROPIC_API_KEY", kClave},
                                              {"ANTHROPIC_BASE_URL", msj_->Base()}};
    for (const auto& [k, v] : c.env) env[k] = v;
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(),
                                              // Un registro por caso: el del anterior no cuenta como este.
                                              dir_.Archivo("salida-" + c.conversar + "-" + c.fechas + ".txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
    std::string s = proc_->Salida();
    EXPECT_THAT(s, HasSubstr("conversando con " + c.conversar + "\n"));
    EXPECT_THAT(s, HasSubstr("resolviendo fechas con " + c.fechas + "\n"));
    EXPECT_EQ(s.find("TUK_MODELO=\"claude-nuevo-9\" no está en la tabla de precios: /gasto lo contará como $0\n") !=
                  std::string::npos,
              c.aviso)
        << s;
    // El modelo elegido es el que viaja y el que queda en el libro.
    const std::string conv = "SELECT count(*) FROM uso_modelo WHERE proposito = 'conversar' AND hogar_id = 'h1' AND "
                             "modelo = '" + c.conversar + "'";
    const std::string fechas = "SELECT count(*) FROM uso_modelo WHERE proposito = 'resolver_fecha' AND hogar_id = "
                               "'h1' AND modelo = '" + c.fechas + "'";
    const int64_t conv0 = Contar(conv), fechas0 = Contar(fechas);
    msj_->Encolar({Pide("c1", "crear_item", {{"titulo", "dentista"}, {"tipo", "evento"}, {"cuando_texto", "el jueves que viene a las 3"}}),
                   ConTexto(R"({"inicio": "2027-01-07T15:00:00-04:00", "todo_el_dia": false})")});
    // La cita creada se contesta con su recibo, con la fecha en palabras (el año solo si no es este).
    const bool en2027 = absl::FormatTime("%Y", absl::Now(), absl::UTCTimeZone()) == "2027";
    // La misma cita otra vez (el caso siguiente, en la misma casa) no se duplica, y se dice.
    EXPECT_EQ(Decir("apunta el dentista el jueves que viene a las 3"),
              std::string(&c == &casos[0] ? "Listo, apunté «dentista»" : "Eso ya estaba apuntado: «dentista»") +
                  " para el jueves 7 de enero" + (en2027 ? "" : " de 2027") + " a las 15:00.");
    auto r = msj_->Recibidas();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].json["model"], c.conversar);
    EXPECT_EQ(r[1].json["model"], c.fechas);
    EXPECT_EQ(Contar(conv), conv0 + 1);
    EXPECT_EQ(Contar(fechas), fechas0 + 1);
    if (c.aviso) continue;  // el último lo para TearDown, que revisa además su salida
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(15s), 0);
    EXPECT_THAT(proc_->Salida(), Not(HasSubstr(kClave)));
  }
}

}  // namespace
}  // namespace tuk
