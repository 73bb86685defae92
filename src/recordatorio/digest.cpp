// Resúmenes diario y semanal, a la hora de cada hogar en su reloj.
#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <algorithm>

#include "comun/log.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/recordatorio.h"
#include "tiempo/tiempo.h"

namespace tuk::recordatorio {

namespace {
// Líneas de "Se quedó atrás" antes de resumir el resto en una cuenta.
constexpr size_t kMaxAtras = 5;
}  // namespace

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

Res<void> Recordador::Digestir(const Ctx& ctx) {
  reintentarResumenes(ctx);
  auto hs = al_->HogaresParaDigest(ctx);
  if (!hs) return Falla(hs.error());
  for (size_t i = 0; i < hs->size(); ++i) {
    if (ctx.Hecho()) break;
    if (i > 0 && pasadaLlena()) {
      // Los que quedan no tienen marca: la pasada siguiente sigue con ellos, después de los
      // recordatorios. Uno por pasada sale siempre, para que nada se quede atrás para siempre.
      comun::Logf("recordatorio: digest: se acabó la pasada; quedan {} hogares por mirar en la siguiente",
                  hs->size() - i);
      break;
    }
    const auto& h = (*hs)[i];
    if (auto r = digestirHogar(ctx, h.ID, h.Zona, h.Hora, h.DiarioEn, h.SemanalEn); !r) {
      comun::Logf("recordatorio: digest de {}: {}", h.ID, r.error());
    }
  }
  return {};
}

Res<void> Recordador::digestirHogar(const Ctx& ctx, const std::string& hogarID, const std::string& nombreZona,
                                    int hora, const std::string& diarioEn, const std::string& semanalEn) {
  absl::TimeZone zona = comun::CargarZona(nombreZona);
  absl::Time ahora = Ahora();
  absl::CivilSecond local = absl::ToCivilSecond(ahora, zona);
  if (local.hour() < hora) return {};
  std::string hoy = absl::FormatCivilTime(absl::CivilDay(local));
  absl::Time vence = VenceResumen(ahora, zona);

  // La marca va antes del envío: un resumen que no sale no se repite ese día. Un
  // destinatario que falla no le quita el suyo a los demás. Solo cuenta un día posterior a
  // la marca: con el reloj atrasado (ajuste de hora, NTP) un día ya resumido no se repite.
  // Al que está en pausa se le guarda para las pasadas siguientes: un 429 asegura que no le
  // llegó, así que dárselo después no repite nada.
  std::optional<Error> primera;
  auto mandar = [&](const std::string& txt, bool semanal) {
    std::string que = fmt::format("el resumen {} del {} de {}", semanal ? "semanal" : "diario", hoy, hogarID);
    // Un resumen ya está marcado: su cuenta de entregas es de este intento nada más.
    Entregas entregas;
    if (auto r = repartir(ctx, hogarID, txt, vence - ahora, que, entregas, que); !r && !primera) {
      primera = r.error();
    }
    if (auto enPausa = entregas.EnPausa(que); !enPausa.empty()) {
      resumenes_[fmt::format("{}|{}|{}", hogarID, hoy, semanal)] = {hogarID, txt, que, vence, std::move(enPausa)};
    }
  };
  if (diarioEn < hoy) {
    auto txt = textoDiario(ctx, hogarID, ahora, zona);
    if (!txt) return Falla(txt.error());
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, false); !m) return Falla(m.error());
    if (!txt->empty()) mandar(*txt, false);
  }
  if (absl::GetWeekday(absl::CivilDay(local)) == absl::Weekday::monday && semanalEn < hoy) {
    auto txt = textoSemanal(ctx, hogarID, ahora, zona);
    if (!txt) return Falla(txt.error());
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, true); !m) return Falla(m.error());
    if (!txt->empty()) mandar(*txt, true);
  }
  if (primera) return Falla(*primera);
  return {};
}

void Recordador::reintentarResumenes(const Ctx& ctx) {
  absl::Time ahora = Ahora();
  for (auto it = resumenes_.begin(); it != resumenes_.end() && !ctx.Hecho();) {
    ResumenPendiente& p = it->second;
    if (ahora >= p.vence) {
      comun::Logf("recordatorio: descarto {} para {} miembros en pausa: se acabó su día", p.que, p.faltan.size());
      it = resumenes_.erase(it);
      continue;
    }
    auto ds = al_->Destinatarios(ctx, p.hogarID);
    if (!ds) {
      comun::Logf("recordatorio: digest de {}: {}", p.hogarID, ds.error());
      ++it;
      continue;
    }
    // Solo los que quedaron debiendo y siguen en el hogar.
    std::vector<almacen::Destinatario> faltan;
    for (const auto& d : *ds)
      if (p.faltan.count(d.PersonaID)) faltan.push_back(d);
    Entregas entregas;
    // Como en el primer intento, una falla pasajera lo pierde para ese miembro y ese día.
    if (auto r = mandarA(ctx, faltan, p.texto, p.vence - ahora, p.que, entregas, p.que,
                         Envio{"resumen", p.hogarID});
        !r) {
      comun::Logf("recordatorio: digest de {}: {}", p.hogarID, r.error());
    }
    p.faltan = entregas.EnPausa(p.que);
    it = p.faltan.empty() ? resumenes_.erase(it) : std::next(it);
  }
}

Res<std::string> Recordador::textoDiario(const Ctx& ctx, const std::string& hogarID, absl::Time ahora,
                                         absl::TimeZone zona) {
  const absl::CivilDay dia = comun::DiaLocal(ahora, zona);
  absl::Time desde = comun::InicioDelDia(dia, zona);
  absl::Time hasta = comun::FinDelDia(dia, zona);
  auto hoy = al_->EntreFechas(ctx, hogarID, desde, hasta);
  if (!hoy) return Falla(hoy.error());
  auto atras = al_->Vencidos(ctx, hogarID, desde);
  if (!atras) return Falla(atras.error());
  if (hoy->empty() && atras->empty()) return std::string();
  std::string s = fmt::format("Buenos días. Hoy es {}.\n", tiempo::DiaEnEspanol(ahora, zona));
  if (!hoy->empty()) {
    s += "\nHoy:\n";
    for (const auto& it : *hoy) s += fmt::format("\u00b7 {}\n", linea(zona, false, it));
  }
  if (!atras->empty()) {
    s += "\nSe quedó atrás:\n";
    // Lo más viejo primero y solo unas líneas: el resumen no se vuelve una pared del pasado.
    size_t n = std::min(atras->size(), kMaxAtras);
    for (size_t i = 0; i < n; ++i) s += fmt::format("\u00b7 {}\n", linea(zona, true, (*atras)[i]));
    if (atras->size() > n) s += fmt::format("\u00b7 y {} más\n", atras->size() - n);
  }
  return comun::RecortarEspacios(s);
}

Res<std::string> Recordador::textoSemanal(const Ctx& ctx, const std::string& hogarID, absl::Time ahora,
                                          absl::TimeZone zona) {
  const absl::CivilDay dia = comun::DiaLocal(ahora, zona);
  absl::Time desde = comun::InicioDelDia(dia, zona);
  absl::Time hasta = comun::FinDelDia(dia + 6, zona);
  auto items = al_->EntreFechas(ctx, hogarID, desde, hasta);
  if (!items) return Falla(items.error());
  if (items->empty()) return std::string();
  std::string s = "Lo que viene esta semana:\n\n";
  for (const auto& it : *items) s += fmt::format("\u00b7 {}\n", linea(zona, true, it));
  return comun::RecortarEspacios(s);
}

}  // namespace tuk::recordatorio
