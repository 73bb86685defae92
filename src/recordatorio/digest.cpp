// Resúmenes diario y semanal, a la hora de cada hogar en su reloj.
#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <algorithm>
#include <set>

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
  // Solo cuenta un día posterior a la marca: con el reloj atrasado (ajuste de hora, NTP) un
  // día ya resumido no se repite.
  const bool diario = diarioEn < hoy;
  const bool semanal = absl::GetWeekday(absl::CivilDay(local)) == absl::Weekday::monday && semanalEn < hoy;
  if (!diario && !semanal) return {};

  const absl::CivilDay dia = comun::DiaLocal(ahora, zona);
  const absl::Time desde = comun::InicioDelDia(dia, zona);
  std::vector<almacen::Item> deHoy, atras, semana;
  if (diario) {
    auto h = al_->EntreFechas(ctx, hogarID, desde, comun::FinDelDia(dia, zona));
    if (!h) return Falla(h.error());
    deHoy = std::move(*h);
    auto v = al_->Vencidos(ctx, hogarID, desde);
    if (!v) return Falla(v.error());
    atras = std::move(*v);
  }
  if (semanal) {
    auto w = al_->EntreFechas(ctx, hogarID, desde, comun::FinDelDia(dia + 6, zona));
    if (!w) return Falla(w.error());
    semana = std::move(*w);
  }
  std::map<std::string, std::string> nombres;
  auto rs = receptores(ctx, hogarID, &nombres);
  if (!rs) return Falla(rs.error());

  // La marca va antes del envío: un resumen que no sale no se repite ese día. Un
  // destinatario que falla no le quita el suyo a los demás. Al que está en pausa se le
  // guarda para las pasadas siguientes: un 429 asegura que no le llegó, así que dárselo
  // después no repite nada.
  if (diario) {
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, false); !m) return Falla(m.error());
  }
  if (semanal) {
    if (auto m = al_->MarcarDigest(ctx, hogarID, hoy, true); !m) return Falla(m.error());
  }

  std::optional<Error> primera;
  for (const auto& r : *rs) {
    std::optional<std::vector<almacen::Item>> suHoy, suSemana;
    if (diario && Recibe(r.a, r.g, Clase::Diario)) suHoy = deHoy;
    if (semanal && Recibe(r.a, r.g, Clase::Semanal)) suSemana = semana;
    std::string txt = textoResumen(r.a, r.g, nombres, suHoy, suHoy ? atras : std::vector<almacen::Item>{}, suSemana,
                                   ahora, zona);
    if (txt.empty()) continue;
    const char* cual = suHoy && suSemana ? "diario y semanal" : (suHoy ? "diario" : "semanal");
    std::string que = fmt::format("el resumen {} del {} de {}", cual, hoy, hogarID);
    std::string clave = que + " para " + r.d.PersonaID;
    // Un resumen ya está marcado: su cuenta de entregas es de este intento nada más.
    Entregas entregas;
    if (auto e = mandarA(ctx, {r.d}, txt, vence - ahora, que, entregas, clave, Envio{"resumen", hogarID}); !e) {
      if (!primera) primera = e.error();
    }
    if (auto enPausa = entregas.EnPausa(clave); !enPausa.empty()) {
      resumenes_[fmt::format("{}|{}|{}", hogarID, hoy, r.d.PersonaID)] = {hogarID, txt, que, vence,
                                                                            std::move(enPausa)};
    }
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

namespace {

// Lo que va en el resumen de ese miembro, lo suyo primero y lo demás en su orden.
std::vector<almacen::Item> suyosPrimero(const almacen::Alcance& a, const Gustos& g,
                                        const std::vector<almacen::Item>& items) {
  std::vector<almacen::Item> out;
  for (const auto& it : items)
    if (EnSuResumen(a, g, it)) out.push_back(it);
  std::stable_partition(out.begin(), out.end(),
                        [&](const almacen::Item& it) { return it.AsignadoA && *it.AsignadoA == a.PersonaID; });
  return out;
}

}  // namespace

std::string textoResumen(const almacen::Alcance& a, const Gustos& g, const std::map<std::string, std::string>& nombres,
                         const std::optional<std::vector<almacen::Item>>& hoy, const std::vector<almacen::Item>& atras,
                         const std::optional<std::vector<almacen::Item>>& semana, absl::Time ahora,
                         absl::TimeZone zona) {
  std::string diario;
  std::set<std::string> yaDichos;
  if (hoy) {
    auto suHoy = suyosPrimero(a, g, *hoy);
    auto suAtras = suyosPrimero(a, g, atras);
    if (!suHoy.empty() || !suAtras.empty()) {
      diario = fmt::format("Buenos días. Hoy es {}.\n", tiempo::DiaEnEspanol(ahora, zona));
      if (!suHoy.empty()) {
        diario += "\nHoy:\n";
        for (const auto& it : suHoy) {
          diario += fmt::format("\u00b7 {}\n", linea(zona, false, it, nombres));
          yaDichos.insert(it.ID);
        }
      }
      if (!suAtras.empty()) {
        diario += "\nSe quedó atrás:\n";
        // Lo más viejo primero y solo unas líneas: el resumen no se vuelve una pared del pasado.
        size_t n = std::min(suAtras.size(), kMaxAtras);
        for (size_t i = 0; i < n; ++i) diario += fmt::format("\u00b7 {}\n", linea(zona, true, suAtras[i], nombres));
        if (suAtras.size() > n) diario += fmt::format("\u00b7 y {} más\n", suAtras.size() - n);
      }
    }
  }
  std::string semanal;
  if (semana) {
    std::vector<almacen::Item> resto;
    // Lo de hoy ya está arriba, en el mismo mensaje.
    for (const auto& it : *semana)
      if (!yaDichos.count(it.ID)) resto.push_back(it);
    auto suyas = suyosPrimero(a, g, resto);
    if (!suyas.empty()) {
      semanal = "Lo que viene esta semana:\n\n";
      for (const auto& it : suyas) semanal += fmt::format("\u00b7 {}\n", linea(zona, true, it, nombres));
    }
  }
  std::string s = comun::RecortarEspacios(diario);
  std::string w = comun::RecortarEspacios(semanal);
  if (!s.empty() && !w.empty()) return s + "\n\n" + w;
  return s.empty() ? w : s;
}

}  // namespace tuk::recordatorio
