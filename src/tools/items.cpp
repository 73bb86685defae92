// Herramientas de ítems: buscar, crear, actualizar (completar, reabrir, tomar) y deshacer.
#include "tools/items.h"

#include <absl/strings/ascii.h>
#include <absl/time/civil_time.h>

#include <algorithm>

#include "almacen/alcance.h"
#include "almacen/cadencia.h"
#include "almacen/journal.h"
#include "comun/log.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "tools/hogar.h"

namespace tuk::tools {

using almacen::ErrCadenaMovida;
using almacen::ErrCadenciaNoReconocida;
using almacen::ErrCambiosPosteriores;
using almacen::ErrHogarNoEncontrado;
using almacen::ErrItemNoEncontrado;
using almacen::ErrPersonaNoEncontrada;
using almacen::ErrTipoInvalido;
using almacen::ErrTokenInvalido;
using comun::Ctx;
using comun::es;
using comun::Falla;
using comun::Res;

namespace {

// El modelo puede pedir lo mismo dos veces seguidas: dentro de esta ventana se devuelve el
// primer ítem en vez de duplicarlo.
constexpr absl::Duration kVentanaDuplicados = absl::Minutes(10);

// Question returned when the cadence text given at creation does not parse. It offers both
// intervals and a fixed weekday because, on creation, an anchored cadence can also set the first
// date.
constexpr const char* kPreguntaCadenciaCrear =
    "¿cada cuánto se repite? puede ser un intervalo —«6 meses», «3 semanas»— o un día fijo de la semana "
    "—«todos los martes»—";
// Question returned when the store rejects a cadence during an update with
// ErrCadenciaNoReconocida.
constexpr const char* kPreguntaCadenciaActualizar = "¿cada cuánto se repite? por ejemplo «6 meses» o «3 semanas»";

}  // namespace

// Passes the filter straight to the store and reports the count, e.g. "3 ítems". Store errors come
// back unchanged as Falla.
Res<Recibo> HerramientasDeItems::BuscarItems(const Ctx& ctx, const std::string& hogarID, const almacen::Filtro& filtro) const {
  auto items = alm_->Buscar(ctx, hogarID, filtro);
  if (!items) return Falla(items.error());
  Recibo r;
  r.OK = true;
  r.Mensaje = fmt::format("{} ítems", items->size());
  r.Items = std::move(*items);
  return r;
}

Res<Recibo> HerramientasDeItems::CrearItem(const Ctx& ctx, const EntradaCrear& e) const {
  // A title of only spaces is rejected before any store access. The stored title is still the
  // untrimmed e.Titulo.
  if (comun::RecortarEspacios(e.Titulo).empty()) return Problema("falta el título");
  // The zone is resolved up front because both the anchored-cadence date and the resolver need it.
  // An unknown household becomes a user-facing Problema; any other error is a Falla.
  auto zona = zonaDeHogar(*alm_, ctx, e.HogarID);
  if (!zona) {
    if (es(zona.error(), ErrHogarNoEncontrado)) return Problema("ese hogar no existe");
    return Falla(zona.error());
  }

  almacen::Item it;
  it.HogarID = e.HogarID;
  it.Titulo = e.Titulo;
  it.Tipo = e.Tipo;
  it.CreadoPor = e.CreadoPor;
  it.Origen = e.Origen;
  // An empty Lista leaves the optional unset, so eco prints no "lista:" segment.
  if (!e.Lista.empty()) it.Lista = e.Lista;

  // La cadencia se valida antes de consultar al resolutor: una cadencia mala no cuesta
  // una llamada al modelo.
  std::optional<almacen::Cadencia> cad;
  if (!e.CadenciaTexto.empty()) {
    // A cadence that fails to parse produces a question, not an error. The raw text, not the
    // parsed value, is what gets stored in it.Cadencia.
    auto c = almacen::Parsear(e.CadenciaTexto);
    if (!c) return Pregunta(kPreguntaCadenciaCrear);
    cad = *c;
    it.Cadencia = e.CadenciaTexto;
  }

  // Without when-text, only an anchored cadence gives a start. It is the next occurrence after
  // e.Ahora, snapped to the local start of that day and marked all-day. Any other case creates the
  // item with no Inicio. When when-text is present, the cadence does not affect the date.
  if (e.CuandoTexto.empty()) {
    if (cad && cad->EsAncla()) {
      absl::Time sig = cad->Siguiente(e.Ahora, *zona);
      it.Inicio = comun::InicioDelDia(comun::DiaLocal(sig, *zona), *zona);
      it.TodoElDia = true;
    }
  } else {
    // The resolver is only needed on this path, since the constructor accepts a null one.
    if (!res_) return Falla(comun::Error("no hay resolutor configurado"));
    auto r = res_->ResolverPara(ctx, e.HogarID, e.CuandoTexto, e.Ahora, *zona);
    // Resolver errors are wrapped with the phrase that was being resolved, so the log shows which
    // words failed.
    if (!r) return comun::Envuelta(fmt::format("resolver «{}»", e.CuandoTexto), r.error());
    // An ambiguous phrase returns the resolver's question and options, and nothing is stored.
    if (r->Ambiguo) return Pregunta(r->Pregunta, r->Opciones);
    it.Inicio = r->Inicio;
    it.Fin = r->Fin;
    it.TodoElDia = r->TodoElDia;
  }

  // CrearIdempotente either stores a new item or returns an equivalent one created within the last
  // 10 minutes, flagged yaExistia.
  auto creado = alm_->CrearIdempotente(ctx, kVentanaDuplicados, it);
  if (!creado) {
    const auto& err = creado.error();
    // Store errors that the user can act on become Problema; anything else stays a Falla.
    if (es(err, ErrTipoInvalido)) return Problema("tipo de ítem inválido: debe ser «evento» o «tarea»");
    if (es(err, ErrHogarNoEncontrado)) return Problema("ese hogar no existe");
    if (es(err, ErrPersonaNoEncontrada)) return Problema(kNoEncuentroPersona);
    return Falla(err);
  }
  Recibo rec;
  rec.OK = true;
  rec.Item = creado->item;
  // The duplicate case returns before Registrar and contarItem. A repeated request therefore
  // yields no second undo token and no second announcement.
  if (creado->yaExistia) {
    rec.Mensaje = "ya existía algo igual, no se duplicó: " + eco(*zona, creado->item);
    return rec;
  }
  // The creation is recorded with no "before" snapshot and only the new item as "after". The
  // returned token is what Deshacer later consumes.
  auto token = alm_->Registrar(ctx, e.HogarID, std::string(almacen::kAccionCrear), creado->item.ID, std::nullopt,
                              creado->item, std::nullopt);
  if (!token) return Falla(token.error());
  // The household is told of the new item with the phrase "apuntó «título»", after the undo record
  // exists.
  contarItem(*alm_, ctx, creado->item, *zona, fmt::format("apuntó «{}»", e.Titulo));
  rec.TokenDeshacer = *token;
  rec.Mensaje = eco(*zona, creado->item);
  return rec;
}

namespace {

// Cuánto antes del inicio sale el recordatorio de un ítem (la ventana del recordador).
constexpr absl::Duration kAntesDelRecordatorio = absl::Minutes(15);

// Si el recordatorio de `it` le cae a su dueño en sus horas de silencio: "Beto tiene
// silencio hasta las 06:30; le llega al terminar".
std::optional<std::string> silencioAlRecordar(almacen::Almacen& alm, const Ctx& ctx, const std::string& hogarID,
                                              const almacen::Item& it, absl::TimeZone zona) {
  // Only assigned, timed, confirmed, still-open items have a reminder that can fall into quiet
  // hours. All-day, estimated, unassigned or completed items never produce a warning.
  if (!it.AsignadoA || !it.Inicio || it.TodoElDia || it.Estimado || it.CompletadoEn) return std::nullopt;
  auto s = almacen::SilencioDe(ctx, alm, *it.AsignadoA);
  // A failed lookup is only logged and treated as no quiet hours, so the update's receipt is not
  // lost over it.
  if (!s) {
    comun::Logf("tools: {}", s.error());
    return std::nullopt;
  }
  // The person has no quiet hours configured.
  if (!*s) return std::nullopt;
  const auto [desde, hasta] = **s;
  // El recordatorio sale un cuarto de hora antes (o ya, si falta menos).
  absl::Time sale = std::max(alm.ahora(), *it.Inicio - kAntesDelRecordatorio);
  // The send moment is reduced to minutes since local midnight, e.g. 06:10 becomes 370, to compare
  // with desde and hasta.
  absl::CivilSecond c = absl::ToCivilSecond(sale, zona);
  int minuto = c.hour() * 60 + c.minute();
  // When desde < hasta the window is the same-day range [desde, hasta). Otherwise it wraps
  // midnight. For example, desde=1320 (22:00) and hasta=390 (06:30) put minute 370 inside and
  // minute 1000 outside. Equal values make every minute count as inside.
  bool dentro = desde < hasta ? (minuto >= desde && minuto < hasta) : (minuto >= desde || minuto < hasta);
  if (!dentro) return std::nullopt;
  // hasta is printed as HH:MM, e.g. 390 becomes "06:30".
  return fmt::format("{} tiene silencio hasta las {:02}:{:02}; le llega al terminar",
                     nombreDe(alm, ctx, hogarID, *it.AsignadoA), hasta / 60, hasta % 60);
}

// actualizar_item; `avisarSilencio`: si el recibo dice el silencio de a quien se le asigna.
Res<Recibo> actualizar(const std::shared_ptr<almacen::Almacen>& alm, const Ctx& ctx, const std::string& hogarID,
                       const std::string& id, const almacen::Cambios& cambios, bool avisarSilencio) {
  // The item is read first for two reasons: a missing item becomes a friendly Problema, and the
  // result is the "before" snapshot given to Registrar for undo.
  auto antes = alm->Obtener(ctx, hogarID, id);
  if (!antes) {
    if (es(antes.error(), ErrItemNoEncontrado)) return Problema("no encontré ese ítem");
    return Falla(antes.error());
  }
  auto zona = zonaDeHogar(*alm, ctx, hogarID);
  if (!zona) return Falla(zona.error());

  // otros carries every other change without the Completar flag. This lets completing or reopening
  // apply the remaining field edits in the same store call.
  almacen::Cambios otros = cambios;
  otros.Completar.reset();

  almacen::Item despues;
  std::string accion(almacen::kAccionActualizar);
  std::optional<std::string> hijo;
  std::optional<almacen::Item> proximo;
  bool yaHecho = false;
  std::optional<comun::Error> falla;

  // Completar=true completes, Completar=false reopens, and absent runs a plain Actualizar with the
  // full cambios.
  if (cambios.Completar && *cambios.Completar) {
    // Completing can return the next link of a series (eslabon) and whether it was already done.
    // An already-done item keeps the generic "actualizar" action.
    auto r = alm->CompletarCon(ctx, hogarID, id, otros);
    if (!r) {
      falla = r.error();
    } else {
      despues = r->item;
      proximo = r->eslabon;
      yaHecho = r->yaCompletado;
      if (!yaHecho) accion = almacen::kAccionCompletar;
    }
  } else if (cambios.Completar) {
    // Reopening an already open item keeps the generic action. A real reopen that closed a
    // follow-up item records that item's ID as hijo, so undo knows about it.
    auto r = alm->Descompletar(ctx, hogarID, id, otros);
    if (!r) {
      falla = r.error();
    } else {
      despues = r->item;
      if (!r->yaAbierto) {
        accion = almacen::kAccionDescompletar;
        if (r->cerrado) hijo = r->cerrado->ID;
      }
    }
  } else {
    auto r = alm->Actualizar(ctx, hogarID, id, cambios);
    if (!r) {
      falla = r.error();
    } else {
      despues = *r;
    }
  }
  // Errors from any of the three branches are mapped in one place, so each branch only stores its
  // error.
  if (falla) {
    if (es(*falla, ErrPersonaNoEncontrada)) return Problema(kNoEncuentroPersona);
    if (es(*falla, ErrCadenciaNoReconocida)) return Pregunta(kPreguntaCadenciaActualizar);
    return Falla(*falla);
  }

  std::string mensaje = eco(*zona, despues);
  // A series' next occurrence is appended after a middle dot, e.g. "… · próximo: <eco of the next
  // item>".
  if (proximo) mensaje += fmt::format(" \u00b7 próximo: {}", eco(*zona, *proximo));
  bool anotar = true;
  // Repeating a completion registers no undo unless other fields also changed. This way a bare
  // "done again" yields no token.
  if (yaHecho) {
    mensaje = "ya estaba hecho: " + mensaje;
    anotar = otros.TieneCambios();
  }
  // Un recordatorio para otro que le cae en sus horas de silencio sale al terminar: quien lo
  // pide lo sabe por el recibo.
  if (avisarSilencio && cambios.AsignadoA && despues.AsignadoA && *despues.AsignadoA == *cambios.AsignadoA) {
    if (auto s = silencioAlRecordar(*alm, ctx, hogarID, despues, *zona)) mensaje += "; " + *s;
  }
  Recibo rec;
  rec.OK = true;
  rec.Item = despues;
  rec.Mensaje = std::move(mensaje);
  if (anotar) {
    // The undo record stores the before and after snapshots plus any closed child, and its token
    // goes into the receipt.
    auto token = alm->Registrar(ctx, hogarID, accion, id, *antes, despues, hijo);
    if (!token) return Falla(token.error());
    rec.TokenDeshacer = *token;
  }
  return rec;
}

}  // namespace

Res<Recibo> HerramientasDeItems::ActualizarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                                                const almacen::Cambios& cambios) const {
  // The plain update always allows the quiet-hours warning. Only TomarItem turns it off.
  return actualizar(alm_, ctx, hogarID, id, cambios, true);
}

Res<Recibo> HerramientasDeItems::ActualizarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                                                const almacen::Cambios& cambios, const std::string& cuandoTexto,
                                                absl::Time ahora) const {
  // Empty text means no move, so this reduces to the plain update.
  if (cuandoTexto.empty()) return ActualizarItem(ctx, hogarID, id, cambios);
  // Primero el ítem: uno que no existe no gasta una llamada al resolutor.
  if (auto it = alm_->Obtener(ctx, hogarID, id); !it) {
    if (es(it.error(), ErrItemNoEncontrado)) return Problema("no encontré ese ítem");
    return Falla(it.error());
  }
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());
  if (!res_) return Falla(comun::Error("no hay resolutor configurado"));
  auto r = res_->ResolverPara(ctx, hogarID, cuandoTexto, ahora, *zona);
  if (!r) return comun::Envuelta(fmt::format("resolver «{}»", cuandoTexto), r.error());
  if (r->Ambiguo) return Pregunta(r->Pregunta, r->Opciones);
  // The resolver gave neither a question nor a start, so the member is asked again with the
  // default question for that phrase.
  if (!r->Inicio) return Pregunta(tiempo::preguntaPorDefecto(cuandoTexto));
  almacen::Cambios c = cambios;
  c.Inicio = r->Inicio;
  c.Fin = r->Fin;
  // SinFin is true exactly when the resolver returned no end, and it travels with the new Inicio
  // and Fin.
  c.SinFin = !r->Fin;
  c.TodoElDia = r->TodoElDia;
  // Alguien dijo la fecha: ya no es la estimada de una serie.
  c.Estimado = false;
  // Goes through the public update, so the quiet-hours warning and undo registration apply here
  // too.
  auto rec = ActualizarItem(ctx, hogarID, id, c);
  // Errors, problems and questions pass through untouched. Only a successful receipt with an item
  // gets the date prefix.
  if (!rec || !rec->OK || !rec->Item) return rec;
  const absl::Time ini = *rec->Item->Inicio;
  // All-day results name only the day; timed ones give day and time. The result looks like "queda
  // para el <día>: <eco>".
  rec->Mensaje = fmt::format("queda para el {}: {}",
                             r->TodoElDia ? tiempo::DiaEnEspanol(ini, *zona) : tiempo::EnEspanol(ini, *zona),
                             rec->Mensaje);
  return rec;
}

Res<Recibo> HerramientasDeItems::TomarItem(const Ctx& ctx, const std::string& hogarID, const std::string& id,
                            const std::string& personaID) const {
  almacen::Cambios c;
  // The only change is the owner, so actualizar takes its plain Actualizar branch.
  c.AsignadoA = personaID;
  // Quien lo toma es quien lo pide: el aviso del silencio es para cuando se le asigna a otro.
  auto r = actualizar(alm_, ctx, hogarID, id, c, false);
  // Lo apuntó y lo tomó enseguida: era para sí («recuérdame …»), no es novedad para nadie.
  if (r && r->OK && r->Item && r->Item->CreadoPor == personaID) {
    // Failing to withdraw the notice is only logged; the take has already succeeded.
    if (auto n = almacen::RetirarNovedad(ctx, *alm_, hogarID, personaID, id); !n) {
      comun::Logf("tools: retirar novedad: {}", n.error());
    }
  }
  return r;
}

Res<Recibo> HerramientasDeItems::Deshacer(const Ctx& ctx, const std::string& hogarID, const std::string& token) const {
  // The store reverses the change behind the token and returns the item as restored.
  auto it = alm_->Deshacer(ctx, hogarID, token);
  if (!it) {
    const auto& err = it.error();
    // The three refusals (expired token, newer edits, a series that moved on) are explained to the
    // user. Any other error is a Falla.
    if (es(err, ErrTokenInvalido)) return Problema("ese deshacer ya no está disponible");
    if (es(err, ErrCambiosPosteriores)) {
      return Problema("hay cambios más recientes sobre este ítem: deshacer esto los perdería sin aviso");
    }
    if (es(err, ErrCadenaMovida)) {
      return Problema(
          "esa cita ya no es la próxima de su serie: la serie avanzó desde entonces y deshacer esto dejaría dos. "
          "Si la quieres de vuelta, marca o desmarca la cita original");
    }
    return Falla(err);
  }
  // The zone is needed only to format the restored item's echo line.
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());
  Recibo r;
  r.OK = true;
  r.Item = *it;
  r.Mensaje = "deshecho: " + eco(*zona, *it);
  return r;
}

// Builds one line: the title, then when, list, owner (or "sin dueño") and "hecho", each separated
// by " · ".
std::string eco(absl::TimeZone zona, const almacen::Item& it) {
  static constexpr const char* kSep = " \u00b7 ";
  auto dia = [&](absl::Time t) { return absl::FormatTime("%Y-%m-%d", t, zona); };
  auto diaHora = [&](absl::Time t) { return absl::FormatTime("%Y-%m-%d %H:%M", t, zona); };
  std::string s = it.Titulo;
  if (it.Inicio) {
    absl::Time ini = *it.Inicio;
    s += kSep;
    // An estimated date shows only the day with "(falta agendar)". This takes precedence over the
    // end and all-day cases.
    if (it.Estimado) {
      s += "estimado para " + dia(ini) + " (falta agendar)";
    } else if (it.Fin && it.TodoElDia) {
      s += "del " + dia(ini) + " al " + dia(*it.Fin);
    } else if (it.Fin && dia(ini) == dia(*it.Fin)) {
      s += diaHora(ini) + "\u2013" + absl::FormatTime("%H:%M", *it.Fin, zona);
    } else if (it.Fin) {
      // An end on a different day prints both full date-times joined by an arrow.
      s += diaHora(ini) + " \u2192 " + diaHora(*it.Fin);
    } else if (it.TodoElDia) {
      s += dia(ini);
    } else {
      s += diaHora(ini);
    }
  }
  if (it.Lista) s += std::string(kSep) + "lista: " + *it.Lista;
  if (it.AsignadoA) {
    // Prints the raw AsignadoA value, not a looked-up name.
    s += std::string(kSep) + "de: " + *it.AsignadoA;
  } else if (!it.CompletadoEn) {
    s += std::string(kSep) + "sin dueño";
  }
  if (it.CompletadoEn) s += std::string(kSep) + "hecho";
  return s;
}

}  // namespace tuk::tools
