// Lo que contesta la recepción a un miembro: cada comando, la conversación con y sin
// motor, y los colaboradores opcionales presentes, ausentes o fallando.
#include "bot/comandos.h"

#include <optional>
#include <regex>

#include "bot/base.h"
#include "bot/esperados.h"
#include "comun/error.h"
#include "comun/tiempo_texto.h"
#include "perfil/perfil.h"

namespace tuk::bot::prueba_bot {
namespace {

using testing::HasSubstr;

// Los del menú (los de un adulto), escritos a mano.
const std::string kNoConozco =
    "No conozco ese comando. Tengo /quienes, /perfil, /dinero, /agregar, /invitar, /mellamo, /gasto, /olvida, "
    "/calendario, /lista, /silencio, /avisos, /rol y /sueno. Con /ayuda te digo qué hace cada uno.";
// Same sentence as kNoConozco without /agregar, /invitar, /gasto and /rol, which is what a minor
// is offered.
const std::string kNoConozcoMenor =
    "No conozco ese comando. Tengo /quienes, /perfil, /dinero, /mellamo, /olvida, /calendario, /lista, /silencio, "
    "/avisos y /sueno. Con /ayuda te digo qué hace cada uno.";
// Built for "Ana" because every conversation in these tests is spoken as Ana.
const std::string kSinMotor = esperado::SinMotor("Ana");

// Records each Olvidar and Responder call and answers with whatever `responde` holds, so a test
// can set a text, an empty string or a failure before speaking and then inspect what reached the
// engine.
struct ConversadorFalso : cerebro::Conversador {
  struct Llamada {
    cerebro::Quien quien;
    std::string texto;
    std::string foto;
  };
  std::vector<Llamada> llamadas;
  std::vector<std::string> olvidados;
  comun::Res<std::string> responde = std::string("respuesta del motor");

  void Olvidar(const std::string& personaID) override { olvidados.push_back(personaID); }
  comun::Res<std::string> Responder(const comun::Ctx&, const cerebro::Quien& q, const std::string& texto,
                                    const std::string& foto) override {
    llamadas.push_back({q, texto, foto});
    return responde;
  }
};

// Records the household and start instant of each summary request; the Gasto test checks that the
// start is the first instant of the current month in UTC.
struct GastosFalso : LectorGastos {
  std::vector<std::pair<std::string, absl::Time>> pedidos;
  // An empty summary is what produces the "nothing spent this month" reply.
  comun::Res<uso::Resumen> responde = uso::Resumen{};
  comun::Res<uso::Resumen> Resumen(const comun::Ctx&, const std::string& hogarID, absl::Time desde) override {
    pedidos.emplace_back(hogarID, desde);
    return responde;
  }
};

// Records who asked, at what instant and in which zone; the zone is kept by name so a test can
// compare it with "UTC" or "America/Santo_Domingo".
struct DineroFalso : LectorDinero {
  struct Pedido {
    std::string persona;
    absl::Time ahora;
    std::string zona;
  };
  std::vector<Pedido> pedidos;
  comun::Res<VistaDinero> responde = VistaDinero{};
  comun::Res<VistaDinero> Vista(const comun::Ctx&, const std::string& personaID, absl::Time ahora,
                                absl::TimeZone zona) override {
    pedidos.push_back({personaID, ahora, zona.name()});
    return responde;
  }
};

// Perfiles reales salvo el de una persona, que falla.
struct PerfilesConFalla : LectorPerfiles {
  // Wraps the real profile repository over the fixture's database, so writes through `repo` are
  // what the bot reads back.
  explicit PerfilesConFalla(std::shared_ptr<comun::Db> db) : repo(perfil::Nuevo(std::move(db))) {}
  perfil::Repo repo;
  std::string falla;
  // Only the person whose ID is in `falla` gets the disk error; everyone else is read from the
  // real repository.
  comun::Res<perfil::Perfil> Leer(const comun::Ctx& ctx, const std::string& h, const std::string& p) override {
    if (p == falla) return comun::Falla(std::string("disk I/O error"));
    return repo.Leer(ctx, h, p);
  }
};

// Una casa con Ana (Telegram 111), Maribé (222) y Teomar (menor, sin Telegram).
class Comandos : public BaseBot {
 protected:
  // Ana and Maribé are adults with Telegram IDs 111 and 222; Teomar is a minor with no Telegram
  // ID, which is how /quienes and the minors' menu get exercised.
  void SetUp() override {
    BaseBot::SetUp();
    auto h = real_->CrearHogar(ctx_, "Casa", "");
    ASSERT_TRUE(h);
    hogar_ = h->ID;
    ana_ = *real_->CrearPersona(ctx_, hogar_, "Ana", "adulto", "111");
    maribe_ = *real_->CrearPersona(ctx_, hogar_, "Maribé", "adulto", "222");
    teomar_ = *real_->CrearPersona(ctx_, hogar_, "Teomar", "menor", "");
  }

  // Speaks as Telegram user 111 through the base fixture, with optional photo bytes; returns only
  // the text, so failures are checked with AnaCrudo.
  std::string Ana(const std::string& texto, const std::string& foto = "") { return Decir("111", texto, foto); }

  // Keeps the Res so a failing reply can be inspected; chat 111 equals the user ID, a private
  // chat, and the final false is the flag that, set to true in the engine test, yields the
  // could-not-download-photo reply.
  comun::Res<std::string> AnaCrudo(const std::string& texto) {
    return bot_->Responder(ctx_, "111", 111, texto, "Ana", "", false);
  }

  std::string hogar_;
  almacen::Persona ana_, maribe_, teomar_;
};

TEST_F(Comandos, AyudaYComandosDesconocidos) {
  // "@tuk_bot" es lo que el menú de Telegram le pega al comando en un grupo.
  for (const char* t : {"/ayuda", "/help", "/ayuda por favor", "/ayuda@tuk_bot", "/ayuda@TUK_BOT hola"}) {
    // Help matches /ayuda and /help, with trailing words and with this bot's mention in any letter
    // case.
    EXPECT_EQ(Ana(t), TextoAyuda()) << t;
  }
  // Commands are case-sensitive, another bot's mention is not stripped, and an argument glued to
  // the command is not split, so all these fall to the adult unknown-command list.
  for (const char* t : {"/AYUDA", "/ayuda@otro_bot", "/", "/mellamoAna", "/xyz hola", "/xyz@tuk_bot"}) {
    EXPECT_EQ(Ana(t), kNoConozco) << t;
  }
  // Un miembro que abre un link de invitación ya está dentro.
  for (const char* t : {"/start", "/start ABC"}) {
    // /start, with or without a code, comes from a member who is already in the household.
    EXPECT_EQ(Ana(t), "Ya estás en la casa, Ana. Ese enlace es para alguien que todavía no está.") << t;
  }
}

// La lista sale de la tabla del menú, y a un menor no se le ofrece lo que no puede usar.
TEST(TextoNoConozco, DelMenuSegunElRol) {
  // The argument is whether the member is a minor.
  EXPECT_EQ(TextoNoConozco(false), kNoConozco);
  EXPECT_EQ(TextoNoConozco(true), kNoConozcoMenor);
}

// The mention is removed only when it follows the command and matches the bot's username ignoring
// case; mentions in free text and other bots' mentions stay as written.
TEST(SinMencion, SoloLaDelBot) {
  struct Caso {
    const char* texto;
    const char* quiere;
  } casos[] = {
      {"/lista@tuk_casa_bot", "/lista"},
      {"/perfil@Tuk_Casa_Bot Ana", "/perfil Ana"},
      {"/lista@otro_bot", "/lista@otro_bot"},
      {"hola @tuk_casa_bot", "hola @tuk_casa_bot"},
      {"/lista", "/lista"},
      {"/@tuk_casa_bot", "/"},
  };
  for (const auto& c : casos) EXPECT_EQ(SinMencion(c.texto, "tuk_casa_bot"), c.quiere) << c.texto;
  // With an empty username no mention can be recognised, so the text is left whole.
  EXPECT_EQ(SinMencion("/lista@tuk_casa_bot", ""), "/lista@tuk_casa_bot") << "sin nombre de usuario no se sabe";
}

TEST_F(Comandos, SinMotorLaConversacionDiceQueNoSabe) {
  // Without an engine, any non-command text, even one with /ayuda later on or a lone space, gets
  // the same reply.
  for (const char* t : {"hola", "mañana dentista a las 3", "ayuda /ayuda", " "}) EXPECT_EQ(Ana(t), kSinMotor) << t;
  // When a photo comes with it, the caption is never parsed as a command.
  EXPECT_EQ(Ana("/ayuda", "\xff\xd8\xff foto"), kSinMotor) << "una foto con pie de comando es conversación";
}

TEST_F(Comandos, ConMotorLaConversacionLlevaQuienYFoto) {
  auto motor = std::make_shared<ConversadorFalso>();
  bot_->Cerebro = motor;
  EXPECT_EQ(Ana("hola qué tal"), "respuesta del motor");
  // A photo with a command caption goes to the engine with both text and bytes.
  EXPECT_EQ(Ana("/ayuda", "\xff\xd8\xffJPEG"), "respuesta del motor");
  // A photo with no caption still reaches the engine, with empty text.
  EXPECT_EQ(Ana("", "\x89PNG"), "respuesta del motor");
  ASSERT_EQ(motor->llamadas.size(), 3u);
  const auto& q = motor->llamadas[0].quien;
  EXPECT_EQ(q.HogarID, hogar_);
  EXPECT_EQ(q.PersonaID, ana_.ID);
  EXPECT_EQ(q.Nombre, "Ana");
  EXPECT_EQ(q.Zona.name(), "America/Santo_Domingo");
  EXPECT_EQ(motor->llamadas[0].texto, "hola qué tal");
  EXPECT_EQ(motor->llamadas[0].foto, "");
  EXPECT_EQ(motor->llamadas[1].texto, "/ayuda");
  EXPECT_EQ(motor->llamadas[1].foto, "\xff\xd8\xffJPEG");
  EXPECT_EQ(motor->llamadas[2].texto, "");

  // Foto que no bajó: ni llega al motor.
  auto r = bot_->Responder(ctx_, "111", 111, "mira", "Ana", "", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "No pude bajar esa foto. ¿Me la mandas otra vez?");
  EXPECT_EQ(motor->llamadas.size(), 3u);

  // Lo que el motor contesta o falla pasa tal cual.
  motor->responde = std::string();
  EXPECT_EQ(Ana("nada"), "");
  motor->responde = comun::Falla(std::string("llamar al modelo: 529 overloaded"));
  auto e = AnaCrudo("otra");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Texto(), "llamar al modelo: 529 overloaded");
  // Arming a Hogar failure on the store wrapper makes the whole reply fail rather than answering.
  al_->fallar["Hogar"] = 1;
  EXPECT_FALSE(AnaCrudo("sin hogar"));
}

// An unknown zone name falls back to UTC for the engine and writes one log line naming the zone
// and household.
TEST_F(Comandos, UnaZonaDesconocidaSeVuelveUTCConUnaLinea) {
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE hogar SET zona = ? WHERE id = ?", {"Marte/Olimpo", hogar_}));
  auto motor = std::make_shared<ConversadorFalso>();
  bot_->Cerebro = motor;
  Ana("hola");
  ASSERT_EQ(motor->llamadas.size(), 1u);
  EXPECT_EQ(motor->llamadas[0].quien.Zona, absl::UTCTimeZone());
  EXPECT_THAT(Registro(), HasSubstr("bot: zona \"Marte/Olimpo\" del hogar " + hogar_ +
                                    " no existe: no está en la base de zonas horarias\n"));
}

// The reply is the same with or without an engine; with one, only Ana's person ID is forgotten.
TEST_F(Comandos, Olvida) {
  const std::string listo = "Listo, borré el hilo de la conversación. Lo apuntado sigue ahí.";
  EXPECT_EQ(Ana("/olvida"), listo);
  auto motor = std::make_shared<ConversadorFalso>();
  bot_->Cerebro = motor;
  EXPECT_EQ(Ana("/olvida"), listo);
  EXPECT_EQ(motor->olvidados, std::vector<std::string>{ana_.ID});
}

TEST_F(Comandos, Perfil) {
  EXPECT_EQ(Ana("/perfil"), "Todavía no puedo enseñarte eso.");
  auto perfiles = std::make_shared<PerfilesConFalla>(db_);
  bot_->Perfiles = perfiles;
  // Leading blank line, "# " heading marker and trailing spaces are trimmed in the shown profile,
  // as the expected "Ana\nLe gusta el mango." proves.
  ASSERT_TRUE(perfiles->repo.Escribir(ctx_, hogar_, ana_.ID, "\n  # Ana\nLe gusta el mango.  \n", ana_.ID));

  // With no name, every member gets a section, separated by blank lines, and members without a
  // profile say nothing is written yet.
  EXPECT_EQ(Ana("/perfil"),
            "— Ana —\nAna\nLe gusta el mango.\n\n"
            "— Maribé —\nTodavía no tengo nada apuntado.\n\n"
            "— Teomar —\nTodavía no tengo nada apuntado.");
  // Names match ignoring case and accents, with surrounding spaces trimmed, and a leading fragment
  // like "teo" finds Teomar; an unmatched name points to /quienes.
  struct Caso {
    const char* texto;
    std::string quiere;
  } casos[] = {
      {"/perfil teo", "— Teomar —\nTodavía no tengo nada apuntado."},
      {"/perfil   maribe  ", "— Maribé —\nTodavía no tengo nada apuntado."},
      {"/perfil ANA", "— Ana —\nAna\nLe gusta el mango."},
      {"/perfil Zoe", "No tengo a nadie que se llame «Zoe». Mira /quienes."},
  };
  for (const auto& c : casos) EXPECT_EQ(Ana(c.texto), c.quiere) << c.texto;

  // One unreadable profile only changes its own section and leaves a log line with the person ID
  // and error.
  perfiles->falla = maribe_.ID;
  EXPECT_EQ(Ana("/perfil"),
            "— Ana —\nAna\nLe gusta el mango.\n\n"
            "— Maribé —\nNo pude leerlo.\n\n"
            "— Teomar —\nTodavía no tengo nada apuntado.");
  EXPECT_THAT(Registro(), HasSubstr("bot: leer perfil de " + maribe_.ID + ": disk I/O error\n"));

  // Failing the member list fails the whole reply.
  al_->fallar["Personas"] = 1;
  EXPECT_FALSE(AnaCrudo("/perfil"));
}

// A missing or blank name gets the usage line; the new name keeps inner spaces and loses outer
// ones; a failed rename keeps the old name and logs the store error.
TEST_F(Comandos, MeLlamo) {
  for (const char* t : {"/mellamo", "/mellamo    "}) EXPECT_EQ(Ana(t), "Dime cómo: /mellamo Teomar") << t;
  EXPECT_EQ(Ana("/mellamo   Ana Lucía  "), "Hecho, Ana Lucía.");
  EXPECT_EQ(real_->PorTelegram(ctx_, "111")->persona.Nombre, "Ana Lucía");
  al_->fallar["RenombrarPersona"] = 1;
  EXPECT_EQ(Ana("/mellamo Anita"), "No pude cambiarlo.");
  EXPECT_EQ(real_->PorTelegram(ctx_, "111")->persona.Nombre, "Ana Lucía");
  EXPECT_THAT(Registro(), HasSubstr("bot: renombrar: database is locked\n"));
}

TEST_F(Comandos, Quienes) {
  EXPECT_EQ(Ana("/quienes"), "En la casa:\n· Ana (adulto)\n· Maribé (adulto)\n· Teomar (menor)\n");
  al_->fallar["Personas"] = 1;
  auto r = AnaCrudo("/quienes");
  ASSERT_FALSE(r);
  // The wrapper's failure text comes back unchanged as the reply's error.
  EXPECT_EQ(r.error().Texto(), PadronConFallas::kFalla);
}

// Added people are minors without Telegram, and the list is ordered by name, so Anel Sofía and
// Bebé land between Ana and Maribé.
TEST_F(Comandos, Agregar) {
  for (const char* t : {"/agregar", "/agregar   "}) EXPECT_EQ(Ana(t), "Dime el nombre: /agregar Anel") << t;
  EXPECT_EQ(Ana("/agregar Anel Sofía"), "Anel Sofía queda en la casa.");
  EXPECT_EQ(Ana("/agregar Bebé"), "Bebé queda en la casa.") << "varios sin Telegram caben";
  EXPECT_EQ(Ana("/quienes"),
            "En la casa:\n· Ana (adulto)\n· Anel Sofía (menor)\n· Bebé (menor)\n· Maribé (adulto)\n· Teomar (menor)\n");
  // Teomar and the two added count here, so a member created without Telegram is stored with a
  // NULL Telegram ID and several can coexist.
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM persona WHERE telegram_id IS NULL", {}), 3);
  al_->fallar["CrearPersona"] = 1;
  EXPECT_EQ(Ana("/agregar Otro"), "No pude agregarla.");
  EXPECT_THAT(Registro(), HasSubstr("bot: agregar persona: database is locked\n"));
}

// Each /invitar mints a new 16-character code from A–Z and 2–7, so two in a row differ.
TEST_F(Comandos, InvitarDaUnEnlaceNuevoCadaVez) {
  std::string a = Invitacion("111", "/invitar adulto"), b = Invitacion("111", "/invitar adulto");
  EXPECT_THAT(a, testing::MatchesRegex("Pásale este link, en 48 horas caduca:\n\nhttps://t\\.me/tuk_bot\\?start="
                                       "[A-Z2-7]{16}"));
  EXPECT_NE(a, b);
}

TEST_F(Comandos, Gasto) {
  EXPECT_EQ(Ana("/gasto"), "Todavía no llevo la cuenta.");
  auto g = std::make_shared<GastosFalso>();
  bot_->Gastos = g;
  EXPECT_EQ(Ana("/gasto"), "Este mes no he gastado nada todavía.");
  // The input total adds the second, fourth and fifth fields (1000 + 50 + 5000 = 6050), the fifth
  // is shown as cached, the third is output, and a cost of 0.12345 prints as $0.12.
  g->responde = uso::Resumen{3, 1000, 200, 50, 5000, 0.12345};
  EXPECT_EQ(Ana("/gasto"),
            "Este mes: 3 llamadas al modelo, unos $0.12.\nEntrada 6050 tokens (5000 servidos de caché), salida 200.");
  // El primer instante del mes, en UTC, también el día 1 a medianoche.
  reloj_ = Instante(2026, 4, 1, 0, 0);
  Ana("/gasto");
  reloj_ = Instante(2026, 12, 31, 23, 59, 59);
  Ana("/gasto");
  // Four requests: the two in March at the default clock, then April and December.
  ASSERT_EQ(g->pedidos.size(), 4u);
  EXPECT_EQ(g->pedidos[0].first, hogar_);
  EXPECT_EQ(comun::TextoUTC(g->pedidos[0].second), "2026-03-01T00:00:00Z");
  EXPECT_EQ(comun::TextoUTC(g->pedidos[2].second), "2026-04-01T00:00:00Z");
  EXPECT_EQ(comun::TextoUTC(g->pedidos[3].second), "2026-12-01T00:00:00Z");

  g->responde = comun::Falla(std::string("leer uso: disk I/O error"));
  auto r = AnaCrudo("/gasto");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "leer uso: disk I/O error");
}

TEST_F(Comandos, Dinero) {
  EXPECT_EQ(Ana("/dinero"), "Todavía no llevo cuentas de dinero.");
  auto d = std::make_shared<DineroFalso>();
  bot_->Dinero = d;
  // When the view is ready its text is returned verbatim.
  d->responde = VistaDinero{true, "1–15 de marzo\n\nEntra: RD$1,000.00"};
  EXPECT_EQ(Ana("/dinero"), "1–15 de marzo\n\nEntra: RD$1,000.00");
  ASSERT_EQ(d->pedidos.size(), 1u);
  EXPECT_EQ(d->pedidos[0].persona, ana_.ID);
  EXPECT_EQ(d->pedidos[0].ahora, reloj_);
  EXPECT_EQ(d->pedidos[0].zona, "America/Santo_Domingo");

  // With no income set and no engine, a fixed message asks to come back later.
  d->responde = VistaDinero{false, ""};
  EXPECT_EQ(Ana("/dinero"),
            "Todavía no me has dicho cuánto cobras, y ahora mismo no sé conversar para preguntártelo. Cuando "
            "vuelva, escríbeme «vamos a montar mi presupuesto».");
  // With an engine, /dinero opens a conversation with a fixed prompt, and the engine's reply,
  // option markers included, is returned unchanged.
  auto motor = std::make_shared<ConversadorFalso>();
  motor->responde = std::string("¿Cobras una vez al mes o dos? [[mensual|quincenal]]");
  bot_->Cerebro = motor;
  EXPECT_EQ(Ana("/dinero"), "¿Cobras una vez al mes o dos? [[mensual|quincenal]]");
  ASSERT_EQ(motor->llamadas.size(), 1u);
  EXPECT_EQ(motor->llamadas[0].texto, "Quiero montar mi presupuesto. Guíame, una cosa a la vez.");
  EXPECT_EQ(motor->llamadas[0].foto, "");
  EXPECT_EQ(motor->llamadas[0].quien.PersonaID, ana_.ID);

  // Una zona que no existe es UTC, sin línea de registro.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE hogar SET zona = ? WHERE id = ?", {"Marte/Olimpo", hogar_}));
  Ana("/dinero");
  EXPECT_EQ(d->pedidos.back().zona, "UTC");
  EXPECT_EQ(Registro().find("Marte"), std::string::npos);

  d->responde = comun::Falla(std::string("leer ajustes: disk I/O error"));
  EXPECT_FALSE(AnaCrudo("/dinero"));
}


// Minting an address always fails while marking delivery succeeds, to check that a store failure
// fails the reply.
struct CalendariosConFalla : Calendarios {
  comun::Res<std::optional<std::string>> Direccion(const comun::Ctx&, const std::string&, bool) override {
    return comun::Falla(std::string("crear secreto de calendario: database is locked"));
  }
  comun::Res<void> Entregada(const comun::Ctx&, const std::string&, const std::string&) override { return {}; }
};

// Lo que la recepción manda aparte; cada intento queda anotado, salga o no.
struct CarteroFalso : Cartero {
  // Each attempt is recorded before failures are checked, so failed sends still count.
  std::vector<std::pair<int64_t, std::string>> intentos;
  // Keyed by chat ID; an entry makes every send to that chat fail with that error.
  std::map<int64_t, comun::Error> fallas;  // chat -> lo que contesta Telegram
  comun::Res<void> Enviar(const comun::Ctx&, int64_t chatID, const std::string& texto) override {
    intentos.emplace_back(chatID, texto);
    if (auto f = fallas.find(chatID); f != fallas.end()) return comun::Falla(f->second);
    return {};
  }
  std::string Ultimo() const { return intentos.empty() ? "" : intentos.back().second; }
};

TEST_F(Comandos, Calendario) {
  const std::string sinDireccion =
      "Todavía no puedo darte el calendario: quien maneja el bot no ha puesto la dirección pública "
      "(TUK_URL_PUBLICA).";
  // An empty base address, or one that is only slashes, gives no calendar service at all.
  EXPECT_EQ(arranque::CalendariosDeSecretos(db_, ""), nullptr);
  EXPECT_EQ(arranque::CalendariosDeSecretos(db_, "///"), nullptr);
  EXPECT_EQ(Ana("/calendario"), sinDireccion);
  EXPECT_EQ(Ana("/calendario nuevo"), sinDireccion);
  EXPECT_EQ(db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario").value_or(-1), 0) << "sin dirección no se crea nada";

  // The doubled trailing slash is collapsed: the regex expects a single slash before "calendario".
  bot_->Calendario = arranque::CalendariosDeSecretos(db_, "https://tuk.ejemplo.do//");
  auto correo = std::make_shared<CarteroFalso>();
  bot_->Correo = correo;
  const std::regex direccion(R"(\nhttps://tuk\.ejemplo\.do/calendario/[A-Za-z0-9_-]{32}\.ics\n)");
  // En el privado el link sale directo por el cartero, y la respuesta (que se guarda) va vacía.
  EXPECT_EQ(Ana("/calendario"), "");
  ASSERT_EQ(correo->intentos.size(), 1u);
  EXPECT_EQ(correo->intentos[0].first, 111);
  std::string primera = correo->Ultimo();
  EXPECT_TRUE(std::regex_search(primera, direccion)) << primera;
  EXPECT_THAT(primera, testing::StartsWith("Aquí está el calendario de la casa para tu teléfono:\n"));
  // A delivered link is not resent; the reply says so and no new attempt is made.
  EXPECT_THAT(Ana("/calendario"), testing::StartsWith("Tu link del calendario ya te lo mandé más arriba"));
  EXPECT_EQ(correo->intentos.size(), 1u);
  // "Nuevo" is matched ignoring case and spaces, and the new link differs from the first.
  EXPECT_EQ(Ana("/calendario  Nuevo "), "");
  std::string nueva = correo->Ultimo();
  EXPECT_TRUE(std::regex_search(nueva, direccion)) << nueva;
  EXPECT_THAT(nueva, testing::StartsWith("Listo, link nuevo; el de antes ya no sirve."));
  EXPECT_NE(nueva.substr(nueva.find("https")), primera.substr(primera.find("https")));
  EXPECT_EQ(Ana("/calendario viejo"),
            "Eso no lo entiendo. Escribe /calendario, o /calendario nuevo para cambiar el link.");
  // Still one row after a new link, so renewing replaces the person's row.
  EXPECT_EQ(db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario").value_or(-1), 1);

  bot_->Calendario = std::make_shared<CalendariosConFalla>();
  EXPECT_FALSE(AnaCrudo("/calendario")) << "la falla del almacén va al bucle, que manda su respuesta de reserva";
}

// El link nunca va en la respuesta: en un grupo se dice que salió por privado (o cómo
// abrirlo), y uno que no salió no cuenta como mandado.
TEST_F(Comandos, CalendarioEnGrupoYLinksQueNoSalen) {
  bot_->Calendario = arranque::CalendariosDeSecretos(db_, "https://tuk.ejemplo.do");
  auto correo = std::make_shared<CarteroFalso>();
  bot_->Correo = correo;
  // A negative chat ID is a group chat.
  const int64_t grupo = -100777;
  auto enGrupo = [&](const std::string& tg, const std::string& texto) {
    auto r = bot_->Responder(ctx_, tg, grupo, texto, "X", "", false);
    EXPECT_TRUE(r) << texto;
    return r.value_or("<error>");
  };
  auto link = [](const std::string& t) {
    std::smatch m;
    return std::regex_search(t, m, std::regex(R"(https://tuk\.ejemplo\.do/calendario/[A-Za-z0-9_-]{32}\.ics)"))
               ? m.str()
               : std::string();
  };

  // From a group the link goes to the member's private chat (111) and the group only hears that it
  // was sent.
  EXPECT_EQ(enGrupo("111", "/calendario"), "Te mandé el link del calendario por privado.");
  ASSERT_EQ(correo->intentos.size(), 1u);
  EXPECT_EQ(correo->intentos[0].first, 111) << "al privado de Ana, no al grupo";
  EXPECT_NE(link(correo->Ultimo()), "");
  EXPECT_EQ(enGrupo("111", "/calendario"),
            "Tu link del calendario ya te lo mandé por privado; no lo guardo, así que no te lo puedo repetir. Si lo "
            "perdiste o alguien más lo tiene, escribe /calendario nuevo y te hago otro (el de antes deja de servir).");
  EXPECT_EQ(enGrupo("111", "/calendario nuevo"),
            "Te mandé el link nuevo del calendario por privado; el de antes ya no sirve.");
  EXPECT_EQ(correo->intentos.back().first, 111);

  // Maribé nunca le escribió al bot: Telegram no deja empezar la conversación.
  const std::string sinPrivado =
      "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. Abre un "
      "chat conmigo (@tuk_bot) y pídemelo ahí con /calendario.";
  // Refusals meaning the user never opened a private chat (403 can't initiate, 400 not found, 403
  // blocked) get the open-a-chat reply, with a note when a new link replaced the old; any other
  // error asks to retry later.
  struct Caso {
    const char* falla;
    const char* pedido;
    std::string respuesta;
  } casos[] = {
      {"sendMessage falló (HTTP 403): Forbidden: bot can't initiate conversation with a user", "/calendario",
       sinPrivado},
      {"sendMessage falló (HTTP 400): Bad Request: chat not found", "/calendario", sinPrivado},
      {"sendMessage falló (HTTP 403): Forbidden: bot was blocked by the user", "/calendario nuevo",
       sinPrivado + " El link de antes ya no sirve."},
      {"sendMessage falló (HTTP 502): Bad Gateway", "/calendario",
       "No pude mandarte el link ahora mismo. Pídemelo otra vez en un rato con /calendario."},
      {"enviar: tiempo de espera agotado", "/calendario nuevo",
       "No pude mandarte el link nuevo ahora mismo, y el de antes ya no sirve. Pídemelo otra vez en un rato con "
       "/calendario."},
  };
  // Each case: the send to 222 fails, the group reply carries no link but one attempt with a link
  // was made; then a clean request mints a different link and only that one counts as delivered.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falla);
    correo->fallas[222] = comun::Error(c.falla);
    size_t antes = correo->intentos.size();
    std::string r = enGrupo("222", c.pedido);
    EXPECT_EQ(r, c.respuesta);
    EXPECT_EQ(link(r), "");
    ASSERT_EQ(correo->intentos.size(), antes + 1);
    const std::string perdido = link(correo->Ultimo());
    ASSERT_NE(perdido, "");

    // El que no salió nadie lo vio: el próximo pedido hace otro, no dice que ya lo mandó.
    correo->fallas.erase(222);
    EXPECT_EQ(Decir("222", "/calendario"), "");
    const std::string otro = link(correo->Ultimo());
    EXPECT_NE(otro, "");
    EXPECT_NE(otro, perdido);
    EXPECT_EQ(correo->intentos.back().first, 222);
    EXPECT_THAT(Decir("222", "/calendario"), testing::StartsWith("Tu link del calendario ya te lo mandé"));
    // Removing Maribé's row lets the next case start with no link on record.
    ASSERT_TRUE(db_->Ejecutar(ctx_, "DELETE FROM calendario WHERE persona_id = ?", {maribe_.ID}));
  }
  // En el privado una falla tampoco deja el link por entregado.
  correo->fallas[111] = comun::Error("sendMessage falló (HTTP 500): Internal Server Error");
  EXPECT_EQ(Ana("/calendario nuevo"),
            "No pude mandarte el link nuevo ahora mismo, y el de antes ya no sirve. Pídemelo otra vez en un rato con "
            "/calendario.");
  correo->fallas.clear();
  EXPECT_EQ(Ana("/calendario"), "");
  EXPECT_NE(link(correo->Ultimo()), "");
  // Every attempt went to a positive chat ID, never to a group.
  for (const auto& [chat, texto] : correo->intentos) EXPECT_GT(chat, 0) << "ningún link va a un grupo";
  EXPECT_EQ(Registro().find("/calendario/"), std::string::npos) << "ni al registro";

  // Sin cartero no hay cómo mandarlo sin guardarlo: ni se crea.
  bot_->Correo = nullptr;
  const int64_t filas = *db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario");
  EXPECT_EQ(enGrupo("111", "/calendario nuevo"),
            "No pude mandarte el link ahora mismo. Pídemelo otra vez en un rato con /calendario.");
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM calendario"), filas);
}

}  // namespace
}  // namespace tuk::bot::prueba_bot
