#include "bot/bandeja.h"

#include <utility>

#include "comun/tiempo_texto.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Res;

Bandeja::Bandeja(std::shared_ptr<comun::Db> db, std::function<absl::Time()> ahora)
    : db_(std::move(db)), ahora_(std::move(ahora)) {}

Res<int> Bandeja::Guardar(const Ctx& ctx, const std::vector<telegram::Recibido>& lote) {
  if (lote.empty()) return 0;
  auto tx = db_->Comenzar(ctx);
  if (!tx) return comun::Envuelta("guardar en la bandeja", tx.error());
  const std::string ahora = comun::TextoUTC(ahora_());
  int nuevos = 0;
  for (const auto& r : lote) {
    const auto& m = r.M;
    auto n = tx->Ejecutar(ctx,
                          "INSERT INTO bandeja (update_id, telegram_id, chat_id, texto, nombre, foto_id, callback_id, "
                          "recibido_en) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (update_id) DO NOTHING",
                          {r.UpdateID, m.TelegramID, m.ChatID, m.Texto, m.Nombre, m.FotoID, m.CallbackID, ahora});
    if (!n) return comun::Envuelta("guardar en la bandeja", n.error());
    nuevos += static_cast<int>(*n);
  }
  if (auto c = tx->Confirmar(); !c) return comun::Envuelta("guardar en la bandeja", c.error());
  return nuevos;
}

Res<void> Bandeja::Pendientes(const Ctx& ctx, const std::function<bool(const Turno&)>& fn) {
  static const comun::Error basta = comun::Error::Centinela("basta");
  auto r = db_->Consultar(ctx,
                          "SELECT orden, chat_id, telegram_id FROM bandeja WHERE contestado_en IS NULL ORDER BY orden",
                          {}, [&](const comun::Fila& f) -> Res<void> {
                            if (!fn(Turno{f.Entero(0), f.Entero(1), f.Texto(2)})) return comun::Falla(basta);
                            return {};
                          });
  if (!r && !comun::es(r.error(), basta)) return comun::Envuelta("leer la bandeja", r.error());
  return {};
}

Res<Entrada> Bandeja::Tomar(const Ctx& ctx, int64_t orden) {
  Entrada e;
  bool hay = false;
  // Un solo paso: cuenta el intento y devuelve la fila.
  auto r = db_->Consultar(
      ctx,
      "UPDATE bandeja SET intentos = intentos + 1 WHERE orden = ? AND contestado_en IS NULL "
      "RETURNING orden, update_id, telegram_id, chat_id, texto, nombre, foto_id, callback_id, intentos, "
      "COALESCE(avance, ''), respuesta",
      {orden}, [&](const comun::Fila& f) -> Res<void> {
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
        hay = true;
        return {};
      });
  if (!r) return comun::Envuelta("tomar de la bandeja", r.error());
  if (!hay) return comun::Falla(comun::ErrSinFilas);
  return e;
}

Res<void> Bandeja::GuardarAvance(const Ctx& ctx, int64_t orden, const std::string& avance) {
  auto r = db_->Ejecutar(ctx, "UPDATE bandeja SET avance = ? WHERE orden = ? AND contestado_en IS NULL",
                         {avance, orden});
  if (!r) return comun::Envuelta("guardar el avance", r.error());
  return {};
}

Res<void> Bandeja::GuardarRespuesta(const Ctx& ctx, int64_t orden, const std::string& respuesta) {
  auto r = db_->Ejecutar(ctx, "UPDATE bandeja SET respuesta = ? WHERE orden = ? AND contestado_en IS NULL",
                         {respuesta, orden});
  if (!r) return comun::Envuelta("guardar la respuesta", r.error());
  return {};
}

Res<void> Bandeja::Contestada(const Ctx& ctx, int64_t orden) {
  auto r = db_->Ejecutar(ctx,
                         "UPDATE bandeja SET contestado_en = ?, avance = NULL, respuesta = NULL "
                         "WHERE orden = ? AND contestado_en IS NULL",
                         {comun::TextoUTC(ahora_()), orden});
  if (!r) return comun::Envuelta("marcar contestado", r.error());
  return {};
}

Res<int64_t> Bandeja::Purgar(const Ctx& ctx, absl::Duration vida) {
  auto r = db_->Ejecutar(ctx, "DELETE FROM bandeja WHERE contestado_en IS NOT NULL AND contestado_en < ?",
                         {comun::TextoUTC(ahora_() - vida)});
  if (!r) return comun::Envuelta("purgar la bandeja", r.error());
  return *r;
}

}  // namespace tuk::bot
