/*
 * Implements a fake Telegram Bot API on a local HTTP server. Requests to /bot<token>/<method> are
 * parsed from a JSON, multipart or URL-encoded body plus the query string, and are recorded as
 * calls. Each call is then checked against the token and either answered by a queued failure or
 * passed to a handler that validates its parameters and updates the shared state. Tests queue
 * updates that getUpdates long-polls and trims by offset, and they read back the sent messages,
 * photos, edits, callback answers and downloads. All of this state sits behind one mutex, and one
 * condition variable is notified after changes, so that the Esperar methods, long polls and hung
 * replies wake up.
 */
#include "fakes/telegram_falso.h"

#include <algorithm>
#include <set>
#include <cctype>
#include <ctime>

#include "comun/citar.h"
#include "comun/texto.h"

namespace tuk::fakes {

using json = nlohmann::json;
using Params = std::map<std::string, std::string>;

namespace {

// Un chat como lo describe Telegram: el privado del remitente o, con id negativo, el grupo
// de la familia.
nlohmann::json chatFalso(int64_t chat, const std::string& nombre) {
  // A positive id becomes a private chat named after the sender; zero or a negative id becomes a
  // group titled Familia.
  if (chat > 0) return {{"id", chat}, {"type", "private"}, {"first_name", nombre}};
  return {{"id", chat}, {"type", "group"}, {"title", "Familia"}};
}

constexpr size_t kMaxTexto = 4096;  // en unidades UTF-16, como cuenta Telegram
// The limit is counted in bytes, because revisarTeclado compares the std::string size.
constexpr size_t kMaxDatosBoton = 64;

// Returns -1 for a character that is not a hex digit, so the caller keeps the escape as literal
// text.
int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one form token: '+' becomes a space, and %XY becomes the byte 0xXY. A '%' that
// is not followed by two hex digits is kept as is. For example, "a%2Bb+c" decodes to "a+b c".
std::string decodificar(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && valorHex(s[i + 1]) >= 0 && valorHex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(valorHex(s[i + 1]) * 16 + valorHex(s[i + 2])));
      // The loop's ++i then moves past the second hex digit.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// application/x-www-form-urlencoded; el primer valor de una clave gana.
void leerFormulario(std::string_view cuerpo, Params& params) {
  while (!cuerpo.empty()) {
    size_t amp = cuerpo.find('&');
    std::string_view par = cuerpo.substr(0, amp);
    cuerpo = amp == std::string_view::npos ? std::string_view{} : cuerpo.substr(amp + 1);
    // An empty pair, as in "a=1&&b=2", is skipped.
    if (par.empty()) continue;
    size_t eq = par.find('=');
    std::string clave = decodificar(par.substr(0, eq));
    std::string valor = eq == std::string_view::npos ? "" : decodificar(par.substr(eq + 1));
    // A pair without '=' gets an empty value, and emplace keeps the first value, so "a=1&a=2"
    // yields a=1.
    params.emplace(std::move(clave), std::move(valor));
  }
}

// Como Telegram: los textos van tal cual; números, objetos y listas, como JSON.
bool leerJSON(const std::string& cuerpo, Params& params) {
  // Parsing runs without exceptions; invalid JSON or a body that is not an object makes the caller
  // answer 400. Null fields are dropped as if absent. Strings are stored unquoted and anything
  // else as its JSON text, so {"chat_id":5,"text":"hi"} gives chat_id "5" and text "hi".
  json j = json::parse(cuerpo, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  for (const auto& [k, v] : j.items()) {
    if (v.is_null()) continue;
    params.emplace(k, v.is_string() ? v.get<std::string>() : v.dump());
  }
  return true;
}

// Counts UTF-16 units from UTF-8 bytes. Each byte that is not a continuation byte (10xxxxxx)
// starts one code point, and a lead byte of a 4-byte sequence (11110xxx) adds a second unit for
// the surrogate pair. For "añ😀" the count is 1 + 1 + 2 = 4.
size_t unidadesUTF16(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;  // un punto de código por byte inicial
    if ((c & 0xF8) == 0xF0) ++n;  // los de 4 bytes son pares sustitutos
  }
  return n;
}

// Accepts only an optional leading '-' followed by at least one digit, so "+5", " 5", "5x" and "-"
// give nullopt. A value outside the int64 range makes stoll throw, and that also gives nullopt.
std::optional<int64_t> entero(const Params& p, const std::string& k) {
  auto it = p.find(k);
  if (it == p.end()) return std::nullopt;
  const std::string& v = it->second;
  if (v.empty()) return std::nullopt;
  size_t i = v[0] == '-' ? 1 : 0;
  if (i == v.size()) return std::nullopt;
  for (size_t j = i; j < v.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(v[j]))) return std::nullopt;
  try {
    return std::stoll(v);
  } catch (...) {
    return std::nullopt;
  }
}

// Builds the ok:false envelope with the error code and description that API-style failures return.
json sobreError(int codigo, const std::string& descripcion) {
  return {{"ok", false}, {"error_code", codigo}, {"description", descripcion}};
}

json usuarioJSON(int64_t id, const std::string& nombre) {
  return {{"id", id}, {"is_bot", false}, {"first_name", nombre}};
}

int64_t ahoraUnix() { return static_cast<int64_t>(std::time(nullptr)); }

// A command name must be 1 to 32 characters of lowercase letters, digits or '_', so "Start" and ""
// are rejected.
bool comandoValido(const std::string& c) {
  if (c.empty() || c.size() > 32) return false;
  return std::all_of(c.begin(), c.end(),
                     [](unsigned char x) { return std::islower(x) || std::isdigit(x) || x == '_'; });
}

// Devuelve la descripción del error o "" si el teclado es aceptable.
std::string revisarTeclado(const std::string& texto) {
  // Only an object whose inline_keyboard is an array of arrays of buttons passes. Each button
  // needs a non-empty string text and, if it has callback_data, a string of 1 to 64 bytes. Other
  // button keys are not looked at.
  const std::string malo = "Bad Request: can't parse reply keyboard markup JSON object";
  json t = json::parse(texto, nullptr, false);
  if (t.is_discarded() || !t.is_object()) return malo;
  auto it = t.find("inline_keyboard");
  if (it == t.end() || !it->is_array()) return malo;
  for (const auto& fila : *it) {
    if (!fila.is_array()) return malo;
    for (const auto& b : fila) {
      if (!b.is_object() || !b.contains("text") || !b["text"].is_string()) return malo;
      if (b["text"].get<std::string>().empty()) return "Bad Request: BUTTON_TEXT_INVALID";
      if (b.contains("callback_data")) {
        if (!b["callback_data"].is_string()) return malo;
        auto d = b["callback_data"].get<std::string>();
        if (d.empty() || d.size() > kMaxDatosBoton) return "Bad Request: BUTTON_DATA_INVALID";
      }
    }
  }
  return "";
}

// Como Telegram con `entities`: un arreglo de MessageEntity con tipo conocido, posición y
// largo en unidades UTF-16 dentro del texto. Devuelve la descripción del error o "".
std::string revisarEntidades(const std::string& entidades, const std::string& texto) {
  // Each entity must lie inside the text: offset >= 0, length > 0 and offset + length no larger
  // than the text's UTF-16 length. With "hola😀" (6 units), offset 4 with length 2 passes, and
  // length 3 fails.
  const std::string malo = "Bad Request: can't parse entities JSON object";
  json es = json::parse(entidades, nullptr, false);
  if (es.is_discarded() || !es.is_array()) return malo;
  // Types outside this set, such as url or mention, are answered as unsupported.
  static const std::set<std::string> kTipos = {"bold", "italic", "underline", "strikethrough", "spoiler",
                                               "code", "pre", "text_link", "blockquote"};
  const int64_t largo = static_cast<int64_t>(unidadesUTF16(texto));
  for (const auto& e : es) {
    if (!e.is_object() || !e.contains("type") || !e["type"].is_string() || !e.contains("offset") ||
        !e["offset"].is_number_integer() || !e.contains("length") || !e["length"].is_number_integer())
      return "Bad Request: can't parse MessageEntity JSON object";
    if (!kTipos.count(e["type"].get<std::string>())) return "Bad Request: unsupported entity type";
    int64_t o = e["offset"].get<int64_t>(), l = e["length"].get<int64_t>();
    if (o < 0 || l <= 0 || o + l > largo) return "Bad Request: entity offset or length is invalid";
  }
  return "";
}

}  // namespace

// OkFalso answers with the given HTTP status and an ok:false envelope carrying the description.
FalloTelegram FalloTelegram::OkFalso(std::string descripcion, int estado, std::string metodo) {
  FalloTelegram f;
  f.tipo = Tipo::OkFalso;
  f.descripcion = std::move(descripcion);
  f.estado = estado;
  f.metodo = std::move(metodo);
  return f;
}

FalloTelegram FalloTelegram::Error500(std::string metodo) {
  return OkFalso("Internal Server Error", 500, std::move(metodo));
}

// Without a description the text names the wait, so Limite(3, m) gives "Too Many Requests: retry
// after 3". When applied, the same seconds go into both retry_after and the Retry-After header.
FalloTelegram FalloTelegram::Limite(int segundos, std::string metodo, std::string descripcion) {
  FalloTelegram f;
  f.tipo = Tipo::Limite429;
  f.estado = 429;
  f.reintentar = segundos;
  f.descripcion = descripcion.empty() ? "Too Many Requests: retry after " + std::to_string(segundos) : descripcion;
  f.metodo = std::move(metodo);
  return f;
}

// Behaves like Crudo, except that the body is labelled text/html.
FalloTelegram FalloTelegram::JSONInvalido(std::string metodo, int estado, std::string cuerpo) {
  FalloTelegram f = Crudo(estado, std::move(cuerpo), std::move(metodo));
  f.tipoContenido = "text/html";
  return f;
}

// The body is sent exactly as given, with no JSON envelope around it.
FalloTelegram FalloTelegram::Crudo(int estado, std::string cuerpo, std::string metodo) {
  FalloTelegram f;
  f.tipo = Tipo::Crudo;
  f.estado = estado;
  f.cuerpo = std::move(cuerpo);
  f.metodo = std::move(metodo);
  return f;
}

// The status is 200 because the break happens inside the body; aplicarFallo sends only half of it.
FalloTelegram FalloTelegram::Corte(std::string metodo) {
  FalloTelegram f;
  f.tipo = Tipo::Corte;
  f.estado = 200;
  f.metodo = std::move(metodo);
  return f;
}

// Holds the request until Parar, or until a Soltar that comes after the failure's generation was
// stamped by Fallar or FallarChat.
FalloTelegram FalloTelegram::Colgar(std::string metodo) {
  FalloTelegram f;
  f.tipo = Tipo::Colgar;
  f.metodo = std::move(metodo);
  return f;
}

TelegramFalso::TelegramFalso(std::string token, int hilos) : token_(std::move(token)), srv_(hilos) {
  // Los POST se leen a mano: cpp-httplib rechaza formularios de más de 8 KiB, y un
  // mensaje largo en español los pasa.
  srv_.S().set_payload_max_length(64u << 20);
  // Multipart bodies go through httplib's part parser; any other body is collected whole and then
  // handed to atenderBot.
  auto conCuerpo = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& leer) {
    if (req.is_multipart_form_data()) {
      // Lo lee el analizador de multipart de cpp-httplib, parte por parte.
      std::vector<httplib::MultipartFormData> partes;
      // Each part header is pushed first, and every content chunk is appended to the last part, so
      // the chunks of one part end up together.
      bool bien = leer(
          [&](const httplib::MultipartFormData& f) {
            partes.push_back(f);
            return true;
          },
          [&](const char* d, size_t n) {
            partes.back().content.append(d, n);
            return true;
          });
      // A multipart parse failure answers 400 without recording the call.
      if (!bien) {
        res.status = 400;
        res.set_content(sobreError(400, "Bad Request: can't parse multipart/form-data").dump(), "application/json");
        return;
      }
      atenderBot(req, res, "", &partes);
      return;
    }
    std::string cuerpo;
    leer([&](const char* d, size_t n) {
      cuerpo.append(d, n);
      return true;
    });
    atenderBot(req, res, cuerpo);
  };
  // The token and the method name are the two capture groups that atenderBot reads. An empty token
  // still matches the route and is answered 401 there.
  srv_.S().Post(R"(/bot([^/]*)/([^/]+))", conCuerpo);
  srv_.S().Get(R"(/bot([^/]*)/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { atenderBot(req, res, ""); });
  // The path group is (.+), so file paths may contain slashes.
  srv_.S().Get(R"(/file/bot([^/]*)/(.+))",
               [this](const httplib::Request& req, httplib::Response& res) { atenderArchivo(req, res); });
}

TelegramFalso::~TelegramFalso() { Parar(); }

// parando_ is set under the lock before notifying, so waiting getUpdates calls and Colgar replies
// see it when they wake and return.
void TelegramFalso::Parar() {
  {
    std::lock_guard lk(mu_);
    parando_ = true;
  }
  cv_.notify_all();
  srv_.Parar();
}

// The update's id is chosen in one of three ways. With sin_id, a fresh id is drawn and any
// update_id field is removed, so the update is delivered without one. An integer update_id is
// kept, and proximo_id_ moves past it: queuing {update_id: 50} while proximo_id_ is 10 keeps 50
// and sets the counter to 51.
int64_t TelegramFalso::encolarConID(json update, bool sin_id) {
  int64_t id;
  {
    std::lock_guard lk(mu_);
    if (sin_id) {
      id = proximo_id_++;
      if (update.is_object()) update.erase("update_id");
    } else if (update.is_object() && update.contains("update_id") && update["update_id"].is_number_integer()) {
      id = update["update_id"].get<int64_t>();
      proximo_id_ = std::max(proximo_id_, id + 1);
    } else {
      // Un update_id de otro tipo se deja tal cual, para probar al cliente.
      id = proximo_id_++;
      // An update_id of another type, such as a string, is left in place, while the queue entry
      // uses a fresh id.
      if (update.is_object() && !update.contains("update_id")) update["update_id"] = id;
    }
    // Entries are appended in call order, not sorted by id, and getUpdates returns them in this
    // order.
    cola_.push_back({id, std::move(update)});
  }
  cv_.notify_all();
  return id;
}

int64_t TelegramFalso::Encolar(json update, bool sin_id) { return encolarConID(std::move(update), sin_id); }

// Incoming message ids come from the same counter that sendMessage and sendPhoto advance, so
// incoming and sent messages do not share an id.
int64_t TelegramFalso::EncolarTexto(int64_t chat, int64_t de, const std::string& nombre, const std::string& texto) {
  int64_t mid;
  {
    std::lock_guard lk(mu_);
    mid = proximo_mensaje_++;
  }
  json m = {{"message_id", mid},
            {"from", usuarioJSON(de, nombre)},
            {"chat", chatFalso(chat, nombre)},
            {"date", ahoraUnix()},
            {"text", texto}};
  return encolarConID({{"message", std::move(m)}}, false);
}

// Unlike EncolarTexto, the group is titled Grupo.
int64_t TelegramFalso::EncolarMensaje(int64_t chat, int64_t de, const std::string& nombre, json campos) {
  int64_t mid;
  {
    std::lock_guard lk(mu_);
    mid = proximo_mensaje_++;
  }
  json m = {{"message_id", mid},
            {"from", usuarioJSON(de, nombre)},
            {"chat", chat > 0 ? json{{"id", chat}, {"type", "private"}, {"first_name", nombre}}
                              : json{{"id", chat}, {"type", "group"}, {"title", "Grupo"}}},
            {"date", ahoraUnix()}};
  // Each top-level key of campos overrides or extends the defaults, so {"message_id": 7} replaces
  // the drawn id.
  for (auto it = campos.begin(); it != campos.end(); ++it) m[it.key()] = it.value();
  return encolarConID({{"message", std::move(m)}}, false);
}

// Each (file_id, width) pair becomes one photo size whose height is width*3/4. For example, ("a",
// 800) gives 800x600 with file_unique_id "ua". The caption is set only when it is not empty.
int64_t TelegramFalso::EncolarFoto(int64_t chat, int64_t de, const std::string& nombre,
                                   const std::vector<std::pair<std::string, int>>& tamanos, const std::string& pie) {
  int64_t mid;
  {
    std::lock_guard lk(mu_);
    mid = proximo_mensaje_++;
  }
  json fotos = json::array();
  for (const auto& [id, ancho] : tamanos) {
    fotos.push_back({{"file_id", id}, {"file_unique_id", "u" + id}, {"width", ancho}, {"height", ancho * 3 / 4}});
  }
  json m = {{"message_id", mid},
            {"from", usuarioJSON(de, nombre)},
            {"chat", chatFalso(chat, nombre)},
            {"date", ahoraUnix()},
            {"photo", std::move(fotos)}};
  if (!pie.empty()) m["caption"] = pie;
  return encolarConID({{"message", std::move(m)}}, false);
}

// The update id is drawn in the same lock as the message id, so it can name the default callback
// id "cb<id>". The pressed message is a made-up bot message with text "¿?".
int64_t TelegramFalso::EncolarCallback(int64_t chat, int64_t de, const std::string& nombre, const std::string& datos,
                                       const std::string& callbackID) {
  int64_t mid;
  int64_t id;
  {
    std::lock_guard lk(mu_);
    mid = proximo_mensaje_++;
    id = proximo_id_++;
  }
  json origen = {{"message_id", mid},
                 {"from", {{"id", kBotID}, {"is_bot", true}, {"first_name", "Tuk"}}},
                 {"chat", chatFalso(chat, nombre)},
                 {"date", ahoraUnix()},
                 {"text", "¿?"}};
  json cq = {{"id", callbackID.empty() ? "cb" + std::to_string(id) : callbackID},
             {"from", usuarioJSON(de, nombre)},
             {"message", std::move(origen)},
             {"chat_instance", "ci" + std::to_string(chat)},
             {"data", datos}};
  // The update_id is set here, so encolarConID keeps it instead of drawing another.
  return encolarConID({{"update_id", id}, {"callback_query", std::move(cq)}}, false);
}

// Builds the pressed message from what the fake knows of (chat, mensajeID). If the bot sent that
// message, its current text and keyboard are included; otherwise the message carries only the ids
// and the date.
int64_t TelegramFalso::EncolarPulsacion(int64_t chat, int64_t de, const std::string& nombre, const std::string& datos,
                                        int64_t mensajeID) {
  int64_t id;
  json origen;
  {
    std::lock_guard lk(mu_);
    id = proximo_id_++;
    origen = {{"message_id", mensajeID},
              {"from", {{"id", kBotID}, {"is_bot", true}, {"first_name", "Tuk"}}},
              {"chat", {{"id", chat}, {"type", chat > 0 ? "private" : "group"}}},
              {"date", ahoraUnix()}};
    if (auto m = mensajes_.find({chat, mensajeID}); m != mensajes_.end()) {
      origen["text"] = m->second.texto;
      // The stored keyboard was parsed by revisarTeclado when it was sent or edited, so it parses
      // here too.
      if (!m->second.teclado.empty()) origen["reply_markup"] = json::parse(m->second.teclado);
    }
  }
  json cq = {{"id", "cb" + std::to_string(id)},
             {"from", usuarioJSON(de, nombre)},
             {"message", std::move(origen)},
             {"chat_instance", "ci" + std::to_string(chat)},
             {"data", datos}};
  return encolarConID({{"update_id", id}, {"callback_query", std::move(cq)}}, false);
}

std::vector<EdicionTelegram> TelegramFalso::Ediciones() const {
  std::lock_guard lk(mu_);
  return ediciones_;
}

// Gives the current text and keyboard of a message the bot sent, as changed by any later edits.
std::optional<EdicionTelegram> TelegramFalso::MensajeActual(int64_t chat, int64_t mensaje) const {
  std::lock_guard lk(mu_);
  auto m = mensajes_.find({chat, mensaje});
  if (m == mensajes_.end()) return std::nullopt;
  return m->second;
}

// Returns pairs of callback query id and answer text, in arrival order.
std::vector<std::pair<std::string, std::string>> TelegramFalso::Acuses() const {
  std::lock_guard lk(mu_);
  return acuses_;
}

// Updates leave the queue only when a later getUpdates offset confirms them, not when they are
// delivered.
size_t TelegramFalso::Pendientes() const {
  std::lock_guard lk(mu_);
  return cola_.size();
}

// The declared size starts as the byte count; DeclararTamano can change or remove it.
void TelegramFalso::PonerArchivo(const std::string& fileID, const std::string& ruta, std::string bytes) {
  std::lock_guard lk(mu_);
  int64_t n = static_cast<int64_t>(bytes.size());
  archivos_[fileID] = Archivo{ruta, std::move(bytes), n};
}

// For an unknown id this creates an entry with no path, which getFile then rejects as an invalid
// file_id.
void TelegramFalso::DeclararTamano(const std::string& fileID, std::optional<int64_t> tamano) {
  std::lock_guard lk(mu_);
  archivos_[fileID].tamano = tamano;
}

void TelegramFalso::PonerUsuario(std::string usuario) {
  std::lock_guard lk(mu_);
  usuario_ = std::move(usuario);
}

// The failure is stamped with the current generation, so a Colgar failure hangs until the next
// Soltar. A count of zero or less registers nothing.
void TelegramFalso::Fallar(FalloTelegram f, int veces) {
  std::lock_guard lk(mu_);
  f.generacion = generacion_;
  if (veces > 0) fallos_.emplace_back(std::move(f), veces);
}

// Bumping the generation releases every Colgar reply stamped earlier. A hang registered before
// this call but triggered after it does not wait at all.
void TelegramFalso::Soltar() {
  {
    std::lock_guard lk(mu_);
    ++generacion_;
  }
  cv_.notify_all();
}

// An empty method name returns all recorded calls, including unauthorized ones and those answered
// with a failure.
std::vector<LlamadaTelegram> TelegramFalso::Llamadas(const std::string& metodo) const {
  std::lock_guard lk(mu_);
  std::vector<LlamadaTelegram> out;
  for (const auto& l : llamadas_)
    if (metodo.empty() || l.metodo == metodo) out.push_back(l);
  return out;
}

std::vector<EnviadoTelegram> TelegramFalso::Enviados() const {
  std::lock_guard lk(mu_);
  return enviados_;
}

std::vector<std::string> TelegramFalso::TextosA(int64_t chat) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> v;
  for (const auto& e : enviados_)
    if (e.chat == chat) v.push_back(e.texto);
  return v;
}

std::vector<std::string> TelegramFalso::Descargas() const {
  std::lock_guard lk(mu_);
  return descargas_;
}

json TelegramFalso::Comandos() const {
  std::lock_guard lk(mu_);
  return comandos_;
}

// Matching calls are counted again on each notification; the result is false if n is not reached
// within max.
bool TelegramFalso::EsperarLlamadas(const std::string& metodo, size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, max, [&] {
    size_t k = 0;
    for (const auto& l : llamadas_)
      if (metodo.empty() || l.metodo == metodo) ++k;
    return k >= n;
  });
}

bool TelegramFalso::EsperarEnviados(size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, max, [&] { return enviados_.size() >= n; });
}

// Unlike Fallar, a count of zero or less is stored and never runs out, because atenderBot only
// decrements positive counts. Only Colgar failures are stamped with the generation.
void TelegramFalso::FallarChat(int64_t chat, FalloTelegram f, int veces) {
  std::lock_guard lk(mu_);
  if (f.tipo == FalloTelegram::Tipo::Colgar) f.generacion = generacion_;
  fallosChat_.emplace_back(chat, std::move(f), veces);
}

// Takes the first registered failure whose method matches; an empty method matches any method. If
// that failure still has saltar left, one is spent and this call passes, without trying later
// entries. Otherwise a copy is returned and the remaining count drops, removing the entry at zero.
// With saltar 1 and veces 2, the first call passes and the next two fail.
std::optional<FalloTelegram> TelegramFalso::tomarFallo(const std::string& metodo) {
  std::lock_guard lk(mu_);
  for (auto it = fallos_.begin(); it != fallos_.end(); ++it) {
    bool casa = it->first.metodo.empty() || it->first.metodo == metodo;
    if (!casa) continue;
    if (it->first.saltar > 0) {
      --it->first.saltar;
      return std::nullopt;
    }
    FalloTelegram f = it->first;
    if (--it->second == 0) fallos_.erase(it);
    return f;
  }
  return std::nullopt;
}

void TelegramFalso::aplicarFallo(const FalloTelegram& f, httplib::Response& res) {
  switch (f.tipo) {
    case FalloTelegram::Tipo::OkFalso:
      res.status = f.estado;
      res.set_content(sobreError(f.estado, f.descripcion).dump(), "application/json");
      return;
    // Counted together with the real rate-limit answers, so Respuestas429 reports both.
    case FalloTelegram::Tipo::Limite429: {
      {
        std::lock_guard lk(mu_);
        ++respuestas429_;
      }
      json s = sobreError(429, f.descripcion);
      s["parameters"] = {{"retry_after", f.reintentar}};
      res.status = 429;
      res.set_header("Retry-After", std::to_string(f.reintentar));
      res.set_content(s.dump(), "application/json");
      return;
    }
    case FalloTelegram::Tipo::Crudo:
      res.status = f.estado;
      res.set_content(f.cuerpo, f.tipoContenido);
      return;
    case FalloTelegram::Tipo::Corte: {
      // Anuncia el cuerpo entero, manda la mitad y cierra: la conexión muere a media respuesta.
      std::string entero = json{{"ok", true}, {"result", {{"relleno", std::string(200, 'x')}}}}.dump();
      res.status = f.estado;
      // Returning false after writing half the body ends the response, so the client gets fewer
      // bytes than Content-Length announced.
      res.set_content_provider(entero.size(), "application/json", [entero](size_t, size_t, httplib::DataSink& sink) {
        sink.write(entero.data(), entero.size() / 2);
        return false;
      });
      return;
    }
    // Blocks this server thread, with the lock released while it waits, until Parar or a later
    // Soltar; the reply is then a 502.
    case FalloTelegram::Tipo::Colgar: {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return parando_ || generacion_ != f.generacion; });
      res.status = 502;
      res.set_content(sobreError(502, "Bad Gateway").dump(), "application/json");
      return;
    }
  }
}

// Records the request before checking the token or any failure, so tests see those calls too; only
// an unparsable JSON body returns before the record. After that, the order is: token, per-chat
// failure for sendMessage, general failure, then the real handler.
void TelegramFalso::atenderBot(const httplib::Request& req, httplib::Response& res, const std::string& cuerpo,
                               const std::vector<httplib::MultipartFormData>* partes) {
  LlamadaTelegram l;
  l.cuando = std::chrono::steady_clock::now();
  l.metodo = req.matches[2];
  l.autorizada = req.matches[1] == token_;
  std::string tipo = req.get_header_value("Content-Type");
  // The body format is chosen by Content-Type: JSON first, then multipart if parts were parsed,
  // otherwise a URL-encoded form.
  if (tipo.starts_with("application/json")) {
    if (!leerJSON(cuerpo, l.params)) {
      res.status = 400;
      res.set_content(sobreError(400, "Bad Request: can't parse JSON object").dump(), "application/json");
      return;
    }
  } else if (partes) {
    // Como Telegram: los campos de texto van a params (el primero gana), los archivos aparte.
    for (const auto& p : *partes) {
      if (p.filename.empty()) {
        l.params.emplace(p.name, p.content);
      } else {
        l.adjuntos.emplace(p.name, AdjuntoTelegram{p.filename, p.content_type, p.content});
      }
    }
  } else {
    leerFormulario(cuerpo, l.params);
  }
  // Query-string parameters are added last, so a body value with the same name wins.
  for (const auto& [k, v] : req.params) l.params.emplace(k, v);
  {
    std::lock_guard lk(mu_);
    llamadas_.push_back(l);
  }
  cv_.notify_all();

  if (!l.autorizada) {
    res.status = 401;
    res.set_content(sobreError(401, "Unauthorized").dump(), "application/json");
    return;
  }
  // Per-chat failures apply only to sendMessage and are checked before general ones. chat_id is
  // compared as text against std::to_string of the stored chat, so "007" does not match 7.
  if (l.metodo == "sendMessage") {
    std::optional<FalloTelegram> deChat;
    {
      std::lock_guard lk(mu_);
      auto chat = l.params.find("chat_id");
      for (auto it = fallosChat_.begin(); chat != l.params.end() && it != fallosChat_.end(); ++it) {
        if (std::to_string(std::get<0>(*it)) != chat->second) continue;
        deChat = std::get<1>(*it);
        if (std::get<2>(*it) > 0 && --std::get<2>(*it) == 0) fallosChat_.erase(it);
        break;
      }
    }
    if (deChat) {
      aplicarFallo(*deChat, res);
      return;
    }
  }
  if (auto f = tomarFallo(l.metodo)) {
    aplicarFallo(*f, res);
    return;
  }
  // sendPhoto needs the uploaded files, so it gets the whole call; the other methods see only the
  // parameters.
  Resultado r = l.metodo == "sendPhoto" ? sendPhoto(l) : metodo(l.metodo, l.params);
  res.status = r.estado;
  // Dumping with error_handler_t::replace turns invalid UTF-8 in echoed strings into replacement
  // characters instead of throwing.
  res.set_content(r.cuerpo.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The download is recorded before any failure is consulted, so a failed download is still listed.
// Failures registered under the method name "file" apply here.
void TelegramFalso::atenderArchivo(const httplib::Request& req, httplib::Response& res) {
  if (req.matches[1] != token_) {
    res.status = 401;
    res.set_content(sobreError(401, "Unauthorized").dump(), "application/json");
    return;
  }
  std::string ruta = req.matches[2];
  std::optional<std::string> bytes;
  {
    std::lock_guard lk(mu_);
    descargas_.push_back(ruta);
    for (const auto& [id, a] : archivos_) {
      // If two files share a path, the one whose id comes last in map order wins.
      if (a.ruta == ruta) bytes = a.bytes;
    }
  }
  cv_.notify_all();
  if (auto f = tomarFallo("file")) {
    aplicarFallo(*f, res);
    return;
  }
  if (!bytes) {
    res.status = 404;
    res.set_content(sobreError(404, "Not Found").dump(), "application/json");
    return;
  }
  res.status = 200;
  res.set_content(*bytes, "application/octet-stream");
}

// Dispatches by method name, and unknown names get a 404 envelope. Parameters are validated before
// the lock is taken, except where stored state is needed.
TelegramFalso::Resultado TelegramFalso::metodo(const std::string& nombre, const Params& p) {
  auto bien = [](json result) { return Resultado{200, {{"ok", true}, {"result", std::move(result)}}}; };
  auto mal = [](const std::string& desc) { return Resultado{400, sobreError(400, desc)}; };

  if (nombre == "getUpdates") return getUpdates(p);
  if (nombre == "getMe") {
    std::lock_guard lk(mu_);
    json u = {{"id", kBotID}, {"is_bot", true}, {"first_name", "Tuk"}};
    if (!usuario_.empty()) u["username"] = usuario_;
    return bien(std::move(u));
  }
  if (nombre == "getFile") {
    auto it = p.find("file_id");
    if (it == p.end() || it->second.empty()) return mal("Bad Request: file_id is empty");
    std::lock_guard lk(mu_);
    auto a = archivos_.find(it->second);
    if (a == archivos_.end() || a->second.ruta.empty()) return mal("Bad Request: invalid file_id");
    json f = {{"file_id", it->second}, {"file_unique_id", "u" + it->second}};
    // file_size appears only while a size is declared, so DeclararTamano(id, nullopt) sends file
    // info without it.
    if (a->second.tamano) f["file_size"] = *a->second.tamano;
    f["file_path"] = a->second.ruta;
    return bien(std::move(f));
  }
  // The whole list is checked before it replaces the stored one, so a single bad entry leaves
  // comandos_ unchanged.
  if (nombre == "setMyCommands") {
    auto it = p.find("commands");
    if (it == p.end()) return mal("Bad Request: parameter \"commands\" is required");
    json c = json::parse(it->second, nullptr, false);
    if (c.is_discarded() || !c.is_array()) return mal("Bad Request: can't parse commands JSON object");
    for (const auto& e : c) {
      if (!e.is_object() || !e.contains("command") || !e["command"].is_string() || !e.contains("description") ||
          !e["description"].is_string())
        return mal("Bad Request: can't parse BotCommand JSON object");
      if (!comandoValido(e["command"].get<std::string>())) return mal("Bad Request: BOT_COMMAND_INVALID");
      auto d = e["description"].get<std::string>();
      // A description must be 1 to 256 UTF-16 units long.
      if (d.empty() || unidadesUTF16(d) > 256) return mal("Bad Request: command description is invalid");
    }
    std::lock_guard lk(mu_);
    comandos_ = std::move(c);
    return bien(true);
  }
  if (nombre == "sendMessage") {
    auto chat = entero(p, "chat_id");
    if (!chat) return mal("Bad Request: chat not found");
    auto it = p.find("text");
    std::string texto = it == p.end() ? "" : it->second;
    if (texto.empty()) return mal("Bad Request: message text is empty");
    if (!comun::EsUTF8Valido(texto)) return mal("Bad Request: strings must be encoded in UTF-8");
    // Length is measured in UTF-16 units: 4096 'ñ' fit, but only 2048 emoji do.
    if (unidadesUTF16(texto) > kMaxTexto) return mal("Bad Request: message is too long");
    std::string teclado;
    if (auto t = p.find("reply_markup"); t != p.end()) {
      if (auto e = revisarTeclado(t->second); !e.empty()) return mal(e);
      teclado = t->second;
    }
    std::string entidades;
    if (auto t = p.find("entities"); t != p.end()) {
      if (auto e = revisarEntidades(t->second, texto); !e.empty()) return mal(e);
      entidades = t->second;
    }
    // Validation happens first, so a rejected message neither counts toward the rate nor takes a
    // message id. The rate check and the recording share this one lock.
    std::lock_guard lk(mu_);
    auto ahora = std::chrono::steady_clock::now();
    if (auto espera = fueraDeRitmo(*chat, ahora)) {
      ++respuestas429_;
      json s = sobreError(429, "Too Many Requests: retry after " + std::to_string(*espera));
      s["parameters"] = {{"retry_after", *espera}};
      return Resultado{429, std::move(s)};
    }
    int64_t mid = proximo_mensaje_++;
    enviados_.push_back({*chat, texto, teclado, ahora, entidades, mid});
    // Saved as the current state of (chat, id), so later edits and EncolarPulsacion can find the
    // message.
    mensajes_[{*chat, mid}] = EdicionTelegram{*chat, mid, texto, teclado};
    cv_.notify_all();
    json m = {{"message_id", mid},
              {"from", {{"id", kBotID}, {"is_bot", true}, {"first_name", "Tuk"}, {"username", usuario_}}},
              {"chat", {{"id", *chat}, {"type", "private"}}},
              {"date", ahoraUnix()},
              {"text", texto}};
    if (!teclado.empty()) m["reply_markup"] = json::parse(teclado);
    if (!entidades.empty()) m["entities"] = json::parse(entidades);
    return bien(std::move(m));
  }
  // Any non-empty id is accepted, and an answer text over 200 UTF-16 units is rejected.
  if (nombre == "answerCallbackQuery") {
    auto it = p.find("callback_query_id");
    if (it == p.end() || it->second.empty())
      return mal("Bad Request: query is too old and response timeout expired or query ID is invalid");
    std::string texto = p.count("text") ? p.at("text") : "";
    if (unidadesUTF16(texto) > 200) return mal("Bad Request: MESSAGE_TOO_LONG");
    std::lock_guard lk(mu_);
    acuses_.emplace_back(it->second, texto);
    cv_.notify_all();
    return bien(true);
  }
  if (nombre == "editMessageText" || nombre == "editMessageReplyMarkup") {
    auto chat = entero(p, "chat_id");
    auto mid = entero(p, "message_id");
    if (!chat) return mal("Bad Request: chat not found");
    if (!mid) return mal("Bad Request: message identifier is not specified");
    // A missing reply_markup clears the keyboard in both methods, because nueva.teclado is always
    // replaced.
    std::string teclado = p.count("reply_markup") ? p.at("reply_markup") : "";
    if (!teclado.empty()) {
      if (auto e = revisarTeclado(teclado); !e.empty()) return mal(e);
    }
    std::lock_guard lk(mu_);
    auto m = mensajes_.find({*chat, *mid});
    if (m == mensajes_.end()) return mal("Bad Request: message to edit not found");
    EdicionTelegram nueva = m->second;
    nueva.teclado = teclado;
    if (nombre == "editMessageText") {
      std::string texto = p.count("text") ? p.at("text") : "";
      if (texto.empty()) return mal("Bad Request: message text is empty");
      if (unidadesUTF16(texto) > kMaxTexto) return mal("Bad Request: MESSAGE_TOO_LONG");
      nueva.texto = texto;
    }
    // Como Telegram: comparar teclados por su contenido, no por cómo se escribió el JSON.
    auto mismoTeclado = [](const std::string& a, const std::string& b) {
      // Two empty keyboards are equal, and an empty one differs from a non-empty one. Otherwise
      // the parsed JSON is compared, so key order and spacing do not matter.
      if (a.empty() || b.empty()) return a.empty() && b.empty();
      return json::parse(a, nullptr, false) == json::parse(b, nullptr, false);
    };
    // An edit that changes nothing is refused and is not added to ediciones_.
    if (nueva.texto == m->second.texto && mismoTeclado(nueva.teclado, m->second.teclado)) {
      return mal(
          "Bad Request: message is not modified: specified new message content and reply markup are exactly the "
          "same as a current content and reply markup of the message");
    }
    m->second = nueva;
    ediciones_.push_back(nueva);
    cv_.notify_all();
    json r = {{"message_id", *mid}, {"chat", {{"id", *chat}, {"type", "private"}}}, {"date", ahoraUnix()},
              {"text", nueva.texto}};
    if (!nueva.teclado.empty()) r["reply_markup"] = json::parse(nueva.teclado);
    return bien(std::move(r));
  }
  // Only checks that chat_id is an integer and that action is not empty; nothing is stored beyond
  // the recorded call.
  if (nombre == "sendChatAction") {
    if (!entero(p, "chat_id")) return mal("Bad Request: chat not found");
    auto it = p.find("action");
    if (it == p.end() || it->second.empty()) return mal("Bad Request: wrong parameter action in request");
    return bien(true);
  }
  return Resultado{404, sobreError(404, "Not Found")};
}

void TelegramFalso::ExigirRitmo(RitmoTelegram r) {
  std::lock_guard lk(mu_);
  ritmo_ = r;
}

size_t TelegramFalso::Respuestas429() const {
  std::lock_guard lk(mu_);
  return respuestas429_;
}

// Must be called with mu_ held. It keeps the time stamps of accepted sends: a global 1 s window
// limited to porSegundo, and per chat either one per second for private chats, when
// unoPorSegundoPorChat is set, or porMinutoPorGrupo per 60 s for chat ids of zero or below. A
// refused send records nothing and returns ritmo_.reintentar. With porMinutoPorGrupo 20, the 21st
// send to a group within 60 s is refused.
std::optional<int> TelegramFalso::fueraDeRitmo(int64_t chat, std::chrono::steady_clock::time_point t) {
  using namespace std::chrono_literals;
  auto contar = [&](std::deque<std::chrono::steady_clock::time_point>& d, std::chrono::seconds ventana) {
    while (!d.empty() && d.front() <= t - ventana) d.pop_front();
    return static_cast<int>(d.size());
  };
  int porChat = chat > 0 ? (ritmo_.unoPorSegundoPorChat ? 1 : 0) : ritmo_.porMinutoPorGrupo;
  auto ventanaChat = chat > 0 ? 1s : 60s;
  auto& delChat = aceptadosChat_[chat];
  if (ritmo_.porSegundo > 0 && contar(aceptados_, 1s) >= ritmo_.porSegundo) return ritmo_.reintentar;
  if (porChat > 0 && contar(delChat, ventanaChat) >= porChat) return ritmo_.reintentar;
  // Telegram pide además no pasar de uno por segundo en un mismo grupo.
  const bool grupoPorSegundo = chat < 0 && ritmo_.unoPorSegundoPorGrupo;
  // This looks at the group's newest stamp, which exists only while that chat is being tracked.
  if (grupoPorSegundo && !delChat.empty() && delChat.back() > t - 1s) return ritmo_.reintentar;
  if (ritmo_.porSegundo > 0) aceptados_.push_back(t);
  if (porChat > 0 || grupoPorSegundo) {
    delChat.push_back(t);
  } else {
    // Chats without any per-chat limit keep no history.
    aceptadosChat_.erase(chat);
  }
  return std::nullopt;
}

// A timeout that is present but not an integer is refused. limit is clamped to 1..100, so 0
// becomes 1 and 500 becomes 100. The call waits up to timeout seconds for any queued update, or
// for Parar, and returns at most limit updates without removing them.
TelegramFalso::Resultado TelegramFalso::getUpdates(const Params& p) {
  auto offset = entero(p, "offset");
  auto timeout = entero(p, "timeout").value_or(0);
  auto limite = std::clamp<int64_t>(entero(p, "limit").value_or(100), 1, 100);
  if (p.contains("timeout") && !entero(p, "timeout")) {
    return Resultado{400, sobreError(400, "Bad Request: wrong parameter timeout")};
  }
  std::unique_lock lk(mu_);
  // Un offset confirma todo lo anterior, como en Telegram.
  if (offset && *offset > 0) {
    // An offset of zero or below confirms nothing. An offset of 15 removes every queued update
    // with id below 15, wherever it sits in the queue.
    std::erase_if(cola_, [&](const Pendiente& x) { return x.id < *offset; });
  }
  auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<int64_t>(0, timeout));
  // The predicate is checked first, so the call returns at once when updates are already queued or
  // timeout is 0.
  cv_.wait_until(lk, hasta, [&] { return parando_ || !cola_.empty(); });
  json lote = json::array();
  for (const auto& x : cola_) {
    if (static_cast<int64_t>(lote.size()) >= limite) break;
    lote.push_back(x.update);
  }
  return Resultado{200, {{"ok", true}, {"result", std::move(lote)}}};
}

// --- Fotos ---

TelegramFalso::Resultado TelegramFalso::sendPhoto(const LlamadaTelegram& l) {
  // Only an uploaded file part named photo is accepted; a text field named photo is refused as a
  // remote file identifier.
  auto mal = [](const std::string& desc) { return Resultado{400, sobreError(400, desc)}; };
  auto chat = entero(l.params, "chat_id");
  if (!chat) return mal("Bad Request: chat not found");
  auto foto = l.adjuntos.find("photo");
  if (foto == l.adjuntos.end()) {
    if (l.params.count("photo")) return mal("Bad Request: wrong remote file identifier specified");
    return mal("Bad Request: there is no photo in the request");
  }
  // Como Telegram: tiene que ser una imagen que se pueda abrir, de a lo sumo 10 MB.
  const std::string& png = foto->second.bytes;
  if (png.size() > (10u << 20)) return mal("Bad Request: file is too big");
  // At least 24 bytes are needed so the IHDR width and height exist. The check requires the PNG
  // signature, the chunk type IHDR at byte 12, the width at byte 16 and the height at byte 20.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return mal("Bad Request: IMAGE_PROCESS_FAILED");
  // Reads four bytes as a big-endian unsigned number, so 00 00 03 20 gives 800.
  auto be32 = [&](size_t i) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[i])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[i + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[i + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[i + 3]));
  };
  int ancho = static_cast<int>(be32(16)), alto = static_cast<int>(be32(20));
  std::string pie;
  if (auto c = l.params.find("caption"); c != l.params.end()) pie = c->second;
  // An absent caption is empty and passes both checks.
  if (!comun::EsUTF8Valido(pie)) return mal("Bad Request: strings must be encoded in UTF-8");
  if (unidadesUTF16(pie) > 1024) return mal("Bad Request: message caption is too long");
  std::lock_guard lk(mu_);
  auto ahora = std::chrono::steady_clock::now();
  // Photos are kept apart from enviados_ and skip the rate check.
  fotos_.push_back({*chat, png, pie, ancho, alto, ahora});
  cv_.notify_all();
  // The file_id is built from the message id that is about to be taken, so message 12 gives
  // "foto12".
  std::string id = "foto" + std::to_string(proximo_mensaje_);
  json m = {{"message_id", proximo_mensaje_++},
            {"from", {{"id", kBotID}, {"is_bot", true}, {"first_name", "Tuk"}, {"username", usuario_}}},
            {"chat", {{"id", *chat}, {"type", *chat > 0 ? "private" : "group"}}},
            {"date", ahoraUnix()},
            {"photo", json::array({{{"file_id", id},
                                    {"file_unique_id", "u" + id},
                                    {"width", ancho},
                                    {"height", alto},
                                    {"file_size", png.size()}}})}};
  if (!pie.empty()) m["caption"] = pie;
  return Resultado{200, {{"ok", true}, {"result", std::move(m)}}};
}

std::vector<FotoTelegram> TelegramFalso::Fotos() const {
  std::lock_guard lk(mu_);
  return fotos_;
}

bool TelegramFalso::EsperarFotos(size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, max, [&] { return fotos_.size() >= n; });
}

}  // namespace tuk::fakes
