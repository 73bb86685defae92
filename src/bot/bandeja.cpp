/*
 * Keeps incoming Telegram updates in the `bandeja` table and moves each one from pending to
 * answered. Guardar inserts a batch, sealing start codes first. Pendientes streams unanswered rows
 * by `orden`. Tomar claims a row and counts an attempt. GuardarAvance, GuardarOido,
 * GuardarRespuesta and GuardarTrozos record progress so a retry can resume, and Contestada closes
 * the row and clears that progress. Purgar deletes old answered rows. Every write goes through
 * `escribir`, and every update after insertion filters on `contestado_en IS NULL`, so an answered
 * row is never changed again.
 */
#include "bot/bandeja.h"

#include <utility>

#include "almacen/invitaciones.h"
#include "comun/texto.h"
#include "comun/tiempo_texto.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Res;

telegram::Mensaje Sellar(telegram::Mensaje m) {
  // Callbacks pass through untouched, and a message that is already sealed must not be sealed
  // again, because that would hash the hash.
  if (!m.CallbackID.empty() || m.Sellado) return m;
  std::string t = comun::RecortarEspacios(m.Texto);
  std::string codigo;
  if (t.starts_with("/start")) {
    // Skips the six characters of "/start". For "/start ABC" the code is "ABC"; a bare "/start"
    // gives an empty code and the message stays as it was.
    codigo = comun::RecortarEspacios(std::string_view(t).substr(6));
  } else if (t.size() == 16 && t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos) {
    codigo = t;  // el código pelado, como lo escribe quien no tiene el link
  }
  if (codigo.empty()) return m;
  // Only the hash is kept in the text, so the raw code never reaches the table.
  m.Texto = "/start " + almacen::HashCodigo(codigo);
  m.Sellado = true;
  return m;
}

Bandeja::Bandeja(std::shared_ptr<comun::Db> db, std::function<absl::Time()> ahora)
    : db_(std::move(db)), ahora_(std::move(ahora)) {}

Res<void> Bandeja::escribir(const Ctx& ctx, const std::function<Res<void>(comun::Tx&)>& f) {
  // The caller's context is checked only here, before the transaction starts. Once the write is
  // queued, cancelling the caller no longer stops it.
  if (auto e = ctx.Err()) return comun::Falla(*e);
  return db_->Agrupar([&]() -> Res<void> {
    // La transacción no se corta con la parada de quien escribe: la marca de contestada
    // de una respuesta que ya salió tiene que quedar.
    auto tx = db_->Comenzar(Ctx::Fondo().ConTimeout(absl::Seconds(10)));
    if (!tx) return comun::Falla(tx.error());
    // If `f` fails, its error is returned and the transaction is not confirmed.
    if (auto r = f(*tx); !r) return r;
    return tx->Confirmar();
  });
}

Res<int> Bandeja::Guardar(const Ctx& ctx, const std::vector<telegram::Recibido>& lote) {
  if (lote.empty()) return 0;
  const std::string ahora = comun::TextoUTC(ahora_());
  int nuevos = 0;
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    // Reset inside the callback so the count reflects only the run that commits.
    nuevos = 0;
    for (const auto& rec : lote) {
      const telegram::Mensaje m = Sellar(rec.M);
      // The conflict rule makes a redelivered update_id affect zero rows, so `n` adds 1 for a new
      // update and 0 for a duplicate. NULLIF stores an empty attachment JSON as NULL.
      auto n = tx.Ejecutar(ctx,
                           "INSERT INTO bandeja (update_id, telegram_id, chat_id, texto, nombre, foto_id, callback_id, "
                           "recibido_en, mensaje_id, grupo, sellado, adjunto) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "NULLIF(?, '')) ON CONFLICT (update_id) DO NOTHING",
                           {rec.UpdateID, m.TelegramID, m.ChatID, m.Texto, m.Nombre, m.FotoID, m.CallbackID, ahora,
                            m.MensajeID, m.Grupo, int64_t{m.Sellado ? 1 : 0}, telegram::AdjuntoJSON(m)});
      if (!n) return comun::Falla(n.error());
      nuevos += static_cast<int>(*n);
    }
    return {};
  });
  if (!r) return comun::Envuelta("guardar en la bandeja", r.error());
  return nuevos;
}

Res<void> Bandeja::Pendientes(const Ctx& ctx, const std::function<bool(const Turno&)>& fn) {
  // A sentinel error returned from the row callback stops the query early. It is swallowed below,
  // so stopping is not reported as a failure.
  static const comun::Error basta = comun::Error::Centinela("basta");
  auto r = db_->Consultar(ctx,
                          "SELECT orden, chat_id, telegram_id, intentos FROM bandeja WHERE contestado_en IS NULL "
                          "ORDER BY orden",
                          {}, [&](const comun::Fila& f) -> Res<void> {
                            // The columns map in order to Orden, ChatID, TelegramID and Intentos.
                            if (!fn(Turno{f.Entero(0), f.Entero(1), f.Texto(2), static_cast<int>(f.Entero(3))}))
                              return comun::Falla(basta);
                            return {};
                          });
  if (!r && !comun::es(r.error(), basta)) return comun::Envuelta("leer la bandeja", r.error());
  return {};
}

Res<Entrada> Bandeja::Tomar(const Ctx& ctx, int64_t orden, bool contar) {
  Entrada e;
  bool hay = false;
  // Un solo paso: cuenta el intento y devuelve la fila.
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    // A single UPDATE…RETURNING both bumps the attempt counter and reads the row. With `contar`
    // false it adds 0, which still returns the row without counting a retry.
    return tx.Consultar(
        Ctx::Fondo(),
        "UPDATE bandeja SET intentos = intentos + ? WHERE orden = ? AND contestado_en IS NULL "
        "RETURNING orden, update_id, telegram_id, chat_id, texto, nombre, foto_id, callback_id, intentos, "
        "COALESCE(avance, ''), respuesta, trozos, COALESCE(armada_en, recibido_en), COALESCE(mensaje_id, 0), grupo, sellado, "
        "COALESCE(adjunto, ''), oido",
        {int64_t{contar ? 1 : 0}, orden}, [&](const comun::Fila& f) -> Res<void> {
          e.Orden = f.Entero(0);
          e.UpdateID = f.Entero(1);
          e.M.TelegramID = f.Texto(2);
          e.M.ChatID = f.Entero(3);
          e.M.Texto = f.Texto(4);
          e.M.Nombre = f.Texto(5);
          e.M.FotoID = f.Texto(6);
          e.M.CallbackID = f.Texto(7);
          e.Intentos = static_cast<int>(f.Entero(8));
          e.Avance = f.Texto(9);
          e.Respuesta = f.TextoNulo(10);
          e.Trozos = static_cast<int>(f.Entero(11));
          // The timestamp is armada_en when present and recibido_en otherwise. If it does not
          // parse, Armada keeps its default of InfinitePast.
          if (auto t = comun::ParsearRFC3339(f.Texto(12))) e.Armada = *t;
          e.M.MensajeID = f.Entero(13);
          e.M.Grupo = f.Texto(14);
          e.M.Sellado = f.Entero(15) != 0;
          telegram::LeerAdjunto(f.Texto(16), e.M);
          e.Oido = f.TextoNulo(17);
          hay = true;
          return {};
        });
  });
  if (!r) return comun::Envuelta("tomar de la bandeja", r.error());
  // No returned row means the row is already answered or does not exist.
  if (!hay) return comun::Falla(comun::ErrSinFilas);
  return e;
}

Res<void> Bandeja::GuardarAvance(const Ctx& ctx, int64_t orden, const std::string& avance) {
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(), "UPDATE bandeja SET avance = ? WHERE orden = ? AND contestado_en IS NULL",
                         {avance, orden});
    if (!n) return comun::Falla(n.error());
    return {};
  });
  if (!r) return comun::Envuelta("guardar el avance", r.error());
  return {};
}

Res<void> Bandeja::GuardarOido(const Ctx& ctx, int64_t orden, const std::string& oido) {
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(), "UPDATE bandeja SET oido = ? WHERE orden = ? AND contestado_en IS NULL",
                         {oido, orden});
    if (!n) return comun::Falla(n.error());
    return {};
  });
  if (!r) return comun::Envuelta("guardar lo oído", r.error());
  return {};
}

Res<void> Bandeja::GuardarRespuesta(const Ctx& ctx, int64_t orden, const std::string& respuesta) {
  const std::string ahora = comun::TextoUTC(ahora_());
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(),
                         "UPDATE bandeja SET respuesta = ?, armada_en = ?, trozos = 0 WHERE orden = ? AND "
                         "contestado_en IS NULL",
                         {respuesta, ahora, orden});
    if (!n) return comun::Falla(n.error());
    return {};
  });
  if (!r) return comun::Envuelta("guardar la respuesta", r.error());
  return {};
}

Res<void> Bandeja::GuardarTrozos(const Ctx& ctx, int64_t orden, int trozos) {
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(), "UPDATE bandeja SET trozos = ? WHERE orden = ? AND contestado_en IS NULL",
                         {int64_t{trozos}, orden});
    if (!n) return comun::Falla(n.error());
    return {};
  });
  if (!r) return comun::Envuelta("guardar los trozos enviados", r.error());
  return {};
}

Res<void> Bandeja::Contestada(const Ctx& ctx, int64_t orden) {
  const std::string ahora = comun::TextoUTC(ahora_());
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(),
                         "UPDATE bandeja SET contestado_en = ?, avance = NULL, respuesta = NULL, oido = NULL "
                         "WHERE orden = ? AND contestado_en IS NULL",
                         {ahora, orden});
    if (!n) return comun::Falla(n.error());
    return {};
  });
  if (!r) return comun::Envuelta("marcar contestado", r.error());
  return {};
}

Res<int64_t> Bandeja::Purgar(const Ctx& ctx, absl::Duration vida) {
  int64_t borradas = 0;
  // The cutoff is now minus `vida`. With a one-day `vida` at 10:00, rows answered before 10:00 the
  // previous day are deleted. Pending rows never match.
  const std::string antes = comun::TextoUTC(ahora_() - vida);
  auto r = escribir(ctx, [&](comun::Tx& tx) -> Res<void> {
    auto n = tx.Ejecutar(Ctx::Fondo(), "DELETE FROM bandeja WHERE contestado_en IS NOT NULL AND contestado_en < ?",
                         {antes});
    if (!n) return comun::Falla(n.error());
    borradas = *n;
    return {};
  });
  if (!r) return comun::Envuelta("purgar la bandeja", r.error());
  return borradas;
}

}  // namespace tuk::bot
