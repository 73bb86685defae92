/*
 * Exercises Cliente against TelegramFalso, a local Bot API that records each call's parameters,
 * queues updates and can be told to fail. The tests cover how updates become Mensaje values, how
 * the getUpdates offset confirms batches through Recibir, Sondear, Avanzar and Confirmar, the
 * exact error texts, the base URL taken from the environment, the inline keyboard JSON, sending,
 * commands, callbacks, capped downloads and the typing indicator. Each test builds a fresh
 * TelegramFalso and a client aimed at it with clienteDe, calls the client, and checks what
 * TelegramFalso saw through Llamadas, Enviados, Pendientes or Descargas.
 */
#include "telegram/telegram.h"

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/telegram_falso.h"
#include "util/servidor.h"

namespace tuk::telegram {

// Lets gtest print a Mensaje in failure messages. It sits in tuk::telegram rather than in the
// anonymous namespace because gtest finds PrintTo by argument-dependent lookup in the namespace of
// the type.
void PrintTo(const Mensaje& m, std::ostream* os) {
  *os << "{TelegramID=" << m.TelegramID << " ChatID=" << m.ChatID << " Texto=\"" << m.Texto << "\" Nombre=\""
      << m.Nombre << "\" FotoID=\"" << m.FotoID << "\" CallbackID=\"" << m.CallbackID << "\" Tipo=" << m.Tipo
      << " ArchivoID=" << m.ArchivoID << " Duracion=" << m.Duracion << " Peso=" << m.Peso << " Que=" << m.Que
      << " RespondeA=" << m.RespondeA << (m.RespondeAlBot ? " (bot)" : "") << " RespondeTexto=" << m.RespondeTexto
      << " ReenviadoDe=" << m.ReenviadoDe << "}";
}

namespace {

using comun::Ctx;
using fakes::FalloTelegram;
using fakes::TelegramFalso;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// An empty token means TelegramFalso's own token; any other value lets a test authenticate with
// the wrong one.
std::shared_ptr<Cliente> clienteDe(const TelegramFalso& f, std::string token = "") {
  auto c = std::make_shared<Cliente>(token.empty() ? f.Token() : token);
  c->BaseURL = f.Base();
  return c;
}

// Returns nullopt when the call lacked the parameter, so a test can tell an absent parameter from
// an empty one.
std::optional<std::string> param(const fakes::LlamadaTelegram& l, const std::string& k) {
  auto it = l.params.find(k);
  if (it == l.params.end()) return std::nullopt;
  return it->second;
}

// Un update de texto con remitente y chat normales, para variar un campo por caso.
json textoDe(json mensaje) {
  // json::update replaces top-level keys, so a case can swap a single field. A key set to null
  // stays as null, which is how "mensaje sin from" sends from: null.
  json m = {{"message_id", 1},
            {"from", {{"id", 501}, {"is_bot", false}, {"first_name", "Ana"}}},
            {"chat", {{"id", 501}, {"type", "private"}}},
            {"date", 1700000000}};
  m.update(mensaje);
  return {{"message", m}};
}

json callbackDe(json cq) {
  json c = {{"id", "cb-9"},
            {"from", {{"id", 501}, {"is_bot", false}, {"first_name", "Ana"}}},
            {"message", {{"message_id", 3}, {"chat", {{"id", 501}, {"type", "private"}}}, {"date", 1700000000}}},
            {"chat_instance", "x"},
            {"data", "sí"}};
  c.update(cq);
  // Unlike textoDe, this erases nulls, so passing nullptr removes the key entirely: no data, no
  // message or no from.
  for (auto it = c.begin(); it != c.end();) it = it->is_null() ? c.erase(it) : std::next(it);
  return {{"callback_query", c}};
}

// The defaults describe a plain text message with no photo, no callback and no carrying message.
Mensaje msj(std::string id, int64_t chat, std::string texto, std::string nombre, std::string foto = "",
            std::string cb = "", int64_t mensajeID = 0) {
  Mensaje m;
  m.TelegramID = std::move(id);
  m.ChatID = chat;
  m.Texto = std::move(texto);
  m.Nombre = std::move(nombre);
  m.FotoID = std::move(foto);
  m.CallbackID = std::move(cb);
  m.MensajeID = mensajeID;  // de un botón: el mensaje que lo lleva
  return m;
}

// Takes the message by value, applies f and returns the copy, so a case can adjust fields inline.
Mensaje con(Mensaje m, const std::function<void(Mensaje&)>& f) {
  f(m);
  return m;
}

TEST(TelegramAdjunto, IdaYVueltaPorLaBandeja) {
  Mensaje m;
  // An empty Mensaje serializes to an empty string.
  EXPECT_EQ(AdjuntoJSON(m), "") << "sin nada que guardar, nada";
  m.Tipo = kTipoVoz;
  m.ArchivoID = "v1";
  m.Duracion = 301;
  m.Peso = 20000001;
  m.Que = "x";
  m.RespondeA = 9;
  m.RespondeAlBot = true;
  m.RespondeTexto = "Ojo: «Pediatra»";
  m.ReenviadoDe = "Marta";
  Mensaje vuelta;
  // Every attachment field set above must survive the round trip through AdjuntoJSON and
  // LeerAdjunto.
  LeerAdjunto(AdjuntoJSON(m), vuelta);
  EXPECT_EQ(vuelta, m);
  Mensaje roto;
  // Unparseable input leaves the target at its default.
  LeerAdjunto("{no es json", roto);
  EXPECT_EQ(roto, Mensaje{});
}

TEST(TelegramRecibir, CadaFormaDeUpdate) {
  struct Caso {
    const char* nombre;
    json update;
    std::optional<Mensaje> quiere;
  };
  // A 64 KiB text must come back whole, so received text has no length cap.
  const std::string largo(64 * 1024, 'a');
  // The cases pin down these rules. Text and captions are trimmed of Unicode blanks, but callback
  // data is not. Blank-only text, service messages, unrequested update types and fields of the
  // wrong JSON type give no message. The widest photo wins, ties going to the first, and its
  // caption replaces text. An image/JPEG document, matched regardless of case, becomes a photo. An
  // animation outranks its document copy. Chat ids can be negative, and user ids can exceed 2^53,
  // where a double would lose them.
  const Caso casos[] = {
      {"texto recortado", textoDe({{"text", "  hola casa \n"}}), msj("501", 501, "hola casa", "Ana")},
      {"espacios Unicode", textoDe({{"text", "\u00a0\u3000hola\u2003"}}), msj("501", 501, "hola", "Ana")},
      {"solo blancos", textoDe({{"text", " \t\n "}}), std::nullopt},
      {"sticker: lo que no se lee, sin archivo", textoDe({{"sticker", {{"file_id", "s1"}}}}),
       con(msj("501", 501, "", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoOtro;
         m.Que = "sticker";
       })},
      {"mensaje de servicio del grupo", textoDe({{"new_chat_members", json::array()}}), std::nullopt},
      {"nota de voz",
       textoDe({{"voice", {{"file_id", "v1"}, {"duration", 7}, {"mime_type", "audio/ogg"}, {"file_size", 9000}}}}),
       con(msj("501", 501, "", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoVoz;
         m.ArchivoID = "v1";
         m.Duracion = 7;
         m.Peso = 9000;
       })},
      {"audio con pie", textoDe({{"audio", {{"file_id", "a1"}, {"duration", 400}}}, {"caption", " oye esto "}}),
       con(msj("501", 501, "oye esto", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoVoz;
         m.ArchivoID = "a1";
         m.Duracion = 400;
       })},
      {"nota de voz sin file_id", textoDe({{"voice", {{"duration", 7}}}}), std::nullopt},
      {"PDF con pie",
       textoDe({{"document", {{"file_id", "d1"}, {"mime_type", "application/pdf"}, {"file_size", 1234}}},
                {"caption", "apunta esta factura"}}),
       con(msj("501", 501, "apunta esta factura", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoPDF;
         m.ArchivoID = "d1";
         m.Peso = 1234;
       })},
      {"imagen como archivo: una foto",
       textoDe({{"document", {{"file_id", "d2"}, {"mime_type", "image/JPEG"}, {"file_size", 50}}}, {"caption", "mira"}}),
       msj("501", 501, "mira", "Ana", "d2")},
      {"otro documento", textoDe({{"document", {{"file_id", "d3"}, {"mime_type", "application/zip"}}}}),
       con(msj("501", 501, "", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoOtro;
         m.ArchivoID = "d3";
         m.Que = "documento";
       })},
      {"un GIF trae también document: no se lee",
       textoDe({{"animation", {{"file_id", "g1"}}}, {"document", {{"file_id", "g1"}, {"mime_type", "video/mp4"}}}}),
       con(msj("501", 501, "", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoOtro;
         // The GIF is reported by kind only, with no ArchivoID, even though its document copy
         // carries a file_id.
         m.Que = "GIF";
       })},
      {"ubicación", textoDe({{"location", {{"latitude", 18.4}, {"longitude", -69.9}}}}),
       con(msj("501", 501, "", "Ana"), [](Mensaje& m) {
         m.Tipo = kTipoOtro;
         m.Que = "ubicación";
       })},
      {"respuesta a un mensaje del bot",
       textoDe({{"text", "cámbiala para las cinco"},
                {"reply_to_message",
                 {{"message_id", 77}, {"from", {{"id", 1}, {"is_bot", true}, {"first_name", "tuk"}}}, {"text", "Ojo: «Pediatra»"}}}}),
       con(msj("501", 501, "cámbiala para las cinco", "Ana"), [](Mensaje& m) {
         // Only a reply to a bot sets RespondeAlBot; the next case replies to a person and takes
         // the caption as RespondeTexto.
         m.RespondeA = 77;
         m.RespondeAlBot = true;
         m.RespondeTexto = "Ojo: «Pediatra»";
       })},
      {"respuesta a una foto de otro, con su pie",
       textoDe({{"text", "sí"},
                {"reply_to_message", {{"message_id", 5}, {"from", {{"id", 2}, {"first_name", "Beto"}}}, {"caption", "¿esta?"}}}}),
       con(msj("501", 501, "sí", "Ana"), [](Mensaje& m) {
         m.RespondeA = 5;
         m.RespondeTexto = "¿esta?";
       })},
      {"reenviado de una persona",
       textoDe({{"text", "la reunión es el lunes"},
                {"forward_origin", {{"type", "user"}, {"sender_user", {{"first_name", "Marta"}, {"last_name", "Gil"}}}}}}),
       con(msj("501", 501, "la reunión es el lunes", "Ana"), [](Mensaje& m) { m.ReenviadoDe = "Marta Gil"; })},
      {"reenviado de un canal, a la antigua",
       textoDe({{"text", "aviso"}, {"forward_date", 1700000000}, {"forward_from_chat", {{"title", "Colegio"}}}}),
       con(msj("501", 501, "aviso", "Ana"), [](Mensaje& m) { m.ReenviadoDe = "Colegio"; })},
      {"foto más ancha con pie",
       textoDe({{"photo", json::array({{{"file_id", "p90"}, {"width", 90}},
                                       {{"file_id", "p320a"}, {"width", 320}},
                                       {{"file_id", "p320b"}, {"width", 320}},
                                       {{"file_id", "p800"}, {"width", 800}}})},
                {"caption", "  receta de habichuelas "},
                {"text", "ignorado"}}),
       msj("501", 501, "receta de habichuelas", "Ana", "p800")},
      {"entre anchos iguales gana el primero",
       textoDe(
           {{"photo", json::array({{{"file_id", "p320a"}, {"width", 320}}, {{"file_id", "p320b"}, {"width", 320}}})}}),
       msj("501", 501, "", "Ana", "p320a")},
      {"foto con pie en blanco",
       textoDe({{"photo", json::array({{{"file_id", "p1"}, {"width", 10}}})}, {"caption", "   "}}),
       msj("501", 501, "", "Ana", "p1")},
      {"foto ignora text sin pie",
       textoDe({{"photo", json::array({{{"file_id", "p1"}, {"width", 10}}})}, {"text", "hola"}}),
       msj("501", 501, "", "Ana", "p1")},
      {"callback con mensaje, datos sin recortar", callbackDe({{"data", " sí "}}),
       msj("501", 501, " sí ", "Ana", "", "cb-9", 3)},
      {"callback sin datos", callbackDe({{"data", nullptr}}), msj("501", 501, "", "Ana", "", "cb-9", 3)},
      {"callback sin mensaje", callbackDe({{"message", nullptr}}), std::nullopt},
      {"callback sin from", callbackDe({{"from", nullptr}}), std::nullopt},
      {"mensaje sin from", textoDe({{"from", nullptr}, {"text", "hola"}}), std::nullopt},
      {"tipo no pedido", json{{"edited_message", textoDe({{"text", "x"}})["message"]}}, std::nullopt},
      {"chat.id como texto", textoDe({{"chat", {{"id", "501"}}}, {"text", "hola"}}), std::nullopt},
      {"text como número", textoDe({{"text", 5}}), std::nullopt},
      {"from como lista", textoDe({{"from", json::array()}, {"text", "hola"}}), std::nullopt},
      {"message como texto", json{{"message", "hola"}}, std::nullopt},
      {"ids de 64 bits y grupo",
       textoDe({{"from", {{"id", 9007199254740993LL}, {"first_name", "Teo"}}},
                {"chat", {{"id", -1001234567890LL}}},
                {"text", "hola"}}),
       msj("9007199254740993", -1001234567890LL, "hola", "Teo")},
      {"texto de 64 KiB", textoDe({{"text", largo}}), msj("501", 501, largo, "Ana")},
  };

  // One client serves all the cases in order, so each poll also confirms the update from the case
  // before.
  TelegramFalso f;
  auto c = clienteDe(f);
  std::optional<int64_t> anterior;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    int64_t id = f.Encolar(caso.update);
    auto r = c->Recibir(Ctx::Fondo(), absl::ZeroDuration());
    ASSERT_TRUE(r) << r.error().Texto();
    if (caso.quiere) {
      EXPECT_THAT(*r, ElementsAre(*caso.quiere));
    } else {
      EXPECT_THAT(*r, IsEmpty());
    }
    // Cada sondeo confirma el update anterior, haya dado mensaje o no.
    auto ultima = f.Llamadas("getUpdates").back();
    // The first poll sends no offset; every later one sends the previous update id plus one, even
    // when that update produced no message.
    EXPECT_EQ(param(ultima, "offset"), anterior ? std::optional(std::to_string(*anterior + 1)) : std::nullopt);
    anterior = id;
  }
}

TEST(TelegramRecibir, LoteConfirmaTodoYSaltaLosRaros) {
  TelegramFalso f;
  auto c = clienteDe(f);
  f.EncolarTexto(11, 11, "Ana", "uno");
  f.Encolar(json{{"poll", {{"id", "p"}}}});
  // Sin update_id no se puede confirmar: no se atiende aunque traiga un mensaje válido.
  f.Encolar(textoDe({{"text", "sin id"}}), /*sin_id=*/true);
  // An update_id given as a string cannot be confirmed either, so its valid message is skipped as
  // well.
  f.Encolar(json{{"update_id", "raro"}, {"message", textoDe({{"text", "id raro"}})["message"]}});
  int64_t ultimo = f.EncolarCallback(12, 22, "Teo", "mensual", "cb-1");

  auto r = c->Recibir(Ctx::Fondo(), absl::Seconds(25));
  ASSERT_TRUE(r) << r.error().Texto();
  // Only the text and the callback come through; the callback's MensajeID 2 is the message that
  // carries the button.
  EXPECT_THAT(*r, ElementsAre(msj("11", 11, "uno", "Ana"), msj("22", 12, "mensual", "Teo", "", "cb-1", 2)));

  auto primera = f.Llamadas("getUpdates").at(0);
  EXPECT_EQ(param(primera, "timeout"), "25");
  EXPECT_EQ(param(primera, "allowed_updates"), R"(["message","callback_query"])");
  EXPECT_EQ(param(primera, "offset"), std::nullopt);

  auto r2 = c->Recibir(Ctx::Fondo(), absl::ZeroDuration());
  ASSERT_TRUE(r2) << r2.error().Texto();
  EXPECT_THAT(*r2, IsEmpty());
  // The next offset lies past the last update, so the poll and the malformed updates are confirmed
  // with the rest and nothing stays pending.
  EXPECT_EQ(param(f.Llamadas("getUpdates").at(1), "offset"), std::to_string(ultimo + 1));
  EXPECT_EQ(f.Pendientes(), 0u);
}

TEST(TelegramRecibir, SondearNoConfirmaHastaAvanzar) {
  TelegramFalso f;
  auto c = clienteDe(f);
  int64_t a = f.EncolarTexto(5, 5, "Ana", "uno");
  f.Encolar(json{{"poll", {{"id", "p"}}}});
  int64_t b = f.EncolarTexto(6, 6, "Beto", "dos");
  // Sondear returns each message with its UpdateID, plus Siguiente, the offset to use next. Here
  // that is b + 1, taken from the last update even though a poll sits between a and b.
  auto l1 = c->Sondear(Ctx::Fondo(), absl::ZeroDuration());
  ASSERT_TRUE(l1) << l1.error().Texto();
  ASSERT_EQ(l1->Mensajes.size(), 2u);
  EXPECT_EQ(l1->Mensajes[0].UpdateID, a);
  EXPECT_EQ(l1->Mensajes[1].UpdateID, b);
  EXPECT_EQ(l1->Mensajes[1].M, msj("6", 6, "dos", "Beto"));
  EXPECT_EQ(l1->Siguiente, b + 1);
  // Sin avanzar, el sondeo siguiente no confirma nada y trae el mismo lote.
  auto l2 = c->Sondear(Ctx::Fondo(), absl::ZeroDuration());
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->Mensajes.size(), 2u);
  // All three updates, the poll included, are still pending because no offset has passed them.
  EXPECT_EQ(f.Pendientes(), 3u);
  // Avanzar nunca retrocede; el sondeo con el offset nuevo hace que Telegram olvide el lote.
  c->Avanzar(l1->Siguiente);
  // Avanzar(a) after Avanzar(b + 1) must not move the offset back.
  c->Avanzar(a);
  auto l3 = c->Sondear(Ctx::Fondo(), absl::ZeroDuration());
  ASSERT_TRUE(l3);
  EXPECT_THAT(l3->Mensajes, IsEmpty());
  EXPECT_EQ(param(f.Llamadas("getUpdates").back(), "offset"), std::to_string(b + 1));
  EXPECT_EQ(f.Pendientes(), 0u);
}

TEST(TelegramRecibir, UnSondeoFallidoNoMueveElOffset) {
  TelegramFalso f;
  auto c = clienteDe(f);
  int64_t id = f.EncolarTexto(5, 5, "Ana", "hola");
  ASSERT_TRUE(c->Recibir(Ctx::Fondo(), absl::ZeroDuration()));
  // A 200 whose result is an object rather than a list makes the poll fail.
  f.Fallar(FalloTelegram::Crudo(200, R"({"ok":true,"result":{"no":"lista"}})", "getUpdates"));
  auto mal = c->Recibir(Ctx::Fondo(), absl::ZeroDuration());
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().Texto(), "leer respuesta de getUpdates (HTTP 200): result no es una lista");
  ASSERT_TRUE(c->Recibir(Ctx::Fondo(), absl::ZeroDuration()));
  auto ll = f.Llamadas("getUpdates");
  ASSERT_EQ(ll.size(), 3u);
  // The failed poll must leave the offset alone, so both later polls ask from id + 1.
  EXPECT_EQ(param(ll[1], "offset"), std::to_string(id + 1));
  EXPECT_EQ(param(ll[2], "offset"), std::to_string(id + 1));
}

TEST(TelegramRecibir, ElSondeoLargoEntregaLoQueLlegaMientrasEspera) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // Recibir runs on another thread with a 20 s long poll. The message is queued only after
  // TelegramFalso has received that getUpdates, so it can only arrive during the wait.
  auto pendiente = std::async(std::launch::async, [&] { return c->Recibir(Ctx::Fondo(), absl::Seconds(20)); });
  ASSERT_TRUE(f.EsperarLlamadas("getUpdates", 1));
  f.EncolarTexto(8, 8, "Ana", "llegué");
  auto r = pendiente.get();
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_THAT(*r, ElementsAre(msj("8", 8, "llegué", "Ana")));
}

TEST(TelegramRecibir, CancelarElContextoCortaElSondeoAlMomento) {
  TelegramFalso f;
  auto c = clienteDe(f);
  auto cancelable = Ctx::Fondo().ConCancelar();
  // Cancelling the context must end the in-flight request at once and report ErrCancelado.
  auto pendiente = std::async(std::launch::async, [&] { return c->Recibir(cancelable.ctx, absl::Seconds(20)); });
  ASSERT_TRUE(f.EsperarLlamadas("getUpdates", 1));
  cancelable.Cancelar();
  // Sin corte inmediato el falso contestaría al vencer la espera con una lista vacía.
  auto r = pendiente.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado));
  EXPECT_EQ(r.error().Texto(), "llamar a getUpdates: contexto cancelado");
}

// Cada falla, por la operación que la ve, con su texto exacto o su prefijo. Ninguno
// lleva el token ni la dirección.
TEST(TelegramErrores, TextosDeCadaFalla) {
  using Op = std::function<std::optional<comun::Error>(Cliente&)>;
  // Reduces any Res to its error, or to nullopt on success, so operations with different result
  // types share one table.
  auto err = [](auto r) -> std::optional<comun::Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  Op usuario = [&](Cliente& c) { return err(c.Usuario(Ctx::Fondo())); };
  Op enviar = [&](Cliente& c) { return err(c.Enviar(Ctx::Fondo(), 42, "hola", {"sí", "no"})); };
  Op recibir = [&](Cliente& c) { return err(c.Recibir(Ctx::Fondo(), absl::ZeroDuration())); };
  Op callback = [&](Cliente& c) { return err(c.ResponderCallback(Ctx::Fondo(), "cb-1")); };
  Op escribiendo = [&](Cliente& c) { return err(c.Escribiendo(Ctx::Fondo(), 42)); };
  Op comandos = [&](Cliente& c) { return err(c.FijarComandos(Ctx::Fondo(), {{"/ayuda", "esta lista"}})); };
  Op descargar = [&](Cliente& c) { return err(c.Descargar(Ctx::Fondo(), "foto-1", 1000)); };

  struct Caso {
    const char* nombre;
    std::optional<FalloTelegram> fallo;
    Op op;
    std::string texto;
    bool prefijo = false;
  };
  // The expected texts follow set shapes: "X falló (HTTP n): description" when the API refuses,
  // "leer respuesta de X (HTTP n): cause" when the body cannot be read, "llamar a X: cause" for
  // transport failures, and "X no devolvió ..." when a field is missing.
  const Caso casos[] = {
      {"ok false 400", FalloTelegram::OkFalso("Bad Request: message is too long", 400, "sendMessage"), enviar,
       "sendMessage falló (HTTP 400): Bad Request: message is too long"},
      {"500 con sobre", FalloTelegram::Error500("getMe"), usuario, "getMe falló (HTTP 500): Internal Server Error"},
      // Más de lo que sirve una respuesta: se descarta y vuelve el error tal cual.
      {"429 de Telegram", FalloTelegram::Limite(600, "sendMessage"), enviar,
       "sendMessage falló (HTTP 429): Too Many Requests: retry after 600"},
      {"429 sin la espera en la descripción", FalloTelegram::Limite(3, "sendChatAction", "Too Many Requests"),
       escribiendo, "sendChatAction falló (HTTP 429): Too Many Requests (reintentar en 3 s)"},
      {"HTML de un proxy", FalloTelegram::JSONInvalido("getUpdates", 502), recibir,
       "leer respuesta de getUpdates (HTTP 502): parse error at line 1, column 1", true},
      {"cuerpo vacío", FalloTelegram::Crudo(200, "", "answerCallbackQuery"), callback,
       "leer respuesta de answerCallbackQuery (HTTP 200): ", true},
      {"lista en vez de sobre", FalloTelegram::Crudo(200, "[1,2]", "getMe"), usuario,
       "leer respuesta de getMe (HTTP 200): la respuesta no es un objeto JSON"},
      {"ok como texto", FalloTelegram::Crudo(200, R"({"ok":"true"})", "sendMessage"), enviar,
       "leer respuesta de sendMessage (HTTP 200): el campo ok no es booleano"},
      {"username como número", FalloTelegram::Crudo(200, R"({"ok":true,"result":{"username":5}})", "getMe"), usuario,
       "leer respuesta de getMe (HTTP 200): username no es texto"},
      {"sin username", FalloTelegram::Crudo(200, R"({"ok":true,"result":{"id":1}})", "getMe"), usuario,
       "getMe no devolvió username"},
      {"ok false sin descripción", FalloTelegram::Crudo(403, R"({"ok":false})", "setMyCommands"), comandos,
       "setMyCommands falló (HTTP 403): "},
      {"conexión cortada a media respuesta", FalloTelegram::Corte("answerCallbackQuery"), callback,
       "llamar a answerCallbackQuery: ", true},
      {"getFile sin ruta", FalloTelegram::Crudo(200, R"({"ok":true,"result":{"file_id":"foto-1"}})", "getFile"),
       descargar, "getFile no devolvió ruta"},
      {"getFile con tamaño de texto",
       FalloTelegram::Crudo(200, R"({"ok":true,"result":{"file_path":"a.jpg","file_size":"9"}})", "getFile"), descargar,
       "leer respuesta de getFile (HTTP 200): file_size no es un entero"},
      {"getFile rechazado", FalloTelegram::OkFalso("Bad Request: invalid file_id", 400, "getFile"), descargar,
       "getFile falló (HTTP 400): Bad Request: invalid file_id"},
      {"descarga con 404", FalloTelegram::OkFalso("Not Found", 404, "file"), descargar, "descargar archivo: HTTP 404"},
      {"descarga cortada", FalloTelegram::Corte("file"), descargar, "descargar archivo: ", true},
  };

  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TelegramFalso f;
    // Every run holds the file foto-1, so download cases get past getFile unless the failure is
    // injected there.
    f.PonerArchivo("foto-1", "photos/file_1.jpg", "JPEG");
    if (caso.fallo) f.Fallar(*caso.fallo);
    auto c = clienteDe(f);
    auto e = caso.op(*c);
    ASSERT_TRUE(e.has_value());
    SCOPED_TRACE(e->Texto());
    if (caso.prefijo) {
      EXPECT_THAT(e->Texto(), StartsWith(caso.texto));
      // Prefix cases must carry a cause after the prefix, hence the demand for a longer text.
      EXPECT_GT(e->Texto().size(), caso.texto.size());  // con la causa detrás
    } else {
      EXPECT_EQ(e->Texto(), caso.texto);
    }
    EXPECT_THAT(e->Texto(), Not(HasSubstr(f.Token())));
    // "/bot" opens the Bot API path that carries the token, so it must not appear either.
    EXPECT_THAT(e->Texto(), Not(HasSubstr("/bot")));
  }
}

TEST(TelegramErrores, TokenEquivocadoYParSinRespuesta) {
  TelegramFalso f;
  {
    // A token TelegramFalso does not know gets 401 Unauthorized.
    auto c = clienteDe(f, "999:otro-token");
    auto r = c->Usuario(Ctx::Fondo());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "getMe falló (HTTP 401): Unauthorized");
  }
  {
    // Nadie escucha: el error de red no cita la dirección.
    Cliente c(f.Token());
    // PuertoCerrado gives a port with no listener, so the connection fails.
    c.BaseURL = "http://127.0.0.1:" + std::to_string(prueba::PuertoCerrado());
    auto r = c.Enviar(Ctx::Fondo(), 1, "hola");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Texto(), StartsWith("llamar a sendMessage: "));
    EXPECT_THAT(r.error().Texto(), Not(HasSubstr(f.Token())));
    EXPECT_THAT(r.error().Texto(), Not(HasSubstr("/bot")));
  }
  {
    // Un par que no contesta termina en la cota de la llamada, no cuelga al bucle.
    f.Fallar(FalloTelegram::Colgar("setMyCommands"));
    auto c = clienteDe(f);
    // Limites.llamada caps each call, so the hung setMyCommands ends with ErrTiempoAgotado after
    // 300 ms.
    c->Limites.llamada = absl::Milliseconds(300);
    auto r = c->FijarComandos(Ctx::Fondo(), {{"ayuda", "esta lista"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(comun::es(r.error(), comun::http::ErrTiempoAgotado));
    EXPECT_EQ(r.error().Texto(), "llamar a setMyCommands: tiempo de espera agotado");
    f.Soltar();
  }
  {
    // Una dirección base imposible no llega a libcurl.
    Cliente c(f.Token());
    c.BaseURL = "ftp://127.0.0.1";
    auto r = c.Escribiendo(Ctx::Fondo(), 1);
    ASSERT_FALSE(r);
    // The scheme is checked before any request is built, so TelegramFalso records no
    // sendChatAction.
    EXPECT_EQ(r.error().Texto(), "armar petición a sendChatAction: la dirección no es http ni https");
    EXPECT_THAT(f.Llamadas("sendChatAction"), IsEmpty());
  }
}

TEST(TelegramConfirmar, ConfirmaLoRecibidoSinTomarNiConfirmarLoNuevo) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // Sin nada recibido no hay qué confirmar: ni siquiera llama.
  ASSERT_TRUE(c->Confirmar(Ctx::Fondo()));
  EXPECT_TRUE(f.Llamadas("getUpdates").empty());

  f.EncolarTexto(501, 501, "Ana", "uno");
  auto lote = c->Recibir(Ctx::Fondo(), absl::Seconds(1));
  ASSERT_TRUE(lote) << lote.error().Texto();
  ASSERT_EQ(lote->size(), 1u);
  // Recibir delivers without confirming; the update stays pending until a later offset passes it.
  EXPECT_EQ(f.Pendientes(), 1u);  // entregado pero sin confirmar

  f.EncolarTexto(501, 501, "Ana", "dos");
  // Confirmar sends a getUpdates with timeout 0 and an offset past the last received update. That
  // confirms "uno" but not "dos", which was never received.
  ASSERT_TRUE(c->Confirmar(Ctx::Fondo()));
  EXPECT_EQ(f.Pendientes(), 1u);  // queda solo "dos", para el próximo arranque
  auto ll = f.Llamadas("getUpdates");
  ASSERT_EQ(ll.size(), 2u);
  EXPECT_EQ(param(ll[1], "timeout"), "0");

  // Ya confirmado: no vuelve a llamar, y el próximo sondeo sigue trayendo "dos".
  ASSERT_TRUE(c->Confirmar(Ctx::Fondo()));
  // A second Confirmar with nothing new received makes no call.
  EXPECT_EQ(f.Llamadas("getUpdates").size(), 2u);
  auto otro = c->Recibir(Ctx::Fondo(), absl::Seconds(1));
  ASSERT_TRUE(otro);
  ASSERT_EQ(otro->size(), 1u);
  EXPECT_EQ((*otro)[0].Texto, "dos");
}

TEST(TelegramUsuario, NombreDelBot) {
  TelegramFalso f;
  f.PonerUsuario("casa_tuk_bot");
  auto r = clienteDe(f)->Usuario(Ctx::Fondo());
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(*r, "casa_tuk_bot");
  // An empty username is treated like a missing one.
  f.PonerUsuario("");
  auto vacio = clienteDe(f)->Usuario(Ctx::Fondo());
  ASSERT_FALSE(vacio);
  EXPECT_EQ(vacio.error().Texto(), "getMe no devolvió username");
}

TEST(TelegramNuevo, DireccionBaseDelEntorno) {
  struct Caso {
    const char* valor;  // nullptr: sin la variable
    const char* base;
  };
  const Caso casos[] = {
      {nullptr, "https://api.telegram.org"},
      {"", "https://api.telegram.org"},
      {"http://127.0.0.1:8081", "http://127.0.0.1:8081"},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8081"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.valor ? caso.valor : "(sin variable)");
    if (caso.valor) {
      // TUK_TELEGRAM_URL overrides the default base; an empty value counts as unset and a trailing
      // slash is stripped.
      setenv("TUK_TELEGRAM_URL", caso.valor, 1);
    } else {
      unsetenv("TUK_TELEGRAM_URL");
    }
    EXPECT_EQ(Nuevo("1:x")->BaseURL, caso.base);
  }
  // Unset at the end so the variable does not leak into later tests in the same process.
  unsetenv("TUK_TELEGRAM_URL");
}

TEST(TelegramTeclado, UnaFilaPorOpcionOSinTeclado) {
  std::string de64;  // 32 "ñ" = 64 bytes
  for (int i = 0; i < 32; ++i) de64 += "ñ";
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;
    std::string quiere;
  };
  // Options are trimmed. A single empty, blank or over-long option drops the whole keyboard, not
  // just its button. The limit counts bytes, not characters: 32 "ñ" are 64 bytes and fit, and one
  // more 'x' makes 65.
  const Caso casos[] = {
      {"sin opciones", {}, ""},
      {"una vacía tumba todas", {"sí", ""}, ""},
      {"una de blancos tumba todas", {"sí", " \t "}, ""},
      {"recortadas, una fila cada una",
       {"  sí ", "no"},
       R"({"inline_keyboard":[[{"text":"sí","callback_data":"sí"}],[{"text":"no","callback_data":"no"}]]})"},
      {"64 bytes cabe",
       {de64},
       R"({"inline_keyboard":[[{"text":")" + de64 + R"(","callback_data":")" + de64 + R"("}]]})"},
      {"64 bytes tras recortar cabe",
       {"  " + de64 + " "},
       R"({"inline_keyboard":[[{"text":")" + de64 + R"(","callback_data":")" + de64 + R"("}]]})"},
      {"65 bytes tumba todas", {"ok", de64 + "x"}, ""},
      {"comillas escapadas",
       {"di \"hola\"", "a\\b"},
       R"({"inline_keyboard":[[{"text":"di \"hola\"","callback_data":"di \"hola\""}],[{"text":"a\\b","callback_data":"a\\b"}]]})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(tecladoDe(caso.opciones), caso.quiere);
  }
}

TEST(TelegramEnviar, TextoTalCualYBotonesSoloSiValen) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // Más de 8 KiB de formulario y caracteres que el formulario debe escapar.
  std::string largo;
  // 4000 "ñ" are 8000 bytes but only 4000 UTF-16 units, so the text goes as one message while the
  // form body exceeds 8 KiB.
  for (int i = 0; i < 4000; ++i) largo += "ñ";
  const std::string raro = "a&b=c+d %20\n*sin* _formato_";
  // The empty second option drops the keyboard, so this message goes without buttons.
  ASSERT_TRUE(c->Enviar(Ctx::Fondo(), -1001, raro, {"sí", ""}));
  ASSERT_TRUE(c->Enviar(Ctx::Fondo(), 42, "¿Mensual o quincenal?", {"mensual", "quincenal"}));
  ASSERT_TRUE(c->Enviar(Ctx::Fondo(), 42, largo));

  auto env = f.Enviados();
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env[0].chat, -1001);
  EXPECT_EQ(env[0].texto, raro);
  EXPECT_EQ(env[0].teclado, "");
  EXPECT_EQ(
      env[1].teclado,
      R"({"inline_keyboard":[[{"text":"mensual","callback_data":"mensual"}],[{"text":"quincenal","callback_data":"quincenal"}]]})");
  EXPECT_EQ(env[2].texto, largo);

  auto ll = f.Llamadas("sendMessage");
  ASSERT_EQ(ll.size(), 3u);
  EXPECT_FALSE(ll[0].params.contains("reply_markup"));
  EXPECT_FALSE(ll[0].params.contains("parse_mode"));
  // The first call carries only chat_id and text; with no parse_mode, the markup characters in
  // raro arrive literally.
  EXPECT_EQ(ll[0].params.size(), 2u);
}

TEST(TelegramComandos, MenuSinBarraYEnOrden) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // The leading slash of "/ayuda" is removed and the given order is kept.
  auto r = c->FijarComandos(Ctx::Fondo(), {{"/ayuda", "esta lista"}, {"gasto", "cuánto llevo"}});
  ASSERT_TRUE(r) << r.error().Texto();
  auto ll = f.Llamadas("setMyCommands");
  ASSERT_EQ(ll.size(), 1u);
  EXPECT_EQ(param(ll[0], "commands"),
            R"([{"command":"ayuda","description":"esta lista"},{"command":"gasto","description":"cuánto llevo"}])");
  EXPECT_EQ(f.Comandos().dump(), param(ll[0], "commands"));

  // UTF-8 inválido no se puede escribir en JSON: falla antes de llamar.
  auto mal = c->FijarComandos(Ctx::Fondo(), {{"ayuda", "lista \xff"}});
  ASSERT_FALSE(mal);
  EXPECT_THAT(mal.error().Texto(), StartsWith("armar comandos: "));
  // The invalid UTF-8 description fails while the JSON is built, so no second setMyCommands is
  // made.
  EXPECT_EQ(f.Llamadas("setMyCommands").size(), 1u);
}

TEST(TelegramCallback, SoloElID) {
  TelegramFalso f;
  ASSERT_TRUE(clienteDe(f)->ResponderCallback(Ctx::Fondo(), "cb-77"));
  auto ll = f.Llamadas("answerCallbackQuery");
  ASSERT_EQ(ll.size(), 1u);
  // answerCallbackQuery receives only the callback id.
  EXPECT_EQ(ll[0].params, (std::map<std::string, std::string>{{"callback_query_id", "cb-77"}}));
}

TEST(TelegramDescargar, BytesDelArchivo) {
  TelegramFalso f;
  // The explicit length of 11 keeps the embedded zero bytes in the string.
  const std::string bytes("\xff\xd8\x00\x01 jpeg \x00", 11);
  f.PonerArchivo("foto-1", "photos/file_7.jpg", bytes);
  auto c = clienteDe(f);
  auto r = c->Descargar(Ctx::Fondo(), "foto-1", 5242880);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(*r, bytes);
  EXPECT_EQ(param(f.Llamadas("getFile").at(0), "file_id"), "foto-1");
  // Descargar first asks getFile for the path and then fetches exactly that path.
  EXPECT_THAT(f.Descargas(), ElementsAre("photos/file_7.jpg"));
}

TEST(TelegramDescargar, TopeDeBytes) {
  struct Caso {
    const char* nombre;
    std::optional<int64_t> declarado;  // file_size de getFile; nullopt sin él
    int64_t limite;
    std::optional<std::string> quiere;  // bytes; nullopt si falla
    std::string error;
    bool baja;
  };
  const std::string cien(100, 'z');
  // A declared size over the limit fails before anything is downloaded. Otherwise the body is cut
  // at the limit, whether the size is missing (counted as 0) or understated: 100 bytes served
  // under a limit of 10 come back as 10.
  const Caso casos[] = {
      {"un byte de más ni se baja", 5242881, 5242880, std::nullopt, "el archivo pesa 5242881 bytes, el tope es 5242880",
       false},
      {"justo en el tope", 100, 100, cien, "", true},
      {"sin tamaño cuenta 0 y se corta en el tope", std::nullopt, 10, std::string(10, 'z'), "", true},
      {"tamaño que miente se corta en el tope", 5, 10, std::string(10, 'z'), "", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TelegramFalso f;
    f.PonerArchivo("doc", "documents/file_1.bin", cien);
    f.DeclararTamano("doc", caso.declarado);
    auto r = clienteDe(f)->Descargar(Ctx::Fondo(), "doc", caso.limite);
    if (caso.quiere) {
      ASSERT_TRUE(r) << r.error().Texto();
      EXPECT_EQ(*r, *caso.quiere);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Texto(), caso.error);
    }
    // baja says whether TelegramFalso saw a file download at all.
    EXPECT_EQ(f.Descargas().size(), caso.baja ? 1u : 0u);
  }
}

TEST(TelegramEscribiendo, AccionTyping) {
  TelegramFalso f;
  ASSERT_TRUE(clienteDe(f)->Escribiendo(Ctx::Fondo(), -55));
  auto ll = f.Llamadas("sendChatAction");
  ASSERT_EQ(ll.size(), 1u);
  EXPECT_EQ(ll[0].params, (std::map<std::string, std::string>{{"chat_id", "-55"}, {"action", "typing"}}));
}

TEST(TelegramMostrarEscribiendo, RefrescaHastaQueSePara) {
  TelegramFalso f;
  auto c = clienteDe(f);
  // A 10 ms refresh interval makes three sendChatAction calls arrive quickly.
  c->CadaEscribiendo = absl::Milliseconds(10);
  auto ind = c->MostrarEscribiendo(Ctx::Fondo(), 77);
  ASSERT_TRUE(f.EsperarLlamadas("sendChatAction", 3));
  // After Parar, every recorded call must target chat 77 with the typing action.
  ind.Parar();
  for (const auto& l : f.Llamadas("sendChatAction")) {
    EXPECT_EQ(param(l, "chat_id"), "77");
    EXPECT_EQ(param(l, "action"), "typing");
  }
}

TEST(TelegramMostrarEscribiendo, PararCortaLaLlamadaEnCursoYEsperaALaTarea) {
  TelegramFalso f;
  // sendChatAction calls hang until Soltar.
  f.Fallar(FalloTelegram::Colgar("sendChatAction"));
  auto c = clienteDe(f);
  // Sin cota práctica: si parar no cortara la llamada colgada, la prueba no terminaría.
  c->Limites.llamada = absl::Hours(1);
  c->CadaEscribiendo = absl::Milliseconds(1);
  auto ind = c->MostrarEscribiendo(Ctx::Fondo(), 9);
  ASSERT_TRUE(f.EsperarLlamadas("sendChatAction", 1));
  // Parar must cancel the hung call and wait for the task before it returns.
  ind.Parar();
  // Con la tarea terminada el cliente puede irse ya; si siguiera viva, ASan lo vería.
  c.reset();
  f.Soltar();
  // Only one call was made: the hung call was cancelled and the task started no other.
  EXPECT_EQ(f.Llamadas("sendChatAction").size(), 1u);
}

}  // namespace
}  // namespace tuk::telegram
