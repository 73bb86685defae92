// El ejecutable real en modo bot contra la Bot API falsa: los tres botones de cada
// recordatorio y las ediciones en todas las copias, pulsaciones ajenas o falsas, una
// pulsación cortada por SIGKILL, /lista que se marca en su lugar y las horas de silencio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <absl/time/civil_time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "almacen/almacen.h"
#include "comun/db.h"
#include "comun/tiempo_texto.h"
#include "comun/zona.h"
#include "fakes/telegram_falso.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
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

// The zone given to both households and used by the test's own formatters, so expected hour and
// day texts are computed in the same zone the binary uses for the same instant.
constexpr const char* kZona = "America/Santo_Domingo";

// Los textos de los botones de un teclado, fila por fila.
std::vector<std::string> botones(const std::string& teclado) {
  std::vector<std::string> out;
  // A message sent without a keyboard carries an empty string, which yields an empty list instead
  // of a JSON parse failure.
  if (teclado.empty()) return out;
  json t = json::parse(teclado);
  // Rows are flattened, so a keyboard with several rows still compares as one ordered list, e.g.
  // ElementsAre("☐ Leche", "☐ Pan", "↻").
  for (const auto& fila : t["inline_keyboard"])
    for (const auto& b : fila) out.push_back(b["text"].get<std::string>());
  return out;
}

// Los datos del botón que dice `texto`.
std::string datos(const std::string& teclado, const std::string& texto) {
  // The first button whose text matches wins; buttons are matched by their visible text, so the
  // emoji and spacing must be exact.
  json t = json::parse(teclado);
  for (const auto& fila : t["inline_keyboard"])
    for (const auto& b : fila)
      if (b["text"] == texto) return b["callback_data"].get<std::string>();
  // No match returns an empty string, and the caller sends it as callback data as it is.
  return "";
}

// Each test gets its own migrated database in a temporary folder, two households and the fake Bot
// API. The binary starts only when Lanzar is called, so a test can seed items and preferences
// before the first reminder loop runs.
class BotonesE2E : public testing::Test {
 protected:
  void SetUp() override {
    // The file sits in dir_, which Lanzar also passes as the working directory, so the binary's
    // "-db tuk.db" opens this same file.
    db_ = prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    al_ = almacen::Nuevo(db_);
    zona_ = comun::CargarZona(kZona);
    // Today's civil day in the household zone, not UTC, so near midnight the digest key matches
    // the day the binary computes.
    std::string hoy = absl::FormatCivilTime(absl::ToCivilDay(absl::Now(), zona_));
    casa_ = al_->CrearHogar(ctx_, "Casa", kZona)->ID;
    // Los resúmenes de hoy ya salieron: aquí solo cuentan los recordatorios.
    ASSERT_TRUE(al_->MarcarDigest(ctx_, casa_, hoy, false));
    // Both variants are marked, the false one and the true one, so no digest of either kind is
    // sent and only reminders count as sends.
    ASSERT_TRUE(al_->MarcarDigest(ctx_, casa_, hoy, true));
    // The last argument, "500" for Ana and "501" for Beto, pairs with the chat and sender ids 500
    // and 501 that the tests pass to the fake.
    ana_ = al_->CrearPersona(ctx_, casa_, "Ana", "adulto", "500")->ID;
    beto_ = al_->CrearPersona(ctx_, casa_, "Beto", "adulto", "501")->ID;
    // A second household whose only member, Zoe ("900"), is used for presses and items that must
    // not reach or change the first household.
    otra_ = al_->CrearHogar(ctx_, "Otra", kZona)->ID;
    ASSERT_TRUE(al_->MarcarDigest(ctx_, otra_, hoy, false));
    ASSERT_TRUE(al_->MarcarDigest(ctx_, otra_, hoy, true));
    ASSERT_TRUE(al_->CrearPersona(ctx_, otra_, "Zoe", "adulto", "900"));
  }
  void TearDown() override {
    // The fake releases any call it is holding before the signal, so a process blocked on a hung
    // request can still shut down within the wait.
    tg_.Soltar();
    // Tests that SIGKILL the binary reset proc_, so this block only stops a process that is still
    // running.
    if (proc_) {
      proc_->Senal(SIGTERM);
      proc_->Esperar(20s);
      std::string s = proc_->Salida();
      // The combined output of the run is checked for sanitizer reports, for undefined-behaviour
      // "runtime error" lines and for the bot token, which must never be logged.
      EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
      EXPECT_THAT(s, Not(HasSubstr("runtime error")));
      EXPECT_THAT(s, Not(HasSubstr(tg_.Token())));
    }
  }

  void Lanzar(const std::string& salida = "salida.txt") {
    // The environment points the binary at the fake's base URL and token and shortens the polling
    // pauses and the reminder period to 200ms, so a reminder loop turns several times per second.
    std::map<std::string, std::string> env{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                           {"TUK_CODIGO_ALTA", "codigo-e2e"},
                                           {"TUK_TELEGRAM_URL", tg_.Base()},
                                           {"TUK_PAUSA_RECIBIR", "20ms"},
                                           {"TUK_ESPERA_RECIBIR", "1s"},
                                           {"TUK_PERIODO_RECORDADOR", "200ms"}};
    // Each launch writes its own output file, so after a restart the new process's log does not
    // mix with the killed one's.
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo(salida));
    // The helper returns only after the ready line appears; as an ASSERT inside a void helper, a
    // failure ends this helper and records the failure, but the calling test keeps running.
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  std::string Item(const std::string& titulo, absl::Time inicio, const std::string& hogar = "",
                   std::optional<std::string> lista = std::nullopt) {
    almacen::Item it;
    // An empty household argument means the first household, "Casa".
    it.HogarID = hogar.empty() ? casa_ : hogar;
    it.Titulo = titulo;
    // A list entry becomes a "tarea" with no start; anything else becomes an "evento" with a
    // start.
    it.Tipo = lista ? "tarea" : "evento";
    if (!lista) it.Inicio = absl::FromUnixSeconds(absl::ToUnixSeconds(inicio));
    it.Lista = lista;
    it.CreadoPor = ana_;
    it.CreadoEn = absl::Now() - absl::Hours(1);  // apuntado con tiempo: a Ana también se le recuerda
    it.Origen = "prueba";
    // The item is written straight through the store, not through the bot, so the running binary
    // only learns of it on its next read.
    return al_->crearCon(ctx_, *db_, it)->ID;
  }

  // Counts through a separate connection on the same file, so the result reflects what the binary
  // has committed. Ids are pasted into the SQL text.
  int64_t Contar(const std::string& sql) const { return prueba::ContarEn(dir_.Archivo("tuk.db"), sql); }

  template <class F>
  bool Hasta(F cond, std::chrono::seconds max = 30s) {
    // A steady clock is used so wall-clock changes cannot stretch or cut the wait.
    auto fin = std::chrono::steady_clock::now() + max;
    // The condition is checked every 20ms and at least once, even with a zero limit; false means
    // the limit passed first.
    while (!cond()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // El último mensaje con botones que le llegó a `chat`.
  std::optional<fakes::EnviadoTelegram> ConBotones(int64_t chat) const {
    // Every match overwrites the previous one, so the last message with a keyboard wins; nullopt
    // if the chat has none.
    std::optional<fakes::EnviadoTelegram> out;
    for (const auto& e : tg_.Enviados())
      if (e.chat == chat && !e.teclado.empty()) out = e;
    return out;
  }

  // El texto del acuse de la pulsación `update` (el falso inventa "cb<update>").
  std::optional<std::string> Acuse(int64_t update) const {
    // The first acknowledgement whose id matches is returned. An acknowledgement with empty text
    // still counts as present, which is how the tests tell "answered silently" from "not
    // answered".
    for (const auto& [id, texto] : tg_.Acuses())
      if (id == "cb" + std::to_string(update)) return texto;
    return std::nullopt;
  }
  // This uses EXPECT, not ASSERT, so a timeout records a failure and returns "", and the test goes
  // on to its own comparisons.
  std::string EsperarAcuse(int64_t update) {
    EXPECT_TRUE(Hasta([&] { return Acuse(update).has_value(); })) << proc_->Salida();
    return Acuse(update).value_or("");
  }

  // Hours and minutes only, e.g. 14:07:59 local gives "14:07"; because seconds are dropped,
  // several tests accept the press minute or the next one.
  std::string Hora(absl::Time t) const { return absl::FormatTime("%H:%M", t, zona_); }
  // "sábado 19": el día de `t`, escrito a mano.
  std::string DiaCorto(absl::Time t) const {
    // The cast indexes this array by absl::Weekday, which counts from Monday as 0, so Saturday
    // gives index 5 and, say, day 19 gives "sábado 19".
    static const char* kDias[] = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};
    absl::CivilDay d = absl::ToCivilDay(t, zona_);
    return fmt::format("{} {}", kDias[static_cast<int>(absl::GetWeekday(d))], d.day());
  }

  // All store calls made by the test share this context.
  comun::Ctx ctx_;
  prueba::CarpetaTemporal dir_;
  TelegramFalso tg_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> al_;
  absl::TimeZone zona_;
  std::string casa_, otra_, ana_, beto_;
  // Declared last, so it is destroyed first: the process handle goes before the store, the fake
  // and the temporary folder.
  std::unique_ptr<prueba::Proceso> proc_;
};

TEST_F(BotonesE2E, ListoCompletaYEditaLaCopiaDeCadaUno) {
  // Ten minutes ahead, so the first reminder loop of the binary sends the reminder right away.
  absl::Time inicio = absl::Now() + absl::Minutes(10);
  std::string id = Item("Pediatra", inicio);
  Lanzar();
  // Both members get their own copy of the reminder, each with its own message id in its own chat.
  ASSERT_TRUE(Hasta([&] { return ConBotones(500) && ConBotones(501); })) << proc_->Salida();
  auto deAna = *ConBotones(500), deBeto = *ConBotones(501);
  std::string ojo = "Ojo: «Pediatra» es a las " + Hora(inicio) + ".";
  EXPECT_EQ(deAna.texto, ojo);
  EXPECT_THAT(botones(deAna.teclado), testing::ElementsAre("✓ Listo", "⏰ En 10 min", "📅 Mañana"));
  // Telegram accepts at most 64 bytes of callback data, so each button's data is checked against
  // that limit.
  for (const auto& b : {"✓ Listo", "⏰ En 10 min", "📅 Mañana"}) EXPECT_LE(datos(deAna.teclado, b).size(), 64u);

  // Arguments are chat, sender, sender name, callback data and message id; the return value is the
  // update id that Acuse looks for.
  int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "✓ Listo"), deAna.mensaje);
  // Taken after the press is queued, so the minute in the "Hecho por" line is either this one or
  // the next if the minute rolls over meanwhile.
  absl::Time pulsado = absl::Now();
  EXPECT_EQ(EsperarAcuse(u), "Listo ✓");
  std::string linea = "✓ Hecho por Ana, ";
  ASSERT_TRUE(Hasta([&] {
    auto a = tg_.MensajeActual(500, deAna.mensaje), b = tg_.MensajeActual(501, deBeto.mensaje);
    // An empty keyboard on both copies shows that the press edited every copy, not only the one
    // pressed.
    return a->teclado.empty() && b->teclado.empty();
  })) << proc_->Salida();
  for (auto [chat, mid] : {std::pair{500, deAna.mensaje}, std::pair{501, deBeto.mensaje}}) {
    auto m = tg_.MensajeActual(chat, mid);
    EXPECT_THAT(m->texto, testing::StartsWith(ojo + "\n" + linea)) << "chat " << chat;
    EXPECT_THAT(m->texto, testing::AnyOf(testing::EndsWith(Hora(pulsado)),
                                         testing::EndsWith(Hora(pulsado + absl::Minutes(1)))));
  }
  // One completion stamp and exactly one 'completar' row in the journal.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + id + "' AND completado_en IS NOT NULL"), 1);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + id + "' AND accion = 'completar'"), 1);

  // Beto pulsa su copia vieja: ya estaba hecho, nada más se escribe.
  int64_t u2 = tg_.EncolarPulsacion(501, 501, "Beto", datos(deBeto.teclado, "✓ Listo"), deBeto.mensaje);
  // Beto's stale copy gets a different acknowledgement, and the journal still holds only Ana's
  // single row.
  EXPECT_EQ(EsperarAcuse(u2), "Eso ya estaba hecho");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + id + "'"), 1);
  // A rejected press on a stale copy is not an error, so no "no pude" line may appear in the log.
  EXPECT_THAT(proc_->Salida(), Not(HasSubstr("no pude")));
}

TEST_F(BotonesE2E, EnDiezVuelveAAvisarSoloAQuienPulsoYMananaMueveUnDia) {
  // Twelve minutes, so that "in 10 min" still lands before the event itself.
  absl::Time inicio = absl::Now() + absl::Minutes(12);
  std::string id = Item("Farmacia", inicio);
  Lanzar();
  ASSERT_TRUE(Hasta([&] { return ConBotones(500) && ConBotones(501); })) << proc_->Salida();
  auto deAna = *ConBotones(500), deBeto = *ConBotones(501);

  int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "⏰ En 10 min"), deAna.mensaje);
  absl::Time pulsado = absl::Now();
  std::string acuse = EsperarAcuse(u);
  // Two answers are accepted because the minute may roll over between the press and the moment it
  // is handled.
  EXPECT_THAT(acuse, testing::AnyOf("Te lo recuerdo a las " + Hora(pulsado + absl::Minutes(10)),
                                    "Te lo recuerdo a las " + Hora(pulsado + absl::Minutes(11))));
  // Takes the last word of the acknowledgement, e.g. "Te lo recuerdo a las 15:42" gives "15:42",
  // to build Beto's expected edited text.
  std::string hasta = acuse.substr(acuse.rfind(' ') + 1);
  ASSERT_TRUE(Hasta([&] { return tg_.MensajeActual(501, deBeto.mensaje)->teclado.empty(); })) << proc_->Salida();
  // Only Beto's copy is checked here: it loses its keyboard and gains a line naming who postponed
  // it and until when.
  EXPECT_EQ(tg_.MensajeActual(501, deBeto.mensaje)->texto, deBeto.texto + "\n⏰ Ana lo pospuso hasta las " + hasta);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM pospuesto WHERE item_id = '" + id + "'"), 1);

  // Los diez minutos pasan (se adelanta la marca): vuelve solo a Ana, con sus botones.
  size_t antes = tg_.Enviados().size();
  // Exactly one postponed row, so the update below moves only this one.
  ASSERT_EQ(prueba::ContarEn(dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM pospuesto"), 1);
  // The due time is moved to a timestamp long past, so the next 200ms reminder loop sends it now
  // instead of ten minutes later.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE pospuesto SET cuando = '2000-01-01T00:00:00Z'"));
  ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
  // After the first new message, 600ms (three reminder periods) pass to show that no second send
  // follows.
  std::this_thread::sleep_for(600ms);
  auto nuevos = tg_.Enviados();
  ASSERT_EQ(nuevos.size(), antes + 1);
  // The repeat goes only to Ana, who pressed, with her original text and all three buttons again.
  EXPECT_EQ(nuevos.back().chat, 500);
  EXPECT_EQ(nuevos.back().texto, deAna.texto);
  EXPECT_EQ(botones(nuevos.back().teclado).size(), 3u);

  // Mañana sobre el aviso nuevo: un día de calendario después, a la misma hora local.
  int64_t u2 = tg_.EncolarPulsacion(500, 500, "Ana", datos(nuevos.back().teclado, "📅 Mañana"), nuevos.back().mensaje);
  const std::string al = DiaCorto(inicio + absl::Hours(24)) + ", " + Hora(inicio);
  EXPECT_EQ(EsperarAcuse(u2), "Pasado al " + al);
  // The item is read back through the store to check its new start.
  auto movido = al_->Obtener(ctx_, casa_, id);
  ASSERT_TRUE(movido);
  absl::CivilSecond a = absl::ToCivilSecond(absl::FromUnixSeconds(absl::ToUnixSeconds(inicio)), zona_);
  absl::CivilSecond b = absl::ToCivilSecond(*movido->Inicio, zona_);
  EXPECT_EQ(absl::CivilDay(b), absl::CivilDay(a) + 1);
  // Compares minutes of the day, e.g. 09:30 gives 570 on both sides.
  EXPECT_EQ(b.hour() * 60 + b.minute(), a.hour() * 60 + a.minute());
  // The reminder stamp is cleared, so the moved item is reminded again on its new day.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + id + "' AND recordado_en IS NULL"), 1)
      << "mañana se vuelve a recordar";
  // Moving to tomorrow is journaled once as 'actualizar'.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + id + "' AND accion = 'actualizar'"), 1);
  ASSERT_TRUE(Hasta([&] { return tg_.MensajeActual(500, nuevos.back().mensaje)->teclado.empty(); }));
  EXPECT_EQ(tg_.MensajeActual(500, nuevos.back().mensaje)->texto, deAna.texto + "\n📅 Ana lo pasó al " + al);

  // La copia vieja de Beto, con la hora de antes: ya se movió y no escribe nada.
  int64_t u3 = tg_.EncolarPulsacion(501, 501, "Beto", datos(deBeto.teclado, "✓ Listo"), deBeto.mensaje);
  // The stale copy still carries data for the old time, so its "Listo" is refused and the item
  // stays open.
  EXPECT_EQ(EsperarAcuse(u3), "Eso ya se había movido");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + id + "' AND completado_en IS NULL"), 1);
}

TEST_F(BotonesE2E, AjenasYFalsasNoCambianNada) {
  absl::Time inicio = absl::Now() + absl::Minutes(10);
  std::string id = Item("Dentista", inicio);
  Lanzar();
  ASSERT_TRUE(Hasta([&] { return ConBotones(500).has_value(); })) << proc_->Salida();
  auto deAna = *ConBotones(500);
  std::string listo = datos(deAna.teclado, "✓ Listo");
  // Each case is a press that must be answered with empty text and change nothing: a sender from
  // the other household, an unknown sender, data that is too long, a malformed id, an unknown
  // action, and an invented item on a message that was never sent.
  struct Caso {
    int64_t de;
    std::string datos;
    int64_t mensaje;
  } casos[] = {
      {900, listo, 77},                                            // de otra casa
      {901, listo, deAna.mensaje},                                 // de nadie
      {500, "t1:rl:" + std::string(60, 'a'), deAna.mensaje},       // demasiado largo
      {500, "t1:rl:../../etc", deAna.mensaje},                     // forma rara
      {500, "t1:zz:" + id, deAna.mensaje},                         // acción que no existe
      {500, "t1:rl:0190aaaa-0000-7000-8000-000000000000", 12345},  // ítem inventado, mensaje ajeno
  };
  for (const auto& c : casos) {
    // The sender id is also used as the chat id, so each case comes from that sender's own chat.
    int64_t u = tg_.EncolarPulsacion(c.de, c.de, "X", c.datos, c.mensaje);
    // An empty text means the press was answered but with no visible message.
    EXPECT_EQ(EsperarAcuse(u), "") << c.datos;
  }
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE completado_en IS NOT NULL"), 0);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura"), 0);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM pospuesto"), 0);
  // No message was edited by any of these presses.
  EXPECT_TRUE(tg_.Ediciones().empty());
  std::string s = proc_->Salida();
  size_t n = 0;
  // Counts every log line for an ignored press; p moves one character past each hit so the search
  // goes on, and the count must equal the number of cases.
  for (size_t p = 0; (p = s.find("que no cambia nada", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, std::size(casos)) << "cada una, una línea\n" << s;
  // Only the two reminders, to Ana and Beto, went out as messages; the rejected presses produced
  // no reply messages.
  EXPECT_EQ(tg_.Llamadas("sendMessage").size(), 2u) << "ni una respuesta de más";
}

TEST_F(BotonesE2E, PulsacionCortadaPorSigkillSeContestaUnaVez) {
  absl::Time inicio = absl::Now() + absl::Minutes(10);
  std::string id = Item("Vacuna", inicio);
  Lanzar();
  ASSERT_TRUE(Hasta([&] { return ConBotones(500) && ConBotones(501); })) << proc_->Salida();
  auto deAna = *ConBotones(500), deBeto = *ConBotones(501);
  // El acuse se cuelga: la escritura ya se hizo y el proceso muere ahí.
  tg_.Fallar(FalloTelegram::Colgar("answerCallbackQuery"));
  // With the acknowledgement call held by the fake, the completion is already stored when that
  // call starts.
  tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "✓ Listo"), deAna.mensaje);
  // The kill waits until the binary has made the acknowledgement call, so the kill falls after the
  // write and before any answer.
  ASSERT_TRUE(tg_.EsperarLlamadas("answerCallbackQuery", 1, 30s)) << proc_->Salida();
  proc_->Senal(SIGKILL);
  proc_->Esperar(10s);
  // Reset so TearDown does not signal a dead process; Soltar then releases the held call before
  // relaunching.
  proc_.reset();
  tg_.Soltar();
  // Checked with no process running, so the completion comes from the first run alone.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + id + "' AND completado_en IS NOT NULL"), 1);

  Lanzar("salida2.txt");
  // Waits for the single acknowledgement given by the relaunched process for the press from the
  // first run.
  ASSERT_TRUE(Hasta([&] { return tg_.Acuses().size() == 1; })) << proc_->Salida();
  EXPECT_EQ(tg_.Acuses()[0].second, "Listo ✓") << "el intento que retoma no dice «ya estaba hecho»";
  // The relaunched process also edits Beto's copy, which the first run may not have reached.
  ASSERT_TRUE(Hasta([&] { return tg_.MensajeActual(501, deBeto.mensaje)->teclado.empty(); })) << proc_->Salida();
  EXPECT_THAT(tg_.MensajeActual(501, deBeto.mensaje)->texto, HasSubstr("✓ Hecho por Ana, "));
  // Still one journal row, so the retried press did not write the completion again.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + id + "'"), 1);
  // Half a second later there is still only one acknowledgement, so the retry does not answer
  // twice.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(tg_.Acuses().size(), 1u);
}

TEST_F(BotonesE2E, ListaSeMarcaYDesmarcaEnSuLugarConLoQueOtroAgrego) {
  std::string leche = Item("Leche", absl::Now(), "", "compras");
  std::string pan = Item("Pan", absl::Now(), "", "compras");
  // An item on a list with the same name in the other household, used to check that /lista shows
  // only the caller's household.
  Item("Queso", absl::Now(), otra_, "compras");  // de otra casa: no sale
  Lanzar();
  size_t antes = tg_.Enviados().size();
  tg_.EncolarTexto(500, 500, "Ana", "/lista");
  // /lista is a reply message, so exactly one new send is expected.
  ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
  auto lista = tg_.Enviados().back();
  EXPECT_EQ(lista.chat, 500);
  EXPECT_EQ(lista.texto, "Lista «compras»:");
  // Two unchecked entries in insertion order, then the refresh button; "Queso" from "Otra" is
  // absent.
  EXPECT_THAT(botones(lista.teclado), testing::ElementsAre("☐ Leche", "☐ Pan", "↻"));

  int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(lista.teclado, "☐ Leche"), lista.mensaje);
  EXPECT_EQ(EsperarAcuse(u), "«Leche» ✓");
  // The keyboard is edited in place on the same message id; the first button turns to checked.
  ASSERT_TRUE(Hasta([&] { return botones(tg_.MensajeActual(500, lista.mensaje)->teclado)[0] == "☑ Leche"; }));
  EXPECT_THAT(botones(tg_.MensajeActual(500, lista.mensaje)->teclado), testing::ElementsAre("☑ Leche", "☐ Pan", "↻"));
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + leche + "' AND completado_en IS NOT NULL"), 1);

  // Beto apunta algo mientras tanto; ↻ lo trae sin perder lo marcado.
  Item("Huevos", absl::Now(), "", "compras");
  // The refresh data comes from the first keyboard, so the refresh button's data is still valid
  // after edits.
  int64_t u2 = tg_.EncolarPulsacion(500, 500, "Ana", datos(lista.teclado, "↻"), lista.mensaje);
  EsperarAcuse(u2);
  // The item added while the list was open shows up after the refresh, making four buttons.
  ASSERT_TRUE(Hasta([&] { return botones(tg_.MensajeActual(500, lista.mensaje)->teclado).size() == 4; }));
  auto ahora = *tg_.MensajeActual(500, lista.mensaje);
  EXPECT_THAT(botones(ahora.teclado), testing::ElementsAre("☑ Leche", "☐ Pan", "☐ Huevos", "↻"));

  // Desmarcar es reabrir, con su línea en el diario.
  int64_t u3 = tg_.EncolarPulsacion(500, 500, "Ana", datos(ahora.teclado, "☑ Leche"), lista.mensaje);
  // Pressing a checked entry reopens the item rather than doing nothing.
  EXPECT_EQ(EsperarAcuse(u3), "«Leche» otra vez pendiente");
  ASSERT_TRUE(Hasta([&] { return botones(tg_.MensajeActual(500, lista.mensaje)->teclado)[0] == "☐ Leche"; }));
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + leche + "' AND completado_en IS NULL"), 1);
  // Two journal rows for Leche: the completion and the reopening.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + leche + "'"), 2);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + pan + "' AND completado_en IS NULL"), 1);

  // ↻ otra vez sin cambios: Telegram dice «not modified» y eso no es una falla.
  int64_t u4 = tg_.EncolarPulsacion(500, 500, "Ana", datos(ahora.teclado, "↻"), lista.mensaje);
  // A refresh with nothing changed makes an edit that Telegram rejects as "not modified".
  EsperarAcuse(u4);
  ASSERT_TRUE(Hasta([&] {
    // Waits for at least four editMessageText calls: the check, the first refresh, the uncheck and
    // this refresh.
    for (const auto& l : tg_.Llamadas("editMessageText"))
      if (l.params.count("message_id") && tg_.Llamadas("editMessageText").size() >= 4) return true;
    return false;
  }));
  std::this_thread::sleep_for(300ms);
  // The "not modified" answer must not be logged as a failed list edit.
  EXPECT_THAT(proc_->Salida(), Not(HasSubstr("editar la lista")));
  // Zoe, de la otra casa, no puede tocar esta lista.
  int64_t u5 = tg_.EncolarPulsacion(500, 900, "Zoe", datos(ahora.teclado, "☐ Pan"), lista.mensaje);
  // Zoe presses inside Ana's chat with a valid button: empty acknowledgement and Pan stays open.
  EXPECT_EQ(EsperarAcuse(u5), "");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE id = '" + pan + "' AND completado_en IS NULL"), 1);
}

TEST_F(BotonesE2E, SilencioRetieneElRecordatorioYLoSueltaAlTerminar) {
  Lanzar();
  // Cases run in order and build on each other: no silence yet, three malformed windows (hour
  // only, hour 25, start equal to end), set, query, remove.
  struct Caso {
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"/silencio", "No tienes horas de silencio. Para ponerlas: /silencio 22:00-06:30"},
      {"/silencio 22-6", "No entendí esas horas. Escríbelas así: /silencio 22:00-06:30"},
      {"/silencio 25:00-07:00", "No entendí esas horas. Escríbelas así: /silencio 22:00-06:30"},
      {"/silencio 22:00-22:00", "No entendí esas horas. Escríbelas así: /silencio 22:00-06:30"},
      {"/silencio 22:00-06:30", "Listo: de 22:00 a 06:30 no te mando nada; lo que toque sale al terminar."},
      {"/silencio", "Tus horas de silencio: de 22:00 a 06:30. Para cambiarlas: /silencio 22:00-06:30; para "
                    "quitarlas: /silencio no"},
      {"/silencio no", "Listo, sin horas de silencio."},
  };
  for (const auto& c : casos) {
    size_t antes = tg_.Enviados().size();
    tg_.EncolarTexto(500, 500, "Ana", c.texto);
    // Each command gets exactly one reply before the next case is sent.
    ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
    EXPECT_EQ(tg_.Enviados().back().texto, c.quiere) << c.texto;
  }

  // Un silencio que cruza la medianoche y cubre ahora mismo (en la zona de la casa).
  absl::CivilSecond ahora = absl::ToCivilSecond(absl::Now(), zona_);
  // Current minute of the day in the household zone, from 0 to 1439.
  int min = ahora.hour() * 60 + ahora.minute();
  auto hhmm = [](int m) { return fmt::format("{:02}:{:02}", (m / 60) % 24, m % 60); };
  // A window from two hours before to two hours after now, wrapped to the day: at 01:00 (min 60)
  // the start is (60+1440-120)%1440 = 1380 and the end 180, giving "23:00-03:00".
  std::string ventana = hhmm((min + 1440 - 120) % 1440) + "-" + hhmm((min + 120) % 1440);
  size_t antes = tg_.Enviados().size();
  tg_.EncolarTexto(500, 500, "Ana", "/silencio " + ventana);
  ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s));
  // Silence only holds back reminders; replies to commands Ana sends still go out.
  EXPECT_THAT(tg_.Enviados().back().texto, testing::StartsWith("Listo: de ")) << "lo que escribe sí se contesta";

  absl::Time inicio = absl::Now() + absl::Minutes(5);
  std::string id = Item("Pastilla", inicio);
  // Beto has no silence, so his copy arrives; it also shows that the reminder loop has run.
  ASSERT_TRUE(Hasta([&] { return ConBotones(501).has_value(); })) << proc_->Salida();
  // Ana's copy is kept as one row in the database instead of being sent.
  ASSERT_TRUE(Hasta([&] { return Contar("SELECT COUNT(*) FROM aviso_retenido") == 1; })) << proc_->Salida();
  EXPECT_FALSE(ConBotones(500)) << "a Ana no le llega nada durante su silencio";

  // Un reinicio no pierde lo retenido; al terminar el silencio sale, con sus botones.
  proc_->Senal(SIGTERM);
  // Stopped with SIGTERM, and the silence is then cleared straight in the database while no
  // process is running.
  proc_->Esperar(20s);
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE preferencia_aviso SET silencio_desde = NULL, silencio_hasta = NULL"));
  Lanzar("salida2.txt");
  // After relaunch the held reminder goes to Ana with its original text and buttons, so it
  // survived the restart.
  ASSERT_TRUE(Hasta([&] { return ConBotones(500).has_value(); })) << proc_->Salida();
  EXPECT_EQ(ConBotones(500)->texto, "Ojo: «Pastilla» es a las " + Hora(inicio) + ".");
  // Sending it removes the held row.
  EXPECT_TRUE(Hasta([&] { return Contar("SELECT COUNT(*) FROM aviso_retenido") == 0; }));
  std::this_thread::sleep_for(600ms);
  int n = 0;
  // Counts every reminder sent to Ana over both runs; after 600ms there must still be one.
  for (const auto& e : tg_.Enviados()) n += e.chat == 500 && e.texto.starts_with("Ojo:");
  EXPECT_EQ(n, 1) << "sale una sola vez";
}

TEST_F(BotonesE2E, AvisosCambiaEnElMismoMensaje) {
  Lanzar();
  size_t antes = tg_.Enviados().size();
  tg_.EncolarTexto(500, 500, "Ana", "/avisos");
  ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
  auto v = tg_.Enviados().back();
  // The settings view shows both settings in its text, which is then edited in place.
  EXPECT_THAT(v.texto, HasSubstr("Lo que apuntan los demás: encendido."));
  EXPECT_THAT(v.texto, HasSubstr("Silencio: ninguno."));
  // One switch button followed by three preset silences and the "no silence" option, marked with ●
  // as the current one.
  EXPECT_THAT(botones(v.teclado), testing::ElementsAre("Apagar lo de los demás", "🌙 22:00 a 06:00", "🌙 22:00 a 07:00",
                                                       "🌙 23:00 a 07:00", "● Sin silencio"));

  int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(v.teclado, "Apagar lo de los demás"), v.mensaje);
  EXPECT_EQ(EsperarAcuse(u), "Apagado");
  // The edit replaces "encendido" with "apagado" in the same message.
  ASSERT_TRUE(Hasta([&] { return tg_.MensajeActual(500, v.mensaje)->texto.find("apagado") != std::string::npos; }));
  // The switch is stored as sin_novedades = 1 on Ana's preference row.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM preferencia_aviso WHERE sin_novedades = 1"), 1);

  int64_t u2 = tg_.EncolarPulsacion(500, 500, "Ana", datos(v.teclado, "🌙 23:00 a 07:00"), v.mensaje);
  EXPECT_EQ(EsperarAcuse(u2), "Silencio de 23:00 a 07:00");
  ASSERT_TRUE(Hasta([&] {
    return tg_.MensajeActual(500, v.mensaje)->texto.find("Silencio: de 23:00 a 07:00.") != std::string::npos;
  }));
  EXPECT_THAT(botones(tg_.MensajeActual(500, v.mensaje)->teclado), testing::Contains("● 🌙 23:00 a 07:00"));
  // Stored as minutes after midnight: 23:00 is 23*60 = 1380 and 07:00 is 7*60 = 420.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM preferencia_aviso WHERE silencio_desde = 1380 AND silencio_hasta = 420"), 1);
  // Both changes were edits; only the first /avisos reply was a new message.
  EXPECT_EQ(tg_.Enviados().size(), antes + 1) << "todo en el mismo mensaje";
}

// Cada clase de pulsación, cortada por un SIGKILL después de que su efecto quedó escrito y
// antes del acuse: al volver, un solo efecto y el acuse que le tocaba.
TEST_F(BotonesE2E, CadaPulsacionCortadaPorSigkillTieneUnEfecto) {
  // Three events at the same start and one list entry, one for each kind of press tested below.
  const absl::Time inicio = absl::Now() + absl::Minutes(10);
  const std::string listo = Item("Vacuna", inicio), diez = Item("Farmacia", inicio), manana = Item("Colmado", inicio);
  const std::string leche = Item("Leche", absl::Now(), "", "compras");
  Lanzar();
  // Unlike ConBotones, this returns Ana's first message with a keyboard whose text names the title
  // in «».
  auto aviso = [&](const std::string& titulo) -> std::optional<fakes::EnviadoTelegram> {
    for (const auto& e : tg_.Enviados())
      if (e.chat == 500 && !e.teclado.empty() && e.texto.find("«" + titulo + "»") != std::string::npos) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(Hasta([&] { return aviso("Vacuna") && aviso("Farmacia") && aviso("Colmado"); })) << proc_->Salida();
  // La respuesta a `orden` (los recordatorios de Beto pueden llegar entre medio).
  auto mensajeDe = [&](const std::string& orden, const std::string& empieza) {
    // The last message to Ana starting with the given prefix is kept; on timeout an empty
    // EnviadoTelegram is returned and the failure is recorded.
    tg_.EncolarTexto(500, 500, "Ana", orden);
    std::optional<fakes::EnviadoTelegram> r;
    EXPECT_TRUE(Hasta([&] {
      for (const auto& e : tg_.Enviados())
        if (e.chat == 500 && e.texto.starts_with(empieza)) r = e;
      return r.has_value();
    })) << proc_->Salida();
    return r.value_or(fakes::EnviadoTelegram{});
  };
  const auto lista = mensajeDe("/lista", "Lista «compras»:");
  const auto avisos = mensajeDe("/avisos", "Te llegan");
  // The expected "Mañana" label, built the same way as in the earlier test.
  const std::string dia = DiaCorto(inicio + absl::Hours(24)) + ", " + Hora(inicio);

  // Each case pairs a button with SQL that counts its effect, which must be 1 right after the kill
  // and again after the retry.
  struct Caso {
    std::string que;
    fakes::EnviadoTelegram mensaje;
    std::string boton;
    std::string efecto;  // SQL que cuenta el efecto: 1 antes y después del reinicio
    std::string acuse;   // "" : se compara solo el principio con `prefijo`
    std::string prefijo;
  } casos[] = {
      {"✓ Listo", *aviso("Vacuna"), "✓ Listo",
       "SELECT COUNT(*) FROM escritura WHERE accion = 'completar' AND item_id = '" + listo + "'", "Listo ✓", ""},
      {"⏰ En 10 min", *aviso("Farmacia"), "⏰ En 10 min",
       "SELECT COUNT(*) FROM pospuesto WHERE item_id = '" + diez + "'", "", "Te lo recuerdo a las "},
      {"📅 Mañana", *aviso("Colmado"), "📅 Mañana",
       "SELECT COUNT(*) FROM escritura WHERE accion = 'actualizar' AND item_id = '" + manana + "'", "Pasado al " + dia,
       ""},
      {"☐ de /lista", lista, "☐ Leche",
       "SELECT COUNT(*) FROM item WHERE completado_en IS NOT NULL AND id = '" + leche + "'", "«Leche» ✓", ""},
      {"interruptor de /avisos", avisos, "Apagar lo de los demás",
       "SELECT COUNT(*) FROM preferencia_aviso WHERE sin_novedades = 1", "Apagado", ""},
      {"silencio de /avisos", avisos, "🌙 22:00 a 06:00",
       "SELECT COUNT(*) FROM preferencia_aviso WHERE silencio_desde = 1320 AND silencio_hasta = 360",
       "Silencio de 22:00 a 06:00", ""},
  };
  // Starts at 1, so the first relaunch writes salida2.txt, the next salida3.txt, and so on.
  int corrida = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Counted before the hang, so the wait below is for exactly one more acknowledgement call.
    const size_t acuses = tg_.Llamadas("answerCallbackQuery").size();
    tg_.Fallar(FalloTelegram::Colgar("answerCallbackQuery"));
    // The /avisos cases press two different buttons on the same message, one after the other.
    int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(c.mensaje.teclado, c.boton), c.mensaje.mensaje);
    ASSERT_TRUE(tg_.EsperarLlamadas("answerCallbackQuery", acuses + 1, 30s)) << proc_->Salida();
    proc_->Senal(SIGKILL);
    proc_->Esperar(10s);
    proc_.reset();
    tg_.Soltar();
    // Checked with no process running, so the effect was committed before the acknowledgement
    // started.
    EXPECT_EQ(Contar(c.efecto), 1) << "el efecto quedó escrito antes del acuse";

    Lanzar("salida" + std::to_string(++corrida) + ".txt");
    // The acknowledgement is looked up by the update id from the killed run, so it is the
    // relaunched process that answers that press.
    std::string a = EsperarAcuse(u);
    // The postpone answer holds a time that depends on when it was handled, so only its prefix is
    // compared.
    if (c.prefijo.empty()) {
      EXPECT_EQ(a, c.acuse);
    } else {
      EXPECT_THAT(a, testing::StartsWith(c.prefijo));
    }
    std::this_thread::sleep_for(500ms);
    // Half a second after the answer the count is still 1.
    EXPECT_EQ(Contar(c.efecto), 1) << "el reintento no lo repite ni lo deshace";
  }
  // Later cases did not undo the list check made by the fourth case.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE completado_en IS NOT NULL AND id = '" + leche + "'"), 1);
}

// Dos toques del mismo botón en el mismo mensaje: un efecto. Otro que pulsa su copia de un
// recordatorio ya hecho no borra quién lo hizo.
TEST_F(BotonesE2E, DosToquesUnEfectoYLaCopiaHechaNoSePierde) {
  const absl::Time inicio = absl::Now() + absl::Minutes(10);
  // One event for the double tap on "en 10 min" and one for completion across copies.
  const std::string id = Item("Pediatra", inicio), diez = Item("Farmacia", inicio);
  Lanzar();
  auto aviso = [&](int64_t chat, const std::string& titulo) -> std::optional<fakes::EnviadoTelegram> {
    for (const auto& e : tg_.Enviados())
      if (e.chat == chat && !e.teclado.empty() && e.texto.find("«" + titulo + "»") != std::string::npos) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(Hasta([&] { return aviso(500, "Pediatra") && aviso(501, "Pediatra") && aviso(500, "Farmacia"); }))
      << proc_->Salida();
  auto f = *aviso(500, "Farmacia");
  int64_t d1 = tg_.EncolarPulsacion(500, 500, "Ana", datos(f.teclado, "⏰ En 10 min"), f.mensaje);
  int64_t d2 = tg_.EncolarPulsacion(500, 500, "Ana", datos(f.teclado, "⏰ En 10 min"), f.mensaje);
  // Two presses queued back to back on the same message get the same answer.
  EXPECT_EQ(EsperarAcuse(d2), EsperarAcuse(d1));
  // Only one postponed row exists for the two presses.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM pospuesto WHERE item_id = '" + diez + "'"), 1) << "un solo «en 10 min»";

  auto deAna = *aviso(500, "Pediatra"), deBeto = *aviso(501, "Pediatra");
  int64_t u = tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "✓ Listo"), deAna.mensaje);
  EXPECT_EQ(EsperarAcuse(u), "Listo ✓");
  ASSERT_TRUE(Hasta([&] { return tg_.MensajeActual(501, deBeto.mensaje)->teclado.empty(); })) << proc_->Salida();
  // Ana's second tap on her own message repeats her first answer instead of the "ya estaba hecho"
  // answer Beto gets below.
  int64_t u2 = tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "✓ Listo"), deAna.mensaje);
  EXPECT_EQ(EsperarAcuse(u2), "Listo ✓") << "el segundo toque repite el acuse del primero";
  int64_t u3 = tg_.EncolarPulsacion(501, 501, "Beto", datos(deBeto.teclado, "✓ Listo"), deBeto.mensaje);
  EXPECT_EQ(EsperarAcuse(u3), "Eso ya estaba hecho");
  // Waits so any edit caused by Beto's press would already show.
  std::this_thread::sleep_for(500ms);
  for (auto [chat, mid] : {std::pair{500, deAna.mensaje}, std::pair{501, deBeto.mensaje}}) {
    // Both copies still credit Ana; Beto's press did not replace that line.
    EXPECT_THAT(tg_.MensajeActual(chat, mid)->texto, HasSubstr("✓ Hecho por Ana, ")) << "chat " << chat;
  }
  // One journal row for all three "Listo" presses.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + id + "'"), 1);
}

// «☐ Leche» en una copia vieja de /lista deja Leche marcada aunque otro ya la marcó.
TEST_F(BotonesE2E, UnBotonDeListaHaceLoQueMostraba) {
  const std::string leche = Item("Leche", absl::Now(), "", "compras");
  Lanzar();
  // Each chat gets its own /lista reply; the sender id is used as the chat id.
  auto listaDe = [&](int64_t chat) {
    size_t antes = tg_.Enviados().size();
    tg_.EncolarTexto(chat, chat, "X", "/lista");
    EXPECT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
    return tg_.Enviados().back();
  };
  // Beto's list is requested first, so both lists show Leche unchecked.
  auto deBeto = listaDe(501), deAna = listaDe(500);
  EXPECT_EQ(EsperarAcuse(tg_.EncolarPulsacion(500, 500, "Ana", datos(deAna.teclado, "☐ Leche"), deAna.mensaje)),
            "«Leche» ✓");
  // Beto's button still showed "☐", so it means "check": Leche stays checked and is not reopened.
  EXPECT_EQ(EsperarAcuse(tg_.EncolarPulsacion(501, 501, "Beto", datos(deBeto.teclado, "☐ Leche"), deBeto.mensaje)),
            "«Leche» ✓");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE completado_en IS NOT NULL AND id = '" + leche + "'"), 1);
  // Beto's stale list is refreshed to show the checked state.
  ASSERT_TRUE(Hasta([&] { return botones(tg_.MensajeActual(501, deBeto.mensaje)->teclado)[0] == "☑ Leche"; }));
  // Only Ana's press wrote; Beto's found Leche already checked.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE item_id = '" + leche + "'"), 1);
}

// El acuse no es un mensaje al grupo: no gasta los 20 por minuto del grupo. Doce toques
// seguidos en la lista de un grupo caben en el minuto (doce ediciones y la lista); antes,
// con los acuses contados, el décimo ya esperaba a que el minuto se vaciara (~45 s).
TEST_F(BotonesE2E, LosAcusesNoGastanElRitmoDelGrupo) {
  Item("Leche", absl::Now(), "", "compras");
  Lanzar();
  // A negative id, as Telegram uses for groups, so the binary applies its group rate limit to this
  // chat.
  const int64_t grupo = -100555;
  size_t antes = tg_.Enviados().size();
  tg_.EncolarTexto(grupo, 500, "Ana", "/lista");
  ASSERT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
  auto lista = tg_.Enviados().back();
  const auto desde = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    // All twelve presses reuse the refresh button of the same list message.
    int64_t u = tg_.EncolarPulsacion(grupo, 500, "Ana", datos(lista.teclado, "↻"), lista.mensaje);
    ASSERT_TRUE(Hasta([&] { return Acuse(u).has_value(); }, 90s)) << proc_->Salida();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - desde, 30s) << "ningún toque esperó a que el minuto del grupo se vaciara";
}

// Lo pospuesto y lo retenido por el silencio se vuelven a leer al soltarlos: un ítem que
// pasó a mañana entretanto no se recuerda hoy con la hora de hoy.
TEST_F(BotonesE2E, LoPospuestoOLoRetenidoQueSeMovioNoSale) {
  const absl::Time inicio = absl::Now() + absl::Minutes(10);
  const std::string id = Item("Farmacia", inicio);
  // Ana está en silencio ahora mismo: su recordatorio se retiene.
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO preferencia_aviso (persona_id, silencio_desde, silencio_hasta) VALUES (?, 0, "
                            "1439)",
                            {ana_}));
  // The preference row inserted above sets silence from minute 0 to 1439, that is 00:00 to 23:59,
  // so Ana is silent whatever the time of the run.
  Lanzar();
  ASSERT_TRUE(Hasta([&] { return ConBotones(501).has_value(); })) << proc_->Salida();
  // Ana's copy is held while Beto's goes out.
  ASSERT_TRUE(Hasta([&] { return Contar("SELECT COUNT(*) FROM aviso_retenido") == 1; })) << proc_->Salida();
  auto deBeto = *ConBotones(501);
  // Beto lo pospone y después lo pasa a mañana.
  EsperarAcuse(tg_.EncolarPulsacion(501, 501, "Beto", datos(deBeto.teclado, "⏰ En 10 min"), deBeto.mensaje));
  // Beto's press leaves one postponed row, for Beto.
  ASSERT_EQ(Contar("SELECT COUNT(*) FROM pospuesto"), 1);
  // The start moves one day later straight in the database, so neither the postponed row nor Ana's
  // held copy is told about it.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE item SET inicio = ? WHERE id = ?",
                            {comun::TextoUTC(absl::FromUnixSeconds(absl::ToUnixSeconds(inicio)) + absl::Hours(24)),
                             id}));
  const size_t antes = tg_.Enviados().size();
  // Los diez minutos pasan y Ana sale de su silencio.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE pospuesto SET cuando = '2000-01-01T00:00:00Z'"));
  // The postponed row falls due and Ana's silence ends at the same time, so both are released by
  // the same running process.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE preferencia_aviso SET silencio_desde = NULL, silencio_hasta = NULL"));
  ASSERT_TRUE(Hasta([&] { return Contar("SELECT COUNT(*) FROM aviso_retenido") == 0; })) << proc_->Salida();
  // Both rows are consumed: the held one is removed and the postponed one is stamped as sent.
  ASSERT_TRUE(Hasta([&] { return Contar("SELECT COUNT(*) FROM pospuesto WHERE enviado_en IS NULL") == 0; }))
      << proc_->Salida();
  std::this_thread::sleep_for(600ms);
  // Neither release produced a message, because the item now starts tomorrow.
  EXPECT_EQ(tg_.Enviados().size(), antes) << "ni el pospuesto ni el retenido salen con la hora de hoy";
}

}  // namespace
}  // namespace tuk
