// Resúmenes diario y semanal, a la hora de cada hogar en su reloj.
#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "comun/log.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/recordatorio.h"
#include "tiempo/tiempo.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

// 00:00:00 del día local de `t`.
absl::Time inicioDelDia(absl::Time t, absl::TimeZone zona) {
  return absl::FromCivil(absl::CivilSecond(absl::ToCivilDay(t, zona)), zona);
}

}  // namespace

Res<void> Recordador::Digestir(const Ctx& ctx) {
  auto hs = al_->HogaresParaDigest(ctx);
  if (!hs) return Falla(hs.error());
  for (const auto& h : *hs) {
    if (ctx.Hecho()) break;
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

  // La marca va antes del envío: un resumen que no sale no se repite ese día. Un
  // destinatario que falla no le quita el suyo a los demás. Solo cuenta un día posterior a
  // la marca: con el reloj atrasado (ajuste de hora, NTP) un día ya resumido no se repite.
  std::optional<Error> primera;
  if (diarioEn < hoy) {
    auto txt = textoDiario(ctx, hogarID, ahora, zona);
    if (!txt) return Falla(txt.error());
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, false); !m) return Falla(m.error());
    if (!txt->empty()) {
      if (auto r = repartir(ctx, hogarID, *txt); !r) primera = r.error();
    }
  }
  if (absl::GetWeekday(absl::CivilDay(local)) == absl::Weekday::monday && semanalEn < hoy) {
    auto txt = textoSemanal(ctx, hogarID, ahora, zona);
    if (!txt) return Falla(txt.error());
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, true); !m) return Falla(m.error());
    if (!txt->empty()) {
      if (auto r = repartir(ctx, hogarID, *txt); !r && !primera) primera = r.error();
    }
  }
  if (primera) return Falla(*primera);
  return {};
}

Res<std::string> Recordador::textoDiario(const Ctx& ctx, const std::string& hogarID, absl::Time ahora,
                                         absl::TimeZone zona) {
  absl::Time desde = inicioDelDia(ahora, zona);
  absl::Time hasta = absl::FromCivil(absl::CivilSecond(absl::ToCivilDay(ahora, zona) + 1), zona) - absl::Seconds(1);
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
    for (const auto& it : *atras) s += fmt::format("\u00b7 {}\n", linea(zona, true, it));
  }
  return comun::RecortarEspacios(s);
}

Res<std::string> Recordador::textoSemanal(const Ctx& ctx, const std::string& hogarID, absl::Time ahora,
                                          absl::TimeZone zona) {
  absl::Time desde = inicioDelDia(ahora, zona);
  absl::Time hasta = absl::FromCivil(absl::CivilSecond(absl::ToCivilDay(ahora, zona) + 7), zona) - absl::Seconds(1);
  auto items = al_->EntreFechas(ctx, hogarID, desde, hasta);
  if (!items) return Falla(items.error());
  if (items->empty()) return std::string();
  std::string s = "Lo que viene esta semana:\n\n";
  for (const auto& it : *items) s += fmt::format("\u00b7 {}\n", linea(zona, true, it));
  return comun::RecortarEspacios(s);
}

}  // namespace tuk::recordatorio
