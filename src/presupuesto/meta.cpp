/*
 * Keeps one person's savings goals and cards. CrearMeta and Aportar insert rows. Metas reads the
 * open goals with the sum of their contributions and runs each through conPlan using the person's
 * cycle, so Ahorrado is recomputed from aporte on every read. Tarjetas lists active cards and sums
 * what was spent with each since the start of its statement cycle, which comes from DesdeElCorte.
 * TarjetaPorNombre reuses Tarjetas and compares names case-folded.
 */
#include "presupuesto/meta.h"

#include "comun/texto.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"
#include "presupuesto/repo.h"

namespace tuk::presupuesto {

using comun::Ctx;
using comun::Envuelta;
using comun::Falla;
using comun::Fila;
using comun::Res;

// The checks run in order: achieved, then undated, then expired, then the per-period quota. For
// example, Objetivo 10,000 with Ahorrado 2,500 and 3 periods left gives Falta 7,500 and PorPeriodo
// 2,500. A Falta of 7,501 rounds up to 2,501, so the quotas never add up to less than what is
// missing.
Meta conPlan(std::string_view ciclo, absl::Time ahora, absl::TimeZone zona, Meta m) {
  m.Falta = restar(m.Objetivo, m.Ahorrado);
  // Saving past the target also lands here, and Falta is clamped to 0.
  if (m.Falta <= 0) {
    m.Falta = 0;
    m.Lograda = true;
    return m;
  }
  // An undated goal keeps PorPeriodo at 0, which SituacionDe reads as SinCuota.
  if (!m.Fecha) return m;
  // La fecha de una meta es un día: vale hasta que ese día termina en la zona del hogar.
  if (finDelDia(*m.Fecha, zona) < ahora) {
    m.Vencida = true;
    return m;
  }
  // The floor of 1 keeps the division defined even if PeriodosEntre were to return 0.
  m.PeriodosRestantes = std::max(1, PeriodosEntre(ciclo, ahora, *m.Fecha, zona));
  m.PorPeriodo = m.Falta / m.PeriodosRestantes + (m.Falta % m.PeriodosRestantes != 0 ? 1 : 0);
  return m;
}

Res<std::string> Repo::CrearMeta(const Ctx& ctx, const std::string& personaID, const std::string& nombre,
                                 int64_t objetivo, std::optional<absl::Time> fecha) const {
  // Zero and negative targets are rejected before an id is generated.
  if (objetivo <= 0) return Falla(std::string("una meta necesita un objetivo mayor que cero"));
  std::string id = comun::NuevoUUID7();
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO meta (id, persona_id, nombre, objetivo, fecha, creado_en) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {id, personaID, nombre, objetivo, comun::aTexto(fecha), comun::TextoUTC(absl::Now())});
  if (!r) return Envuelta("crear meta", r.error());
  return id;
}

Res<std::string> Repo::Aportar(const Ctx& ctx, const std::string& personaID, const std::string& metaID,
                               int64_t centavos, std::optional<absl::Time> cuando) const {
  if (centavos <= 0) return Falla(std::string("un aporte tiene que ser mayor que cero"));
  const absl::Time ahora = absl::Now();
  std::string id = comun::NuevoUUID7();
  // Solo a una meta abierta de quien aporta.
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO aporte (id, meta_id, centavos, cuando, creado_en) "
                         "SELECT ?, id, ?, ?, ? FROM meta WHERE id = ? AND persona_id = ? AND cerrada_en IS NULL",
                         {id, centavos, comun::TextoUTC(cuando.value_or(ahora)), comun::TextoUTC(ahora), metaID,
                          personaID});
  if (!r) return Envuelta("aportar", r.error());
  // *r is the affected row count. Zero covers a goal that is missing, closed or someone else's,
  // all reported with the same message.
  if (*r == 0) return Falla(std::string("aportar: no encuentro esa meta"));
  return id;
}

Res<std::vector<Meta>> Repo::Metas(const Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                   absl::TimeZone zona) const {
  std::string ciclo;
  auto c = db_->ConsultarFila(ctx, "SELECT ciclo FROM persona WHERE id = ?", {personaID},
                              [&](const Fila& f) -> Res<void> {
                                // A person with no stored cycle is treated as quincenal.
                                ciclo = f.EsNulo(0) ? std::string(kQuincenal) : f.Texto(0);
                                return {};
                              });
  if (!c) return Envuelta("leer ciclo", c.error());

  std::vector<Meta> out;
  std::vector<std::string> fechas;
  // Dated goals come first in date order, then undated ones, with id breaking ties so the order is
  // stable. The subquery gives 0 for a goal with no contributions.
  auto r = db_->Consultar(ctx,
                          "SELECT m.id, m.nombre, m.objetivo, m.fecha, "
                          "(SELECT COALESCE(SUM(a.centavos), 0) FROM aporte a WHERE a.meta_id = m.id) "
                          "FROM meta m WHERE m.persona_id = ? AND m.cerrada_en IS NULL "
                          "ORDER BY m.fecha IS NULL, m.fecha, m.id",
                          {personaID}, [&](const Fila& f) -> Res<void> {
                            Meta m;
                            m.ID = f.Texto(0);
                            m.Nombre = f.Texto(1);
                            m.Objetivo = f.Entero(2);
                            m.Ahorrado = f.Entero(4);
                            // Dates are collected as text alongside out and parsed after the
                            // query, so a bad date fails the whole call with its own error.
                            fechas.push_back(f.Texto(3));
                            out.push_back(std::move(m));
                            return {};
                          });
  if (!r) return Envuelta("metas", r.error());
  for (size_t i = 0; i < out.size(); ++i) {
    // Empty text is read as a goal with no date.
    if (!fechas[i].empty()) {
      auto t = comun::ParsearRFC3339(fechas[i]);
      if (!t) return Envuelta("parsear fecha de meta", t.error());
      out[i].Fecha = *t;
    }
    out[i] = conPlan(ciclo, ahora, zona, std::move(out[i]));
  }
  return out;
}

Res<std::string> Repo::AgregarTarjeta(const Ctx& ctx, const std::string& personaID, const std::string& nombre,
                                      int diaCorte, int diaPago) const {
  std::string id = comun::NuevoUUID7();
  // Non-positive days become std::nullopt, meaning the card has no cut day or payment day.
  auto dia = [](int d) { return d > 0 ? std::optional<int>(d) : std::nullopt; };
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO tarjeta (id, persona_id, nombre, dia_corte, dia_pago, creado_en) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {id, personaID, nombre, dia(diaCorte), dia(diaPago), comun::TextoUTC(absl::Now())});
  if (!r) return Envuelta("agregar tarjeta", r.error());
  return id;
}

Res<std::vector<Tarjeta>> Repo::Tarjetas(const Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                         absl::TimeZone zona) const {
  std::vector<Tarjeta> out;
  auto r = db_->Consultar(ctx,
                          "SELECT id, nombre, COALESCE(dia_corte, 0), COALESCE(dia_pago, 0) FROM tarjeta "
                          "WHERE persona_id = ? AND baja_en IS NULL ORDER BY nombre, id",
                          {personaID}, [&](const Fila& f) -> Res<void> {
                            // Un día fuera de rango de int no es un día; se lee como ninguno.
                            auto dia = [](int64_t d) { return d > 0 && d <= 1000 ? static_cast<int>(d) : 0; };
                            out.push_back(Tarjeta{f.Texto(0), f.Texto(1), dia(f.Entero(2)), dia(f.Entero(3)), 0});
                            return {};
                          });
  if (!r) return Envuelta("tarjetas", r.error());
  for (auto& t : out) {
    // With no cut day, DesdeElCorte starts the cycle on the 1st of the month. This runs one query
    // per card.
    const absl::Time desde = DesdeElCorte(t.DiaCorte, ahora, zona);
    // Only a lower bound is applied to cuando, so spending dated in the future also counts toward
    // Acumulado.
    auto a = db_->Entero(ctx,
                         "SELECT COALESCE(SUM(centavos), 0) FROM gasto "
                         "WHERE persona_id = ? AND cuando >= ? AND tarjeta_id = ?",
                         {personaID, comun::TextoUTC(desde), t.ID});
    if (!a) return Envuelta("acumulado de tarjeta", a.error());
    t.Acumulado = *a;
  }
  return out;
}

Res<std::optional<Tarjeta>> Repo::TarjetaPorNombre(const Ctx& ctx, const std::string& personaID,
                                                   const std::string& nombre) const {
  // Lists the cards with the current time in UTC; the zone only shapes the Acumulado returned with
  // the match.
  auto ts = Tarjetas(ctx, personaID, absl::Now(), absl::UTCTimeZone());
  if (!ts) return Falla(ts.error());
  // The input is trimmed and case-folded, but stored names are only case-folded, so a stored name
  // with surrounding spaces never matches.
  const std::string buscado = comun::PlegarMayusculas(comun::RecortarEspacios(nombre));
  for (auto& t : *ts) {
    // When names differ only in case, the first one in Tarjetas' name order wins.
    if (comun::PlegarMayusculas(t.Nombre) == buscado) return std::optional<Tarjeta>(std::move(t));
  }
  // A name that is not found gives an empty optional, not an error.
  return std::optional<Tarjeta>();
}

}  // namespace tuk::presupuesto
