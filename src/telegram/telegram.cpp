/*
 * Speaks to the Telegram Bot API over HTTP for the bot: it turns updates into Mensaje values,
 * sends text, photos, keyboards and edits, and turns failures back into structured data. Every
 * call goes through llamar, which builds a POST and checks the URL carrying the token. llamar
 * parses the JSON envelope, turns ok:false into an error text of a fixed shape, and hands result
 * to a reader lambda. FallaAPIDe later reads that shape back for code and retry time. Sondear and
 * Confirmar share the atomics offset_ and confirmado_ to acknowledge updates. Sends go through
 * mandar, which splits long text, asks the shared Limitador for a turn per piece and pauses a chat
 * on a 429.
 */
#include "telegram/telegram.h"

#include <cctype>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "comun/citar.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/pulso.h"
#include "comun/texto.h"
#include "telegram/partir.h"

namespace tuk::telegram {

namespace http = comun::http;
using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;
using json = nlohmann::json;

namespace {

// Default base; Nuevo replaces it with TUK_TELEGRAM_URL when set.
constexpr const char* kBaseTelegram = "https://api.telegram.org";
// A keyboard option longer than this many bytes makes tecladoDe drop the whole keyboard.
constexpr size_t kMaxBotonBytes = 64;

// Lectura tolerante: nada de esto lanza, por raro que venga el JSON.
const json* campo(const json& o, const char* clave) {
  // JSON null counts as absent, so callers handle null and a missing field the same way.
  if (!o.is_object()) return nullptr;
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<int64_t> entero(const json* v) {
  if (!v) return std::nullopt;
  // Unsigned values above the int64 maximum are rejected rather than wrapped; floats, strings and
  // booleans also give nullopt.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// Ausente cuenta como vacío; de otro tipo, como falla.
bool texto(const json* v, std::string& out) {
  // Cleared first so a failed read never leaves an earlier value behind.
  out.clear();
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

struct Remitente {
  std::string id;
  std::string nombre;
};

// Needs an integer id; a missing first_name gives an empty name, but a non-string one rejects the
// sender.
std::optional<Remitente> remitenteDe(const json* from) {
  if (!from || !from->is_object()) return std::nullopt;
  auto id = entero(campo(*from, "id"));
  if (!id) return std::nullopt;
  Remitente r{std::to_string(*id), {}};
  if (!texto(campo(*from, "first_name"), r.nombre)) return std::nullopt;
  return r;
}

std::optional<int64_t> chatDe(const json* mensaje) {
  if (!mensaje || !mensaje->is_object()) return std::nullopt;
  const json* chat = campo(*mensaje, "chat");
  if (!chat) return std::nullopt;
  return entero(campo(*chat, "id"));
}

// El título de un chat que no es privado (un grupo sin título da "un grupo"); vacío si es
// un privado.
std::string grupoDe(const json* mensaje) {
  if (!mensaje || !mensaje->is_object()) return {};
  const json* chat = campo(*mensaje, "chat");
  if (!chat || !chat->is_object()) return {};
  std::string tipo, titulo;
  // A missing or empty type is taken as a private chat.
  if (!texto(campo(*chat, "type"), tipo) || tipo.empty() || tipo == "private") return {};
  // A title that is only blanks also gives the generic name.
  if (!texto(campo(*chat, "title"), titulo) || comun::RecortarEspacios(titulo).empty()) return "un grupo";
  return comun::RecortarEspacios(titulo);
}

// El file_id del tamaño más ancho (gana el primero entre iguales); vacío si la lista no
// trae ningún tamaño legible.
std::optional<std::string> fotoDe(const json* fotos) {
  if (!fotos || !fotos->is_array()) return std::nullopt;
  std::optional<std::string> elegido;
  int64_t ancho_max = 0;
  for (const auto& t : *fotos) {
    if (!t.is_object()) continue;
    std::string id;
    if (!texto(campo(t, "file_id"), id)) continue;
    const json* w = campo(t, "width");
    // A missing width counts as 0, but a width that is present and not an integer skips that size.
    auto ancho = w ? entero(w) : std::optional<int64_t>(0);
    if (!ancho) continue;
    // Strict comparison keeps the first among equals: widths 90, 320, 320 pick the second entry.
    if (!elegido || *ancho > ancho_max) {
      elegido = std::move(id);
      ancho_max = *ancho;
    }
  }
  return elegido;
}

// La nota de voz, el audio o el documento del mensaje, con m.Tipo puesto: kTipoVoz,
// kTipoPDF, "imagen" (una foto mandada como archivo) o kTipoOtro (otro documento, que no se
// lee). nullptr si no trae ninguno.
const json* archivoDe(const json& msg, Mensaje& m) {
  // Voice notes and audio both become kTipoVoz and are checked before any document.
  for (const char* clave : {"voice", "audio"}) {
    if (const json* a = campo(msg, clave); a && a->is_object()) {
      m.Tipo = kTipoVoz;
      return a;
    }
  }
  // Un GIF llega también como documento: no se lee.
  if (campo(msg, "animation")) return nullptr;
  const json* d = campo(msg, "document");
  if (!d || !d->is_object()) return nullptr;
  std::string mime;
  // A non-string mime type is treated as unknown, which leads to kTipoOtro.
  if (!texto(campo(*d, "mime_type"), mime)) mime.clear();
  // Lowercased so "Application/PDF" still matches.
  mime = comun::Minusculas(mime);
  if (mime == "application/pdf") {
    m.Tipo = kTipoPDF;
  } else if (mime == "image/jpeg" || mime == "image/png" || mime == "image/webp") {
    m.Tipo = "imagen";
  } else {
    m.Tipo = kTipoOtro;
    m.Que = "documento";
  }
  return d;
}

// Qué es un mensaje que no trae nada que el bot lea; "" si no es de los que manda una
// persona (entradas y salidas del grupo, mensajes de servicio).
std::string noLeido(const json& msg) {
  static const std::pair<const char*, const char*> kTipos[] = {
      {"sticker", "sticker"},   {"animation", "GIF"},    {"video", "video"},    {"video_note", "video"},
      {"location", "ubicación"}, {"venue", "ubicación"}, {"contact", "contacto"}, {"poll", "encuesta"},
      {"dice", "dado"}};
  // The first key present wins, so table order decides the label.
  for (const auto& [clave, que] : kTipos) {
    if (campo(msg, clave)) return que;
  }
  return "";
}

// A qué responde el mensaje y de dónde se reenvió. Lo que no venga bien formado se ignora.
void contextoDe(const json& msg, Mensaje& m) {
  if (const json* r = campo(msg, "reply_to_message"); r && r->is_object()) {
    // A missing or non-integer message_id leaves 0.
    m.RespondeA = entero(campo(*r, "message_id")).value_or(0);
    if (const json* de = campo(*r, "from"); de && de->is_object()) {
      const json* bot = campo(*de, "is_bot");
      m.RespondeAlBot = bot && bot->is_boolean() && bot->get<bool>();
    }
    // Uses the caption when the replied-to text is missing or empty; a non-string caption leaves
    // it empty.
    if (!texto(campo(*r, "text"), m.RespondeTexto) || m.RespondeTexto.empty()) {
      if (!texto(campo(*r, "caption"), m.RespondeTexto)) m.RespondeTexto.clear();
    }
  }
  auto nombreDe = [](const json* u) -> std::string {
    if (!u || !u->is_object()) return "";
    std::string n, apellido;
    if (!texto(campo(*u, "first_name"), n)) n.clear();
    if (texto(campo(*u, "last_name"), apellido) && !apellido.empty()) n += " " + apellido;
    // title names chats, which have no first_name.
    if (n.empty() && !texto(campo(*u, "title"), n)) n.clear();
    return n;
  };
  std::string de;
  // forward_origin is read first; without it, forward_date marks a forward and the forward_from
  // fields are used. Both paths fall back to "alguien" when no name is found.
  if (const json* o = campo(msg, "forward_origin"); o && o->is_object()) {
    de = nombreDe(campo(*o, "sender_user"));
    if (de.empty() && !texto(campo(*o, "sender_user_name"), de)) de.clear();
    if (de.empty()) de = nombreDe(campo(*o, "sender_chat"));
    if (de.empty()) de = nombreDe(campo(*o, "chat"));
    if (de.empty()) de = "alguien";
  } else if (campo(msg, "forward_date")) {
    de = nombreDe(campo(msg, "forward_from"));
    if (de.empty() && !texto(campo(msg, "forward_sender_name"), de)) de.clear();
    if (de.empty()) de = nombreDe(campo(msg, "forward_from_chat"));
    if (de.empty()) de = "alguien";
  }
  m.ReenviadoDe = comun::RecortarEspacios(de);
}

// Un update sin la forma esperada no da mensaje, pero no tumba el lote.
std::optional<Mensaje> mensajeDe(const json& u) {
  // A button press becomes a Mensaje whose text is the button's data, addressed to the chat of the
  // message that carried the button.
  if (const json* cq = campo(u, "callback_query")) {
    if (!cq->is_object()) return std::nullopt;
    auto de = remitenteDe(campo(*cq, "from"));
    auto chat = chatDe(campo(*cq, "message"));
    if (!de || !chat) return std::nullopt;
    Mensaje m;
    m.TelegramID = std::move(de->id);
    m.Nombre = std::move(de->nombre);
    m.ChatID = *chat;
    m.Grupo = grupoDe(campo(*cq, "message"));
    if (!texto(campo(*cq, "data"), m.Texto)) return std::nullopt;
    if (!texto(campo(*cq, "id"), m.CallbackID)) return std::nullopt;
    // chatDe succeeded above, so the message field is present and dereferencing it is sound.
    if (auto mid = entero(campo(*campo(*cq, "message"), "message_id"))) m.MensajeID = *mid;
    // Sin datos ni id no hay nada que contestar ni a quién acusarle.
    if (m.Texto.empty() && m.CallbackID.empty()) return std::nullopt;
    return m;
  }
  const json* msg = campo(u, "message");
  if (!msg || !msg->is_object()) return std::nullopt;
  auto de = remitenteDe(campo(*msg, "from"));
  auto chat = chatDe(msg);
  if (!de || !chat) return std::nullopt;
  Mensaje m;
  m.TelegramID = std::move(de->id);
  m.Nombre = std::move(de->nombre);
  m.ChatID = *chat;
  m.Grupo = grupoDe(msg);
  std::string crudo;
  // A photo wins over any file; a caption that is not a string rejects the whole update.
  if (auto foto = fotoDe(campo(*msg, "photo"))) {
    m.FotoID = std::move(*foto);
    if (!texto(campo(*msg, "caption"), crudo)) return std::nullopt;
  } else if (const json* a = archivoDe(*msg, m)) {
    if (!texto(campo(*msg, "caption"), crudo)) return std::nullopt;
    // A file with no file_id cannot be fetched, so the update is rejected.
    if (!texto(campo(*a, "file_id"), m.ArchivoID) || m.ArchivoID.empty()) return std::nullopt;
    // Negative values are clamped to 0, which AdjuntoJSON then leaves out.
    m.Duracion = std::max<int64_t>(0, entero(campo(*a, "duration")).value_or(0));
    m.Peso = std::max<int64_t>(0, entero(campo(*a, "file_size")).value_or(0));
    // Una imagen mandada como archivo se atiende como foto.
    if (m.Tipo == "imagen") {
      // Moved into FotoID and file fields reset, so later code sees exactly what a photo would
      // give.
      m.FotoID = std::move(m.ArchivoID);
      m.ArchivoID.clear();
      m.Tipo.clear();
      m.Duracion = m.Peso = 0;
    }
  } else if (!texto(campo(*msg, "text"), crudo)) {
    return std::nullopt;
  }
  m.Texto = comun::RecortarEspacios(crudo);
  if (m.Tipo.empty() && m.Texto.empty() && m.FotoID.empty()) {
    // Sin nada que leer: se anota qué era, para decirle al miembro lo que sí se lee.
    m.Que = noLeido(*msg);
    // Empty Que means a service message, which yields no Mensaje at all.
    if (m.Que.empty()) return std::nullopt;
    m.Tipo = kTipoOtro;
  }
  contextoDe(*msg, m);
  return m;
}

// La dirección lleva el token: se revisa aquí para no mandarle a libcurl algo que luego
// citaría en su error.
std::optional<Error> revisarURL(const std::string& url) {
  // Rejects any byte at or below space and DEL, so a token with blanks or control bytes never
  // reaches the HTTP layer.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return Error("la dirección no es http ni https");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return Error("la dirección tiene espacios o caracteres de control");
  }
  return std::nullopt;
}

// "600 s", al segundo más cercano, para las líneas del registro.
std::string segundos(absl::Duration d) {
  // Adding half a second before truncating rounds to the nearest: 1.6 s gives "2 s", 1.4 s gives
  // "1 s".
  return fmt::format("{} s", absl::ToInt64Seconds(d + absl::Milliseconds(500)));
}

// El what() de nlohmann sin su etiqueta "[json.exception...] ".
std::string sinEtiqueta(const char* what) {
  std::string_view s(what);
  if (s.starts_with("[json.exception.")) {
    auto fin = s.find("] ");
    // Strips through the first "] " only when the text starts with the library tag; other messages
    // pass unchanged.
    if (fin != std::string_view::npos) s.remove_prefix(fin + 2);
  }
  return std::string(s);
}

}  // namespace

Indicador& Indicador::operator=(Indicador&& otro) noexcept {
  if (this != &otro) {
    // Stops this indicator's own thread before taking the other's, so no thread is left running
    // without an owner.
    Parar();
    cancelar_ = std::move(otro.cancelar_);
    tarea_ = std::move(otro.tarea_);
  }
  return *this;
}

void Indicador::Parar() {
  // Cancels before joining so the loop's wait ends; joining first would block while the thread
  // keeps sending.
  if (cancelar_.fuente) cancelar_.Cancelar();
  if (tarea_.joinable()) tarea_.join();
}

Cliente::Cliente(std::string token, http::HacerHTTP hacer, std::shared_ptr<Limitador> ritmo)
    : token_(std::move(token)), hacer_(std::move(hacer)), ritmo_(std::move(ritmo)) {
  // Without an injected limiter, one with the default Reglas is made.
  if (!ritmo_) ritmo_ = std::make_shared<Limitador>();
}

std::shared_ptr<Cliente> Nuevo(std::string token) {
  // TUK_RITMO_TELEGRAM solo sirve contra un Telegram falso que no pone límites (pruebas de
  // carga); contra el de verdad, sus reglas.
  std::shared_ptr<Limitador> ritmo;
  // An invalid value is logged and ritmo stays null, so the Cliente constructor falls back to the
  // default limiter.
  if (std::string texto = comun::Entorno("TUK_RITMO_TELEGRAM"); !texto.empty()) {
    if (auto r = ReglasDe(texto)) {
      comun::Logf("ritmo de Telegram de TUK_RITMO_TELEGRAM: {} por segundo, {} entre mensajes a un chat, {} por "
                  "minuto por grupo",
                  r->porSegundo, absl::FormatDuration(r->entrePrivados), r->porMinutoGrupo);
      Limitador::Opciones op;
      op.reglas = *r;
      ritmo = std::make_shared<Limitador>(op);
    } else {
      comun::Logf("TUK_RITMO_TELEGRAM {} no es «por segundo,entre mensajes a un chat,por minuto por grupo»; uso el "
                  "de Telegram",
                  comun::citar(texto));
    }
  }
  auto c = std::make_shared<Cliente>(std::move(token), http::HacerHTTP{}, std::move(ritmo));
  std::string base = comun::Entorno("TUK_TELEGRAM_URL");
  if (base.empty()) base = kBaseTelegram;
  while (base.ends_with('/')) base.pop_back();
  c->BaseURL = std::move(base);
  return c;
}

std::string Cliente::tachar(std::string s) const {
  // The empty-token check matters: find("") matches at every position and the loop would never
  // end.
  if (token_.empty()) return s;
  for (size_t i; (i = s.find(token_)) != std::string::npos;) s.replace(i, token_.size(), "[oculto]");
  return s;
}

Res<void> Cliente::llamar(const Ctx& ctx, std::string_view metodo, const http::Pares& campos, const Lector& leer,
                          absl::Duration total, std::vector<http::Parte> partes) {
  http::Peticion p;
  p.metodo = "POST";
  p.url = BaseURL + "/bot" + token_ + "/" + std::string(metodo);
  if (auto e = revisarURL(p.url)) return comun::Envuelta(fmt::format("armar petición a {}", metodo), *e);
  // With parts, campos is not sent at all; callers with parts pass it empty.
  if (partes.empty()) {
    p.cabeceras = {{"Content-Type", "application/x-www-form-urlencoded"}};
    p.cuerpo = http::CodificarFormulario(campos);
  } else {
    p.partes = std::move(partes);
  }
  p.conexion = Limites.conexion;
  p.total = total;
  p.secretos = {token_};

  // hacer_, when set, replaces the real HTTP call.
  auto r = hacer_ ? hacer_(ctx, p) : http::Hacer(ctx, p);
  if (!r) return comun::Envuelta(fmt::format("llamar a {}", metodo), r.error());

  // Read failures carry method and HTTP status, and their cause text is passed through tachar so
  // the token never appears.
  auto falla_lectura = [&](std::string causa) {
    return comun::Envuelta(fmt::format("leer respuesta de {} (HTTP {})", metodo, r->estado),
                           Error(tachar(std::move(causa))));
  };
  json sobre;
  try {
    sobre = json::parse(r->cuerpo);
  } catch (const json::exception& e) {
    return falla_lectura(sinEtiqueta(e.what()));
  }
  if (!sobre.is_object()) return falla_lectura("la respuesta no es un objeto JSON");
  // A missing ok reads as false, so an envelope without it is a failure.
  bool ok = false;
  if (const json* v = campo(sobre, "ok")) {
    if (!v->is_boolean()) return falla_lectura("el campo ok no es booleano");
    ok = v->get<bool>();
  }
  std::string descripcion;
  if (!texto(campo(sobre, "description"), descripcion)) return falla_lectura("el campo description no es texto");

  if (!ok) {
    // FallaAPIDe parses this exact text back. Example: description "Too Many Requests" with
    // retry_after 7 becomes "sendMessage falló (HTTP 429): Too Many Requests (reintentar en 7 s)".
    std::string msg = fmt::format("{} falló (HTTP {}): {}", metodo, r->estado, tachar(descripcion));
    // Ante un 429 Telegram dice cuánto esperar; si su descripción no lo cuenta, lo
    // contamos nosotros para que quien registre el error lo vea. Esperar no es cosa del
    // cliente.
    if (const json* params = campo(sobre, "parameters")) {
      auto seg = entero(campo(*params, "retry_after"));
      if (seg && descripcion.find("retry after") == std::string::npos) {
        msg += fmt::format(" (reintentar en {} s)", *seg);
      }
    }
    // Esta forma la lee FallaAPIDe: si cambia aquí, cambia allá.
    return Falla(Error(std::move(msg)));
  }
  try {
    // A missing result reaches the reader as JSON null, so every reader must accept null.
    static const json nulo;
    const json* res = campo(sobre, "result");
    // Exceptions thrown by a reader's JSON access also become read failures instead of escaping.
    if (auto causa = leer(res ? *res : nulo)) return falla_lectura(std::move(*causa));
  } catch (const json::exception& e) {
    return falla_lectura(sinEtiqueta(e.what()));
  }
  return {};
}

Res<std::vector<Mensaje>> Cliente::Recibir(const Ctx& ctx, absl::Duration espera) {
  // Moves the offset forward right away, so these updates are acknowledged on the next poll
  // whatever the caller does with them.
  auto lote = Sondear(ctx, espera);
  if (!lote) return Falla(lote.error());
  Avanzar(lote->Siguiente);
  std::vector<Mensaje> mensajes;
  mensajes.reserve(lote->Mensajes.size());
  for (auto& r : lote->Mensajes) mensajes.push_back(std::move(r.M));
  return mensajes;
}

Res<Lote> Cliente::Sondear(const Ctx& ctx, absl::Duration espera) {
  // Negative waits become 0; fractions of a second are dropped.
  int64_t segundos = std::max<int64_t>(0, absl::ToInt64Seconds(espera));
  http::Pares campos = {{"timeout", std::to_string(segundos)}, {"allowed_updates", R"(["message","callback_query"])"}};
  // Zero means no offset yet, so the parameter is left out.
  int64_t offset = offset_.load();
  if (offset > 0) campos.emplace_back("offset", std::to_string(offset));

  json crudo;
  auto r = llamar(
      ctx, "getUpdates", campos,
      [&](const json& res) -> std::optional<std::string> {
        if (res.is_null()) return std::nullopt;
        if (!res.is_array()) return "result no es una lista";
        crudo = res;
        return std::nullopt;
      },
      absl::Seconds(segundos) + Limites.margenSondeo);
  if (!r) return Falla(r.error());
  comun::PulsoSondeo().Marcar();  // Telegram contestó: lo mira /salud
  // Sending an offset to getUpdates acknowledges every update below it, so the offset just sent
  // now counts as confirmed.
  confirmado_.store(offset);

  Lote lote;
  for (const auto& u : crudo) {
    // Sin update_id no se puede confirmar: Telegram lo repetiría en cada sondeo y se
    // contestaría una y otra vez, así que no se atiende.
    auto id = entero(campo(u, "update_id"));
    if (!id) continue;
    // The offset only moves up, and not at the int64 maximum, where +1 would overflow. Example:
    // offset 100 with ids 100 and 101 gives 102.
    if (*id >= offset && *id < std::numeric_limits<int64_t>::max()) offset = *id + 1;
    // Updates that do not parse still moved the offset above, so they are not delivered again.
    if (auto m = mensajeDe(u)) lote.Mensajes.push_back(Recibido{*id, std::move(*m)});
  }
  lote.Siguiente = offset;
  return lote;
}

void Cliente::Avanzar(int64_t siguiente) {
  int64_t actual = offset_.load();
  // Raises offset_ only; on a lost race compare_exchange_weak reloads actual and retries, so
  // concurrent callers never move it back.
  while (siguiente > actual && !offset_.compare_exchange_weak(actual, siguiente)) {
  }
}

Res<void> Cliente::Confirmar(const Ctx& ctx) {
  int64_t offset = offset_.load();
  // Nothing new since the last acknowledgment: no call is made.
  if (offset <= confirmado_.load()) return {};
  // limit 1 y sin espera: lo que venga no se atiende ni se confirma; Telegram lo vuelve a
  // entregar en el próximo arranque.
  http::Pares campos = {{"timeout", "0"},
                        {"limit", "1"},
                        {"allowed_updates", R"(["message","callback_query"])"},
                        {"offset", std::to_string(offset)}};
  auto r = llamar(
      ctx, "getUpdates", campos, [](const json&) { return std::nullopt; }, Limites.llamada);
  // confirmado_ is updated only after the call succeeds, so a failed attempt is tried again next
  // time.
  if (!r) return r;
  confirmado_.store(offset);
  return {};
}

Res<std::string> Cliente::Usuario(const Ctx& ctx) {
  std::string usuario;
  auto r = llamar(
      ctx, "getMe", {},
      [&](const json& res) -> std::optional<std::string> {
        // A null result is allowed, which leaves username empty and yields the error below.
        if (!res.is_null() && !res.is_object()) return "result no es un objeto";
        if (!texto(campo(res, "username"), usuario)) return "username no es texto";
        return std::nullopt;
      },
      Limites.llamada);
  if (!r) return Falla(r.error());
  if (usuario.empty()) return Falla(Error("getMe no devolvió username"));
  return usuario;
}

Res<std::string> Cliente::Descargar(const Ctx& ctx, const std::string& fileID, int64_t limite) {
  std::string ruta;
  int64_t tam = 0;
  auto r = llamar(
      ctx, "getFile", {{"file_id", fileID}},
      [&](const json& res) -> std::optional<std::string> {
        if (!res.is_null() && !res.is_object()) return "result no es un objeto";
        if (!texto(campo(res, "file_path"), ruta)) return "file_path no es texto";
        // Without a reported file_size, tam stays 0 and only max_respuesta limits the download.
        if (const json* v = campo(res, "file_size")) {
          auto n = entero(v);
          if (!n) return "file_size no es un entero";
          tam = *n;
        }
        return std::nullopt;
      },
      Limites.llamada);
  if (!r) return Falla(r.error());
  if (ruta.empty()) return Falla(Error("getFile no devolvió ruta"));
  // Rejects by the size Telegram reports before downloading anything.
  if (tam > limite) return Falla(comun::errorf("el archivo pesa {} bytes, el tope es {}", tam, limite));

  http::Peticion p;
  p.url = BaseURL + "/file/bot" + token_ + "/" + ruta;
  if (auto e = revisarURL(p.url)) return comun::Envuelta("armar descarga", *e);
  p.conexion = Limites.conexion;
  p.total = Limites.descarga;
  // A negative limit becomes 0.
  p.max_respuesta = static_cast<size_t>(std::max<int64_t>(0, limite));
  p.cortar = true;
  p.secretos = {token_};
  auto d = hacer_ ? hacer_(ctx, p) : http::Hacer(ctx, p);
  if (!d) return comun::Envuelta("descargar archivo", d.error());
  // Any status other than 200 is a failure, and the body is discarded.
  if (d->estado != 200) return Falla(comun::errorf("descargar archivo: HTTP {}", d->estado));
  return std::move(d->cuerpo);
}

Res<void> Cliente::FijarComandos(const Ctx& ctx, const std::vector<Comando>& comandos) {
  std::string texto_json;
  try {
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const auto& c : comandos) {
      std::string_view nombre = c.Nombre;
      // Telegram command names carry no slash, so one leading slash is stripped.
      if (nombre.starts_with('/')) nombre.remove_prefix(1);
      lista.push_back({{"command", std::string(nombre)}, {"description", c.Que}});
    }
    // dump with the default handler throws on invalid UTF-8; the catch turns that into an error.
    texto_json = lista.dump();
  } catch (const json::exception& e) {
    return comun::Envuelta("armar comandos", Error(sinEtiqueta(e.what())));
  }
  return llamar(
      ctx, "setMyCommands", {{"commands", texto_json}}, [](const json&) { return std::nullopt; }, Limites.llamada);
}

// One button per row, with the shown text also sent back as its data. An empty or oversized option
// gives an empty string, so the message goes without a keyboard.
std::string tecladoDe(const std::vector<std::string>& opciones) {
  if (opciones.empty()) return {};
  nlohmann::ordered_json filas = nlohmann::ordered_json::array();
  for (const auto& o : opciones) {
    std::string limpia = comun::RecortarEspacios(o);
    if (limpia.empty() || limpia.size() > kMaxBotonBytes) return {};
    nlohmann::ordered_json boton = {{"text", limpia}, {"callback_data", limpia}};
    filas.push_back(nlohmann::ordered_json::array({std::move(boton)}));
  }
  nlohmann::ordered_json teclado = {{"inline_keyboard", std::move(filas)}};
  // UTF-8 inválido se reemplaza en vez de lanzar: el botón sale igual.
  return teclado.dump(-1, ' ', false, json::error_handler_t::replace);
}

Res<Cliente::Intento> Cliente::mandar(const Ctx& ctx, int64_t chatID, std::string_view texto_, const Envio& envio) {
  const auto& [opciones, prioridad, plazo, desde, retomable, salio, entidades, tecladoCrudo, mensajeID] = envio;
  // Un texto largo va en varios mensajes, en orden; los botones, con el último. Si un
  // trozo falla se para ahí: los ya enviados quedan, y el resto no tendría sentido solo.
  auto trozos = Partir(texto_);
  // A ready-made keyboard takes precedence over the plain options.
  std::string teclado = tecladoCrudo.empty() ? tecladoDe(opciones) : tecladoCrudo;
  const bool difusion = prioridad == Prioridad::Difusion;
  // vence is in the limiter's clock; a negative plazo means no wait at all.
  absl::Time vence = ritmo_->Ahora() + std::max(plazo, absl::ZeroDuration());
  // Esperar más allá del plazo del contexto no sirve: cuenta como el del mensaje.
  if (auto l = ctx.Limite()) vence = std::min(vence, ritmo_->Ahora() + (*l - absl::Now()));
  // Lo que no sale: con algún trozo ya enviado, el resto se descarta y el mensaje cuenta
  // como enviado, para que nadie lo mande entero otra vez.
  auto noSale = [&](size_t i, Salida::Tipo tipo, std::string motivo, Error e) -> Intento {
    // Without retomable, a partial send is reported as a default Salida with no error. With
    // retomable the error comes back, so the caller can resume from the piece counted by salio.
    if (i > 0 && !retomable) {
      comun::Logf("telegram: descarto el resto de un mensaje al chat {} (trozos {} a {}): {}", chatID, i + 1,
                  trozos.size(), motivo);
      return Intento{Salida{}, std::nullopt};
    }
    return Intento{Salida{tipo, std::move(motivo)}, std::move(e)};
  };
  // desde skips pieces already sent by an earlier attempt.
  for (size_t i = desde; i < trozos.size(); ++i) {
    http::Pares campos = {{"chat_id", std::to_string(chatID)}, {"text", std::move(trozos[i])}};
    if (i + 1 == trozos.size() && !teclado.empty()) campos.emplace_back("reply_markup", teclado);
    // Entities go only with a single piece, since their offsets refer to the whole text.
    if (trozos.size() == 1 && !entidades.empty()) campos.emplace_back("entities", entidades);
    for (;;) {
      // Broadcasts wait at most kEsperaDifusion for their chat; replies wait as long as their
      // deadline allows.
      Limitador::Pedido pedido{chatID, prioridad, vence, difusion ? kEsperaDifusion : absl::InfiniteDuration()};
      auto turno = ritmo_->Pedir(ctx, pedido);
      if (!turno) {
        const Error& e = turno.error();
        if (comun::es(e, ErrEnPausa)) return noSale(i, Salida::Tipo::EnPausa, e.Texto(), e);
        if (comun::es(e, ErrVencido)) return noSale(i, Salida::Tipo::Descartada, e.Texto(), e);
        // Any other failure, such as a cancelled context, is passed up unchanged.
        return Falla(e);
      }
      const bool ultimo = i + 1 == trozos.size();
      auto r = llamar(
          ctx, "sendMessage", campos,
          [&](const json& res) -> std::optional<std::string> {
            if (ultimo && mensajeID) {
              auto id = entero(campo(res, "message_id"));
              if (!id) return "el mensaje enviado no trae message_id";
              *mensajeID = *id;
            }
            return std::nullopt;
          },
          Limites.llamada);
      // Ends the turn right after the answer, so the limiter counts from when the send finished.
      turno->Terminar();
      if (r) {
        // salio receives how many pieces have gone out so far.
        if (salio) salio(i + 1);
        break;
      }
      auto f = FallaAPIDe(r.error());
      // Only a 429 is retried; every other API failure ends the send.
      if (!f || f->Codigo != 429) return Falla(r.error());

      // Telegram pide esperar: solo este chat, y no más de lo que el mensaje sirve.
      absl::Duration pide = f->Reintentar.value_or(kPausaSinDato);
      absl::Time ahora = ritmo_->Ahora();
      absl::Duration queda = std::max(vence - ahora, absl::ZeroDuration());
      // The pause never outlasts the message's usefulness. Example: Telegram asks 30 s with 10 s
      // left, so the chat pauses 10 s and the piece is dropped below.
      absl::Time hasta = ahora + std::min(pide, queda);
      ritmo_->Pausar(chatID, hasta);
      // A longer pause already set on the chat is the one reported.
      absl::Time fin = std::max(ritmo_->PausaDe(chatID), hasta);
      comun::Logf("telegram: el chat {} queda en pausa hasta {} (Telegram pidió esperar {})", chatID,
                  ritmo_->HoraLocal(fin), segundos(pide));
      if (pide > queda) {
        return noSale(i, Salida::Tipo::Descartada,
                      fmt::format("Telegram pidió esperar {} y el mensaje solo servía {} más", segundos(pide),
                                  segundos(queda)),
                      r.error());
      }
      // Broadcasts never wait out a 429; only replies loop back, where Pedir waits for the pause
      // and this piece is sent again.
      if (difusion) {
        return noSale(i, Salida::Tipo::EnPausa,
                      fmt::format("el chat {} está en pausa hasta {}", chatID, ritmo_->HoraLocal(fin)), r.error());
      }
      // Una respuesta espera la pausa (el limitador la hace esperar) y reintenta este trozo.
    }
  }
  // A default Intento means every piece went out.
  return Intento{};
}

Res<void> Cliente::Enviar(const Ctx& ctx, int64_t chatID, std::string_view texto_,
                          const std::vector<std::string>& opciones) {
  auto r = mandar(ctx, chatID, texto_, {.opciones = opciones});
  if (!r) return Falla(r.error());
  if (r->error) {
    // Only the reason the reply was not sent is logged; the error itself goes back to the caller.
    comun::Logf("telegram: descarto la respuesta al chat {}: {}", chatID, r->salida.motivo);
    return Falla(*r->error);
  }
  return {};
}

Res<void> Cliente::EnviarDesde(const Ctx& ctx, int64_t chatID, std::string_view texto_,
                               const std::vector<std::string>& opciones, size_t desde,
                               const std::function<void(size_t)>& salio) {
  // retomable makes a partial failure come back as an error, so the caller can resume from the
  // last count salio reported.
  auto r = mandar(ctx, chatID, texto_, {.opciones = opciones, .desde = desde, .retomable = true, .salio = salio});
  if (!r) return Falla(r.error());
  if (r->error) return Falla(*r->error);
  return {};
}

Res<void> Cliente::EnviarConFormato(const Ctx& ctx, int64_t chatID, std::string_view texto_,
                                   const std::string& entidades) {
  auto r = mandar(ctx, chatID, texto_, {.entidades = entidades});
  if (!r) return Falla(r.error());
  if (r->error) {
    comun::Logf("telegram: descarto la respuesta al chat {}: {}", chatID, r->salida.motivo);
    return Falla(*r->error);
  }
  return {};
}

// One turn and one attempt: the photo is never resent, and the chat id and image travel as parts.
Res<void> Cliente::EnviarFoto(const Ctx& ctx, int64_t chatID, std::string png, std::string_view pie) {
  std::vector<http::Parte> partes = {{"chat_id", std::to_string(chatID), "", ""},
                                     {"photo", std::move(png), "dibujo.png", "image/png"}};
  if (!pie.empty()) partes.push_back({"caption", std::string(pie), "", ""});
  absl::Time vence = ritmo_->Ahora() + kPlazoRespuesta;
  if (auto l = ctx.Limite()) vence = std::min(vence, ritmo_->Ahora() + (*l - absl::Now()));
  auto turno = ritmo_->Pedir(ctx, Limitador::Pedido{chatID, Prioridad::Respuesta, vence, absl::InfiniteDuration()});
  if (!turno) return Falla(turno.error());
  // Subir la foto tarda más que un texto: el plazo es el de las descargas.
  auto r = llamar(
      ctx, "sendPhoto", {}, [](const json&) { return std::nullopt; }, Limites.descarga, std::move(partes));
  turno->Terminar();
  if (r) return {};
  // Lo que venga después a este chat espera lo que Telegram pidió; la foto no se repite.
  if (auto f = FallaAPIDe(r.error()); f && f->Codigo == 429) {
    absl::Duration pide = f->Reintentar.value_or(kPausaSinDato);
    // This pause is not capped by any deadline, so later sends to the chat wait the full time.
    ritmo_->Pausar(chatID, ritmo_->Ahora() + pide);
  }
  return Falla(r.error());
}

Res<Salida> Cliente::Difundir(const Ctx& ctx, int64_t chatID, std::string_view texto_, absl::Duration plazo) {
  // A dropped or paused broadcast is a normal result in Salida; only other errors fail.
  auto r = mandar(ctx, chatID, texto_, {.prioridad = Prioridad::Difusion, .plazo = plazo});
  if (!r) return Falla(r.error());
  return r->salida;
}

Res<void> Cliente::ResponderCallback(const Ctx& ctx, const std::string& callbackID) {
  return llamar(
      ctx, "answerCallbackQuery", {{"callback_query_id", callbackID}}, [](const json&) { return std::nullopt; },
      Limites.llamada);
}

std::string TecladoJSON(const Teclado& t) {
  nlohmann::ordered_json filas = nlohmann::ordered_json::array();
  for (const auto& fila : t) {
    nlohmann::ordered_json f = nlohmann::ordered_json::array();
    for (const auto& b : fila) f.push_back({{"text", b.Texto}, {"callback_data", b.Datos}});
    // Empty rows are skipped; with no rows left the result is an empty string, which callers treat
    // as no keyboard.
    if (!f.empty()) filas.push_back(std::move(f));
  }
  if (filas.empty()) return {};
  nlohmann::ordered_json teclado = {{"inline_keyboard", std::move(filas)}};
  return teclado.dump(-1, ' ', false, json::error_handler_t::replace);
}

Res<int64_t> Cliente::EnviarConTeclado(const Ctx& ctx, int64_t chatID, std::string_view texto_,
                                       const Teclado& teclado) {
  int64_t id = 0;
  // The reader of the last piece writes the message id into id.
  auto r = mandar(ctx, chatID, texto_, {.tecladoCrudo = TecladoJSON(teclado), .mensajeID = &id});
  if (!r) return Falla(r.error());
  if (r->error) return Falla(*r->error);
  return id;
}

Res<SalidaConID> Cliente::DifundirConTeclado(const Ctx& ctx, int64_t chatID, std::string_view texto_,
                                             const Teclado& teclado, absl::Duration plazo) {
  SalidaConID s;
  auto r = mandar(ctx, chatID, texto_,
                  {.prioridad = Prioridad::Difusion, .plazo = plazo, .tecladoCrudo = TecladoJSON(teclado), .mensajeID = &s.mensajeID});
  if (!r) return Falla(r.error());
  s.salida = r->salida;
  // An id is reported only when the message actually went out.
  if (s.salida.tipo != Salida::Tipo::Enviada) s.mensajeID = 0;
  return s;
}

Res<void> Cliente::conTurno(const Ctx& ctx, int64_t chatID, std::string_view metodo, const http::Pares& campos) {
  absl::Time vence = ritmo_->Ahora() + kPlazoRespuesta;
  if (auto l = ctx.Limite()) vence = std::min(vence, ritmo_->Ahora() + (*l - absl::Now()));
  for (;;) {
    // Uses the default unlimited wait for the chat, bounded only by vence.
    auto turno = ritmo_->Pedir(ctx, Limitador::Pedido{chatID, Prioridad::Respuesta, vence});
    if (!turno) return Falla(turno.error());
    auto r = llamar(
        ctx, metodo, campos, [](const json&) { return std::nullopt; }, Limites.llamada);
    turno->Terminar();
    if (r) return {};
    auto f = FallaAPIDe(r.error());
    if (!f || f->Codigo != 429) return r;
    absl::Duration pide = f->Reintentar.value_or(kPausaSinDato);
    absl::Time ahora = ritmo_->Ahora();
    // When waiting would pass the deadline, the 429 is returned instead of pausing.
    if (ahora + pide > vence) return r;
    ritmo_->Pausar(chatID, ahora + pide);
    comun::Logf("telegram: el chat {} queda en pausa hasta {} (Telegram pidió esperar {})", chatID,
                ritmo_->HoraLocal(ahora + pide), segundos(pide));
  }
}

Res<void> Cliente::EditarTexto(const Ctx& ctx, int64_t chatID, int64_t mensajeID, std::string_view texto_,
                               const Teclado& teclado) {
  http::Pares campos = {{"chat_id", std::to_string(chatID)},
                        {"message_id", std::to_string(mensajeID)},
                        {"text", std::string(texto_)}};
  // Sin reply_markup Telegram quita los botones.
  if (std::string t = TecladoJSON(teclado); !t.empty()) campos.emplace_back("reply_markup", std::move(t));
  auto r = conTurno(ctx, chatID, "editMessageText", campos);
  // Telegram refuses an edit that changes nothing; that counts as success here.
  if (!r && NoModificado(r.error())) return {};
  return r;
}

Res<void> Cliente::EditarTeclado(const Ctx& ctx, int64_t chatID, int64_t mensajeID, const Teclado& teclado) {
  http::Pares campos = {{"chat_id", std::to_string(chatID)}, {"message_id", std::to_string(mensajeID)}};
  if (std::string t = TecladoJSON(teclado); !t.empty()) campos.emplace_back("reply_markup", std::move(t));
  auto r = conTurno(ctx, chatID, "editMessageReplyMarkup", campos);
  if (!r && NoModificado(r.error())) return {};
  return r;
}

Res<void> Cliente::ResponderCallback(const Ctx& ctx, const std::string& callbackID, int64_t /*chatID*/,
                                     std::string_view aviso) {
  // El acuse no es un mensaje al chat: no cuenta contra su ritmo ni espera su turno (en un
  // grupo, diez toques seguidos lo dejaban esperando casi un minuto). Sale enseguida.
  http::Pares campos = {{"callback_query_id", callbackID}};
  if (!aviso.empty()) campos.emplace_back("text", std::string(aviso));
  return llamar(
      ctx, "answerCallbackQuery", campos, [](const json&) { return std::nullopt; }, Limites.llamada);
}

Res<void> Cliente::Escribiendo(const Ctx& ctx, int64_t chatID) {
  return llamar(
      ctx, "sendChatAction", {{"chat_id", std::to_string(chatID)}, {"action", "typing"}},
      [](const json&) { return std::nullopt; }, Limites.llamada);
}

Indicador Cliente::MostrarEscribiendo(const Ctx& ctx, int64_t chatID) {
  Indicador ind;
  ind.cancelar_ = ctx.ConCancelar();
  try {
    // The thread holds its own cancellable context and sends "typing" every CadaEscribiendo until
    // cancelled; a failed send is ignored and the loop goes on.
    ind.tarea_ = std::jthread([this, c = ind.cancelar_.ctx, chatID, cada = CadaEscribiendo] {
      for (;;) {
        (void)Escribiendo(c, chatID);
        if (c.Esperar(cada)) return;
      }
    });
  } catch (const std::system_error& e) {
    // Sin hilos libres en el sistema: el mensaje se atiende igual, sin "escribiendo".
    comun::Logf("telegram: sin \"escribiendo\" para el chat {}: {}", chatID, e.what());
  }
  // The caller stops the indicator with Parar.
  return ind;
}

namespace {

// Un entero decimal sin signo al comienzo de `s`; lo consume.
std::optional<int64_t> numeroAlFrente(std::string_view& s) {
  int64_t n = 0;
  size_t i = 0;
  // At most 12 digits are read, which keeps n far below the int64 maximum.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 12; ++i) n = n * 10 + (s[i] - '0');
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return n;
}

}  // namespace

// Reads the innermost cause. A method name of letters and digits must come before the phrase, so
// other errors containing it do not match. Example: "sendMessage falló (HTTP 429): Too Many
// Requests (reintentar en 7 s)" gives code 429, description "Too Many Requests" and a 7 s wait.
std::optional<FallaAPI> FallaAPIDe(const Error& e) {
  // La respuesta ok:false se vuelve un error sin causa con la forma
  // "<método> falló (HTTP <código>): <descripción>[ (reintentar en N s)]" (ver `llamar`);
  // quien lo envuelva lo deja al fondo de la cadena.
  const Error* n = &e;
  while (n->Causa()) n = n->Causa();
  std::string_view t = n->Texto();
  constexpr std::string_view kMedio = " falló (HTTP ";
  size_t p = t.find(kMedio);
  if (p == std::string_view::npos || p == 0) return std::nullopt;
  for (char c : t.substr(0, p)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  t.remove_prefix(p + kMedio.size());
  auto codigo = numeroAlFrente(t);
  // Anything after the number other than "): " means the text is not this shape.
  if (!codigo || !t.starts_with("): ")) return std::nullopt;
  t.remove_prefix(3);
  FallaAPI f;
  f.Codigo = static_cast<long>(*codigo);
  f.Descripcion = std::string(t);
  if (f.Codigo == 429) {
    constexpr std::string_view kNuestro = " (reintentar en ";
    constexpr std::string_view kSuyo = "retry after ";
    std::string_view d = f.Descripcion;
    // The suffix added by llamar is taken only when exactly " s)" follows the number, and is then
    // cut from the description. Otherwise Telegram's own "retry after N" is read and the
    // description is left whole.
    if (size_t q = d.rfind(kNuestro); q != std::string_view::npos) {
      std::string_view resto = d.substr(q + kNuestro.size());
      if (auto seg = numeroAlFrente(resto); seg && resto == " s)") {
        f.Reintentar = absl::Seconds(*seg);
        f.Descripcion.resize(q);
      }
    } else if (size_t q = d.find(kSuyo); q != std::string_view::npos) {
      std::string_view resto = d.substr(q + kSuyo.size());
      if (auto seg = numeroAlFrente(resto)) f.Reintentar = absl::Seconds(*seg);
    }
  }
  return f;
}

bool FallaPasajera(const Error& e) {
  auto f = FallaAPIDe(e);
  // An error that is not an API answer, such as a network failure, counts as transient.
  if (!f) return true;
  return f->Codigo == 429 || f->Codigo >= 500;
}

bool RechazoPermanente(const Error& e) {
  auto f = FallaAPIDe(e);
  if (!f) return false;
  // 403 and "chat not found" are treated as lasting rejections; every other code is not.
  if (f->Codigo == 403) return true;
  return f->Codigo == 400 && f->Descripcion.find("chat not found") != std::string::npos;
}

std::string AdjuntoJSON(const Mensaje& m) {
  json j = json::object();
  if (!m.Tipo.empty()) j["tipo"] = m.Tipo;
  if (!m.ArchivoID.empty()) j["archivo"] = m.ArchivoID;
  if (m.Duracion) j["duracion"] = m.Duracion;
  if (m.Peso) j["peso"] = m.Peso;
  if (!m.Que.empty()) j["que"] = m.Que;
  if (m.RespondeA) j["responde_a"] = m.RespondeA;
  if (m.RespondeAlBot) j["al_bot"] = true;
  if (!m.RespondeTexto.empty()) j["responde_texto"] = m.RespondeTexto;
  if (!m.ReenviadoDe.empty()) j["reenviado_de"] = m.ReenviadoDe;
  // A message with no attachment data stores an empty string, not "{}".
  if (j.empty()) return "";
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void LeerAdjunto(const std::string& crudo, Mensaje& m) {
  if (crudo.empty()) return;
  // Parsing without exceptions: bad input yields a discarded value, which the object check below
  // rejects.
  json j = json::parse(crudo, nullptr, false);
  if (!j.is_object()) return;
  auto t = [&](const char* clave, std::string& out) {
    // Every field is overwritten: missing or wrongly typed ones become empty or 0, so stale values
    // in m do not survive.
    if (!texto(campo(j, clave), out)) out.clear();
  };
  t("tipo", m.Tipo);
  t("archivo", m.ArchivoID);
  t("que", m.Que);
  t("responde_texto", m.RespondeTexto);
  t("reenviado_de", m.ReenviadoDe);
  m.Duracion = entero(campo(j, "duracion")).value_or(0);
  m.Peso = entero(campo(j, "peso")).value_or(0);
  m.RespondeA = entero(campo(j, "responde_a")).value_or(0);
  const json* b = campo(j, "al_bot");
  m.RespondeAlBot = b && b->is_boolean() && b->get<bool>();
}

bool NoModificado(const Error& e) {
  auto f = FallaAPIDe(e);
  // Matches the text Telegram gives for an edit that changes nothing, so EditarTexto and
  // EditarTeclado can treat it as success.
  return f && f->Codigo == 400 && f->Descripcion.find("message is not modified") != std::string::npos;
}

}  // namespace tuk::telegram
