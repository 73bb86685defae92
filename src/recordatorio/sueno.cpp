// Avisos de ventana de sueño: un cuarto de hora antes de que se cierre, una vez por rato.
#include <fmt/format.h>

#include "comun/zona.h"
#include "recordatorio/recordatorio.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

Res<void> Recordador::Dormir(const Ctx& ctx) {
  if (!Sue) return {};
  absl::Time ahora = Ahora();
  auto avisos = Sue->PorAvisar(ctx, ahora, kAntesSueno);
  if (!avisos) return Falla(avisos.error());
  // Una ventana que ya cerró no vuelve: lo anotado de ella sobra.
  std::set<std::string> vigentes;
  for (const auto& a : *avisos) vigentes.insert(a.EventoID);
  entregasSueno_.Empezar(vigentes);

  std::optional<Error> primera;
  for (const auto& a : *avisos) {
    if (ctx.Hecho()) break;
    auto h = al_->Hogar(ctx, a.HogarID);
    if (!h) {
      if (!primera) primera = h.error();
      continue;
    }
    absl::TimeZone zona = comun::CargarZona(h->Zona);
    std::string txt = TextoVentana(a.Nombre, a.LeToca, ahora, zona);
    Envio envio{"sueno", a.HogarID};
    envio.nombre = a.Nombre;
    envio.cierre = a.LeToca;
    auto rs = receptores(ctx, a.HogarID);
    if (!rs) {
      if (!primera) primera = rs.error();
      continue;
    }
    std::vector<almacen::Destinatario> quienes;
    for (const auto& r : *rs)
      if (Recibe(r.a, r.g, Clase::Sueno, a.PersonaID)) quienes.push_back(r.d);
    if (auto r = mandarA(ctx, quienes, txt, VenceAviso(a) - ahora, "el aviso de sueño " + a.EventoID, entregasSueno_,
                         a.EventoID, envio);
        !r) {
      if (!primera) primera = r.error();
      continue;
    }
    // Alguien en pausa: sin marca, la pasada siguiente sigue con los que faltan.
    if (!entregasSueno_.EnPausa(a.EventoID).empty()) continue;
    if (auto m = Sue->MarcarAvisado(ContextoDeMarca(), a.EventoID, ahora); !m) {
      if (!primera) primera = m.error();
      continue;
    }
    entregasSueno_.Olvidar(a.EventoID);
  }
  if (primera) return Falla(*primera);
  return {};
}

}  // namespace tuk::recordatorio
