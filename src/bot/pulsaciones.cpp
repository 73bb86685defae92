#include "bot/pulsaciones.h"

#include <optional>

#include "comun/tiempo_texto.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;

Res<Pulsaciones::Hecha> Pulsaciones::Una(const Ctx& ctx, const std::string& clave, absl::Time ahora,
                                         const std::function<Res<std::string>()>& efecto) {
  auto r = db_->Agrupar([&]() -> Res<Hecha> {
    // Un lote propio (las escrituras del almacén y de las marcas van por él); dentro del
    // trabajo de un escritor ya hay uno, y esto es un punto de guardado en él.
    auto lote = db_->ComenzarLote(ctx);
    auto tx = lote ? std::move(lote) : db_->Comenzar(ctx);
    if (!tx) return Falla(tx.error());
    std::optional<std::string> ya;
    auto q = tx->Consultar(ctx, "SELECT resultado FROM pulsacion WHERE clave = ?", {clave},
                           [&](const comun::Fila& f) -> Res<void> {
                             ya = f.Texto(0);
                             return {};
                           });
    if (!q) return Falla(q.error());
    if (ya) return Hecha{*ya, true};
    auto e = efecto();
    if (!e) return Falla(e.error());
    auto n = tx->Ejecutar(ctx, "INSERT INTO pulsacion (clave, resultado, creado_en) VALUES (?, ?, ?)",
                          {clave, *e, comun::TextoUTC(ahora)});
    if (!n) return Falla(n.error());
    if (auto c = tx->Confirmar(); !c) return Falla(c.error());
    return Hecha{*e, false};
  });
  if (!r) return comun::Envuelta("atender la pulsación", r.error());
  return r;
}

}  // namespace tuk::bot
