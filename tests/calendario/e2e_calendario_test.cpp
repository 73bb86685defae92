// El calendario con el ejecutable real, en los dos modos: en el HTTP, sin token y al lado de
// la API; en el bot, pedido por /calendario y servido en TUK_PUERTO_CALENDARIO.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "almacen/almacen.h"
#include "calendario/secretos.h"
#include "comun/db.h"
#include "fakes/respuestas.h"
#include "fakes/telegram_falso.h"
#include "util/ok.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::TelegramFalso;
using prueba::ok;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;
using Entorno = std::map<std::string, std::string>;

// Un día entero a las `hora` UTC, `dias` después de hoy: siempre dentro de la ventana.
absl::Time dentroDe(int dias, int hora) {
  // Truncates now to a UTC civil day, adds whole days, then `hora` hours as seconds. For example,
  // dentroDe(1, 14) is tomorrow at 14:00 UTC.
  absl::CivilDay hoy = absl::ToCivilDay(absl::Now(), absl::UTCTimeZone());
  return absl::FromCivil(absl::CivilSecond(hoy + dias) + hora * 3600, absl::UTCTimeZone());
}

// Dos hogares con sus miembros (Beto es menor y tiene Telegram), ítems en la ventana, una
// lista, un gasto y un perfil que el calendario no debe mostrar nunca.
struct Casa {
  // These ids must match the literals in Poblar's INSERT statements and are what tests pass to
  // Ruta and Feed.
  std::string ana = "p-ana", beto = "p-beto", ceci = "p-ceci", zoe = "p-zoe";

  // Runs the real binary with -migrate-only first, so the rows below go into the migrated schema.
  // The other steps use the same database file.
  void Poblar(const std::string& ruta) {
    auto m = prueba::Correr({prueba::BinarioTuk(), "-migrate-only", "-db", ruta}, {}, "/tmp");
    // A failed migration makes ASSERT return from Poblar, and the calling test is already marked
    // failed.
    ASSERT_EQ(m.estado, 0) << m.salida;
    auto db = ok(comun::Db::Abrir(ruta));
    comun::Ctx ctx;
    ok(db->Ejecutar(ctx,
                    "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES "
                    "('h1', 'Casa Uno', 'America/Santo_Domingo', '2026-01-01T00:00:00Z'), "
                    "('h2', 'Casa Dos', 'America/Santo_Domingo', '2026-01-01T00:00:00Z')"));
    // The Telegram ids 500, 501, 502 and 600 are the chat ids the bot tests write from. p-beto is
    // the only 'menor'.
    ok(db->Ejecutar(ctx,
                    "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                    "('p-ana', 'h1', 'Ana', 'adulto', '500'), ('p-beto', 'h1', 'Beto', 'menor', '501'), "
                    "('p-ceci', 'h1', 'Ceci', 'adulto', '502'), ('p-zoe', 'h2', 'Zoe', 'adulto', '600')"));
    auto alm = almacen::Nuevo(db);
    // Builds an 'evento' from chat. A nullopt owner leaves the item unassigned.
    auto item = [&](const std::string& id, const std::string& hogar, const std::string& titulo, absl::Time ini,
                    std::optional<std::string> dueno, const std::string& creador) {
      almacen::Item it;
      it.ID = id;
      it.HogarID = hogar;
      it.Titulo = titulo;
      it.Tipo = "evento";
      it.Inicio = ini;
      it.AsignadoA = std::move(dueno);
      it.CreadoPor = creador;
      it.Origen = "chat";
      return it;
    };
    ok(alm->crearCon(ctx, *db, item("i-pediatra", "h1", "Pediatra de Beto", dentroDe(1, 14), beto, ana)));
    ok(alm->crearCon(ctx, *db, item("i-reunion", "h1", "Reunión de Ana", dentroDe(2, 15), ana, ana)));
    // Unassigned and created by ceci, so it shows in the house feed but in nobody's ?mios=1 view.
    ok(alm->crearCon(ctx, *db, item("i-cena", "h1", "Cena familiar", dentroDe(3, 23), std::nullopt, ceci)));
    // Setting Lista makes this a shopping-list entry. sinLoAjeno requires its UID never to reach a
    // feed, even though it falls inside the window.
    auto pan = item("i-pan", "h1", "Pan", dentroDe(1, 12), std::nullopt, ana);
    pan.Lista = "compras";
    ok(alm->crearCon(ctx, *db, pan));
    // Belongs to the second household and must show only in zoe's feed.
    ok(alm->crearCon(ctx, *db, item("i-zoe", "h2", "Cita de Zoe", dentroDe(1, 16), zoe, zoe)));
    // 125000 cents under a named concept. sinLoAjeno looks for both the concept and the digits
    // "1250" to catch the amount in any formatting.
    ok(db->Ejecutar(ctx,
                    "INSERT INTO gasto (id, persona_id, centavos, concepto, bolsa, cuando, creado_en) VALUES "
                    "('g1', 'p-ana', 125000, 'Colmado La Esquina', 'variables', '2026-12-01T12:00:00Z', "
                    "'2026-12-01T12:00:00Z')"));
    // Profile text for the minor, which no feed may include.
    ok(db->Ejecutar(ctx,
                    "INSERT INTO perfil (id, persona_id, contenido, version, actualizado_en, actualizado_por) "
                    "VALUES ('pf1', 'p-beto', 'Alérgico al maní', 1, '2026-12-01T12:00:00Z', 'p-ana')"));
    // Closes the handle before any server process opens the file.
    db->Cerrar();
  }
};

// Lo que ningún feed puede traer: dinero, perfiles, el otro hogar, las listas.
void sinLoAjeno(const std::string& feed) {
  // Four probes: the expense's concept, its amount digits, the profile text and the list item's
  // UID.
  EXPECT_THAT(feed, Not(HasSubstr("Colmado")));
  EXPECT_THAT(feed, Not(HasSubstr("1250")));
  EXPECT_THAT(feed, Not(HasSubstr("maní")));
  EXPECT_THAT(feed, Not(HasSubstr("UID:i-pan@tuk")));
}

// Returns item ids in feed order. The CRLF on both sides limits matches to whole UID lines, so
// "\r\nUID:i-cena@tuk\r\n" yields "i-cena".
std::vector<std::string> uids(const std::string& feed) {
  std::vector<std::string> out;
  std::regex re("\r\nUID:([^@\r]+)@tuk\r\n");
  for (std::sregex_iterator it(feed.begin(), feed.end(), re), fin; it != fin; ++it) out.push_back((*it)[1]);
  return out;
}

// Each test gets a fresh seeded database, feed secrets for three people and the real binary in
// HTTP mode with an API token. The client is ready once the server answers.
class CalendarioHTTP : public testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.Archivo("tuk.db");
    casa_.Poblar(db_);
    {
      auto db = ok(comun::Db::Abrir(db_));
      calendario::Secretos sec(db);
      // Secrets are issued straight through Secretos before the server starts. They are kept here
      // to build routes and to check later that none reaches the log.
      for (const auto& p : {casa_.ana, casa_.beto, casa_.zoe}) secretos_[p] = *ok(sec.Emitir(comun::Ctx(), p));
      db->Cerrar();
    }
    puerto_ = prueba::PuertoCerrado();
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-db", db_},
                                              Entorno{{"TUK_TOKEN", kToken}, {"TUK_PUERTO", std::to_string(puerto_)}},
                                              dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    // Waits up to 20 s for the listening line and shows the output if it never appears.
    ASSERT_TRUE(proc_->EsperarTexto("escuchando en :" + std::to_string(puerto_), 20s)) << proc_->Salida();
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", puerto_);
    cli_->set_read_timeout(30, 0);
    // Polls "/" up to 500 times at 10 ms intervals, about 5 s, until any response arrives. Its
    // status is ignored.
    for (int i = 0; i < 500 && !cli_->Get("/"); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    // SIGTERM must lead to a clean exit with code 0 within 20 s.
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(20s), 0);
    std::string s = proc_->Salida();
    // Scans the whole process output for every issued secret, and for sanitizer reports.
    for (const auto& [p, sec] : secretos_) EXPECT_THAT(s, Not(HasSubstr(sec))) << "un secreto en el registro";
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
  }

  // mios appends ?mios=1, which asks for the person's own items instead of the whole house.
  std::string Ruta(const std::string& persona, bool mios = false) {
    return "/calendario/" + secretos_[persona] + ".ics" + (mios ? "?mios=1" : "");
  }
  httplib::Result Get(const std::string& ruta, const httplib::Headers& h = {}) { return cli_->Get(ruta.c_str(), h); }
  // A missing or non-200 response is recorded as a non-fatal failure, and an empty string is
  // returned so callers can continue.
  std::string Feed(const std::string& persona, bool mios = false) {
    auto r = Get(Ruta(persona, mios));
    EXPECT_TRUE(r && r->status == 200) << persona;
    return r ? r->body : "";
  }

  // Bearer token for /tools. The feed routes are expected to work without it.
  static constexpr const char* kToken = "tok-calendario-3a";
  prueba::CarpetaTemporal dir_;
  Casa casa_;
  std::string db_;
  int puerto_ = 0;
  std::map<std::string, std::string> secretos_;
  std::unique_ptr<prueba::Proceso> proc_;
  std::unique_ptr<httplib::Client> cli_;
};

// Checks the feed's headers, the household name and which items appear. The list item and the
// other household's item are absent.
TEST_F(CalendarioHTTP, CadaMiembroVeSuHogarSinToken) {
  auto r = Get(Ruta(casa_.ana));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=300");
  EXPECT_FALSE(r->get_header_value("ETag").empty());
  EXPECT_THAT(r->body, HasSubstr("X-WR-CALNAME:Casa Uno\r\n"));
  // In this data the UID order matches start order, on days 1, 2 and 3.
  EXPECT_EQ(uids(r->body), (std::vector<std::string>{"i-pediatra", "i-reunion", "i-cena"}));
  sinLoAjeno(r->body);

  // La menor ve lo mismo que en el chat: la casa entera, igual que un adulto.
  EXPECT_EQ(Feed(casa_.beto), r->body);
  // The minor's house feed is byte-identical to the adult's, while ?mios=1 narrows it to the one
  // item assigned to him.
  EXPECT_EQ(uids(Feed(casa_.beto, true)), std::vector<std::string>{"i-pediatra"});
  // Lo mío: lo que tengo (la reunión) y lo que apunté (el pediatra de Beto).
  EXPECT_EQ(uids(Feed(casa_.ana, true)), (std::vector<std::string>{"i-pediatra", "i-reunion"}));
  std::string zoe = Feed(casa_.zoe);
  EXPECT_EQ(uids(zoe), std::vector<std::string>{"i-zoe"});
  EXPECT_THAT(zoe, HasSubstr("X-WR-CALNAME:Casa Dos\r\n"));
  // The personal view passes the same exclusions as the house view.
  sinLoAjeno(Feed(casa_.ana, true));
}

// Covers conditional GET by ETag and by date, HEAD, and the uniform 404 for bad routes.
TEST_F(CalendarioHTTP, TrescientosCuatroHeadY404) {
  auto r = Get(Ruta(casa_.ana));
  ASSERT_TRUE(r);
  const std::string etag = r->get_header_value("ETag");

  // Same ETag: 304 with an empty body, the same ETag echoed and no Content-Length.
  auto igual = Get(Ruta(casa_.ana), {{"If-None-Match", etag}});
  ASSERT_TRUE(igual);
  EXPECT_EQ(igual->status, 304);
  EXPECT_EQ(igual->body, "");
  EXPECT_EQ(igual->get_header_value("ETag"), etag);
  EXPECT_FALSE(igual->has_header("Content-Length")) << "un 304 no dice el largo de otra cosa";

  // Last-Modified sale cuando su segundo ya pasó entero.
  std::string fecha;
  // Polls every 100 ms for up to 10 s. fecha stays empty until a response carries Last-Modified.
  for (auto fin = std::chrono::steady_clock::now() + 10s; fecha.empty() && std::chrono::steady_clock::now() < fin;) {
    auto x = Get(Ruta(casa_.ana));
    if (x && x->has_header("Last-Modified")) fecha = x->get_header_value("Last-Modified");
    if (fecha.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(fecha.empty());
  // Sending back the server's own Last-Modified must give a 304.
  auto desde = Get(Ruta(casa_.ana), {{"If-Modified-Since", fecha}});
  ASSERT_TRUE(desde);
  EXPECT_EQ(desde->status, 304);
  EXPECT_EQ(desde->body, "");

  // HEAD returns GET's headers without the body. Its Content-Length and ETag equal those of the
  // first full response.
  auto cabeza = cli_->Head(Ruta(casa_.ana).c_str());
  ASSERT_TRUE(cabeza);
  EXPECT_EQ(cabeza->status, 200);
  EXPECT_EQ(cabeza->body, "");
  EXPECT_EQ(cabeza->get_header_value("Content-Length"), std::to_string(r->body.size()));
  EXPECT_EQ(cabeza->get_header_value("ETag"), etag);

  // A well-formed secret that was never issued to anyone.
  const std::string ajeno = ok(calendario::NuevoSecreto());
  // Four rejects: an unknown secret, the same with a valid API token (which must not open a feed),
  // a malformed name, and a real secret with one extra character. All four get the same body, so
  // the responses don't tell the cases apart.
  struct Caso {
    std::string ruta;
    httplib::Headers h;
  } malos[] = {
      {"/calendario/" + ajeno + ".ics", {}},
      {"/calendario/" + ajeno + ".ics", {{"Authorization", std::string("Bearer ") + kToken}}},
      {"/calendario/no-es-un-secreto.ics", {}},
      {"/calendario/" + secretos_[casa_.ana] + "A.ics", {}},
  };
  for (const auto& c : malos) {
    auto x = Get(c.ruta, c.h);
    ASSERT_TRUE(x) << c.ruta;
    EXPECT_EQ(x->status, 404) << c.ruta;
    EXPECT_EQ(x->body, "404 page not found\n") << c.ruta;
  }
}

// Only GET on the exact .ics route skips the token. A POST to that route gets the 401 JSON, and
// the nearby paths /calendario and /calendario/x need the token too. The final call checks that
// the API still answers with it.
TEST_F(CalendarioHTTP, SoloEsaRutaSeSaltaElToken) {
  auto post = cli_->Post(Ruta(casa_.ana).c_str(), "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  EXPECT_EQ(post->body, "{\"ok\":false,\"mensaje\":\"no autorizado\"}\n");
  for (const char* ruta : {"/tools/buscar_items", "/calendario", "/calendario/x"}) {
    auto g = Get(ruta);
    ASSERT_TRUE(g) << ruta;
    EXPECT_EQ(g->status, 401) << ruta;
  }
  auto api = cli_->Post("/tools/buscar_items", {{"Authorization", std::string("Bearer ") + kToken}},
                        R"({"hogar_id":"h1"})", "application/json");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
}

// A title change through the API must change the ETag, so an If-None-Match with the old one gets a
// full 200. The SUMMARY must show the new title and SEQUENCE must rise to 1.
TEST_F(CalendarioHTTP, UnaEscrituraCambiaElFeedYRotarMataAlViejo) {
  auto antes = Get(Ruta(casa_.ana));
  ASSERT_TRUE(antes);
  auto api = cli_->Post("/tools/actualizar_item", {{"Authorization", std::string("Bearer ") + kToken}},
                        R"({"hogar_id":"h1","id":"i-cena","titulo":"Cena de Nochebuena"})", "application/json");
  ASSERT_TRUE(api);
  ASSERT_EQ(api->status, 200) << api->body;
  auto despues = Get(Ruta(casa_.ana), {{"If-None-Match", antes->get_header_value("ETag")}});
  ASSERT_TRUE(despues);
  EXPECT_EQ(despues->status, 200);
  EXPECT_NE(despues->get_header_value("ETag"), antes->get_header_value("ETag"));
  EXPECT_THAT(despues->body, HasSubstr("SUMMARY:Cena de Nochebuena\r\n"));
  EXPECT_THAT(despues->body, HasSubstr("SEQUENCE:1\r\n"));

  const std::string viejo = Ruta(casa_.ana);
  {
    auto db = ok(comun::Db::Abrir(db_));
    // Rotates through a separate database handle while the server runs. The server must stop
    // serving the old route and serve the new one with no restart.
    secretos_[casa_.ana] = ok(calendario::Secretos(db).Rotar(comun::Ctx(), casa_.ana));
    db->Cerrar();
  }
  auto muerto = Get(viejo);
  ASSERT_TRUE(muerto);
  EXPECT_EQ(muerto->status, 404);
  // The rotated secret still shows the same three items.
  EXPECT_EQ(uids(Feed(casa_.ana)), (std::vector<std::string>{"i-pediatra", "i-reunion", "i-cena"}));
}

// --- Modo bot ---

constexpr const char* kYaEnviada =
    "Tu link del calendario ya te lo mandé más arriba en este chat; no lo guardo, así que no te lo puedo "
    "repetir. Si lo perdiste o alguien más lo tiene, escribe /calendario nuevo y te hago otro (el de antes "
    "deja de servir).";
// Appended after the link in every successful /calendario reply, both the first one and after
// "nuevo".
constexpr const char* kComo =
    "Google: en calendar.google.com, Otros calendarios › Desde URL, y pegas el link.\n"
    "iPhone: Ajustes › Calendario › Cuentas › Añadir calendario suscrito, y pegas el link.\n\n"
    "Ese link es tuyo nada más, no lo compartas. Si quieres ver solo lo tuyo, ponle ?mios=1 al final.";

// Each test seeds the database, then launches the binary in -bot mode against the fake Telegram.
// vistos_ gathers every secret seen so that the log and database checks cover them.
class CalendarioBot : public testing::Test {
 protected:
  void SetUp() override { casa_.Poblar(dir_.Archivo("tuk.db")); }
  void TearDown() override {
    // Tests that expect a failed start, or that already stopped and reset the process, leave proc_
    // empty, so this returns.
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(20s), 0);
    std::string s = proc_->Salida();
    // No secret seen in any reply may appear in the process output.
    for (const auto& sec : vistos_) EXPECT_THAT(s, Not(HasSubstr(sec))) << "un secreto en el registro";
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
  }

  void Lanzar(const Entorno& extra) {
    // Points the bot at the fake Telegram with a 20 ms polling pause. Entries in `extra` override
    // or add to these.
    Entorno env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                   {"TUK_CODIGO_ALTA", "alta-calendario"},
                   {"TUK_TELEGRAM_URL", tg_.Base()},
                   {"TUK_PAUSA_RECIBIR", "20ms"}};
    for (const auto& [k, v] : extra) env[k] = v;
    // The relative "tuk.db" resolves against the working directory dir_, where Poblar put the
    // file.
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo("salida.txt"));
  }
  void Arrancar(const Entorno& extra) {
    Lanzar(extra);
    // Arrancar waits up to 30 s for the ready line. Lanzar alone is used when the process is
    // expected to exit on its own.
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  // La respuesta del bot a un texto de `de`.
  std::string Decir(int64_t de, const std::string& texto) {
    // Queues a private message where chat and sender are both `de`, then returns the text of the
    // bot's reply to that chat.
    return resp_.Respuesta(tg_.EncolarTexto(de, de, "X", texto), de).texto;
  }

  // La dirección que trae una respuesta, y su ruta.
  std::string Direccion(const std::string& respuesta) {
    // base_ holds the address with escaped dots. The secret must be exactly 32 characters from the
    // URL-safe set, and the match is recorded in vistos_ before the route is returned.
    std::smatch m;
    std::regex re(base_ + R"(/calendario/([A-Za-z0-9_-]{32})\.ics)");
    if (!std::regex_search(respuesta, m, re)) {
      ADD_FAILURE() << "sin dirección: " << respuesta;
      return "";
    }
    vistos_.push_back(m[1]);
    return "/calendario/" + m[1].str() + ".ics";
  }

  prueba::CarpetaTemporal dir_;
  Casa casa_;
  TelegramFalso tg_;
  std::unique_ptr<prueba::Proceso> proc_;
  // Gets a callback that returns the process output, or an empty string when no process exists.
  fakes::Respuestas resp_{tg_, [this] { return proc_ ? proc_->Salida() : std::string(); }};
  std::string base_;
  std::vector<std::string> vistos_;
};

TEST_F(CalendarioBot, PedirloUsarloRotarloYServirloEnSuPuerto) {
  int puerto = prueba::PuertoCerrado();
  // Dots are escaped because Direccion uses base_ inside a regex.
  base_ = "http://127\\.0\\.0\\.1:" + std::to_string(puerto);
  Arrancar({{"TUK_URL_PUBLICA", "http://127.0.0.1:" + std::to_string(puerto) + "/"},
            {"TUK_PUERTO_CALENDARIO", std::to_string(puerto)}});
  // The calendar server announces its own port, separate from the bot.
  EXPECT_THAT(proc_->Salida(), HasSubstr("calendario escuchando en :" + std::to_string(puerto) + "\n"));
  httplib::Client cli("127.0.0.1", puerto);
  cli.set_read_timeout(30, 0);

  std::string r1 = Decir(500, "/calendario");
  std::string ruta = Direccion(r1);
  // The full reply is fixed: intro line, absolute URL, blank line, then kComo.
  EXPECT_EQ(r1, "Aquí está el calendario de la casa para tu teléfono:\nhttp://127.0.0.1:" + std::to_string(puerto) +
                    ruta + "\n\n" + kComo);
  auto feed = cli.Get(ruta.c_str());
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(uids(feed->body), (std::vector<std::string>{"i-pediatra", "i-reunion", "i-cena"}));
  sinLoAjeno(feed->body);

  // A second request without "nuevo" does not repeat the link. Any other argument gets the usage
  // line.
  EXPECT_EQ(Decir(500, "/calendario"), kYaEnviada);
  EXPECT_EQ(Decir(500, "/calendario mañana"),
            "Eso no lo entiendo. Escribe /calendario, o /calendario nuevo para cambiar el link.");

  // Beto es menor: su calendario es la casa, como en el chat; lo suyo, solo su cita.
  std::string deBeto = Direccion(Decir(501, "/calendario"));
  auto beto = cli.Get(deBeto.c_str());
  ASSERT_TRUE(beto);
  // Byte-equal to the adult's feed: same house view for the minor.
  EXPECT_EQ(beto->body, feed->body);
  auto betoMio = cli.Get((deBeto + "?mios=1").c_str());
  ASSERT_TRUE(betoMio);
  EXPECT_EQ(uids(betoMio->body), std::vector<std::string>{"i-pediatra"});
  auto zoe = cli.Get(Direccion(Decir(600, "/calendario")).c_str());
  ASSERT_TRUE(zoe);
  EXPECT_EQ(uids(zoe->body), std::vector<std::string>{"i-zoe"});

  // The same conditional GET and HEAD checks as in HTTP mode, now on the bot's calendar port.
  auto igual = cli.Get(ruta.c_str(), {{"If-None-Match", feed->get_header_value("ETag")}});
  ASSERT_TRUE(igual);
  EXPECT_EQ(igual->status, 304);
  EXPECT_EQ(igual->body, "");
  std::string fecha;
  for (auto fin = std::chrono::steady_clock::now() + 10s; fecha.empty() && std::chrono::steady_clock::now() < fin;) {
    auto x = cli.Get(ruta.c_str());
    if (x && x->has_header("Last-Modified")) fecha = x->get_header_value("Last-Modified");
    if (fecha.empty()) std::this_thread::sleep_for(100ms);
  }
  auto desde = cli.Get(ruta.c_str(), {{"If-Modified-Since", fecha}});
  ASSERT_TRUE(desde);
  EXPECT_EQ(desde->status, 304) << fecha;
  EXPECT_EQ(desde->body, "");
  auto cabeza = cli.Head(ruta.c_str());
  ASSERT_TRUE(cabeza);
  EXPECT_EQ(cabeza->status, 200);
  EXPECT_EQ(cabeza->body, "");
  EXPECT_EQ(cabeza->get_header_value("Content-Length"), std::to_string(feed->body.size()));

  // "nuevo" issues a different secret, and the old route answers the plain 404 at once.
  std::string r2 = Decir(500, "/calendario nuevo");
  std::string nueva = Direccion(r2);
  EXPECT_NE(nueva, ruta);
  EXPECT_EQ(r2,
            "Listo, link nuevo; el de antes ya no sirve. Quita el calendario viejo del teléfono y suscríbete a "
            "este:\nhttp://127.0.0.1:" +
                std::to_string(puerto) + nueva + "\n\n" + kComo);
  auto viejo = cli.Get(ruta.c_str());
  ASSERT_TRUE(viejo);
  EXPECT_EQ(viejo->status, 404);
  EXPECT_EQ(viejo->body, "404 page not found\n");
  auto otra = cli.Get(nueva.c_str());
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->status, 200);

  // En este puerto no hay nada más.
  auto post = cli.Post(nueva.c_str(), "", "text/plain");
  ASSERT_TRUE(post);
  // A POST to a valid feed route gets 405 here, where HTTP mode gives 401. The root, the API path
  // and unknown feed names all get 404.
  EXPECT_EQ(post->status, 405);
  for (const char* r : {"/", "/tools/buscar_items", "/calendario/nada.ics"}) {
    auto x = cli.Get(r);
    ASSERT_TRUE(x) << r;
    EXPECT_EQ(x->status, 404) << r;
  }
}

// Without TUK_URL_PUBLICA both forms of the command get the same explanation. No calendar server
// starts, and the calendario table stays empty.
TEST_F(CalendarioBot, SinDireccionPublicaLoDiceYNoCreaNada) {
  Arrancar({});
  EXPECT_EQ(Decir(500, "/calendario"),
            "Todavía no puedo darte el calendario: quien maneja el bot no ha puesto la dirección pública "
            "(TUK_URL_PUBLICA).");
  EXPECT_EQ(Decir(500, "/calendario nuevo"),
            "Todavía no puedo darte el calendario: quien maneja el bot no ha puesto la dirección pública "
            "(TUK_URL_PUBLICA).");
  EXPECT_THAT(proc_->Salida(), Not(HasSubstr("calendario escuchando")));
  auto db = ok(comun::Db::Abrir(dir_.Archivo("tuk.db")));
  EXPECT_EQ(ok(db->Entero(comun::Ctx(), "SELECT COUNT(*) FROM calendario")), 0);
  db->Cerrar();
}

TEST_F(CalendarioBot, UnPuertoQueNoEsNumeroEsFatalSinRepetirlo) {
  // The bad value looks like an assignment, so checking for "abc" in the output shows the value is
  // never echoed.
  Lanzar({{"TUK_PUERTO_CALENDARIO", "TUK_TOKEN=abc"}});
  // A bad port makes the process exit with code 1 instead of running without the calendar.
  EXPECT_EQ(proc_->Esperar(30s), 1);
  std::string s = proc_->Salida();
  EXPECT_THAT(s, HasSubstr("calendario: TUK_PUERTO_CALENDARIO no es un número de puerto\n"));
  EXPECT_THAT(s, Not(HasSubstr("abc")));
  // Resetting here makes TearDown skip signalling a process that already exited.
  proc_.reset();
}

// Todos los bytes de la base y de su WAL.
std::string bytesDeLaBase(const std::string& ruta) {
  // Concatenates the raw bytes of the database file and its -wal file. A missing file adds
  // nothing.
  std::string out;
  for (const auto& r : {ruta, ruta + "-wal"}) {
    std::ifstream f(r, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out += ss.str();
  }
  return out;
}

// El secreto que trae el texto de un sendMessage al chat `chat`, en orden de llegada.
std::vector<std::string> secretosMandados(const TelegramFalso& tg, int64_t chat) {
  // Scans recorded sendMessage calls, failed ones included, comparing chat_id as a decimal string.
  std::vector<std::string> out;
  std::regex re(R"(/calendario/([A-Za-z0-9_-]{32})\.ics)");
  for (const auto& l : tg.Llamadas("sendMessage")) {
    auto c = l.params.find("chat_id");
    auto t = l.params.find("text");
    std::smatch m;
    if (c != l.params.end() && c->second == std::to_string(chat) && t != l.params.end() &&
        std::regex_search(t->second, m, re)) {
      out.push_back(m[1]);
    }
  }
  return out;
}

// In a group, links go only to private chats, and the group gets a notice.
TEST_F(CalendarioBot, EnUnGrupoElLinkSaleSoloPorPrivado) {
  int puerto = prueba::PuertoCerrado();
  const std::string base = "http://127.0.0.1:" + std::to_string(puerto);
  base_ = "http://127\\.0\\.0\\.1:" + std::to_string(puerto);
  Arrancar({{"TUK_URL_PUBLICA", base}, {"TUK_PUERTO_CALENDARIO", std::to_string(puerto)}});
  httplib::Client cli("127.0.0.1", puerto);
  cli.set_read_timeout(30, 0);
  // A negative chat id stands for the group. The final check uses chat < 0 to pick out group
  // messages.
  const int64_t grupo = -1001234;
  // Posts `texto` in the group as user `de` and collects `envios` outgoing messages.
  auto enGrupo = [&](int64_t de, const std::string& texto, size_t envios) {
    return resp_.Tras(tg_.EncolarTexto(grupo, de, "X", texto), envios);
  };

  // Ana: el link a su privado y, en el grupo, solo el aviso.
  auto r = enGrupo(500, "/calendario", 2);
  ASSERT_EQ(r.size(), 2u);
  std::map<int64_t, std::string> por;
  for (const auto& e : r) por[e.chat] = e.texto;
  EXPECT_EQ(por[grupo], "Te mandé el link del calendario por privado.");
  std::string ruta = Direccion(por[500]);
  EXPECT_THAT(por[500], testing::StartsWith("Aquí está el calendario de la casa para tu teléfono:\n"));
  auto feed = cli.Get(ruta.c_str());
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);

  // Rotating from the group also sends the new link privately, and the old route answers 404 right
  // away.
  auto nuevo = enGrupo(500, "/calendario nuevo", 2);
  ASSERT_EQ(nuevo.size(), 2u);
  for (const auto& e : nuevo) por[e.chat] = e.texto;
  EXPECT_EQ(por[grupo], "Te mandé el link nuevo del calendario por privado; el de antes ya no sirve.");
  std::string otra = Direccion(por[500]);
  EXPECT_NE(otra, ruta);
  auto viejo = cli.Get(ruta.c_str());
  ASSERT_TRUE(viejo);
  EXPECT_EQ(viejo->status, 404);

  // Ceci y Beto nunca le escribieron al bot: Telegram no lo deja empezar, de dos maneras.
  tg_.FallarChat(502, fakes::FalloTelegram::OkFalso("Forbidden: bot can't initiate conversation with a user", 403),
                 1);
  tg_.FallarChat(501, fakes::FalloTelegram::OkFalso("Bad Request: chat not found", 400), 1);
  for (int64_t quien : {502, 501}) {
    SCOPED_TRACE(quien);
    // Only the group notice is sent. It tells the person to message the bot first.
    auto aviso = enGrupo(quien, "/calendario", 1);
    ASSERT_EQ(aviso.size(), 1u);
    EXPECT_EQ(aviso[0].chat, grupo);
    EXPECT_EQ(aviso[0].texto,
              "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. "
              "Abre un chat conmigo (@tuk_prueba_bot) y pídemelo ahí con /calendario.");
    // El que no salió nadie lo vio: pedido en el privado sale otro, y ese sí sirve.
    auto fallidos = secretosMandados(tg_, quien);
    ASSERT_EQ(fallidos.size(), 1u);
    std::string propia = Direccion(Decir(quien, "/calendario"));
    EXPECT_NE(propia, "/calendario/" + fallidos[0] + ".ics");
    auto suyo = cli.Get(propia.c_str());
    ASSERT_TRUE(suyo);
    EXPECT_EQ(suyo->status, 200);
    auto perdido = cli.Get(("/calendario/" + fallidos[0] + ".ics").c_str());
    ASSERT_TRUE(perdido);
    EXPECT_EQ(perdido->status, 404);
    // Added to vistos_ so the log and database checks also cover the undelivered secret.
    vistos_.push_back(fallidos[0]);
  }

  // Any message sent to a negative chat id must not contain a feed path.
  for (const auto& e : tg_.Enviados()) {
    if (e.chat < 0) {
      EXPECT_THAT(e.texto, Not(HasSubstr("/calendario/"))) << "ningún link en el grupo";
    }
  }
  // Stops the process and runs the log checks before reading the files. Resetting proc_ makes the
  // fixture's own TearDown return early.
  TearDown();
  proc_.reset();
  const std::string bytes = bytesDeLaBase(dir_.Archivo("tuk.db"));
  // No secret seen anywhere may appear in the raw bytes of the database or its WAL.
  for (const auto& sec : vistos_) EXPECT_EQ(bytes.find(sec), std::string::npos) << "un secreto en la base";
}

// El link en vuelo cuando el proceso muere: ni la base ni su WAL lo tienen, y el reintento al
// arrancar hace otro (el que no llegó deja de servir).
TEST_F(CalendarioBot, ElSecretoNoQuedaEnLaBaseNiTrasSIGKILL) {
  int puerto = prueba::PuertoCerrado();
  const Entorno env = {{"TUK_URL_PUBLICA", "http://127.0.0.1:" + std::to_string(puerto)},
                       {"TUK_PUERTO_CALENDARIO", std::to_string(puerto)}};
  base_ = "http://127\\.0\\.0\\.1:" + std::to_string(puerto);
  Arrancar(env);
  // The next send to chat 500 hangs until Soltar.
  tg_.FallarChat(500, fakes::FalloTelegram::Colgar(), 1);
  tg_.EncolarTexto(500, 500, "Ana", "/calendario");
  std::vector<std::string> enVuelo;
  // Waits up to 30 s, in 200 ms rounds for a new sendMessage call, until a link appears in one of
  // them.
  for (auto fin = std::chrono::steady_clock::now() + 30s;
       enVuelo.empty() && std::chrono::steady_clock::now() < fin;) {
    tg_.EsperarLlamadas("sendMessage", tg_.Llamadas("sendMessage").size() + 1, 200ms);
    enVuelo = secretosMandados(tg_, 500);
  }
  ASSERT_EQ(enVuelo.size(), 1u) << proc_->Salida();
  vistos_.push_back(enVuelo[0]);
  // Que lo que se iba a escribir antes de mandar ya esté escrito.
  std::this_thread::sleep_for(300ms);
  // SIGKILL leaves no chance for cleanup, so whatever is on disk is all that was written before
  // the send.
  proc_->Senal(SIGKILL);
  proc_->Esperar(20s);
  // Releases the hanging request so the fake server can continue.
  tg_.Soltar();
  EXPECT_THAT(proc_->Salida(), Not(HasSubstr(enVuelo[0]))) << "un secreto en el registro";
  EXPECT_EQ(bytesDeLaBase(dir_.Archivo("tuk.db")).find(enVuelo[0]), std::string::npos)
      << "el secreto quedó en la base o en su WAL";

  // Al arrancar, el mensaje sigue pendiente: sale un link nuevo y el que no llegó ya no sirve.
  Arrancar(env);
  // After restart exactly one message goes out, to chat 500, with a link different from the
  // undelivered one.
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  auto enviados = tg_.Enviados();
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_EQ(enviados[0].chat, 500);
  std::string ruta = Direccion(enviados[0].texto);
  EXPECT_NE(ruta, "/calendario/" + enVuelo[0] + ".ics");
  httplib::Client cli("127.0.0.1", puerto);
  cli.set_read_timeout(30, 0);
  auto nuevo = cli.Get(ruta.c_str());
  ASSERT_TRUE(nuevo);
  EXPECT_EQ(nuevo->status, 200);
  // The undelivered secret must no longer serve a feed.
  auto perdido = cli.Get(("/calendario/" + enVuelo[0] + ".ics").c_str());
  ASSERT_TRUE(perdido);
  EXPECT_EQ(perdido->status, 404);

  TearDown();
  proc_.reset();
  const std::string bytes = bytesDeLaBase(dir_.Archivo("tuk.db"));
  for (const auto& sec : vistos_) EXPECT_EQ(bytes.find(sec), std::string::npos) << "un secreto en la base";
}

}  // namespace
}  // namespace tuk
