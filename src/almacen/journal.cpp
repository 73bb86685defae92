/*
 * Keeps a journal of item writes and undoes them by token. Registrar serializes the before and
 * after state of an Item to JSON and inserts an escritura row under a fresh UUID7 token, which it
 * returns. Deshacer retries deshacerUnaVez on SQLite contention. That method reads the row scoped
 * to the hogar and refuses if it was already undone or if later live writes touch the same item.
 * Then, in one transaction, it restores the prior state, adjusts the linked eslabón and marks the
 * row undone. verificarRevivirEslabon blocks reopening an eslabón when its chain has moved on.
 */
#include "almacen/journal.h"

#include "almacen/almacen.h"
#include "almacen/dedup.h"
#include "comun/citar.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::almacen {

using comun::Ctx;
using comun::Ejecutor;
using comun::Envuelta;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {

// Bytes que no son UTF-8 salen como U+FFFD: un título raro no debe impedir anotar la escritura.
Res<std::string> serializar(const Item& it) {
  std::string s;
  s.reserve(512);
  EscribirJSON(s, it);
  return s;
}

}  // namespace

Res<std::string> Almacen::Registrar(const Ctx& ctx, const std::string& hogar, const std::string& accion,
                                    const std::string& item_id, const std::optional<Item>& antes,
                                    const std::optional<Item>& despues, const std::optional<std::string>& hijo) {
  // antes may be absent, and deshacerUnaVez treats a missing antes like a creation.
  if (!despues) return Falla(Error("registrar: despues es obligatorio"));
  // hijo is meaningful only for descompletar, whose undo reopens that closed eslabón by ID.
  if (hijo && accion != kAccionDescompletar) {
    return Falla(comun::errorf("registrar: solo «descompletar» lleva hijo cerrado, no {}", comun::citar(accion)));
  }
  std::string token = comun::NuevoUUID7();
  std::optional<std::string> antes_json;
  if (antes) {
    auto s = serializar(*antes);
    if (!s) return Envuelta("serializar estado previo", s.error());
    antes_json = std::move(*s);
  }
  auto despues_json = serializar(*despues);
  if (!despues_json) return Envuelta("serializar estado resultante", despues_json.error());
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO escritura (token, hogar_id, accion, item_id, antes, despues, creado_en, hijo_id) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         {token, hogar, accion, item_id, antes_json, *despues_json, comun::TextoUTC(ahora()), hijo});
  if (!r) return Envuelta("registrar escritura", r.error());
  return token;
}

Res<Item> Almacen::Deshacer(const Ctx& ctx, const std::string& hogar, const std::string& token) {
  Item out;
  auto r = conReintentoPorContencion(ctx, "deshacer", [&]() -> Res<void> {
    auto x = db_->Agrupar([&] { return deshacerUnaVez(ctx, hogar, token); });
    if (!x) return Falla(x.error());
    out = std::move(*x);
    return {};
  });
  if (!r) return Falla(r.error());
  return out;
}

Res<Item> Almacen::deshacerUnaVez(const Ctx& ctx, const std::string& hogar, const std::string& token) {
  struct {
    std::string accion, item_id;
    std::optional<std::string> antes, deshecho, hijo;
    int64_t rowid = 0;
  } fila;
  auto leida = db_->ConsultarFila(ctx,
                                  "SELECT accion, item_id, antes, deshecho_en, hijo_id, rowid FROM escritura "
                                  "WHERE token = ? AND hogar_id = ?",
                                  {token, hogar}, [&](const Fila& f) -> Res<void> {
                                    fila.accion = f.Texto(0);
                                    fila.item_id = f.Texto(1);
                                    fila.antes = f.TextoNulo(2);
                                    fila.deshecho = f.TextoNulo(3);
                                    fila.hijo = f.TextoNulo(4);
                                    // rowid orders the writes: the later writes checked below are
                                    // those with a greater rowid for the same item.
                                    fila.rowid = f.Entero(5);
                                    return {};
                                  });
  if (!leida) {
    // Un token de otro hogar es, para este hogar, un token que nunca existió.
    if (comun::es(leida.error(), comun::ErrSinFilas)) return Falla(ErrTokenInvalido);
    return Envuelta("leer escritura", leida.error());
  }
  // A token already undone is also invalid, so each token can be undone at most once.
  if (fila.deshecho) return Falla(ErrTokenInvalido);

  // Deshacer esta escritura borraría en silencio las posteriores que siguen en pie.
  auto posteriores = db_->Entero(ctx,
                                 "SELECT COUNT(*) FROM escritura WHERE hogar_id = ? AND item_id = ? AND rowid > ? "
                                 "AND deshecho_en IS NULL",
                                 {hogar, fila.item_id, fila.rowid});
  if (!posteriores) return Envuelta("verificar escrituras posteriores", posteriores.error());
  // If token A completes an item and token B then edits it, undoing A fails with
  // ErrCambiosPosteriores until B is undone.
  if (*posteriores > 0) return Falla(ErrCambiosPosteriores);

  auto tx = db_->Comenzar(ctx);
  if (!tx) return Envuelta("iniciar transacción", tx.error());

  Item resultado;
  // A creation, or any write logged without antes, is undone by marking the item completed,
  // without seeding an eslabón.
  if (fila.accion == kAccionCrear || !fila.antes) {
    // Una creación no se borra: se da por hecha, sin sembrar eslabón.
    Cambios c;
    c.Completar = true;
    auto r = actualizarCon(ctx, *tx, hogar, fila.item_id, c);
    if (!r) return Falla(r.error());
    resultado = std::move(*r);
  } else {
    auto previo = ItemDeJSON(*fila.antes);
    if (!previo) return Envuelta("deserializar estado previo", previo.error());
    // The chain check runs before the previous state overwrites the item.
    if (auto v = verificarRevivirEslabon(ctx, *tx, hogar, fila.item_id, *previo); !v) return Falla(v.error());
    auto r = reemplazarCon(ctx, *tx, hogar, fila.item_id, *previo);
    if (!r) return Falla(r.error());
    resultado = std::move(*r);
  }

  if (fila.accion == kAccionCompletar) {
    // After a completion is undone, its parent is open again, so the eslabón seeded by that
    // completion is closed to keep at most one live eslabón per parent.
    if (auto r = completarEslabonSembradoCon(ctx, *tx, hogar, fila.item_id); !r) return Falla(r.error());
  } else if (fila.accion == kAccionDescompletar && fila.hijo) {
    // Undoing a descompletar reopens the eslabón it had closed, identified by the stored hijo_id.
    if (auto r = reabrirEslabonCon(ctx, *tx, hogar, *fila.hijo); !r) return Falla(r.error());
  }

  // La condición sobre deshecho_en es lo que hace que dos deshacer simultáneos valgan uno.
  auto marcadas = tx->Ejecutar(ctx, "UPDATE escritura SET deshecho_en = ? WHERE token = ? AND deshecho_en IS NULL",
                               {comun::TextoUTC(ahora()), token});
  if (!marcadas) return Envuelta("marcar escritura deshecha", marcadas.error());
  // Zero rows means a concurrent undo marked the token first; this one then fails with
  // ErrTokenInvalido.
  if (*marcadas == 0) return Falla(ErrTokenInvalido);
  if (auto c = tx->Confirmar(); !c) return Envuelta("confirmar transacción", c.error());
  return resultado;
}

Res<void> Almacen::verificarRevivirEslabon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar,
                                           const std::string& item_id, const Item& antes) {
  // There is a risk only when an item that is completed now would become open again. A completed
  // antes or an open current item needs no check.
  if (antes.CompletadoEn) return {};
  auto actual = obtenerCon(ctx, ej, hogar, item_id);
  if (!actual) return Falla(actual.error());
  if (!actual->CompletadoEn || !actual->GeneradoPor) return {};
  auto padre = obtenerCon(ctx, ej, hogar, *actual->GeneradoPor);
  if (!padre) {
    if (comun::es(padre.error(), ErrItemNoEncontrado)) return {};
    return Falla(padre.error());
  }
  // Con el padre abierto, el padre mismo ya es la próxima ocurrencia.
  if (!padre->CompletadoEn) return Falla(ErrCadenaMovida);
  auto vivo = eslabonVivoCon(ctx, ej, hogar, padre->ID);
  if (!vivo) return Falla(vivo.error());
  // The item may be reopened only if the completed parent has no live eslabón, or that eslabón is
  // this item. Another live eslabón means the chain has moved on.
  if (!*vivo || (*vivo)->ID == item_id) return {};
  return Falla(ErrCadenaMovida);
}

}  // namespace tuk::almacen
