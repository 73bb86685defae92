/*
 * Answers a household member's message. A failed photo, a pending role answer, plain text and
 * photos are handled first; only a first word starting with "/" is dispatched to a Bot command
 * handler. The kComandos table feeds the help text, the Telegram menu, the unknown-command reply
 * and the adult-only refusal, so a change to one row shows up in all four. The /invitar role
 * question is kept in preguntados_ under mu_: pedirRol stores a deadline, and respuestaDeRol
 * consumes it on that person's next message. In a group, an engine reply that touched the
 * speaker's own matters goes to their private chat instead.
 */
#include "bot/comandos.h"

#include <absl/time/civil_time.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <utility>

#include "comun/texto.h"
#include "comun/zona.h"
#include "bot/bot.h"
#include "comun/citar.h"
#include "comun/log.h"
#include "telegram/formato.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

using A = Audiencia;

// Rows are listed in menu order. Pista appears only in the help text. Rows with SoloAdultos set
// make deMiembro refuse minors, and they are left out of a minor's unknown-command list.
const std::vector<FilaComando> kComandos = {
    {"/ayuda", "", "esta lista", A::Casa, false},
    {"/quienes", "", "quién está en la casa", A::Casa, false},
    {"/perfil", "[Nombre]", "lo que sé de alguien, o de todos", A::Propia, false},
    {"/dinero", "", "montar tu presupuesto, o ver cómo va tu quincena", A::Propia, false},
    {"/agregar", "Nombre", "sumar a alguien sin teléfono, como un bebé", A::Casa, true},
    {"/invitar", "", "un link para que otra persona entre a la casa", A::Secreto, true},
    {"/mellamo", "Nombre", "cambiar cómo te llamo", A::Casa, false},
    {"/gasto", "", "cuánto llevo gastado en el modelo este mes", A::Casa, true},
    {"/olvida", "", "borrar el hilo de la conversación", A::Casa, false},
    {"/calendario", "[nuevo]", "lo de la casa en el calendario de tu teléfono", A::Secreto, false},
    {"/lista", "", "la lista de compras, para marcar con un toque", A::Casa, false},
    {"/silencio", "[22:00-06:30]", "tus horas sin avisos del bot", A::Casa, false},
    {"/avisos", "", "qué avisos te llegan", A::Casa, false},
    {"/rol", "Nombre adulto|menor", "decir si alguien de la casa es adulto o menor", A::Casa, true},
    {"/sueno", "[Nombre]", "las dos últimas semanas de sueño de un niño, en un dibujo", A::Casa, false},
};

// The search is linear and exact, so "/Ayuda" returns nullptr. "/help" is not a row in the table,
// so it is rewritten to "/ayuda" before the search.
const FilaComando* FilaDe(std::string_view comando) {
  if (comando == "/help") comando = "/ayuda";
  for (const auto& f : kComandos) {
    if (f.Comando == comando) return &f;
  }
  return nullptr;
}

// Only the first word is examined, and the bot name is compared in lowercase on both sides. For
// example, "/lista@Tuk_Bot leche" with usuario "tuk_bot" becomes "/lista leche". Text with no "/"
// prefix, no "@" in the first word, or an "@" naming another bot is returned unchanged.
std::string SinMencion(std::string_view texto, std::string_view usuario) {
  if (usuario.empty() || !texto.starts_with("/")) return std::string(texto);
  // The command word ends at the first whitespace. If there is none, the whole text is the word.
  size_t fin = texto.find_first_of(" \t\n\r");
  if (fin == std::string_view::npos) fin = texto.size();
  std::string_view palabra = texto.substr(0, fin);
  size_t arroba = palabra.find('@');
  if (arroba == std::string_view::npos) return std::string(texto);
  if (comun::Minusculas(palabra.substr(arroba + 1)) != comun::Minusculas(usuario)) return std::string(texto);
  // The tail keeps its leading whitespace, so any arguments stay separated from the command.
  return std::string(palabra.substr(0, arroba)) + std::string(texto.substr(fin));
}

// There is one entry per table row, in table order. Pista is dropped.
std::vector<telegram::Comando> ComandosDelMenu() {
  std::vector<telegram::Comando> out;
  for (const auto& f : kComandos) out.push_back({std::string(f.Comando), std::string(f.Que)});
  return out;
}

// Each row becomes a line "cmd pista — que". There is no row for "/help", so the alias is not
// listed.
std::string TextoAyuda() {
  std::string s = "Esto es lo que sé hacer con comandos:\n\n";
  for (const auto& f : kComandos) {
    std::string cmd(f.Comando);
    if (!f.Pista.empty()) cmd += " " + std::string(f.Pista);
    s += fmt::format("{} — {}\n", cmd, f.Que);
  }
  s += "\nY para todo lo demás, háblame normal: apuntar citas, compras, gastos, el sueño de los niños. "
       "Mándame una foto de una receta y la leo.\n\n"
       "Si es tu primera vez con el dinero, escribe /dinero y te lo monto contigo, una pregunta a la vez.";
  return s;
}

// Example: "¿Quién? [[Adulto|Menor]]" gives the text "¿Quién?" and the options {"Adulto","Menor"}.
// Because of the "$", the block must end the text, allowing only trailing whitespace, and its
// inside cannot contain "]".
Partido PartirOpciones(const std::string& texto) {
  // Por bytes: los delimitadores son ASCII y ningún byte de un carácter UTF-8 largo se
  // confunde con ellos, así que un texto con UTF-8 roto se parte igual.
  static const RE2 kBloque(R"(\s*\[\[([^\]]+)\]\]\s*$)", RE2::Latin1);
  re2::StringPiece g[2];  // el bloque entero y lo de adentro
  // If there is no block, the text comes back whole with no options.
  if (!kBloque.Match(texto, 0, texto.size(), RE2::UNANCHORED, g, 2)) return {texto, {}};
  re2::StringPiece todo = g[0], dentro = g[1];

  std::vector<std::string> opciones;
  std::string_view resto(dentro.data(), dentro.size());
  // Each piece is trimmed, and empty pieces are skipped, so "[[a||b]]" gives a and b. When find
  // returns npos, substr takes the whole remainder, which handles the last piece before the loop
  // exits.
  for (;;) {
    size_t barra = resto.find('|');
    std::string pieza = comun::RecortarEspacios(resto.substr(0, barra));
    if (!pieza.empty()) opciones.push_back(std::move(pieza));
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  // "[[a| ]]" leaves one option, so the original text is kept and no buttons are produced.
  if (opciones.size() < 2) return {texto, {}};
  // The match's offset is computed by pointer difference. This works because the StringPiece
  // points into texto's own buffer.
  size_t ini = static_cast<size_t>(todo.data() - texto.data());
  // This cuts out the whole match, including the whitespace the regex absorbed around the block,
  // and then trims the result.
  std::string sin = texto.substr(0, ini) + texto.substr(ini + todo.size());
  return {comun::RecortarEspacios(sin), std::move(opciones)};
}

namespace {

constexpr std::string_view kSoloAdultos = "Eso lo hace un adulto de la casa.";
constexpr std::string_view kPreguntaRol = "¿Quién entra a la casa es adulto o menor? [[Adulto|Menor]]";

// The role is a plain string. Only an exact "menor" counts as a minor here; any other value is
// treated as an adult.
bool esMenor(const almacen::Persona& p) { return p.Rol == "menor"; }

}  // namespace

// "/ayuda" is omitted because the closing sentence already names it. Three commands come out as
// "a, b y c".
std::string TextoNoConozco(bool menor) {
  std::vector<std::string_view> cs;
  for (const auto& f : kComandos) {
    if (f.Comando != "/ayuda" && !(menor && f.SoloAdultos)) cs.push_back(f.Comando);
  }
  std::string s = "No conozco ese comando. Tengo ";
  for (size_t i = 0; i < cs.size(); ++i) {
    if (i > 0) s += i + 1 == cs.size() ? " y " : ", ";
    s += cs[i];
  }
  return s + ". Con /ayuda te digo qué hace cada uno.";
}

Res<std::string> Bot::deMiembro(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                const std::string& telegramID, int64_t chatID, const std::string& texto,
                                const std::string& foto, bool fotoFallida, cerebro::Avance* avance,
                                const std::string& grupo, const std::string& nota) {
  if (fotoFallida) return std::string("No pude bajar esa foto. ¿Me la mandas otra vez?");
  // El botón de «¿adulto o menor?» vuelve como texto: no es para el motor.
  if (auto r = respuestaDeRol(p.ID, foto.empty() ? texto : "")) return invitar(ctx, hogarID, p, *r, telegramID, chatID);


  // respuestaDeRol above runs on every message and erases any pending role question. When a photo
  // is attached it receives empty text, so the question is dropped without matching.
  auto palabras = comun::Palabras(texto);
  // Una foto con un pie que parece comando sigue siendo una foto para el motor.
  if (!foto.empty() || palabras.empty() || !palabras[0].starts_with("/")) {
    return conversar(ctx, hogarID, p, telegramID, chatID, grupo, texto, foto, avance, nota);
  }

  // arg is the text after the command word, trimmed. For example, "/rol Ana menor" gives "Ana
  // menor".
  const std::string& cmd = palabras[0];
  std::string_view resto = texto;
  if (resto.starts_with(cmd)) resto.remove_prefix(cmd.size());
  std::string arg = comun::RecortarEspacios(resto);

  // Help is checked before the minor check, so everyone can read it.
  if (cmd == "/ayuda" || cmd == "/help") return TextoAyuda();
  // Lo que un menor no hace: una negativa de una línea.
  const FilaComando* fila = FilaDe(cmd);
  // FilaDe returns nullptr for unknown commands, so they pass this check and reach the fallback.
  // The check comes before dispatch, so adult-only handlers never run for a minor.
  if (esMenor(p) && fila && fila->SoloAdultos) return std::string(kSoloAdultos);
  if (cmd == "/gasto") return gasto(ctx, hogarID);
  if (cmd == "/dinero") return dinero(ctx, hogarID, p, avance);
  if (cmd == "/olvida") {
    // The thread is cleared only when an engine exists, but the confirmation is the same either
    // way.
    if (Cerebro) Cerebro->Olvidar(p.ID);
    return std::string("Listo, borré el hilo de la conversación. Lo apuntado sigue ahí.");
  }
  if (cmd == "/perfil") return perfilDe(ctx, hogarID, p, chatID, arg);
  if (cmd == "/mellamo") return mellamo(ctx, hogarID, p, arg);
  if (cmd == "/quienes") return quienes(ctx, hogarID);
  if (cmd == "/agregar") return agregar(ctx, hogarID, arg);
  if (cmd == "/invitar") {
    // "/invitar adulto" or "/invitar menor" goes straight to the invitation. Any other argument,
    // including none, asks the question and records a pending answer.
    std::string quien = plegar(arg);
    if (quien == "adulto" || quien == "menor") return invitar(ctx, hogarID, p, quien, telegramID, chatID);
    return pedirRol(p.ID);
  }
  if (cmd == "/rol") return rol(ctx, hogarID, p, arg);
  if (cmd == "/calendario") return calendario(ctx, p, telegramID, chatID, arg);
  // Su propio link de invitación (o el de otro): ya está dentro, y el código no se toca.
  if (cmd.starts_with("/start")) return fmt::format("Ya estás en la casa, {}. Ese enlace es para alguien que todavía no está.", p.Nombre);
  // Any command not matched above gets the list of commands this person may use.
  return TextoNoConozco(esMenor(p));
}

// Precondition: Cerebro must be non-null. Both callers check it first. A non-null avance resumes
// an existing turn; otherwise a fresh reply is requested.
Res<std::string> Bot::alMotor(const Ctx& ctx, const cerebro::Quien& quien, const std::string& texto, const std::string& foto,
                              cerebro::Avance* avance) {
  if (avance) return Cerebro->Reanudar(ctx, quien, texto, foto, *avance);
  return Cerebro->Responder(ctx, quien, texto, foto);
}

Res<std::string> Bot::conversar(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                const std::string& telegramID, int64_t chatID, const std::string& grupo,
                                const std::string& texto, const std::string& foto, cerebro::Avance* avance,
                                const std::string& nota) {
  if (!Cerebro) {
    return fmt::format(
        "{}, todavía no sé conversar — me falta la parte que entiende lo que escribes.\n"
        "Por ahora: /mellamo, /invitar, /agregar Nombre, /quienes",
        p.Nombre);
  }
  auto h = al_->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  // An unknown zone is only logged. The flow continues with whatever CargarZona returns for it.
  if (!comun::ZonaValida(h->Zona)) {
    comun::Logf("bot: zona {} del hogar {} no existe: no está en la base de zonas horarias", comun::citar(h->Zona),
                hogarID);
  }
  cerebro::Quien quien{hogarID, p.ID, p.Nombre, comun::CargarZona(h->Zona), p.Rol};
  quien.Nota = nota;
  // In a private chat Grupo and Propio keep their defaults, so the reply always comes back here.
  if (EsPrivado(chatID, telegramID)) return alMotor(ctx, quien, texto, foto, avance);
  // En un grupo el motor lo sabe; si la vuelta tocó lo propio de quien habla (su dinero), la
  // respuesta va a su privado por la misma regla que los comandos.
  bool propio = false;
  // A group without a name is still marked as a group.
  quien.Grupo = grupo.empty() ? "un grupo" : grupo;
  // The engine may set this flag during the call. It points at a local variable, so it is valid
  // only for the alMotor call below.
  quien.Propio = &propio;
  auto r = alMotor(ctx, quien, texto, foto, avance);
  // Errors and replies that did not touch anything personal go back to the group. Otherwise
  // entregarEnPrivado delivers the reply privately.
  if (!r || !propio) return r;
  return entregarEnPrivado(ctx, telegramID, *r, "");
}

Res<std::string> Bot::gasto(const Ctx& ctx, const std::string& hogarID) {
  if (!Gastos) return std::string("Todavía no llevo la cuenta.");
  // El mes se cuenta en UTC, desde el día 1 a las 00:00.
  absl::TimeZone utc = absl::UTCTimeZone();
  // The current instant is truncated to its civil month in UTC. For example, any moment on the
  // 17th gives 00:00 UTC on the 1st of that month.
  absl::Time desde = absl::FromCivil(absl::CivilMonth(absl::ToCivilSecond(ahora(), utc)), utc);
  auto r = Gastos->Resumen(ctx, hogarID, desde);
  if (!r) return Falla(r.error());
  // The "nothing spent" message is used only when there were no model calls and no voice notes.
  if (r->Llamadas == 0 && r->Notas == 0) return std::string("Este mes no he gastado nada todavía.");
  // Input is reported as Entrada + CacheEscrito + CacheLeido. For example, 1000 + 200 + 300 shows
  // as "1500 tokens (300 servidos de caché)".
  std::string s = fmt::format(
      "Este mes: {} llamadas al modelo, unos ${:.2f}.\nEntrada {} tokens ({} servidos de caché), salida {}.",
      r->Llamadas, r->Dolares, r->Entrada + r->CacheEscrito + r->CacheLeido, r->CacheLeido, r->Salida);
  // La voz la cobra otro servicio: va aparte del modelo.
  if (r->Notas > 0) {
    // Integer division and remainder turn 125 seconds into "2 min 5 s".
    s += fmt::format("\nNotas de voz: {} ({} min {} s), unos ${:.2f}.", r->Notas, r->SegundosVoz / 60,
                     r->SegundosVoz % 60, r->DolaresVoz);
  }
  return s;
}

// A configured budget returns its prepared text. Without one, a fixed request is injected into the
// member's engine thread so the engine leads the setup. That call passes no Grupo or Propio.
Res<std::string> Bot::dinero(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                             cerebro::Avance* avance) {
  if (!Dinero) return std::string("Todavía no llevo cuentas de dinero.");
  auto h = al_->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  absl::TimeZone tz = comun::CargarZona(h->Zona);
  auto v = Dinero->Vista(ctx, p.ID, ahora(), tz);
  if (!v) return Falla(v.error());
  // The view is a local copy, so its text can be moved out.
  if (v->Configurado) return std::move(v->Texto);
  if (!Cerebro) {
    return std::string(
        "Todavía no me has dicho cuánto cobras, y ahora mismo no sé conversar para preguntártelo. "
        "Cuando vuelva, escríbeme «vamos a montar mi presupuesto».");
  }
  // Entra al hilo del miembro como si lo hubiera escrito: el motor lleva el montaje.
  return alMotor(ctx, cerebro::Quien{hogarID, p.ID, p.Nombre, tz, p.Rol}, "Quiero montar mi presupuesto. Guíame, una cosa a la vez.",
                 "", avance);
}

// Shows everyone's profile, or one by name. Without Correo the result is returned as plain text
// and loses its bold and Markdown entities. With Correo it is sent directly and an empty string is
// returned.
Res<std::string> Bot::perfilDe(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& yo,
                                int64_t chatID, const std::string& arg) {
  if (!Perfiles) return std::string("Todavía no puedo enseñarte eso.");
  auto gente = al_->Personas(ctx, hogarID);
  if (!gente) return Falla(gente.error());
  // This copies the list, so narrowing it to one person leaves the store's list untouched.
  std::vector<almacen::Persona> mostrar = *gente;
  if (!arg.empty()) {
    auto p = porNombre(*gente, arg);
    if (!p) return fmt::format("No tengo a nadie que se llame «{}». Mira /quienes.", arg);
    mostrar = {*p};
  }
  // Un menor solo ve lo suyo: /perfil a secas le enseña el propio.
  if (esMenor(yo)) {
    // A minor naming someone else is refused. Naming themselves, or giving no name, shows their
    // own profile taken from yo.
    if (!arg.empty() && mostrar.front().ID != yo.ID) return std::string("Solo puedes ver tu propio perfil.");
    mostrar = {yo};
  }
  // El Markdown del perfil va como texto plano con su formato en `entities`: ningún
  // carácter del perfil puede romper el mensaje ni meter marcas.
  telegram::Formateado f;
  for (size_t i = 0; i < mostrar.size(); ++i) {
    const auto& p = mostrar[i];
    if (i > 0) f.Agregar("\n\n");
    f.Agregar(fmt::format("— {} —", p.Nombre), "bold");
    f.Agregar("\n");
    auto pf = Perfiles->Leer(ctx, hogarID, p.ID);
    // A failure for one person does not stop the loop. A missing profile gets its own wording; any
    // other error is logged and reported as unreadable.
    if (pf) {
      f.Agregar(telegram::DeMarkdown(comun::RecortarEspacios(pf->Contenido)));
    } else if (comun::es(pf.error(), perfil::ErrSinPerfil)) {
      f.Agregar("Todavía no tengo nada apuntado.");
    } else {
      comun::Logf("bot: leer perfil de {}: {}", p.ID, pf.error());
      f.Agregar("No pude leerlo.");
    }
  }
  if (!Correo) return std::move(f.texto);
  if (auto r = Correo->EnviarConFormato(ctx, chatID, {f.texto, telegram::EntidadesJSON(f.entidades)}); !r) {
    return Falla(r.error());
  }
  // The empty reply means the message was already sent.
  return std::string();
}

Res<std::string> Bot::rol(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& yo,
                          const std::string& arg) {
  constexpr std::string_view kUso = "Dime así: /rol Nombre adulto, o /rol Nombre menor";
  if (!Puerta) return std::string("Todavía no puedo cambiar eso.");
  auto palabras = comun::Palabras(arg);
  // A name and a role are both required.
  if (palabras.size() < 2) return std::string(kUso);
  // «/rol Caro menor todo»: menor, pero le llega todo como a un adulto.
  bool todo = false;
  std::string ultima = palabras.back();
  if (plegar(ultima) == "todo" && palabras.size() >= 3 && plegar(palabras[palabras.size() - 2]) == "menor") {
    todo = true;
    ultima = palabras[palabras.size() - 2];
  }
  std::string nuevo = plegar(ultima);
  if (nuevo != "adulto" && nuevo != "menor") return std::string(kUso);
  std::string_view sinTodo = arg;
  // rfind works on the raw argument with the words as typed. plegar is applied only for
  // comparisons.
  if (todo) sinTodo = sinTodo.substr(0, sinTodo.rfind(palabras.back()));
  std::string nombre = comun::RecortarEspacios(sinTodo.substr(0, sinTodo.rfind(ultima)));
  auto gente = al_->Personas(ctx, hogarID);
  if (!gente) return Falla(gente.error());
  auto quien = porNombre(*gente, nombre);
  if (!quien) return fmt::format("No tengo a nadie que se llame «{}». Mira /quienes.", nombre);
  // Nobody can change their own role.
  if (quien->ID == yo.ID) return std::string("Tu propio rol te lo cambia otro adulto de la casa.");
  if (auto r = Puerta->CambiarRol(ctx, hogarID, quien->ID, nuevo, todo); !r) {
    // Refusing to remove the last adult gets its own message. Any other store error is logged.
    if (comun::es(r.error(), almacen::ErrUltimoAdulto)) return std::string("La casa necesita al menos un adulto.");
    comun::Logf("bot: cambiar rol: {}", r.error());
    return std::string("No pude cambiarlo.");
  }
  if (todo) return fmt::format("Hecho: {} queda como menor, y le llega todo lo de la casa.", quien->Nombre);
  return fmt::format("Hecho: {} queda como {}.", quien->Nombre, nuevo);
}

// The deadline is keyed by person, so asking again overwrites the previous one. The question is
// not recorded when Puerta is absent.
Res<std::string> Bot::pedirRol(const std::string& personaID) {
  if (!Puerta) return std::string("Todavía no puedo invitar a nadie.");
  {
    std::lock_guard lk(mu_);
    preguntados_[personaID] = ahora() + kEsperaRol;
  }
  return std::string(kPreguntaRol);
}

// The entry is erased whether or not the answer is valid, so each question gets one chance. An
// expired or unmatched reply returns nullopt, and that message is then processed normally.
std::optional<std::string> Bot::respuestaDeRol(const std::string& personaID, const std::string& texto) {
  std::lock_guard lk(mu_);
  auto it = preguntados_.find(personaID);
  if (it == preguntados_.end()) return std::nullopt;
  bool vigente = ahora() < it->second;
  preguntados_.erase(it);
  std::string r = plegar(texto);
  if (vigente && (r == "adulto" || r == "menor")) return r;
  return std::nullopt;
}

// Store failures are logged and turned into reply text rather than a Falla. The new name is the
// whole trimmed argument, spaces included.
std::string Bot::mellamo(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                         const std::string& arg) {
  if (arg.empty()) return "Dime cómo: /mellamo Teomar";
  if (auto r = al_->RenombrarPersona(ctx, hogarID, p.ID, arg); !r) {
    comun::Logf("bot: renombrar: {}", r.error());
    return "No pude cambiarlo.";
  }
  return fmt::format("Hecho, {}.", arg);
}

Res<std::string> Bot::quienes(const Ctx& ctx, const std::string& hogarID) {
  auto gente = al_->Personas(ctx, hogarID);
  if (!gente) return Falla(gente.error());
  std::string s = "En la casa:\n";
  // The role is printed exactly as stored.
  for (const auto& p : *gente) s += fmt::format("· {} ({})\n", p.Nombre, p.Rol);
  return s;
}

std::string Bot::agregar(const Ctx& ctx, const std::string& hogarID, const std::string& arg) {
  if (arg.empty()) return "Dime el nombre: /agregar Anel";
  // Every person added this way is created with the role "menor".
  if (auto r = al_->CrearPersona(ctx, hogarID, arg, "menor", ""); !r) {
    comun::Logf("bot: agregar persona: {}", r.error());
    return "No pude agregarla.";
  }
  return fmt::format("{} queda en la casa.", arg);
}

}  // namespace tuk::bot
