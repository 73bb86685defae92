/*
 * Provides a fake HTTP server for a messages API that records every request and checks its method,
 * path, headers and JSON body against a set of rules. Valid requests get a simulated prompt cache:
 * the body is split into serialized pieces, each prefix ending at a piece gets a chained hash, and
 * prefixes ending at cache_control marks are stored so later requests can count cached reads and
 * writes. The reply is taken first from a FIFO script and then from an optional callback.
 * Otherwise the server answers 500. All shared state sits under mu_, and cv_ wakes both request
 * waiters and replies held until Liberar.
 */
#include "fakes/messages_falso.h"

#include <cmath>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace tuk::fakes {

using nlohmann::json;

namespace {

json sobreDeError(const std::string& tipo, const std::string& mensaje) {
  return json{{"type", "error"}, {"error", {{"type", tipo}, {"message", mensaje}}}};
}

// Header names are lowercased so Cabecera finds them whatever case the client used; the cast to
// unsigned char keeps tolower defined for bytes above 127.
std::string minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// False for a missing key, a non-string value, or an empty string.
bool esTextoNoVacio(const json& j, const char* clave) {
  auto it = j.find(clave);
  return it != j.end() && it->is_string() && !it->get<std::string>().empty();
}

// Las claves que el servicio real acepta en la raíz; cualquier otra la rechaza.
const std::set<std::string>& clavesConocidas() {
  static const std::set<std::string> c = {
      "model",       "max_tokens", "system", "messages", "tools",          "tool_choice", "temperature",
      "top_p",       "top_k",      "stream", "metadata", "stop_sequences", "thinking",    "service_tier"};
  return c;
}

// Base64 estándar estricto (con relleno); nullopt si no lo es.
std::optional<std::string> deBase64(const std::string& s) {
  // Maps one character of the standard alphabet to 0–63, and anything else to -1.
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Rejects empty input and any length that is not a multiple of 4, so a 2-character input fails
  // here.
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int relleno = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + static_cast<size_t>(k)];
      // '=' is accepted only in the last quartet and only at positions 2 or 3.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++relleno;
        continue;
      }
      // A real character after padding in the same quartet is rejected, for example "QQ=Q".
      if (relleno > 0) return std::nullopt;
      v[k] = valor(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values fill 24 bits; for example, values 0,0,0,1 give n = 1 and the bytes 0, 0,
    // 1.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    // One '=' drops the last byte of the quartet and two drop the last two.
    if (relleno < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (relleno < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Los bytes decodificados tienen la firma del tipo declarado.
bool esDelTipo(const std::string& b, const std::string& medio) {
  // Each type is recognized only by its fixed leading bytes; any other media type is false.
  if (medio == "image/jpeg") return b.size() > 2 && b.compare(0, 3, "\xFF\xD8\xFF") == 0;
  if (medio == "image/png") return b.size() > 7 && b.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0;
  if (medio == "image/gif") return b.starts_with("GIF8");
  if (medio == "image/webp") return b.size() > 11 && b.starts_with("RIFF") && b.compare(8, 4, "WEBP") == 0;
  return false;
}

// Cuántos bloques traen cache_control (herramientas, sistema y mensajes).
size_t marcasDeCache(const json& j) {
  // Counts only entries inside arrays, so a string system prompt or a string message content adds
  // nothing.
  size_t n = 0;
  auto contar = [&](const json& lista) {
    if (!lista.is_array()) return;
    for (const auto& b : lista)
      if (b.is_object() && b.contains("cache_control")) ++n;
  };
  if (j.contains("tools")) contar(j["tools"]);
  if (j.contains("system")) contar(j["system"]);
  if (j.contains("messages") && j["messages"].is_array()) {
    for (const auto& m : j["messages"])
      if (m.is_object() && m.contains("content")) contar(m["content"]);
  }
  return n;
}

std::string revisarCache(const json& b) {
  auto cc = b.find("cache_control");
  if (cc == b.end()) return "";
  // A cache_control that is present must be an object whose type is ephemeral; anything else is a
  // problem.
  if (!cc->is_object() || cc->value("type", "") != "ephemeral") return "cache_control: type debe ser ephemeral";
  return "";
}

// Revisa un bloque de un mensaje de rol `rol`; junta los ids de tool_use y tool_result.
std::string revisarBloque(const json& b, const std::string& rol, std::vector<std::string>& usos,
                          std::vector<std::string>& resultados) {
  // Returns the first problem found, or an empty string; tool_use and tool_result ids are appended
  // for the pairing check in revisar.
  if (!b.is_object() || !b.contains("type") || !b["type"].is_string()) return "bloque sin type";
  const std::string tipo = b["type"];
  // The cache marker is checked before the per-type rules, so a bad marker is reported for any
  // block type.
  if (auto p = revisarCache(b); !p.empty()) return p;
  if (tipo == "text") {
    if (!esTextoNoVacio(b, "text")) return "text content blocks must be non-empty";
    return "";
  }
  if (tipo == "image") {
    auto s = b.find("source");
    if (s == b.end() || !s->is_object() || s->value("type", "") != "base64") return "image: source.type debe ser base64";
    static const std::set<std::string> medios = {"image/jpeg", "image/png", "image/gif", "image/webp"};
    if (!medios.contains(s->value("media_type", ""))) return "image: media_type no admitido";
    if (!esTextoNoVacio(*s, "data")) return "image: falta data";
    auto bytes = deBase64((*s)["data"].get<std::string>());
    if (!bytes) return "image: data no es base64 válido";
    if (!esDelTipo(*bytes, (*s)["media_type"].get<std::string>())) {
      return "image: los datos no son una imagen " + (*s)["media_type"].get<std::string>();
    }
    // The role is checked after the data, so an assistant image with bad data reports the data
    // error first.
    if (rol != "user") return "image solo en mensajes user";
    return "";
  }
  if (tipo == "document") {
    auto s = b.find("source");
    if (s == b.end() || !s->is_object() || s->value("type", "") != "base64") return "document: source.type debe ser base64";
    if (s->value("media_type", "") != "application/pdf") return "document: media_type no admitido";
    if (!esTextoNoVacio(*s, "data")) return "document: falta data";
    auto bytes = deBase64((*s)["data"].get<std::string>());
    if (!bytes) return "document: data no es base64 válido";
    if (!bytes->starts_with("%PDF-")) return "document: los datos no son un PDF";
    if (rol != "user") return "document solo en mensajes user";
    return "";
  }
  if (tipo == "tool_use") {
    if (rol != "assistant") return "tool_use solo en mensajes assistant";
    if (!esTextoNoVacio(b, "id") || !esTextoNoVacio(b, "name")) return "tool_use: faltan id o name";
    if (!b.contains("input") || !b["input"].is_object()) return "tool_use: input debe ser un objeto";
    // Ids are collected so revisar can require a matching tool_result in the next message.
    usos.push_back(b["id"]);
    return "";
  }
  if (tipo == "tool_result") {
    if (rol != "user") return "tool_result solo en mensajes user";
    if (!esTextoNoVacio(b, "tool_use_id")) return "tool_result: falta tool_use_id";
    if (b.contains("is_error") && !b["is_error"].is_boolean()) return "tool_result: is_error debe ser booleano";
    // content is optional; when present it must be a string or an array of non-empty text blocks.
    if (b.contains("content")) {
      const json& c = b["content"];
      if (c.is_array()) {
        for (const auto& x : c) {
          if (!x.is_object() || x.value("type", "") != "text" || !esTextoNoVacio(x, "text")) {
            return "tool_result: content admite solo bloques text no vacíos";
          }
        }
      } else if (!c.is_string()) {
        return "tool_result: content debe ser texto o lista";
      }
    }
    resultados.push_back(b["tool_use_id"]);
    return "";
  }
  // Any type other than the five handled above is rejected by name.
  return "tipo de bloque desconocido: " + tipo;
}

// Las reglas del servicio real que un cliente descuidado rompe con facilidad.
std::string revisar(const json& j) {
  if (!j.is_object()) return "el cuerpo debe ser un objeto JSON";
  for (const auto& [k, v] : j.items()) {
    // The first unknown root key in iteration order is reported.
    if (!clavesConocidas().contains(k)) return k + ": Extra inputs are not permitted";
  }
  if (!esTextoNoVacio(j, "model")) return "model: Field required";
  // 0, 1.5 or "10" all fail; only an integer of 1 or more passes.
  if (!j.contains("max_tokens") || !j["max_tokens"].is_number_integer() || j["max_tokens"].get<int64_t>() < 1) {
    return "max_tokens: debe ser un entero positivo";
  }
  if (j.contains("system")) {
    const json& s = j["system"];
    if (s.is_array()) {
      for (const auto& b : s) {
        if (!b.is_object() || b.value("type", "") != "text" || !esTextoNoVacio(b, "text")) {
          return "system: solo bloques text no vacíos";
        }
        if (auto p = revisarCache(b); !p.empty()) return "system." + p;
      }
    } else if (!s.is_string()) {
      return "system: debe ser texto o lista de bloques";
    }
  }
  if (!j.contains("messages") || !j["messages"].is_array() || j["messages"].empty()) {
    return "messages: debe ser una lista no vacía";
  }
  const json& ms = j["messages"];
  std::vector<std::string> usos_previos;  // tool_use del assistant anterior, aún sin contestar
  for (size_t i = 0; i < ms.size(); ++i) {
    const json& m = ms[i];
    if (!m.is_object()) return "messages: cada mensaje es un objeto";
    std::string rol = m.value("role", "");
    if (rol != "user" && rol != "assistant") return "messages: role debe ser user o assistant";
    // Roles are not required to alternate; only the first message must come from user.
    if (i == 0 && rol != "user") return "messages: el primer mensaje debe ser user";
    std::vector<std::string> usos, resultados;
    // String content must be non-empty and array content must have at least one block; a missing,
    // numeric or empty-array content is rejected.
    if (m.contains("content") && m["content"].is_string()) {
      if (m["content"].get<std::string>().empty()) return "messages: contenido vacío";
    } else if (m.contains("content") && m["content"].is_array() && !m["content"].empty()) {
      for (const auto& b : m["content"]) {
        if (auto p = revisarBloque(b, rol, usos, resultados); !p.empty()) return "messages." + p;
      }
    } else {
      return "messages: content debe ser texto o lista no vacía";
    }
    // Cada tool_result contesta un tool_use del mensaje anterior, y cada tool_use se
    // contesta en el mensaje siguiente.
    for (const auto& r : resultados) {
      // Example: an assistant message with tool_use a and b, followed by a user message with only
      // tool_result a, passes this loop and fails the next one on b.
      if (std::find(usos_previos.begin(), usos_previos.end(), r) == usos_previos.end()) {
        return "unexpected tool_use_id found in tool_result blocks: " + r;
      }
    }
    for (const auto& u : usos_previos) {
      if (std::find(resultados.begin(), resultados.end(), u) == resultados.end()) {
        return "tool_use ids were found without tool_result blocks immediately after: " + u;
      }
    }
    // Only assistant messages can hold tool_use, so after a user message nothing is pending.
    usos_previos = std::move(usos);
  }
  // A conversation that ends on an assistant tool_use is rejected.
  if (!usos_previos.empty()) {
    return "tool_use ids were found without tool_result blocks immediately after: " + usos_previos.front();
  }
  if (j.contains("tools")) {
    if (!j["tools"].is_array()) return "tools: debe ser una lista";
    for (const auto& t : j["tools"]) {
      if (!t.is_object() || !esTextoNoVacio(t, "name")) return "tools: cada herramienta lleva name";
      auto e = t.find("input_schema");
      if (e == t.end() || !e->is_object() || e->value("type", "") != "object") {
        return "tools: input_schema debe ser un objeto de type object";
      }
      if (auto p = revisarCache(t); !p.empty()) return "tools." + p;
    }
  }
  // Marks in tools, a system array and message arrays are added together; a fifth mark anywhere
  // fails.
  if (size_t n = marcasDeCache(j); n > 4) {
    return "A maximum of 4 blocks with cache_control may be provided. Found " + std::to_string(n) + ".";
  }
  return "";
}

// La petición en el orden en que el servicio arma su prefijo (herramientas, sistema,
// mensajes), un trozo por bloque, sin las marcas; y si cada trozo lleva marca.
struct Trozo {
  std::string texto;
  bool marca = false;
};

// Serializes tools, then system, then each message in order. The first block of each message is
// prefixed with its role, so the same content under another role gives a different piece.
std::vector<Trozo> trozos(const json& j) {
  std::vector<Trozo> out;
  auto agregar = [&](json b, const std::string& prefijo) {
    bool marca = b.is_object() && b.contains("cache_control");
    // The mark is removed before dumping, so moving a mark to another block does not change the
    // text or hash of the pieces before it.
    if (marca) b.erase("cache_control");
    out.push_back({prefijo + b.dump(), marca});
  };
  if (j.contains("tools"))
    for (const auto& t : j["tools"]) agregar(t, "");
  if (j.contains("system")) {
    if (j["system"].is_string()) {
      agregar(j["system"], "");
    } else {
      for (const auto& b : j["system"]) agregar(b, "");
    }
  }
  for (const auto& m : j["messages"]) {
    std::string rol = m.value("role", "");
    if (m["content"].is_string()) {
      agregar(m["content"], rol + ":");
      continue;
    }
    bool primero = true;
    for (const auto& b : m["content"]) {
      agregar(b, primero ? rol + ":" : "");
      primero = false;
    }
  }
  return out;
}

}  // namespace

JsonOrdenado BloqueTexto(const std::string& texto) { return JsonOrdenado{{"type", "text"}, {"text", texto}}; }

JsonOrdenado BloqueUso(const std::string& id, const std::string& nombre, JsonOrdenado entrada) {
  return JsonOrdenado{{"type", "tool_use"}, {"id", id}, {"name", nombre}, {"input", std::move(entrada)}};
}

// Builds a successful message-shaped body with the given blocks, stop reason and usage numbers.
Contestacion ConBloques(std::vector<JsonOrdenado> bloques, const std::string& razon_fin, Tokens uso) {
  JsonOrdenado cuerpo{{"type", "message"},
              {"role", "assistant"},
              {"content", std::move(bloques)},
              {"stop_reason", razon_fin},
              {"stop_sequence", nullptr},
              {"usage",
               {{"input_tokens", uso.entrada},
                {"output_tokens", uso.salida},
                {"cache_creation_input_tokens", uso.cache_escrito},
                {"cache_read_input_tokens", uso.cache_leido}}}};
  // The fields are status, body, content type, not hung, and no retry-after.
  return Contestacion{200, cuerpo.dump(), "application/json", false, ""};
}

Contestacion ConTexto(const std::string& texto, Tokens uso) { return ConBloques({BloqueTexto(texto)}, "end_turn", uso); }

Contestacion ConError(int estado, const std::string& tipo, const std::string& mensaje) {
  return Contestacion{estado, sobreDeError(tipo, mensaje).dump(), "application/json", false, ""};
}

Contestacion Cruda(int estado, std::string cuerpo, std::string tipo_contenido) {
  return Contestacion{estado, std::move(cuerpo), std::move(tipo_contenido), false, ""};
}

// The 504 body goes out only after Liberar, because atender waits on liberado_ for any reply with
// colgar set.
Contestacion Colgada() {
  Contestacion c = ConError(504, "timeout_error", "liberada");
  c.colgar = true;
  return c;
}

Contestacion ConRetryAfter(Contestacion c, std::string retry_after) {
  c.retry_after = std::move(retry_after);
  return c;
}

// Stored names are lowercase, so callers must ask in lowercase; a missing header gives an empty
// string.
std::string Recibida::Cabecera(const std::string& nombre) const {
  auto it = cabeceras.find(nombre);
  return it == cabeceras.end() ? "" : it->second;
}

// Every path under POST, GET and PUT reaches atender, which then rejects anything other than POST
// /v1/messages with 404.
MensajesFalso::MensajesFalso(std::string clave, int hilos) : clave_(std::move(clave)), srv_(hilos) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); };
  // Cualquier ruta y método quedan registrados, para que una URL mal armada se vea.
  srv_.S().Post(".*", h);
  srv_.S().Get(".*", h);
  srv_.S().Put(".*", h);
}

// Liberar runs first, so any handler waiting on a hung reply can return before the server is
// stopped.
MensajesFalso::~MensajesFalso() {
  Liberar();
  srv_.Parar();
}

// Scripted replies are used in FIFO order and take priority over the callback.
void MensajesFalso::Encolar(Contestacion c) {
  std::lock_guard l(mu_);
  guion_.push_back(std::move(c));
}

void MensajesFalso::Encolar(std::vector<Contestacion> cs) {
  std::lock_guard l(mu_);
  for (auto& c : cs) guion_.push_back(std::move(c));
}

// The callback is used only while the script is empty.
void MensajesFalso::ContestarCon(std::function<Contestacion(const Recibida&)> f) {
  std::lock_guard l(mu_);
  contestar_ = std::move(f);
}

void MensajesFalso::Demorar(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  demora_ = d;
}

// Measures serialized piece sizes in bytes. fijo covers tools and system, historial covers
// everything before the new user turn, and total covers the whole request.
Bordes BordesDe(const json& j) {
  Bordes b;
  if (!j.is_object() || !j.contains("messages") || !j["messages"].is_array()) return b;
  json fijo = j;
  fijo["messages"] = json::array();
  for (const auto& t : trozos(fijo)) b.fijo += static_cast<int64_t>(t.texto.size());
  const auto& ms = j["messages"];
  // El turno nuevo: el último mensaje de la persona que trae algo suyo (texto o imagen), no
  // solo resultados de herramientas; tras una vuelta contestada con sus recibos, ese mensaje
  // empieza con los resultados de la anterior.
  size_t turno = ms.size();
  // Scans from the last message backward. A message with string content leaves suyo false, so only
  // array contents can mark the turn.
  for (size_t i = ms.size(); i-- > 0;) {
    bool suyo = false;
    if (ms[i]["content"].is_array())
      for (const auto& c : ms[i]["content"]) suyo = suyo || c.value("type", "") != "tool_result";
    if (ms[i].value("role", "") == "user" && suyo) {
      turno = i;
      break;
    }
  }
  json parte = fijo;
  for (size_t i = 0; i < ms.size(); ++i) {
    // historial is measured just before the turn message is appended.
    if (i == turno) {
      b.historial = 0;
      for (const auto& t : trozos(parte)) b.historial += static_cast<int64_t>(t.texto.size());
    }
    parte["messages"].push_back(ms[i]);
  }
  for (const auto& t : trozos(parte)) b.total += static_cast<int64_t>(t.texto.size());
  // With no such turn, the whole request counts as history.
  if (turno == ms.size()) b.historial = b.total;
  return b;
}

// With rules set, stored prefixes expire, reads refresh their expiry, short prefixes are not
// stored, and counts are converted to tokens. Without rules, entries never expire and counts stay
// in bytes.
void MensajesFalso::AplicarReglas(ReglasCache r) {
  std::lock_guard l(mu_);
  reglas_ = std::move(r);
}

// Expiry is compared only against this clock, which changes only when a test sets it.
void MensajesFalso::FijarAhora(std::chrono::system_clock::time_point t) {
  std::lock_guard l(mu_);
  ahora_ = t;
}

void MensajesFalso::UsoEnBytes(bool si) {
  std::lock_guard l(mu_);
  uso_en_bytes_ = si;
}

// The flag is set under the lock and waiters are notified after it is released; once set it stays
// set, so later hung replies also go out at once.
void MensajesFalso::Liberar() {
  {
    std::lock_guard l(mu_);
    liberado_ = true;
  }
  cv_.notify_all();
}

// Returns a copy, so the caller can read it while new requests keep arriving.
std::vector<Recibida> MensajesFalso::Recibidas() const {
  std::lock_guard l(mu_);
  return recibidas_;
}

size_t MensajesFalso::Cuantas() const {
  std::lock_guard l(mu_);
  return recibidas_.size();
}

std::vector<std::string> MensajesFalso::Problemas() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  for (const auto& r : recibidas_)
    if (!r.problema.empty()) out.push_back(r.problema);
  return out;
}

// Every recorded request notifies cv_. Returns false if fewer than n requests arrived within the
// limit.
bool MensajesFalso::EsperarRecibidas(size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, limite, [&] { return recibidas_.size() >= n; });
}

void MensajesFalso::atender(const httplib::Request& req, httplib::Response& res) {
  Recibida r;
  r.metodo = req.method;
  r.ruta = req.path;
  for (const auto& [k, v] : req.headers) r.cabeceras[minusculas(k)] = v;
  r.cuerpo = req.body;
  // Parses without throwing; an invalid body becomes null so the checks below can reject it.
  r.json = json::parse(req.body, nullptr, false);
  if (r.json.is_discarded()) r.json = nullptr;

  // Primero lo que el servicio real revisa antes de mirar el cuerpo.
  int estado_rechazo = 400;
  std::string tipo_rechazo = "invalid_request_error";
  // Checks run in a fixed order and only the first failure is recorded. An empty clave_ accepts
  // any non-empty key.
  if (r.metodo != "POST" || r.ruta != "/v1/messages") {
    r.problema = "ruta desconocida: " + r.metodo + " " + r.ruta;
    estado_rechazo = 404;
    tipo_rechazo = "not_found_error";
  } else if (r.Cabecera("x-api-key").empty()) {
    r.problema = "x-api-key header is required";
    estado_rechazo = 401;
    tipo_rechazo = "authentication_error";
  } else if (!clave_.empty() && r.Cabecera("x-api-key") != clave_) {
    r.problema = "invalid x-api-key";
    estado_rechazo = 401;
    tipo_rechazo = "authentication_error";
  } else if (r.Cabecera("anthropic-version").empty()) {
    // The version and body problems keep the default 400 invalid_request_error.
    r.problema = "anthropic-version: header is required";
  } else if (!r.Cabecera("content-type").starts_with("application/json")) {
    r.problema = "content-type debe ser application/json";
  } else if (r.json.is_null()) {
    r.problema = "el cuerpo no es JSON";
  } else {
    r.problema = revisar(r.json);
  }

  std::unique_lock l(mu_);
  if (r.problema.empty()) {
    // Huella encadenada de cada prefijo que termina en un borde de trozo.
    auto ts = trozos(r.json);
    std::vector<std::string> huellas;
    std::vector<int64_t> bytes;
    std::string h;
    int64_t acum = 0;
    for (const auto& t : ts) {
      // Each hash includes the previous one, so huellas[i] identifies the whole prefix through
      // piece i; the same piece after a different history gets a different hash.
      h = std::to_string(std::hash<std::string>{}(h + '\0' + t.texto));
      acum += static_cast<int64_t>(t.texto.size());
      huellas.push_back(h);
      bytes.push_back(acum);
    }
    Cuenta& c = r.cuenta;
    c.total = acum;
    const auto siempre = std::chrono::system_clock::time_point::max();
    // Searches from the longest prefix down; the first stored prefix that has not expired is
    // counted as read. Without rules, any stored prefix counts.
    for (size_t i = huellas.size(); i-- > 0;) {
      auto it = prefijos_.find(huellas[i]);
      if (it != prefijos_.end() && (!reglas_ || it->second > ahora_)) {
        c.cache_leido = bytes[i];
        // Leer renueva la vida de lo leído.
        if (reglas_) it->second = ahora_ + reglas_->vida;
        break;
      }
    }
    // Without rules there is no minimum and one byte counts as one token.
    int64_t minimo = 0;
    double por_token = 1;
    if (reglas_) {
      por_token = reglas_->bytes_por_token;
      auto m = reglas_->minimo.find(r.json.value("model", ""));
      minimo = m != reglas_->minimo.end() ? m->second : reglas_->minimo_otro;
    }
    int64_t hasta_marca = c.cache_leido;
    for (size_t i = 0; i < ts.size(); ++i) {
      if (!ts[i].marca) continue;
      // Un prefijo más corto que el mínimo del modelo no se guarda.
      if (static_cast<double>(bytes[i]) / por_token < static_cast<double>(minimo)) continue;
      // Stores a new prefix or refreshes one that is already stored; without rules it never
      // expires.
      prefijos_[huellas[i]] = reglas_ ? ahora_ + reglas_->vida : siempre;
      // hasta_marca ends as the farthest byte covered by a cache read or a stored mark.
      hasta_marca = std::max(hasta_marca, bytes[i]);
    }
    // Example: total 10000, read 3000 and farthest stored mark at 7000 give 4000 written and 3000
    // of plain input.
    c.cache_escrito = hasta_marca - c.cache_leido;
    c.entrada = c.total - hasta_marca;
    if (reglas_) {
      auto tokens = [&](int64_t b) { return static_cast<int64_t>(std::llround(static_cast<double>(b) / por_token)); };
      c.total = tokens(c.total);
      c.cache_leido = tokens(c.cache_leido);
      c.cache_escrito = tokens(c.cache_escrito);
      // Input is recomputed after rounding, so the three parts still add up to the rounded total.
      c.entrada = c.total - c.cache_leido - c.cache_escrito;
    }
  }
  // Every request is recorded, including rejected ones, and waiters are woken.
  recibidas_.push_back(r);
  cv_.notify_all();
  // A rejected request gets its error without using a scripted reply.
  if (!r.problema.empty()) {
    l.unlock();
    res.status = estado_rechazo;
    res.set_content(sobreDeError(tipo_rechazo, r.problema).dump(), "application/json");
    return;
  }
  // numero is the 1-based position of this request, used for the fallback id.
  size_t numero = recibidas_.size();
  // Copied under the lock, so a later change does not affect a reply already being handled.
  const bool en_bytes = uso_en_bytes_;
  const auto demora = demora_;
  Contestacion c;
  if (!guion_.empty()) {
    c = std::move(guion_.front());
    guion_.pop_front();
  } else if (contestar_) {
    // The callback is copied and called without the lock, so it can call back into the fake, for
    // example Encolar, without deadlocking on the non-recursive mutex.
    auto f = contestar_;
    l.unlock();
    c = f(r);
    l.lock();
  } else {
    l.unlock();
    res.status = 500;
    res.set_content(sobreDeError("api_error", "guion agotado").dump(), "application/json");
    return;
  }
  // wait releases the lock while blocked and returns once Liberar has set the flag.
  if (c.colgar) cv_.wait(l, [&] { return liberado_; });
  l.unlock();
  // The delay runs after unlocking, so other requests are not held up.
  if (demora.count() > 0) std::this_thread::sleep_for(demora);

  // Como el servicio real, la respuesta dice qué modelo contestó y trae un id propio.
  if (c.tipo_contenido == "application/json") {
    // A body that is not JSON, or not a message, is sent exactly as scripted.
    JsonOrdenado j = JsonOrdenado::parse(c.cuerpo, nullptr, false);
    if (j.is_object() && j.value("type", "") == "message") {
      // id and model are filled in only when the scripted body lacks them.
      if (!j.contains("id")) j["id"] = "msg_falso_" + std::to_string(numero);
      if (!j.contains("model")) j["model"] = r.json.value("model", "");
      // Replaces usage with the computed counts (bytes without rules, tokens with them), keeping
      // output_tokens from the scripted body, or 0 if it had none.
      if (en_bytes) {
        int64_t salida = j.contains("usage") ? j["usage"].value("output_tokens", int64_t{0}) : 0;
        j["usage"] = JsonOrdenado{{"input_tokens", r.cuenta.entrada},
                                  {"output_tokens", salida},
                                  {"cache_creation_input_tokens", r.cuenta.cache_escrito},
                                  {"cache_read_input_tokens", r.cuenta.cache_leido}};
      }
      c.cuerpo = j.dump();
    }
  }
  res.status = c.estado;
  if (!c.retry_after.empty()) res.set_header("retry-after", c.retry_after);
  res.set_content(c.cuerpo, c.tipo_contenido);
}

}  // namespace tuk::fakes
