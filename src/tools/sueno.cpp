// Herramienta de sueño de los niños.
#include "tools/sueno.h"

#include <fmt/format.h>

#include "tools/hogar.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;

std::string enRato(absl::Duration d) {
  int64_t m = sueno::MinutosRedondeados(d);
  if (m < 60) return fmt::format("{} minutos", m);
  int64_t h = m / 60, r = m % 60;
  if (r == 0) return fmt::format("{}h", h);
  return fmt::format("{}h{:02d}", h, r);
}

std::string contarSueno(const sueno::EstadoSueno& e, const std::string& nombre, absl::TimeZone zona) {
  auto hora = [&](absl::Time t) { return absl::FormatTime("%H:%M", t, zona); };
  if (e.Desde == sueno::kCero) return "todavía no hay nada apuntado del sueño de " + nombre;
  if (!e.Despierto) return fmt::format("{} lleva {} durmiendo, desde las {}", nombre, enRato(e.Lleva), hora(e.Desde));
  std::string s = fmt::format("{} lleva {} despierta, desde las {}", nombre, enRato(e.Lleva), hora(e.Desde));
  if (e.Ventana == absl::ZeroDuration()) {
    return s + ". Todavía no tengo ratos suyos suficientes para decirte cuándo le toca";
  }
  if (e.Pasada) return fmt::format("{}. Su ventana suele ser de {}, así que ya se pasó", s, enRato(e.Ventana));
  return fmt::format("{}. Su ventana suele ser de {}: le tocaría a las {}, quedan {}", s, enRato(e.Ventana),
                     hora(*e.LeToca), enRato(e.Queda));
}

Res<Recibo> HerramientaDeSueno::Sueno(const Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                                      const std::string& tipo, absl::Time ahora,
                                      const std::string& cuandoTexto) const {
  if (!sue_) return Problema(kSinSueno);
  if (ninoID.empty()) return Problema(kNoEncuentroPersona);
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());
  auto personas = alm_->Personas(ctx, hogarID);
  if (!personas) return Falla(personas.error());
  // Solo miembros de este hogar: un id de otro hogar no se apunta ni se cuenta. No se exige
  // el rol de menor: el modelo apunta a quien la familia le pide (el catálogo le dice que es
  // para los niños), y rechazar a un adulto solo dejaría a la persona sin respuesta.
  const almacen::Persona* nino = nullptr;
  for (const auto& p : *personas)
    if (p.ID == ninoID) nino = &p;
  if (!nino) return Problema(kNoEncuentroPersona);
  auto hora = [&](absl::Time t) { return absl::FormatTime("%H:%M", t, *zona); };
  absl::Time cuando = ahora;
  const bool despues = !tipo.empty() && !cuandoTexto.empty();
  if (despues) {
    if (!res_) return Falla(comun::Error("no hay resolutor configurado"));
    auto res = res_->ResolverPara(ctx, hogarID, cuandoTexto, ahora, *zona);
    if (!res) return comun::Envuelta(fmt::format("resolver «{}»", cuandoTexto), res.error());
    if (res->Ambiguo) return Pregunta(res->Pregunta, res->Opciones);
    // Un día sin hora no dice cuándo se durmió.
    if (!res->Inicio || res->TodoElDia) return Pregunta(fmt::format("¿a qué hora fue «{}»?", cuandoTexto));
    cuando = *res->Inicio;
    if (cuando > ahora) {
      return Problema(fmt::format("las {} todavía no han llegado: el sueño se apunta cuando ya pasó", hora(cuando)));
    }
    if (cuando < ahora - kAtrasMaximo) {
      return Problema(fmt::format("eso fue hace más de {}: solo apunto lo de las últimas 12 horas", enRato(kAtrasMaximo)));
    }
    // Antes del último apunte desordenaría el registro: los ratos saldrían cruzados.
    auto previo = sue_->Estado(ctx, ninoID, ahora);
    if (!previo) return Falla(previo.error());
    if (previo->Desde != sueno::kCero && cuando < previo->Desde) {
      return Problema(fmt::format("lo último apuntado de {} es de las {}: no puedo poner algo antes de eso",
                                  nino->Nombre, hora(previo->Desde)));
    }
  }
  if (!tipo.empty()) {
    if (auto id = sue_->Apuntar(ctx, ninoID, tipo, cuando); !id) return Problema(id.error().Texto());
  }
  auto estado = sue_->Estado(ctx, ninoID, ahora);
  if (!estado) return Falla(estado.error());
  Recibo r;
  r.OK = true;
  r.Mensaje = contarSueno(*estado, nino->Nombre, *zona);
  if (despues) r.Mensaje = fmt::format("apuntado a las {}. {}", hora(cuando), r.Mensaje);
  return r;
}

}  // namespace tuk::tools
