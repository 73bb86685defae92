/*
 * Turns a colloquial Spanish time expression into a `Resolucion`. It first tries the fixed
 * calendar windows, and otherwise sends the model the fixed instructions plus today's date, the
 * zone and the quoted text. The reply's text blocks are joined, stripped of whitespace and
 * markdown fences, and decoded leniently: null counts as absent, but any wrong type rejects the
 * whole reply. An unreadable reply, or one with no usable start, becomes the default question
 * rather than an error; only empty text or a failed call is a `Falla`. `Falso` answers from an
 * exact-match table with the same fallback question.
 */
#include "tiempo/claude.h"

#include "comun/texto.h"

#include <utf8proc.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "comun/citar.h"
#include "comun/tiempo_texto.h"

namespace tuk::tiempo {

using comun::Res;

namespace {

// The three JSON shapes described here are what `decodificar` reads. Renaming a key in this text
// without changing `respuesta` and `decodificar` makes every reply fall back to the default
// question.
constexpr std::string_view kInstrucciones =
    R"(Resuelves expresiones de tiempo en español dominicano coloquial y las conviertes en fechas concretas.

Contesta SOLO con un objeto JSON, sin explicación y sin markdown, en una de estas tres formas:
- Con hora: {"inicio": "2026-08-20T15:00:00-04:00", "todo_el_dia": false}
- Día completo: {"inicio": "2026-08-20T00:00:00-04:00", "todo_el_dia": true}
- Ambiguo: {"ambiguo": true, "pregunta": "¿Hoy jueves 20 o el jueves 27?", "opciones": ["hoy, jueves 20", "jueves 27"]}

Reglas:
- "inicio" va en ISO 8601 con el desfase de la zona que te doy.
- "todo_el_dia" es true cuando el texto no dice hora ("el jueves", "en febrero").
- "fin" es opcional: ponlo solo cuando el texto marca un final ("de 3 a 5").
- CUANDO DUDES, PREGUNTA. Si el texto admite más de una fecha, devuelve la forma ambigua con una pregunta corta y opciones concretas en vez de escoger tú: es mejor una pregunta de más que una cita puesta en el día equivocado.

Ambigüedades de verdad: "el martes" cuando hoy es martes (¿hoy o el que viene?), "en la mañana" sin día, "el 5" sin mes cuando el 5 de este mes ya pasó.
No son ambiguos: "mañana", "el jueves que viene", "en seis meses", "el 3 de marzo".)";


// Lo que el modelo contesta; sus claves son el contrato con él.
struct respuesta {
  // A key that is absent or null leaves its default, so an empty `inicio` later means the model
  // gave no start.
  std::string inicio;
  std::string fin;
  bool todo_el_dia = false;
  bool ambiguo = false;
  std::string pregunta;
  std::vector<std::string> opciones;
};

// Un null vale como ausente; un tipo equivocado invalida la respuesta entera.
bool leerTexto(const nlohmann::json& j, const char* clave, std::string& destino) {
  // For {"fin": null} this returns true and leaves `destino` untouched. For {"fin": 5} it returns
  // false, which makes `decodificar` drop the whole reply.
  auto it = j.find(clave);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  destino = it->get<std::string>();
  return true;
}

bool leerBooleano(const nlohmann::json& j, const char* clave, bool& destino) {
  auto it = j.find(clave);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  destino = it->get<bool>();
  return true;
}

// Parsing with exceptions off turns malformed JSON into a discarded value instead of a throw. A
// top-level array or string is rejected too.
std::optional<respuesta> decodificar(std::string_view s) {
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  respuesta r;
  if (!leerTexto(j, "inicio", r.inicio) || !leerTexto(j, "fin", r.fin) ||
      !leerBooleano(j, "todo_el_dia", r.todo_el_dia) || !leerBooleano(j, "ambiguo", r.ambiguo) ||
      !leerTexto(j, "pregunta", r.pregunta)) {
    return std::nullopt;
  }
  // A null element becomes an empty option and any non-string element rejects the reply, e.g.
  // ["jueves 27", null] gives {"jueves 27", ""}, while ["jueves 27", 3] gives nullopt.
  if (auto it = j.find("opciones"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& o : *it) {
      if (o.is_null()) {
        r.opciones.emplace_back();
      } else if (o.is_string()) {
        r.opciones.push_back(o.get<std::string>());
      } else {
        return std::nullopt;
      }
    }
  }
  return r;
}

// Leaves `Inicio` and `Fin` unset, keeping the rule that an ambiguous result carries only a
// question.
Resolucion conPregunta(std::string pregunta, std::vector<std::string> opciones = {}) {
  Resolucion r;
  r.Ambiguo = true;
  r.Pregunta = std::move(pregunta);
  r.Opciones = std::move(opciones);
  return r;
}

}  // namespace

std::string_view instrucciones() { return kInstrucciones; }

std::string preguntaPorDefecto(std::string_view texto) { return fmt::format("¿a qué fecha te refieres con «{}»?", texto); }

// Trims, drops a leading "```json" (7 chars) or "```" and a trailing "```", then trims again. For
// example, "```json\n{...}\n```" becomes "{...}".
std::string limpiar(std::string_view s) {
  std::string t = comun::RecortarEspacios(s);
  std::string_view v = t;
  if (v.starts_with("```json")) v.remove_prefix(7);
  if (v.starts_with("```")) v.remove_prefix(3);
  if (v.ends_with("```")) v.remove_suffix(3);
  return comun::RecortarEspacios(v);
}

Claude NuevoClaude(std::string clave, anthropic::Opciones op) {
  return Claude(anthropic::Nuevo(std::move(clave), std::move(op)));
}

Res<Resolucion> Claude::Resolver(const comun::Ctx& ctx, std::string_view texto, absl::Time ahora,
                                 absl::TimeZone zona) const {
  // Passes an empty hogar, so usage is never annotated from this entry point.
  return ResolverPara(ctx, "", texto, ahora, zona);
}

Res<Resolucion> Claude::ResolverPara(const comun::Ctx& ctx, const std::string& hogarID, std::string_view texto,
                                     absl::Time ahora, absl::TimeZone zona) const {
  // Whitespace-only text is a failure, not a question.
  if (comun::RecortarEspacios(texto).empty()) return comun::Falla("texto temporal vacío");
  // Las ventanas fijas se contestan sin gastar una llamada al modelo.
  if (auto [r, reconocida] = VentanaFija(texto, ahora, zona); reconocida) return r;

  // Segundos enteros: el modelo no necesita la fracción y el texto queda como RFC 3339 simple.
  absl::Time al_segundo = absl::FromUnixSeconds(absl::ToUnixSeconds(ahora));
  // The model gets the day in words plus the instant truncated to whole seconds with its offset,
  // so relative words like "mañana" resolve against this moment.
  std::string usuario = fmt::format("Hoy es {} ({}), zona {}.\n\nResuelve: {}", EnEspanol(ahora, zona),
                                    comun::FormatoRFC3339(al_segundo, zona), zona.name(), comun::citar(texto));
  anthropic::Peticion p;
  p.modelo = Modelo;
  p.max_tokens = 1024;
  p.sistema = {{std::string(kInstrucciones), true}};
  p.mensajes = {anthropic::Mensaje{"user", {anthropic::Texto{std::move(usuario)}}}};

  // Usage is recorded right after a successful call and before parsing, so even replies that end
  // as the default question are counted.
  auto r = cli_.Crear(ctx, p);
  if (!r) return comun::Envuelta(fmt::format("resolver {}", comun::citar(texto)), r.error());
  if (Anotar && !hogarID.empty()) Anotar(ctx, hogarID, Modelo, r->uso);

  // Non-text blocks are skipped; text blocks are concatenated in order.
  std::string junto;
  for (const auto& b : r->contenido)
    if (const auto* t = std::get_if<anthropic::Texto>(&b)) junto += t->texto;

  auto resp = decodificar(limpiar(junto));
  if (!resp) return conPregunta(preguntaPorDefecto(texto));
  if (resp->ambiguo) {
    // Sin pregunta del modelo no se le manda un mensaje vacío a nadie: va la de reserva.
    if (comun::RecortarEspacios(resp->pregunta).empty()) return conPregunta(preguntaPorDefecto(texto), std::move(resp->opciones));
    return conPregunta(std::move(resp->pregunta), std::move(resp->opciones));
  }
  // Both a missing `inicio` and one `ParsearRFC3339` rejects end as the fallback question, never
  // as a guessed date.
  auto inicio = comun::ParsearRFC3339(resp->inicio);
  if (resp->inicio.empty() || !inicio) return conPregunta(preguntaPorDefecto(texto));

  Resolucion out;
  out.Inicio = *inicio;
  out.TodoElDia = resp->todo_el_dia;
  // Un final ilegible no tumba el comienzo, que sí se entendió.
  if (!resp->fin.empty()) {
    if (auto fin = comun::ParsearRFC3339(resp->fin)) out.Fin = *fin;
  }
  return out;
}

Res<Resolucion> Falso::Resolver(const comun::Ctx&, std::string_view texto, absl::Time, absl::TimeZone) const {
  // The lookup is on the raw text with no normalizing, so "Mañana" and "mañana" are different
  // keys. The transparent comparator lets a `string_view` search the `std::string` keys.
  if (auto it = Respuestas.find(texto); it != Respuestas.end()) return it->second;
  return conPregunta(preguntaPorDefecto(texto));
}

}  // namespace tuk::tiempo
