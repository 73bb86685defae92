// El ejecutable real en modo bot contra la Bot API falsa: alta, invitaciones, comandos,
// botones, fotos, fallas de Telegram, cargas raras y la parada con señales.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bot/esperados.h"
#include "comun/db.h"
#include "fakes/respuestas.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "perfil/perfil.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::FalloTelegram;
using fakes::TelegramFalso;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;
using Entorno = std::map<std::string, std::string>;

// Passed as TUK_CODIGO_ALTA. Revisar checks that it never reaches the process output.
const std::string kCodigo = "alta-de-prueba-42";
using esperado::Bienvenida;
using esperado::kListo;
using esperado::SinMotor;

// Starts the real tuk binary in "-bot" mode as a child process. It talks to TelegramFalso and uses
// a tuk.db inside a temporary folder.
class BotE2E : public testing::Test {
 protected:
  // Detener resets proc_, so a test that already stopped the bot is not signalled a second time.
  void TearDown() override {
    if (proc_) Detener();
  }

  // Lo que ninguna salida del bot puede traer.
  void Revisar(const std::string& s) {
    // Runs on every output captured by Detener and on each failed startup in FallasDeArranque.
    EXPECT_THAT(s, Not(HasSubstr(tg_.Token()))) << "el token nunca se registra";
    EXPECT_THAT(s, Not(HasSubstr(kCodigo))) << "el código de alta nunca se registra";
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
  }

  // TUK_PAUSA_RECIBIR sets the wait after a failed poll. 20ms keeps the retries in the
  // failing-poll tests quick.
  Entorno Base() const {
    return {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
            {"TUK_CODIGO_ALTA", kCodigo},
            {"TUK_TELEGRAM_URL", tg_.Base()},
            {"TUK_PAUSA_RECIBIR", "20ms"}};
  }

  // Keys in extra override those from Base; FallasDeArranque uses this to point TUK_TELEGRAM_URL
  // at a closed port. The working directory is dir_, so "tuk.db" and salida.txt land there.
  void Lanzar(const Entorno& extra = {}) {
    Entorno env = Base();
    for (const auto& [k, v] : extra) env[k] = v;
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo("salida.txt"));
  }

  // Lanzar alone is for runs expected to die before this ready line. Arrancar fails the test if
  // the line does not appear within 30 s.
  void Arrancar(const Entorno& extra = {}) {
    Lanzar(extra);
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  std::string Salida() const { return proc_ ? proc_->Salida() : ""; }

  // Sends a private message, where chat and sender share the same id, and returns the text of the
  // reply addressed to that chat.
  std::string Decir(int64_t de, const std::string& texto, const std::string& nombre = "Ana") {
    return resp_.Respuesta(tg_.EncolarTexto(de, de, nombre, texto), de).texto;
  }

  // True when the bot sent nothing after that update.
  bool Callado(int64_t de, const std::string& texto) { return resp_.Tras(tg_.EncolarTexto(de, de, "X", texto)).empty(); }

  // Una base ya migrada con la casa "Casa" y Ana (Telegram 500) de miembro, y su perfil.
  void BaseConAna(const std::string& perfil_ana = "") {
    // Opens the file before the bot starts so the household already exists. Migrations must run
    // first so that the hogar and persona tables exist for the inserts.
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    comun::Ctx ctx;
    auto arbol = migraciones::ArbolEmbebido();
    ASSERT_TRUE(arbol);
    ASSERT_TRUE(migraciones::Run(ctx, **db, **arbol));
    ASSERT_TRUE((*db)->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, creado_en) VALUES (?, ?, ?)",
                                {"h1", "Casa", "2026-01-01T00:00:00Z"}));
    ASSERT_TRUE((*db)->Ejecutar(ctx,
                                "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, ?, ?, ?, ?)",
                                {"p-ana", "h1", "Ana", "adulto", "500"}));
    if (!perfil_ana.empty()) {
      ASSERT_TRUE(perfil::Nuevo(*db).Escribir(ctx, "h1", "p-ana", perfil_ana, "p-ana"));
    }
    (*db)->Cerrar();
  }

  // Reads the database file directly, so it works whether the bot is running or not.
  int64_t Contar(const std::string& sql) const { return prueba::ContarEn(dir_.Archivo("tuk.db"), sql); }

  // Para y devuelve el estado de salida; la salida queda en `salida_final_`.
  int Detener(int senal = SIGTERM) {
    // Sends the signal, waits up to 10 s for the exit status, and keeps the output for assertions
    // made after proc_ is gone.
    proc_->Senal(senal);
    int st = proc_->Esperar(10s);
    salida_final_ = proc_->Salida();
    Revisar(salida_final_);
    proc_.reset();
    return st;
  }

  prueba::CarpetaTemporal dir_;
  TelegramFalso tg_;
  std::unique_ptr<prueba::Proceso> proc_;
  std::string salida_final_;
  // Declared after tg_ because it is built from it, and members are initialised in declaration
  // order.
  fakes::Respuestas resp_{tg_, [this] { return Salida(); }};
};

TEST_F(BotE2E, AltaConElCodigoComandosYParada) {
  Arrancar();
  std::string s = Salida();
  // The three startup notices and the ready line must appear in this order, each once.
  size_t a = s.find("sin ANTHROPIC_API_KEY: el bot atiende comandos pero no conversa\n");
  size_t b = s.find("soy @tuk_prueba_bot\n");
  size_t c = s.find("sin TUK_LATIDO: nadie va a enterarse si el recordador se muere\n");
  size_t d = s.find("bot escuchando (Ctrl-C para parar)\n");
  EXPECT_TRUE(a < b && b < c && c < d) << s;

  json menu = tg_.Comandos();
  // The published menu has 15 commands. Only some positions are pinned here.
  ASSERT_EQ(menu.size(), 15u) << menu.dump();
  EXPECT_EQ(menu[0], json({{"command", "ayuda"}, {"description", "esta lista"}}));
  EXPECT_EQ(menu[2], json({{"command", "perfil"}, {"description", "lo que sé de alguien, o de todos"}}));
  EXPECT_EQ(menu[8], json({{"command", "olvida"}, {"description", "borrar el hilo de la conversación"}}));
  EXPECT_EQ(menu[9], json({{"command", "calendario"}, {"description", "lo de la casa en el calendario de tu teléfono"}}));
  EXPECT_EQ(menu[10], json({{"command", "lista"}, {"description", "la lista de compras, para marcar con un toque"}}));
  EXPECT_EQ(menu[13], json({{"command", "rol"}, {"description", "decir si alguien de la casa es adulto o menor"}}));
  EXPECT_EQ(menu[14],
            json({{"command", "sueno"}, {"description", "las dos últimas semanas de sueño de un niño, en un dibujo"}}));

  // An unknown user with no code, or a wrong code, gets no reply at all; only the log line checked
  // after Detener records it.
  EXPECT_TRUE(Callado(500, "hola"));
  EXPECT_TRUE(Callado(500, "/start equivocado"));
  // Sign-up takes three steps: the code, then the house name, then the person's own name.
  EXPECT_EQ(Decir(500, "/start " + kCodigo), kListo);
  EXPECT_EQ(Decir(500, "Casa Pérez"), "«Casa Pérez», anotado.\n\nEscribe tu nombre, tal como quieres que te llame.");
  EXPECT_EQ(Decir(500, "Ana"), Bienvenida("Ana"));

  struct Caso {
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"/quienes", "En la casa:\n· Ana (adulto)\n"},
      {"/agregar Teo", "Teo queda en la casa."},
      {"/mellamo Anita", "Hecho, Anita."},
      {"/perfil", "— Anita —\nTodavía no tengo nada apuntado.\n\n— Teo —\nTodavía no tengo nada apuntado."},
      {"/perfil zoe", "No tengo a nadie que se llame «zoe». Mira /quienes."},
      {"/gasto", "Este mes no he gastado nada todavía."},  // el contador va aun sin clave
      {"/dinero", "Todavía no me has dicho cuánto cobras, y ahora mismo no sé conversar para preguntártelo. "
                  "Cuando vuelva, escríbeme «vamos a montar mi presupuesto»."},
      {"/olvida", "Listo, borré el hilo de la conversación. Lo apuntado sigue ahí."},
      {"/nada",
       "No conozco ese comando. Tengo /quienes, /perfil, /dinero, /agregar, /invitar, /mellamo, /gasto, /olvida, "
       "/calendario, /lista, /silencio, /avisos, /rol y /sueno. Con /ayuda te digo qué hace cada uno."},
      {"hola", SinMotor("Anita")},
  };
  for (const auto& caso : casos) EXPECT_EQ(Decir(500, caso.texto), caso.quiere) << caso.texto;
  EXPECT_THAT(Decir(500, "/ayuda"),
              testing::StartsWith("Esto es lo que sé hacer con comandos:\n\n/ayuda — esta lista\n"));
  // Teo, added with /agregar, is listed as menor, and the rename from /mellamo shows up.
  EXPECT_EQ(Decir(500, "/quienes"), "En la casa:\n· Anita (adulto)\n· Teo (menor)\n");

  EXPECT_EQ(Detener(), 0);
  EXPECT_THAT(salida_final_, HasSubstr("bot: desconocido 500 escribió sin código de alta válido\n"));
  EXPECT_TRUE(salida_final_.ends_with("bot detenido\n")) << salida_final_;
  // Only one household exists after sign-up, and the stored name is the one set by /mellamo.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM hogar"), 1);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM persona WHERE telegram_id = '500' AND nombre = 'Anita'"), 1);
}

TEST_F(BotE2E, UnaInvitacionSirveUnaSolaVez) {
  BaseConAna();
  Arrancar();
  std::string link = Decir(500, "/invitar adulto");
  std::smatch m;
  // The reply must be exactly this text plus a 16-character code. The code is captured to be
  // reused by other users.
  ASSERT_TRUE(std::regex_match(link, m,
                               std::regex("Pásale este link, en 48 horas caduca:\n\n"
                                          "https://t\\.me/tuk_prueba_bot\\?start=([A-Z2-7]{16})")))
      << link;
  std::string codigo = m[1];
  // The first use of the code starts sign-up for user 600 under the invited role.
  EXPECT_EQ(Decir(600, "/start " + codigo, "Beto"), "¡Bienvenido! ¿Cómo te llamo?");
  // Quien invitó se entera en su privado; el recién llegado recibe la bienvenida.
  auto entro = resp_.Tras(tg_.EncolarTexto(600, 600, "Beto", "Beto"), 2);
  ASSERT_EQ(entro.size(), 2u);
  EXPECT_EQ(entro[0].chat, 500);
  EXPECT_EQ(entro[0].texto, "Beto entró a la casa.");
  EXPECT_EQ(entro[1].chat, 600);
  EXPECT_EQ(entro[1].texto, Bienvenida("Beto"));
  // A second user with the same code gets the dead-link notice. Trying again the same day gets
  // silence.
  EXPECT_EQ(Decir(700, "/start " + codigo), esperado::kEnlaceMuerto);
  EXPECT_TRUE(Callado(700, "/start " + codigo)) << "una vez al día";
  EXPECT_EQ(Decir(600, "/quienes", "Beto"), "En la casa:\n· Ana (adulto)\n· Beto (adulto)\n");
  std::string s = Salida();
  EXPECT_THAT(s, HasSubstr("bot: desconocido 700 escribió sin invitación válida\n"));
  // The code must not appear in the log even after it has been used up.
  EXPECT_THAT(s, Not(HasSubstr(codigo)));
}

TEST_F(BotE2E, BotonesDeUnBloqueDeOpcionesYAcuseDelBoton) {
  BaseConAna();
  Arrancar();
  // /invitar with no role asks for one with a keyboard of two buttons. Each button's callback_data
  // equals its text.
  auto r = resp_.Respuesta(tg_.EncolarTexto(500, 500, "Ana", "/invitar"), 500);
  EXPECT_EQ(r.texto, esperado::kPreguntaRol);
  EXPECT_EQ(json::parse(r.teclado),
            json::parse(
                R"({"inline_keyboard":[[{"text":"Adulto","callback_data":"Adulto"}],[{"text":"Menor","callback_data":"Menor"}]]})"));

  // El botón vuelve como texto normal y se acusa.
  auto b = resp_.Respuesta(tg_.EncolarCallback(500, 500, "Ana", "sí", "cb-ana"), 500);
  // Button data "sí" is handled like a typed message, so with no engine it gets the SinMotor reply
  // and no keyboard.
  EXPECT_EQ(b.texto, SinMotor("Ana"));
  EXPECT_EQ(b.teclado, "");
  // El de un desconocido se acusa; recibe, como cualquier cosa que mande, el aviso de la casa
  // una vez al día. El acuse que falla solo se registra.
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarCallback(800, 800, "X", "sí", "cb-extrano"), 800).texto, esperado::kDeUnaCasa);
  EXPECT_TRUE(resp_.Tras(tg_.EncolarCallback(800, 800, "X", "no", "cb-extrano-2")).empty());
  // The next answerCallbackQuery fails with a 400. The reply to the button must still arrive.
  tg_.Fallar(FalloTelegram::OkFalso("Bad Request: query is too old", 400, "answerCallbackQuery"));
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarCallback(500, 500, "Ana", "no", "cb-viejo"), 500).texto, SinMotor("Ana"));
  // Un botón sin datos se acusa y no se contesta: no hay nada que conversar.
  EXPECT_TRUE(resp_.Tras(tg_.EncolarCallback(500, 500, "Ana", "", "cb-vacio")).empty());

  // Every callback is acknowledged in arrival order: unknown users, the one whose acknowledgement
  // failed, and the empty one.
  std::vector<std::string> acusados;
  for (const auto& l : tg_.Llamadas("answerCallbackQuery")) acusados.push_back(l.params.at("callback_query_id"));
  EXPECT_THAT(acusados, testing::ElementsAre("cb-ana", "cb-extrano", "cb-extrano-2", "cb-viejo", "cb-vacio"));
  EXPECT_THAT(Salida(), HasSubstr("responder callback: answerCallbackQuery falló (HTTP 400): Bad Request: query is "
                                  "too old\n"));
}

// The photo cap is 5242880 bytes; "grande" is declared one byte over it.
TEST_F(BotE2E, FotosGrandesYFotosQueNoBajan) {
  BaseConAna();
  Arrancar();
  const std::string noBaja = "No pude bajar esa foto. ¿Me la mandas otra vez?";

  tg_.PonerArchivo("grande", "photos/grande.jpg", "\xff\xd8\xff poco");
  tg_.DeclararTamano("grande", 5242881);
  // Of the two sizes, the 800 one ("grande") is chosen, as the log line shows. It is rejected on
  // its declared size alone.
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarFoto(500, 500, "Ana", {{"chica", 90}, {"grande", 800}}, "mira"), 500).texto, noBaja);
  EXPECT_TRUE(tg_.Descargas().empty()) << "ni se intenta bajar";
  EXPECT_THAT(Salida(), HasSubstr("bajar foto de 500: el archivo pesa 5242881 bytes, el tope es 5242880\n"));

  // Justo en el tope baja entera y sigue a la conversación.
  tg_.PonerArchivo("justa", "photos/justa.jpg", std::string(5242880, 'x'));
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarFoto(500, 500, "Ana", {{"justa", 800}}), 500).texto, SinMotor("Ana"));
  EXPECT_THAT(tg_.Descargas(), testing::ElementsAre("photos/justa.jpg"));

  // Mientras la descarga cuelga, el "escribiendo" sale; después de la respuesta, ya no.
  tg_.PonerArchivo("lenta", "photos/lenta.jpg", "\xff\xd8\xff");
  // getFile hangs until Soltar, which leaves time to see the "typing" action go out during the
  // wait.
  tg_.Fallar(FalloTelegram::Colgar("getFile"));
  size_t antes = tg_.Llamadas("sendChatAction").size();
  int64_t id = tg_.EncolarFoto(500, 500, "Ana", {{"lenta", 800}});
  ASSERT_TRUE(tg_.EsperarLlamadas("sendChatAction", antes + 1));
  // Once released, getFile answers 502 and the user gets the failed-download reply.
  tg_.Soltar();
  EXPECT_EQ(resp_.Respuesta(id, 500).texto, noBaja);
  EXPECT_THAT(Salida(), HasSubstr("bajar foto de 500: getFile falló (HTTP 502): Bad Gateway\n"));
  auto ll = tg_.Llamadas();
  // Finds the index of the last sendMessage. No sendChatAction may come after it, so the typing
  // indicator stops once the reply is out.
  size_t envio = 0;
  for (size_t i = 0; i < ll.size(); ++i)
    if (ll[i].metodo == "sendMessage") envio = i;
  auto accion = tg_.Llamadas("sendChatAction").back();
  EXPECT_EQ(accion.params.at("chat_id"), "500");
  EXPECT_EQ(accion.params.at("action"), "typing");
  for (size_t i = envio; i < ll.size(); ++i) EXPECT_NE(ll[i].metodo, "sendChatAction") << "escribiendo tras responder";
}

TEST_F(BotE2E, LosSondeosFallidosSeRegistranYElBucleSigue) {
  BaseConAna();
  Arrancar();
  FalloTelegram fallos[] = {
      FalloTelegram::Error500("getUpdates"),
      FalloTelegram::Limite(1, "getUpdates"),
      FalloTelegram::JSONInvalido("getUpdates"),
      FalloTelegram::Corte("getUpdates"),
      FalloTelegram::Crudo(200, R"({"ok":true,"result":"no es lista"})", "getUpdates"),
      FalloTelegram::OkFalso("Unauthorized", 401, "getUpdates"),
  };
  // Six queued failures, each used by one getUpdates call. The seventh poll succeeds and delivers
  // "hola".
  for (const auto& f : fallos) tg_.Fallar(f);
  EXPECT_EQ(Decir(500, "hola"), SinMotor("Ana"));
  EXPECT_EQ(Decir(500, "/quienes"), "En la casa:\n· Ana (adulto)\n");

  std::string s = Salida();
  for (const char* linea : {
           "recibir: getUpdates falló (HTTP 500): Internal Server Error\n",
           "recibir: getUpdates falló (HTTP 429): Too Many Requests: retry after 1\n",
           "recibir: leer respuesta de getUpdates (HTTP 200): ",
           "recibir: llamar a getUpdates: ",
           "recibir: leer respuesta de getUpdates (HTTP 200): result no es una lista\n",
           "recibir: getUpdates falló (HTTP 401): Unauthorized\n",
       }) {
    EXPECT_THAT(s, HasSubstr(linea));
  }
  size_t n = 0;
  // Exactly six "recibir:" lines, one per failure, so nothing is logged twice.
  for (size_t i = 0; (i = s.find("recibir: ", i)) != std::string::npos; ++i) ++n;
  EXPECT_EQ(n, 6u) << s;

  // Enviar falla una vez: se registra, la misma respuesta sale en el reintento y lo siguiente
  // va detrás de ella.
  tg_.Fallar(FalloTelegram::Error500("sendMessage"));
  // sendMessage fails once and sendChatAction is rate-limited five times. The first reply has to
  // be retried.
  tg_.Fallar(FalloTelegram::Limite(3, "sendChatAction"), 5);
  // Nothing arrives right away: the failed reply waits for its retry.
  EXPECT_TRUE(resp_.Tras(tg_.EncolarTexto(500, 500, "Ana", "no se pierde")).empty());
  // La respuesta espera su turno en el chat (uno por segundo): se espera la línea.
  EXPECT_TRUE(proc_->EsperarTexto("enviar a 500: sendMessage falló (HTTP 500): Internal Server Error\n", 20s))
      << Salida();
  // Two messages arrive in order: the retried reply to "no se pierde", then the /olvida reply
  // queued behind it.
  auto luego = resp_.Tras(tg_.EncolarTexto(500, 500, "Ana", "/olvida"), 2);
  ASSERT_EQ(luego.size(), 2u) << Salida();
  EXPECT_EQ(luego[0].texto, SinMotor("Ana"));
  EXPECT_EQ(luego[1].texto, "Listo, borré el hilo de la conversación. Lo apuntado sigue ahí.");
  // No payload created anyone.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM persona"), 1);
}

TEST_F(BotE2E, CargasRarasNoTumbanElBucle) {
  BaseConAna();
  Arrancar();
  json ana = {{"id", 500}, {"first_name", "Ana"}};
  json chat = {{"id", 500}, {"type", "private"}};
  std::vector<json> raros = {
      {{"message", "texto suelto"}},
      {{"message", {{"from", {{"id", "500"}, {"first_name", "Ana"}}}, {"chat", chat}, {"text", "/quienes"}}}},
      {{"message", {{"chat", chat}, {"text", "/quienes"}}}},
      {{"message", {{"from", {{"id", 500}, {"first_name", 7}}}, {"chat", chat}, {"text", "/quienes"}}}},
      {{"message", {{"from", ana}, {"chat", chat}, {"text", json::array({"lista"})}}}},
      {{"message", {{"from", ana}, {"chat", {{"id", "500"}}}, {"text", "/quienes"}}}},
      {{"message", {{"from", ana}, {"chat", chat}, {"photo", "no es lista"}}}},
      {{"callback_query", {{"id", "cb-sin-mensaje"}, {"from", ana}, {"data", "sí"}}}},
      {{"callback_query", 5}},
      {{"edited_message", {{"from", ana}, {"chat", chat}, {"text", "/quienes"}}}},
      {{"update_id", "no-numero"}, {"message", {{"from", ana}, {"chat", chat}, {"text", "/quienes"}}}},
  };
  // Each payload is malformed in a different field type or shape. None of them may stop the loop
  // or produce a reply.
  for (auto& u : raros) tg_.Encolar(u);
  // The same valid /quienes sent without update_id must also be ignored, as the final Decir sees
  // only its own answer.
  tg_.Encolar({{"message", {{"from", ana}, {"chat", chat}, {"text", "/quienes"}}}}, /*sin_id=*/true);

  std::string largo(64 * 1024, 'a');
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarTexto(900, 900, "X", largo), 900).texto, esperado::kDeUnaCasa)
      << "un desconocido con 64 KiB: el aviso corto de siempre, nada de lo que mandó";
  // Los raros no dan respuesta; el texto de 64 KiB de Ana sí.
  EXPECT_EQ(Decir(500, "hola " + largo), SinMotor("Ana"));
  // Una respuesta más larga de lo que Telegram admite llega entera, en varios mensajes.
  const std::string esperada = "No tengo a nadie que se llame «" + largo + "». Mira /quienes.";
  // The comparison ignores spaces and newlines, so the places where the long reply is cut do not
  // affect the check.
  auto sinBlancos = [](std::string t) {
    std::erase_if(t, [](char c) { return c == ' ' || c == '\n'; });
    return t;
  };
  ASSERT_TRUE(resp_.Procesado(tg_.EncolarTexto(500, 500, "Ana", "/perfil " + largo)));
  std::vector<fakes::EnviadoTelegram> trozos;
  std::string junto;
  // Polls up to 400 times at 50ms, about 20 s, until the joined pieces match.
  for (int i = 0; i < 400 && sinBlancos(junto) != sinBlancos(esperada); ++i) {
    tg_.EsperarEnviados(resp_.Vistos() + trozos.size() + 1, 50ms);
    auto e = tg_.Enviados();
    // Takes every message sent since the last one resp_ has already consumed.
    trozos.assign(e.begin() + static_cast<long>(resp_.Vistos()), e.end());
    junto.clear();
    for (const auto& t : trozos) junto += t.texto;
  }
  // Marks the pieces as read so the next Decir waits for a newer reply.
  resp_.Leidos(trozos.size());
  EXPECT_EQ(sinBlancos(junto), sinBlancos(esperada));
  // 64 KiB of text against Telegram's 4096-character message limit is 65536 / 4096 = 16 pieces,
  // and the surrounding text pushes it to at least 17.
  EXPECT_GE(trozos.size(), 17u);
  for (const auto& t : trozos) EXPECT_EQ(t.chat, 500);
  EXPECT_THAT(Salida(), Not(HasSubstr("message is too long")));
  EXPECT_EQ(Decir(500, "/quienes"), "En la casa:\n· Ana (adulto)\n");
  EXPECT_TRUE(tg_.Llamadas("answerCallbackQuery").empty()) << "sin mensaje no hay Mensaje que acusar";
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM persona"), 1);
}

// Runs the stop test once per signal listed in INSTANTIATE_TEST_SUITE_P.
class Parada : public BotE2E, public testing::WithParamInterface<int> {};

TEST_P(Parada, DuranteElSondeoLargoTerminaConBotDetenido) {
  BaseConAna();
  Arrancar();
  // El sondeo de 30 s ya está en vuelo.
  ASSERT_TRUE(tg_.EsperarLlamadas("getUpdates", 1));
  // Both SIGTERM and SIGINT must give exit status 0 and end with "bot detenido".
  EXPECT_EQ(Detener(GetParam()), 0) << salida_final_;
  EXPECT_TRUE(salida_final_.ends_with("bot detenido\n")) << salida_final_;
}

INSTANTIATE_TEST_SUITE_P(Senales, Parada, testing::Values(SIGTERM, SIGINT));

TEST_F(BotE2E, DuranteLaPausaTerminaSinBotDetenido) {
  BaseConAna();
  // 100 queued failures, but only the first is used: the one-hour pause that follows means no
  // second poll happens before the stop.
  tg_.Fallar(FalloTelegram::Error500("getUpdates"), 100);
  Arrancar({{"TUK_PAUSA_RECIBIR", "1h"}});
  ASSERT_TRUE(proc_->EsperarTexto("recibir: getUpdates falló (HTTP 500)", 20s)) << Salida();
  EXPECT_EQ(Detener(), 0) << salida_final_;
  // Stopping during the pause exits 0 without the "bot detenido" line.
  EXPECT_THAT(salida_final_, Not(HasSubstr("bot detenido")));
  EXPECT_EQ(tg_.Llamadas("getUpdates").size(), 1u);
}

TEST_F(BotE2E, FallasDeArranque) {
  struct Caso {
    std::function<void()> preparar;
    Entorno entorno;
    std::string linea;
  } casos[] = {
      {[this] { tg_.Fallar(FalloTelegram::Error500("getMe")); },
       {},
       "no pude identificarme ante Telegram: getMe falló (HTTP 500): Internal Server Error\n"},
      {[this] { tg_.PonerUsuario(""); }, {}, "no pude identificarme ante Telegram: getMe no devolvió username\n"},
      {[] {},
       {{"TUK_TELEGRAM_URL", "http://127.0.0.1:" + std::to_string(prueba::PuertoCerrado())}},
       "no pude identificarme ante Telegram: llamar a getMe: "},
  };
  // Each case must exit with status 1 before the ready line, log its reason and leak neither token
  // nor code.
  for (auto& c : casos) {
    c.preparar();
    Lanzar(c.entorno);
    EXPECT_EQ(proc_->Esperar(30s), 1);
    std::string s = proc_->Salida();
    EXPECT_THAT(s, HasSubstr(c.linea));
    EXPECT_THAT(s, Not(HasSubstr("bot escuchando")));
    Revisar(s);
    proc_.reset();
    // Restores the username cleared by the second case, so later cases identify correctly.
    tg_.PonerUsuario("tuk_prueba_bot");
  }
}

TEST_F(BotE2E, ElMenuQueNoSePublicaSoloSeRegistra) {
  tg_.Fallar(FalloTelegram::OkFalso("Bad Request: BOT_COMMAND_INVALID", 400, "setMyCommands"));
  // With an API key and TUK_LATIDO set, both startup warnings disappear. A failed setMyCommands is
  // only logged and the bot still reaches the ready line.
  Arrancar({{"ANTHROPIC_API_KEY", "sk-prueba"}, {"TUK_LATIDO", "http://127.0.0.1:1/latido"}});
  std::string s = Salida();
  EXPECT_THAT(s, HasSubstr("no pude fijar el menú de comandos: setMyCommands falló (HTTP 400): Bad Request: "
                           "BOT_COMMAND_INVALID\n"));
  EXPECT_THAT(s, Not(HasSubstr("sin ANTHROPIC_API_KEY")));
  EXPECT_THAT(s, Not(HasSubstr("sin TUK_LATIDO")));
  // The API key value must never be printed.
  EXPECT_THAT(s, Not(HasSubstr("sk-prueba")));
}

}  // namespace
}  // namespace tuk
