// Novedades: lo que un miembro apuntó, contado a los demás en un solo mensaje.
#include <fmt/format.h>

#include "comun/log.h"
#include "recordatorio/recordatorio.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

Res<void> Recordador::Avisar(const Ctx& ctx) {
  absl::Time ahora = Ahora();
  auto pend = al_->NovedadesPendientes(ctx, ahora - kReposoNovedad);
  if (!pend) return Falla(pend.error());
  std::set<std::string> pendientes;
  for (const auto& n : *pend) pendientes.insert(n.ID);
  entregasNovedad_.Empezar(pendientes);
  if (pend->empty()) return {};

  // Por hogar, en el orden en que llegan.
  std::vector<std::string> hogares;
  std::map<std::string, std::vector<almacen::Novedad>> por;
  for (const auto& n : *pend) {
    auto& v = por[n.HogarID];
    if (v.empty()) hogares.push_back(n.HogarID);
    v.push_back(n);
  }

  std::set<std::string> hechas;
  std::optional<Error> primera;
  for (const auto& h : hogares) {
    // Lo que no alcanza esta pasada sigue sin marca para la siguiente; uno sale siempre.
    if (ctx.Hecho() || (h != hogares.front() && pasadaLlena())) break;
    auto ids = avisarHogar(ctx, h, por[h], ahora);
    if (!ids) {
      if (!primera) primera = ids.error();
      continue;
    }
    hechas.insert(ids->begin(), ids->end());
  }
  // La que no llegó a todos en una hora ya no es novedad: se marca y se deja.
  for (const auto& n : *pend) {
    if (!hechas.count(n.ID) && n.CreadoEn + kVidaNovedad <= ahora) {
      comun::Logf("recordatorio: la novedad {} no llegó a todos en una hora; la descarto", n.ID);
      hechas.insert(n.ID);
    }
  }
  if (!hechas.empty()) {
    std::vector<std::string> ids(hechas.begin(), hechas.end());
    if (auto m = al_->MarcarNovedadesAvisadas(ContextoDeMarca(), ids, ahora); !m) return Falla(m.error());
    // Marcadas, ya no hace falta recordar a quién le llegaron.
    for (const auto& id : ids) entregasNovedad_.Olvidar(id);
  }
  if (primera) return Falla(*primera);
  return {};
}

Res<std::vector<std::string>> Recordador::avisarHogar(const Ctx& ctx, const std::string& hogarID,
                                                      const std::vector<almacen::Novedad>& novedades,
                                                      absl::Time ahora) {
  auto rs = receptores(ctx, hogarID);
  if (!rs) return Falla(rs.error());
  std::map<std::string, std::string> nombres;
  for (const auto& r : *rs) nombres[r.d.PersonaID] = r.d.Nombre;
  std::vector<std::string> ids;
  for (const auto& n : novedades) ids.push_back(n.ID);
  auto cuando = al_->CuandoDe(ctx, ids);
  if (!cuando) return Falla(cuando.error());

  std::optional<Error> primera;
  for (const auto& quien : *rs) {
    const almacen::Destinatario& d = quien.d;
    // A quien no le tocan (un menor, o quien las apagó) no se le debe nada.
    if (!Recibe(quien.a, quien.g, Clase::Novedades)) {
      for (const auto& n : novedades) entregasNovedad_.Atender(n.ID, d.PersonaID);
      continue;
    }
    std::vector<almacen::Novedad> suyas;
    for (const auto& n : novedades) {
      if (n.AutorID != d.PersonaID && !entregasNovedad_.Atendido(n.ID, d.PersonaID)) suyas.push_back(n);
    }
    if (suyas.empty()) continue;
    auto chat = chatDe(d);
    if (chat) {
      auto r = entregar(ctx, d, *chat, texto(suyas, nombres, *cuando), VenceNovedades(suyas) - ahora,
                        "las novedades de " + hogarID, Envio{"novedad", hogarID});
      if (!r) {
        if (!primera) primera = r.error();
        continue;
      }
      // Sin marca hasta que le lleguen; las que se vuelvan viejas mientras tanto se descartan.
      if (*r == Entrega::EnPausa) {
        for (const auto& n : suyas) entregasNovedad_.Pausar(n.ID, d.PersonaID);
        continue;
      }
    }
    // Entregadas, rechazadas para siempre, descartadas o un id de Telegram que no sirve: no
    // se insiste.
    for (const auto& n : suyas) entregasNovedad_.Atender(n.ID, d.PersonaID);
  }
  if (primera) return Falla(*primera);
  for (const auto& n : novedades) {
    if (!entregasNovedad_.EnPausa(n.ID).empty()) return std::vector<std::string>{};
  }
  return ids;
}

}  // namespace tuk::recordatorio
