// Botones de los recordatorios, «en 10 min» y horas de silencio: lo que se retiene queda en
// la base (recordatorio/avisos.h) y sale en la primera pasada después del silencio.
#include <fmt/format.h>

#include <map>

#include "comun/log.h"
#include "comun/zona.h"
#include "recordatorio/botones.h"
#include "recordatorio/recordatorio.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

// Lo retenido sirve todavía un rato después del silencio: la pasada que lo suelta puede
// caer en una pausa del chat.
constexpr absl::Duration kPlazoSoltado = absl::Hours(1);

}  // namespace

Res<telegram::Salida> Recordador::conBotones(const Ctx& ctx, int64_t chat, const std::string& txt,
                                             const almacen::Item& it, absl::Duration plazo) {
  auto r = msj_->EnviarConBotones(ctx, chat, txt, TecladoRecordatorio(it.ID), plazo);
  if (!r) return Falla(r.error());
  if (r->salida.tipo == telegram::Salida::Tipo::Enviada && r->mensajeID > 0) {
    // Sin esta marca el botón sigue sirviendo; solo no se editaría este mensaje desde otro chat.
    if (auto a = Marcas->AnotarEnviado(ContextoDeMarca(), AvisoEnviado{chat, r->mensajeID, it.ID, txt, it.Inicio}, Ahora()); !a) {
      comun::Logf("recordatorio: {}", a.error());
    }
  }
  return r->salida;
}

Res<bool> Recordador::retener(const Ctx& ctx, const almacen::Destinatario& d, int64_t chat, const std::string& txt,
                              const Envio& envio) {
  auto pref = Marcas->PreferenciaDe(ctx, d.PersonaID);
  if (!pref) return Falla(pref.error());
  if (!pref->Horas) return false;
  auto h = al_->Hogar(ctx, envio.hogarID);
  if (!h) return Falla(h.error());
  absl::Time ahora = Ahora();
  if (!EnSilencio(*pref->Horas, ahora, comun::CargarZona(h->Zona))) return false;
  Retenido r;
  r.PersonaID = d.PersonaID;
  r.HogarID = envio.hogarID;
  r.Chat = chat;
  r.Tipo = envio.tipo;
  r.Texto = txt;
  if (envio.item) {
    r.ItemID = envio.item->ID;
    r.Inicio = envio.item->Inicio;
    r.Texto = envio.item->Titulo;
  } else if (envio.cierre) {
    // El texto se rehace al soltarlo: lo que quede entonces, o que ya se cerró.
    r.Inicio = envio.cierre;
    r.Texto = envio.nombre;
  }
  r.CreadoEn = ahora;
  if (auto g = Marcas->Retener(ctx, r); !g) return Falla(g.error());
  return true;
}

namespace {
// Un «en 10 min» cuyo ítem empieza más allá de esto se movió de día: no se suelta.
constexpr absl::Duration kMovidoSiFaltaMas = absl::Hours(1);
}  // namespace

Res<void> Recordador::Soltar(const Ctx& ctx) {
  if (!Marcas) return {};
  absl::Time ahora = Ahora();
  std::optional<Error> primera;
  auto falla = [&](const Error& e) {
    if (!primera) primera = e;
  };
  auto zonaDe = [&](const std::string& hogarID) -> Res<absl::TimeZone> {
    auto h = al_->Hogar(ctx, hogarID);
    if (!h) return Falla(h.error());
    return comun::CargarZona(h->Zona);
  };

  // «En 10 min»: el mismo recordatorio, con sus botones, al que lo pidió.
  auto pos = Marcas->PospuestosHasta(ctx, ahora);
  if (!pos) return Falla(pos.error());
  for (const auto& p : *pos) {
    if (ctx.Hecho()) break;
    auto it = Marcas->ItemDe(ctx, p.ItemID);
    if (!it) {
      falla(it.error());
      continue;
    }
    // Se vuelve a leer el ítem: hecho, borrado o movido a otro día (📅 Mañana) ya no toca.
    const bool movido = *it && (*it)->Inicio && *(*it)->Inicio > ahora + kMovidoSiFaltaMas;
    if (*it && !(*it)->CompletadoEn && (*it)->Inicio && !movido) {
      auto zona = zonaDe((*it)->HogarID);
      if (!zona) {
        falla(zona.error());
        continue;
      }
      std::string txt = fmt::format("Ojo: «{}» es a las {}.", (*it)->Titulo, absl::FormatTime("%H:%M", *(*it)->Inicio, *zona));
      auto r = conBotones(ctx, p.Chat, txt, **it, kPlazoSoltado);
      if (!r) {
        if (!telegram::RechazoPermanente(r.error())) {
          falla(r.error());
          continue;
        }
      } else if (r->tipo == telegram::Salida::Tipo::EnPausa) {
        continue;
      }
    }
    if (auto m = Marcas->MarcarPospuesto(ContextoDeMarca(), p.Pulsacion, ahora); !m) falla(m.error());
  }

  // Lo retenido de quien ya salió de su silencio, en el orden en que llegó; las novedades
  // de la noche juntas en un mensaje.
  auto ret = Marcas->Retenidos(ctx);
  if (!ret) return Falla(ret.error());
  std::map<std::string, std::vector<Retenido>> por;
  for (auto& r : *ret) por[r.PersonaID].push_back(std::move(r));
  for (const auto& [persona, suyos] : por) {
    if (ctx.Hecho()) break;
    auto zona = zonaDe(suyos.front().HogarID);
    if (!zona) {
      falla(zona.error());
      continue;
    }
    auto pref = Marcas->PreferenciaDe(ctx, persona);
    if (!pref) {
      falla(pref.error());
      continue;
    }
    if (pref->Horas && EnSilencio(*pref->Horas, ahora, *zona)) continue;

    std::string novedades;
    std::vector<int64_t> idsNovedades;
    bool cortado = false;
    auto mandar = [&](int64_t chat, const std::string& txt, const almacen::Item* it,
                      const std::vector<int64_t>& ids) {
      auto r = it ? conBotones(ctx, chat, txt, *it, kPlazoSoltado)
                  : msj_->Enviar(ctx, chat, txt, kPlazoSoltado);
      if (!r && !telegram::RechazoPermanente(r.error())) {
        falla(r.error());
        cortado = true;
        return;
      }
      if (r && r->tipo == telegram::Salida::Tipo::EnPausa) {
        cortado = true;
        return;
      }
      if (auto s = Marcas->Soltar(ContextoDeMarca(), ids); !s) {
        falla(s.error());
        cortado = true;
      }
    };
    for (const auto& r : suyos) {
      if (cortado) break;
      if (r.Tipo == "novedad") {
        if (!novedades.empty()) novedades += "\n\n";
        novedades += r.Texto;
        idsNovedades.push_back(r.ID);
        continue;
      }
      if (r.Tipo == "sueno" && r.Inicio) {
        mandar(r.Chat, TextoVentana(r.Texto, *r.Inicio, ahora, *zona), nullptr, {r.ID});
        continue;
      }
      if (r.Tipo != "recordatorio" || !r.ItemID) {
        mandar(r.Chat, r.Texto, nullptr, {r.ID});
        continue;
      }
      auto it = Marcas->ItemDe(ctx, *r.ItemID);
      if (!it) {
        falla(it.error());
        cortado = true;
        break;
      }
      // Lo que ya se hizo, se borró o se movió durante la noche no se recuerda (se
      // recordará a su nueva hora).
      if (!*it || (*it)->CompletadoEn || !r.Inicio || (*it)->Inicio != r.Inicio) {
        if (auto s = Marcas->Soltar(ctx, {r.ID}); !s) falla(s.error());
        continue;
      }
      std::string hora = absl::FormatTime("%H:%M", *r.Inicio, *zona);
      std::string txt = *r.Inicio <= ahora ? fmt::format("Ojo: «{}» (era a las {}).", r.Texto, hora)
                                           : fmt::format("Ojo: «{}» es a las {}.", r.Texto, hora);
      mandar(r.Chat, txt, &**it, {r.ID});
    }
    if (!cortado && !idsNovedades.empty()) mandar(suyos.front().Chat, novedades, nullptr, idsNovedades);
  }

  if (ahora - purgados_ >= absl::Hours(1)) {
    if (auto p = Marcas->PurgarEnviados(ctx, ahora - kVidaRespuestas); !p) {
      falla(p.error());
    } else {
      purgados_ = ahora;
    }
  }
  if (primera) return Falla(*primera);
  return {};
}

}  // namespace tuk::recordatorio
