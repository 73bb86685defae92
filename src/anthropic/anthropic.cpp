/*
 * Builds Messages API request bodies from the Mensaje and Bloque types, decodes responses and
 * error envelopes, and sends the POST with retries. Crear turns a Peticion into a body with
 * CuerpoDe, which uses bloqueJSON for every block, and sends it. On a 2xx status it hands the body
 * to DecodificarRespuesta; on any other status it builds the error text with textoDeFalla and
 * decides whether to wait and try again. When the options carry a Compuerta, each attempt is
 * wrapped in Entrar and Salir, and a 429 goes through the shared pause instead of the per-call
 * retry count. MensajeAJSON and MensajeDeJSON convert single messages in both directions.
 */
#include "anthropic/anthropic.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <utility>

#include "comun/citar.h"
#include "comun/env.h"
#include "comun/http.h"
#include "comun/log.h"

namespace tuk::anthropic {

using comun::Error;
using comun::Falla;
using comun::Res;
using Json = nlohmann::ordered_json;

namespace {

// Del cuerpo de un error que no es JSON se muestra solo el comienzo: basta para reconocer
// una página de un proxy sin volcarla entera en el log.
constexpr size_t kMaxCuerpoEnError = 200;

// Cada bloque con la forma de la API; los mensajes siempre llevan una lista de bloques.
Res<Json> bloqueJSON(const Bloque& b) {
  if (const auto* t = std::get_if<Texto>(&b)) return Json{{"type", "text"}, {"text", t->texto}};
  if (const auto* i = std::get_if<Imagen>(&b)) {
    return Json{{"type", "image"},
                {"source", {{"type", "base64"}, {"media_type", i->tipo_medio}, {"data", i->datos}}}};
  }
  // The three base64 kinds share the same source shape; only the "type" tag differs.
  if (const auto* d = std::get_if<Documento>(&b)) {
    return Json{{"type", "document"},
                {"source", {{"type", "base64"}, {"media_type", d->tipo_medio}, {"data", d->datos}}}};
  }
  if (const auto* u = std::get_if<UsoHerramienta>(&b)) {
    // La entrada viaja como objeto, no como texto: la API la espera así de vuelta.
    Json entrada = Json::object();
    if (!u->entrada.empty()) {
      // Parsing without exceptions yields a discarded value on bad input, which becomes an error
      // for the whole body instead of a throw.
      entrada = Json::parse(u->entrada, nullptr, false);
      if (entrada.is_discarded()) {
        return Falla(fmt::format("entrada de la herramienta {} no es JSON", comun::citar(u->nombre)));
      }
    }
    return Json{{"type", "tool_use"}, {"id", u->id}, {"name", u->nombre}, {"input", std::move(entrada)}};
  }
  // Four of the five variant alternatives were ruled out above, so std::get here always finds
  // ResultadoHerramienta.
  const auto& r = std::get<ResultadoHerramienta>(b);
  return Json{{"type", "tool_result"},
              {"tool_use_id", r.id_uso},
              {"content", Json::array({Json{{"type", "text"}, {"text", r.texto}}})},
              {"is_error", r.es_error}};
}

// A missing, null or non-integer counter counts as 0, so a partial usage object still decodes.
int64_t contador(const Json& uso, const char* clave) {
  auto it = uso.find(clave);
  if (it == uso.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

std::string tachar(std::string s, const std::string& secreto) {
  if (secreto.empty()) return s;
  // Replaces every occurrence, not just the first, so a key echoed twice in a body is hidden both
  // times.
  for (size_t i; (i = s.find(secreto)) != std::string::npos;) s.replace(i, secreto.size(), "[oculto]");
  return s;
}

// Texto del error de un estado no 2xx: tipo y mensaje del sobre de error del servicio, o el
// comienzo del cuerpo cuando no trae ese sobre (un proxy, una página HTML).
std::string textoDeFalla(long estado, const std::string& cuerpo) {
  Json j = Json::parse(cuerpo, nullptr, false);
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_object()) {
      auto tipo = e->find("type");
      auto mensaje = e->find("message");
      // Only an error object whose "type" is a string counts as the service envelope; a missing or
      // non-string message is shown empty after the colon.
      if (tipo != e->end() && tipo->is_string()) {
        std::string m = (mensaje != e->end() && mensaje->is_string()) ? mensaje->get<std::string>() : "";
        return fmt::format("HTTP {} {}: {}", estado, tipo->get<std::string>(), m);
      }
    }
  }
  if (cuerpo.empty()) return fmt::format("HTTP {} sin cuerpo", estado);
  size_t n = std::min(cuerpo.size(), kMaxCuerpoEnError);
  // No cortar a la mitad de un carácter UTF-8.
  while (n < cuerpo.size() && n > 0 && (static_cast<unsigned char>(cuerpo[n]) & 0xC0) == 0x80) --n;
  // The ellipsis marks a cut body, for example a 500-byte HTML page shown as its first 200 bytes
  // or fewer.
  return fmt::format("HTTP {}: {}{}", estado, comun::citar(std::string_view(cuerpo).substr(0, n)),
                     n < cuerpo.size() ? "…" : "");
}

Res<Respuesta> decodificar(const Json& j) {
  if (!j.is_object()) return Falla("no es un objeto JSON");
  Respuesta r;
  if (auto id = j.find("id"); id != j.end() && id->is_string()) r.id = id->get<std::string>();
  auto contenido = j.find("content");
  if (contenido == j.end() || !contenido->is_array()) return Falla("falta la lista content");
  for (const auto& b : *contenido) {
    if (!b.is_object()) return Falla("bloque de contenido que no es objeto");
    auto tipo = b.find("type");
    if (tipo == b.end() || !tipo->is_string()) return Falla("bloque de contenido sin type");
    if (*tipo == "text") {
      auto t = b.find("text");
      if (t == b.end() || !t->is_string()) return Falla("bloque text sin texto");
      r.contenido.emplace_back(Texto{t->get<std::string>()});
    } else if (*tipo == "tool_use") {
      auto id = b.find("id");
      auto nombre = b.find("name");
      if (id == b.end() || !id->is_string() || nombre == b.end() || !nombre->is_string()) {
        return Falla("bloque tool_use sin id o sin name");
      }
      auto entrada = b.find("input");
      std::string cruda = entrada == b.end() ? "{}" : entrada->dump();
      r.contenido.emplace_back(UsoHerramienta{id->get<std::string>(), nombre->get<std::string>(), std::move(cruda)});
    }
    // Otros tipos (razonamiento, etc.) no le sirven a nadie aquí.
  }
  // A null or absent stop_reason leaves razon_fin empty.
  if (auto rf = j.find("stop_reason"); rf != j.end() && rf->is_string()) r.razon_fin = rf->get<std::string>();
  if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
    r.uso.entrada = contador(*u, "input_tokens");
    r.uso.salida = contador(*u, "output_tokens");
    r.uso.cache_escrito = contador(*u, "cache_creation_input_tokens");
    r.uso.cache_leido = contador(*u, "cache_read_input_tokens");
  }
  return r;
}

std::string sinBarraFinal(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Espera exponencial con azar en (mitad, entera]: varios clientes tropezados a la vez no
// vuelven todos en el mismo instante.
absl::Duration esperaSinIndicacion(absl::Duration base, int intento) {
  thread_local std::mt19937_64 azar{std::random_device{}()};
  std::uniform_real_distribution<double> factor(0.5, 1.0);
  // Doubles per attempt and scales by a factor in [0.5, 1.0): base 1 s with intento 2 gives 4 s
  // times the factor, between 2 and 4 s.
  return base * std::ldexp(1.0, intento) * factor(azar);
}

}  // namespace

bool Reintentable(long estado) {
  return estado == 429 || estado == 500 || estado == 502 || estado == 503 || estado == 529;
}

std::optional<absl::Duration> LeerRetryAfter(std::string_view valor) {
  while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
  while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
  if (valor.empty()) return std::nullopt;
  // Solo segundos; la forma de fecha HTTP no la usa este servicio y se trata como ausente.
  for (char c : valor) {
    // Only digits and dots are accepted, so a sign, an exponent or an HTTP date all end up as "no
    // indication".
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
  }
  double segundos = 0;
  auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), segundos);
  // from_chars must consume the whole value: "1.2.3" stops early and is rejected, while "1.5"
  // gives 1.5 s.
  if (ec != std::errc() || fin != valor.data() + valor.size() || !std::isfinite(segundos)) return std::nullopt;
  return absl::Seconds(segundos);
}

Res<Json> MensajeAJSON(const Mensaje& m) {
  Json contenido = Json::array();
  for (const auto& b : m.contenido) {
    auto bj = bloqueJSON(b);
    if (!bj) return Falla(bj.error());
    contenido.push_back(std::move(*bj));
  }
  return Json{{"role", m.rol}, {"content", std::move(contenido)}};
}

// Stricter than response decoding: an unknown block type fails here instead of being skipped.
Res<Mensaje> MensajeDeJSON(const Json& j) {
  auto textoEn = [](const Json& o, const char* clave) -> std::optional<std::string> {
    auto it = o.find(clave);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!j.is_object()) return Falla("el mensaje no es un objeto");
  auto rol = textoEn(j, "role");
  auto contenido = j.find("content");
  if (!rol || contenido == j.end() || !contenido->is_array()) return Falla("mensaje sin role o sin content");
  Mensaje m{*rol, {}};
  for (const auto& b : *contenido) {
    auto tipo = b.is_object() ? textoEn(b, "type") : std::nullopt;
    if (!tipo) return Falla("bloque sin type");
    if (*tipo == "text") {
      auto t = textoEn(b, "text");
      if (!t) return Falla("bloque text sin texto");
      m.contenido.emplace_back(Texto{*t});
    } else if (*tipo == "image") {
      auto src = b.find("source");
      if (src == b.end() || !src->is_object()) return Falla("bloque image sin source");
      auto medio = textoEn(*src, "media_type");
      auto datos = textoEn(*src, "data");
      if (!medio || !datos) return Falla("bloque image incompleto");
      m.contenido.emplace_back(Imagen{*medio, *datos});
    } else if (*tipo == "document") {
      auto src = b.find("source");
      if (src == b.end() || !src->is_object()) return Falla("bloque document sin source");
      auto medio = textoEn(*src, "media_type");
      auto datos = textoEn(*src, "data");
      if (!medio || !datos) return Falla("bloque document incompleto");
      m.contenido.emplace_back(Documento{*medio, *datos});
    } else if (*tipo == "tool_use") {
      auto id = textoEn(b, "id");
      auto nombre = textoEn(b, "name");
      auto entrada = b.find("input");
      if (!id || !nombre || entrada == b.end() || !entrada->is_object()) return Falla("bloque tool_use incompleto");
      m.contenido.emplace_back(UsoHerramienta{*id, *nombre, entrada->dump()});
    } else if (*tipo == "tool_result") {
      auto id = textoEn(b, "tool_use_id");
      auto c = b.find("content");
      auto error = b.find("is_error");
      // Accepts exactly the shape bloqueJSON writes, a single text block plus a boolean is_error,
      // so both directions round-trip.
      if (!id || c == b.end() || !c->is_array() || c->size() != 1 || error == b.end() || !error->is_boolean()) {
        return Falla("bloque tool_result incompleto");
      }
      auto t = textoEn((*c)[0], "text");
      if (!t) return Falla("bloque tool_result sin texto");
      m.contenido.emplace_back(ResultadoHerramienta{*id, *t, error->get<bool>()});
    } else {
      return Falla(fmt::format("tipo de bloque desconocido: {}", comun::citar(*tipo)));
    }
  }
  return m;
}

Mensaje Respuesta::ComoMensaje() const { return Mensaje{"assistant", contenido}; }

namespace {

Json arregloDe(const std::vector<Herramienta>& hs) {
  Json a = Json::array();
  for (const auto& h : hs) {
    a.push_back(Json{{"name", h.nombre}, {"description", h.descripcion}, {"input_schema", h.esquema}});
  }
  return a;
}

// Texto no UTF-8 (p. ej. de un mensaje roto) se reemplaza en vez de abortar la llamada.
std::string volcar(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// hs_ is declared before json_, so it is already moved in when arregloDe reads it.
Catalogo::Catalogo(std::vector<Herramienta> hs) : hs_(std::move(hs)), json_(volcar(arregloDe(hs_))) {}

Res<std::string> CuerpoDe(const Peticion& p) {
  Json j = Json::object();
  j["model"] = p.modelo;
  j["max_tokens"] = p.max_tokens;
  if (!p.sistema.empty()) {
    Json sis = Json::array();
    for (const auto& s : p.sistema) {
      Json b{{"type", "text"}, {"text", s.texto}};
      if (s.cache) b["cache_control"] = Json{{"type", "ephemeral"}};
      sis.push_back(std::move(b));
    }
    j["system"] = std::move(sis);
  }
  Json msjs = Json::array();
  for (const auto& m : p.mensajes) {
    Json contenido = Json::array();
    for (const auto& b : m.contenido) {
      auto bj = bloqueJSON(b);
      if (!bj) return Falla(bj.error());
      contenido.push_back(std::move(*bj));
    }
    msjs.push_back(Json{{"role", m.rol}, {"content", std::move(contenido)}});
  }
  // The mark goes cache_atras messages before the last: with 5 messages and cache_atras 1 it lands
  // on index 3. When there are not more messages than cache_atras, nothing is marked.
  if (p.cache_ultimo && msjs.size() > p.cache_atras) {
    auto& m = msjs[msjs.size() - 1 - p.cache_atras];
    // An empty content array gets no mark, since there is no last block to carry it.
    if (!m["content"].empty()) m["content"].back()["cache_control"] = Json{{"type", "ephemeral"}};
  }
  j["messages"] = std::move(msjs);
  if (p.catalogo) {
    // "tools" es la última clave: se pega el arreglo ya escrito antes de cerrar el objeto.
    std::string s = volcar(j);
    if (!p.catalogo->Herramientas().empty()) {
      // The dump ends in '}' and the object already holds model, max_tokens and messages, so
      // dropping the brace and adding ",\"tools\":..." keeps it valid. An empty catalog adds no
      // tools, and herramientas is ignored either way.
      s.pop_back();
      s += ",\"tools\":";
      s += p.catalogo->JSON();
      s += '}';
    }
    return s;
  }
  if (!p.herramientas.empty()) j["tools"] = arregloDe(p.herramientas);
  return volcar(j);
}

Res<Respuesta> DecodificarRespuesta(std::string_view cuerpo) {
  Json j = Json::parse(cuerpo, nullptr, false);
  if (j.is_discarded()) return Falla("respuesta ilegible: no es JSON");
  auto r = decodificar(j);
  if (!r) return comun::Envuelta("respuesta ilegible", r.error());
  return r;
}

// The base comes from the options, then the environment, then the default, in that order.
Cliente::Cliente(std::string clave, Opciones op) : clave_(std::move(clave)), op_(std::move(op)) {
  if (op_.base.empty()) op_.base = comun::Entorno("ANTHROPIC_BASE_URL");
  if (op_.base.empty()) op_.base = kBasePorDefecto;
  op_.base = sinBarraFinal(std::move(op_.base));
  // Solo para las pruebas, como TUK_PERIODO_RECORDADOR: un tope más corto para cada llamada,
  // para ver un servicio colgado sin esperar los 120 s. Nunca alarga el de siempre.
  absl::Duration tope;
  // An unset or unparsable variable fails ParseDuration, and a non-positive one is skipped, so
  // op_.total only ever shrinks.
  if (absl::ParseDuration(comun::Entorno("TUK_PLAZO_MODELO"), &tope) && tope > absl::ZeroDuration()) {
    op_.total = std::min(op_.total, tope);
  }
}

Cliente Nuevo(std::string clave, Opciones op) { return Cliente(std::move(clave), std::move(op)); }

Res<Respuesta> Cliente::Crear(const comun::Ctx& ctx, const Peticion& p) const {
  auto cuerpo = CuerpoDe(p);
  if (!cuerpo) return comun::Envuelta("crear mensaje", cuerpo.error());

  comun::http::Peticion h;
  h.metodo = "POST";
  h.url = op_.base + "/v1/messages";
  h.cabeceras = {{"x-api-key", clave_}, {"anthropic-version", kVersion}, {"content-type", "application/json"}};
  h.cuerpo = std::move(*cuerpo);
  h.conexion = op_.conexion;
  h.total = op_.total;
  h.max_respuesta = op_.max_respuesta;
  // Listing the key as a secret lets the HTTP layer keep it out of its own errors; tachar does the
  // same for texts built here.
  h.secretos = {clave_};

  const absl::Time inicio = absl::Now();
  int intento = 0;   // reintentos gastados
  int frenadas = 0;  // 429 con compuerta: no gastan reintentos, los limita la ventana
  for (;;) {
    if (op_.compuerta) {
      // Entrar may wait no longer than max_retry_after nor past the retry window; with the window
      // already spent the tope is clamped to zero, so only a free slot with no pause gets through.
      absl::Duration tope = std::min(op_.max_retry_after, inicio + op_.ventana_reintentos - absl::Now());
      if (auto e = op_.compuerta->Entrar(ctx, std::max(tope, absl::ZeroDuration())); !e) {
        return comun::Envuelta("crear mensaje", e.error());
      }
    }
    auto r = op_.hacer ? op_.hacer(ctx, h) : comun::http::Hacer(ctx, h);
    // Every successful Entrar is paired with a Salir, even on transport failure. Only a 429
    // reports false, which keeps the gate from raising its limit.
    if (op_.compuerta) op_.compuerta->Salir(!r || r->estado != 429);
    if (!r) return comun::Envuelta("crear mensaje", r.error());
    if (r->estado >= 200 && r->estado < 300) {
      auto dec = DecodificarRespuesta(r->cuerpo);
      if (!dec) return Falla(Error("crear mensaje: " + tachar(dec.error().Texto(), clave_)));
      return dec;
    }
    Error falla("crear mensaje: " + tachar(textoDeFalla(r->estado, r->cuerpo), clave_));
    const bool comun429 = op_.compuerta && r->estado == 429;
    // Non-retryable statuses fail at once. Without a gate, retries stop after op_.reintentos,
    // while a gated 429 is bounded only by the time checks below.
    if (!Reintentable(r->estado) || (!comun429 && intento >= op_.reintentos)) return Falla(falla);

    absl::Duration espera;
    auto pedida = LeerRetryAfter(r->Cabecera("retry-after"));
    if (pedida) {
      // A retry-after longer than max_retry_after is never waited on. With a gate, it still pauses
      // every caller before this one gives up.
      if (*pedida > op_.max_retry_after) {
        // Lo que pidió vale para todos: los demás tampoco lo intentan mientras dure.
        if (comun429) op_.compuerta->Frenar(*pedida);
        return Falla(falla);
      }
      espera = *pedida;
    } else {
      // A gated 429 counts frenadas instead, capped at an exponent of 4, so its backoff stays
      // below 16 times espera_reintento.
      espera = esperaSinIndicacion(op_.espera_reintento, comun429 ? std::min(frenadas, 4) : intento);
    }
    // No wait may end past inicio plus ventana_reintentos; the error from the last attempt is
    // returned instead.
    if (absl::Now() + espera > inicio + op_.ventana_reintentos) return Falla(falla);
    if (comun429) {
      // La espera es común y la hace Entrar; el registro lo deja Frenar, una vez por tanda.
      op_.compuerta->Frenar(espera);
      ++frenadas;
      continue;
    }
    comun::Logf("el modelo contestó HTTP {}; reintento {} de {} en {}", r->estado, intento + 1, op_.reintentos,
                absl::FormatDuration(absl::Trunc(espera, absl::Milliseconds(1))));
    ++intento;
    // A non-empty result from ctx.Esperar means the context ended during the wait, and it becomes
    // the call's error.
    if (auto fin = ctx.Esperar(espera)) return comun::Envuelta("crear mensaje", *fin);
  }
}

}  // namespace tuk::anthropic
