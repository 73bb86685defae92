/*
 * Keeps the budget in the database: per-person settings on persona, commitments, spending split
 * into two bags, incomes that may be in a foreign currency, and exchange rates. Estado is the
 * reader that brings these together. It loads the settings, resolves a rate, cuts the current
 * period, selects commitments for it, and sums spending per bag and the recorded income. It then
 * derives what is left and Cuadre with saturating arithmetic. Commitments are removed by stamping
 * baja_en, and the commitment and card queries here skip rows where it is set.
 */
#include "presupuesto/repo.h"

#include <absl/strings/ascii.h>
#include <absl/strings/str_join.h>

#include "comun/citar.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::presupuesto {

using comun::Args;
using comun::Ctx;
using comun::Envuelta;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {
// Productos de centavos por centavos sin desbordar; se recortan al final.
__extension__ typedef __int128 Ancho;
}  // namespace

// Only these two bags exist; Apuntar rejects any other name before touching the database.
bool BolsaValida(std::string_view bolsa) { return bolsa == "variables" || bolsa == "imprevistos"; }

// Builds an UPDATE containing only the fields the caller set. Empty text and non-positive amounts
// mean "leave as is", so no amount can be set to zero here. The exception is the currency trio,
// which EnPesos resets. With nothing to set, it returns success without a query.
Res<void> Repo::Configurar(const Ctx& ctx, const std::string& personaID, const Ajustes& a) const {
  std::vector<std::string> sets;
  Args args;
  auto poner = [&](const char* columna, comun::Arg v) {
    sets.push_back(std::string(columna) + " = ?");
    args.push_back(std::move(v));
  };
  if (!a.Ciclo.empty()) poner("ciclo", a.Ciclo);
  if (a.Ingreso > 0) poner("ingreso_centavos", a.Ingreso);
  if (a.Variables > 0) poner("variables_centavos", a.Variables);
  if (a.Imprevistos > 0) poner("imprevistos_centavos", a.Imprevistos);
  if (a.Ahorro > 0) poner("meta_ahorro_centavos", a.Ahorro);
  // EnPesos clears currency, origin income and rate together, ignoring whatever Moneda,
  // IngresoOrigen and Tasa hold in a.
  if (a.EnPesos) {
    poner("moneda", std::string());
    poner("ingreso_origen_centavos", int64_t{0});
    poner("tasa_centavos", int64_t{0});
  } else {
    // Currency codes are stored uppercased, matching the uppercased lookup in tasaDeReferencia and
    // the uppercasing in ApuntarIngreso.
    if (!a.Moneda.empty()) poner("moneda", absl::AsciiStrToUpper(a.Moneda));
    if (a.IngresoOrigen > 0) poner("ingreso_origen_centavos", a.IngresoOrigen);
    if (a.Tasa > 0) poner("tasa_centavos", a.Tasa);
  }
  if (sets.empty()) return {};
  // personaID goes last to fill the trailing WHERE id = ? placeholder.
  args.push_back(personaID);
  // Los nombres de columna son fijos de esta función; los valores van como parámetros.
  auto r = db_->Ejecutar(ctx, "UPDATE persona SET " + absl::StrJoin(sets, ", ") + " WHERE id = ?", args);
  if (!r) return Envuelta("configurar presupuesto", r.error());
  return {};
}

// Neither amount nor day is checked here. A nullopt day means the amount is spread over the month,
// as EnPeriodo handles it.
Res<std::string> Repo::AgregarCompromiso(const Ctx& ctx, const std::string& personaID, const std::string& nombre,
                                         int64_t centavos, std::optional<int> dia) const {
  std::string id = comun::NuevoUUID7();
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO compromiso (id, persona_id, nombre, centavos, dia, creado_en) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {id, personaID, nombre, centavos, dia, comun::TextoUTC(absl::Now())});
  if (!r) return Envuelta("agregar compromiso", r.error());
  return id;
}

Res<void> Repo::QuitarCompromiso(const Ctx& ctx, const std::string& personaID, const std::string& nombre) const {
  // Marks as removed every active commitment with exactly that name; finding none is not an error.
  auto r = db_->Ejecutar(ctx,
                         "UPDATE compromiso SET baja_en = ? WHERE persona_id = ? AND nombre = ? AND baja_en IS NULL",
                         {comun::TextoUTC(absl::Now()), personaID, nombre});
  if (!r) return Envuelta("quitar compromiso", r.error());
  return {};
}

Res<std::vector<Compromiso>> Repo::Compromisos(const Ctx& ctx, const std::string& personaID) const {
  std::vector<Compromiso> out;
  auto r = db_->Consultar(ctx,
                          "SELECT nombre, centavos, dia FROM compromiso WHERE persona_id = ? AND baja_en IS NULL "
                          "ORDER BY COALESCE(dia, 0), nombre",
                          {personaID}, [&](const Fila& f) -> Res<void> {
                            Compromiso c{f.Texto(0), f.Entero(1), std::nullopt};
                            // A NULL day stays nullopt, and a stored 99 stays 99 so EnPeriodo can
                            // map it to the last day.
                            if (auto d = f.EnteroNulo(2)) c.Dia = static_cast<int>(*d);
                            out.push_back(std::move(c));
                            return {};
                          });
  if (!r) return Envuelta("compromisos", r.error());
  return out;
}

Res<std::string> Repo::Apuntar(const Ctx& ctx, const std::string& personaID, int64_t centavos,
                               const std::string& concepto, const std::string& bolsa, const std::string& tarjetaID,
                               std::optional<absl::Time> cuando) const {
  if (!BolsaValida(bolsa)) return Falla(comun::errorf("bolsa desconocida: {}", comun::citar(bolsa)));
  if (centavos <= 0) return Falla(std::string("un gasto tiene que ser mayor que cero"));
  const absl::Time ahora = absl::Now();
  std::string id = comun::NuevoUUID7();
  std::optional<std::string> tarjeta;
  if (!tarjetaID.empty()) tarjeta = tarjetaID;
  // La tarjeta, si viene, tiene que ser del mismo miembro: nadie paga con la de otro.
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO gasto (id, persona_id, centavos, concepto, bolsa, tarjeta_id, cuando, creado_en) "
                         "SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE ? IS NULL OR EXISTS "
                         "(SELECT 1 FROM tarjeta WHERE id = ? AND persona_id = ? AND baja_en IS NULL)",
                         {id, personaID, centavos, concepto, bolsa, tarjeta, comun::TextoUTC(cuando.value_or(ahora)),
                          comun::TextoUTC(ahora), tarjeta, tarjeta, personaID});
  if (!r) return Envuelta("apuntar gasto", r.error());
  // Zero affected rows can only come from the card condition, so the message blames the card.
  if (*r == 0) return Falla(std::string("apuntar gasto: esa tarjeta no es tuya"));
  return id;
}

Res<std::string> Repo::ApuntarIngreso(const Ctx& ctx, const std::string& personaID, int64_t centavos,
                                      const std::string& moneda, int64_t montoOrigen, int64_t tasa,
                                      std::optional<absl::Time> cuando) const {
  // Currency, origin amount and rate are not checked, so a peso income can pass an empty currency
  // and zeros.
  if (centavos <= 0) return Falla(std::string("un ingreso tiene que ser mayor que cero"));
  const absl::Time ahora = absl::Now();
  std::string id = comun::NuevoUUID7();
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO ingreso (id, persona_id, centavos, moneda, monto_origen, tasa_centavos, cuando, "
                         "creado_en) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         {id, personaID, centavos, absl::AsciiStrToUpper(moneda), montoOrigen, tasa,
                          comun::TextoUTC(cuando.value_or(ahora)), comun::TextoUTC(ahora)});
  if (!r) return Envuelta("apuntar ingreso", r.error());
  return id;
}

// Averages the rate implied by the latest four foreign incomes, each computed as pesos*100/origin
// rounded half up. For example, 5,900,000 peso cents for 100,000 origin cents gives 5,900. It
// returns 0 when there are no such incomes.
Res<int64_t> Repo::tasaObservada(const Ctx& ctx, const std::string& personaID) const {
  Ancho suma = 0;
  int n = 0;
  auto r = db_->Consultar(ctx,
                          "SELECT centavos, monto_origen FROM ingreso WHERE persona_id = ? AND monto_origen > 0 "
                          "AND centavos > 0 ORDER BY cuando DESC LIMIT 4",
                          {personaID}, [&](const Fila& f) -> Res<void> {
                            // The values are widened to 128 bits so pesos*100 cannot overflow; the
                            // query's monto_origen > 0 keeps the division defined.
                            const Ancho pesos = f.Entero(0), origen = f.Entero(1);
                            suma += (pesos * 100 + origen / 2) / origen;
                            ++n;
                            return {};
                          });
  if (!r) return Envuelta("tasa observada", r.error());
  if (n == 0) return 0;
  const Ancho t = suma / n;
  return t > INT64_MAX ? INT64_MAX : static_cast<int64_t>(t);
}

// Takes the latest rate for the currency by day. A missing row gives 0, which Estado reads as "no
// reference rate".
Res<int64_t> Repo::tasaDeReferencia(const Ctx& ctx, const std::string& moneda) const {
  int64_t c = 0;
  auto r = db_->ConsultarFila(ctx, "SELECT centavos FROM tasa_cambio WHERE moneda = ? ORDER BY dia DESC LIMIT 1",
                              {absl::AsciiStrToUpper(moneda)}, [&](const Fila& f) -> Res<void> {
                                c = f.Entero(0);
                                return {};
                              });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return 0;
    return Envuelta("tasa de referencia", r.error());
  }
  return c;
}

// Runs two queries over the same inclusive range: first the sum and count, then the newest row's
// rate and origin amount, with id breaking ties on cuando. With no rows it returns all zeros, so
// Estado keeps the configured income.
Res<IngresoPeriodo> Repo::ingresoDe(const Ctx& ctx, const std::string& personaID, const Periodo& p) const {
  const std::string desde = comun::TextoUTC(p.Desde), hasta = comun::TextoUTC(p.Hasta);
  IngresoPeriodo out;
  int64_t filas = 0;
  // SUM de SQLite falla con "integer overflow" en vez de dar la vuelta.
  auto r = db_->ConsultarFila(ctx,
                              "SELECT COALESCE(SUM(centavos), 0), COUNT(*) FROM ingreso "
                              "WHERE persona_id = ? AND cuando BETWEEN ? AND ?",
                              {personaID, desde, hasta}, [&](const Fila& f) -> Res<void> {
                                out.Total = f.Entero(0);
                                filas = f.Entero(1);
                                return {};
                              });
  if (!r) return Envuelta("sumar ingresos", r.error());
  // The second query is skipped when there are no rows, since it would find none.
  if (filas == 0) return IngresoPeriodo{};
  r = db_->ConsultarFila(ctx,
                         "SELECT COALESCE(tasa_centavos, 0), COALESCE(monto_origen, 0) FROM ingreso "
                         "WHERE persona_id = ? AND cuando BETWEEN ? AND ? ORDER BY cuando DESC, id DESC LIMIT 1",
                         {personaID, desde, hasta}, [&](const Fila& f) -> Res<void> {
                           out.Tasa = f.Entero(0);
                           out.Origen = f.Entero(1);
                           return {};
                         });
  if (!r) return Envuelta("tasa del ingreso", r.error());
  return out;
}

Res<int64_t> Repo::gastado(const Ctx& ctx, const std::string& personaID, const std::string& bolsa,
                           const Periodo& p) const {
  // BETWEEN includes both ends, as both ends of a Periodo belong to it. The comparison is on
  // TextoUTC text, so it depends on that format sorting in time order.
  auto r = db_->Entero(ctx,
                       "SELECT COALESCE(SUM(centavos), 0) FROM gasto "
                       "WHERE persona_id = ? AND cuando BETWEEN ? AND ? AND bolsa = ?",
                       {personaID, comun::TextoUTC(p.Desde), comun::TextoUTC(p.Hasta), bolsa});
  if (!r) return Envuelta("sumar gastos", r.error());
  return *r;
}

// The steps have an order: the rate is resolved before the income estimate, and the period before
// commitments and sums. Recorded income comes after the estimate so it can override it.
Res<Estado> Repo::Estado(const Ctx& ctx, const std::string& personaID, absl::Time ahora, absl::TimeZone zona) const {
  presupuesto::Estado e;
  auto r = db_->ConsultarFila(ctx,
                              "SELECT ciclo, ingreso_centavos, variables_centavos, imprevistos_centavos, "
                              "meta_ahorro_centavos, moneda, ingreso_origen_centavos, tasa_centavos "
                              "FROM persona WHERE id = ?",
                              {personaID}, [&](const Fila& f) -> Res<void> {
                                // NULL settings read as 0, and a NULL cycle as quincenal.
                                e.Ciclo = f.EsNulo(0) ? std::string(kQuincenal) : f.Texto(0);
                                e.Ingreso = f.EnteroNulo(1).value_or(0);
                                e.Variables = f.EnteroNulo(2).value_or(0);
                                e.Imprevistos = f.EnteroNulo(3).value_or(0);
                                e.Ahorro = f.EnteroNulo(4).value_or(0);
                                e.Moneda = f.Texto(5);
                                e.IngresoOrigen = f.EnteroNulo(6).value_or(0);
                                e.Tasa = f.EnteroNulo(7).value_or(0);
                                return {};
                              });
  if (!r) return Envuelta("leer ajustes", r.error());

  // When a currency is set, the rate from the person's own recent incomes ("tuya") wins. Failing
  // that, a configured rate ("puesta") stays, and failing that, the latest reference rate
  // ("referencia") is used. With none found, Tasa stays 0.
  if (!e.Moneda.empty()) {
    if (e.Tasa > 0) e.TasaOrigen = "puesta";
    auto obs = tasaObservada(ctx, personaID);
    if (!obs) return Falla(obs.error());
    if (*obs > 0) {
      e.Tasa = *obs;
      e.TasaOrigen = "tuya";
    } else if (e.Tasa == 0) {
      auto ref = tasaDeReferencia(ctx, e.Moneda);
      if (!ref) return Falla(ref.error());
      if (*ref > 0) {
        e.Tasa = *ref;
        e.TasaOrigen = "referencia";
      }
    }
    // Estimates income in pesos from the origin amount: 100,000 origin cents at rate 5,900 gives
    // (590,000,000 + 50) / 100 = 5,900,000 cents. The product is computed in 128 bits and clamped.
    if (e.IngresoOrigen > 0 && e.Tasa > 0) {
      const Ancho est = (static_cast<Ancho>(e.IngresoOrigen) * e.Tasa + 50) / 100;
      e.Ingreso = est > INT64_MAX ? INT64_MAX : static_cast<int64_t>(est);
    }
  }

  e.Periodo = PeriodoDe(e.Ciclo, ahora, zona);
  auto cs = Compromisos(ctx, personaID);
  if (!cs) return Falla(cs.error());
  e.Compromisos = EnPeriodo(*cs, e.Ciclo, e.Periodo);
  // Fijos counts only what falls in this period, including the half shares of undated commitments.
  for (const auto& c : e.Compromisos) e.Fijos = sumar(e.Fijos, c.Centavos);

  auto gv = gastado(ctx, personaID, "variables", e.Periodo);
  if (!gv) return Falla(gv.error());
  auto gi = gastado(ctx, personaID, "imprevistos", e.Periodo);
  if (!gi) return Falla(gi.error());
  e.VariablesGastado = *gv;
  e.ImprevistosGastado = *gi;

  auto ing = ingresoDe(ctx, personaID, e.Periodo);
  if (!ing) return Falla(ing.error());
  // Recorded income in the period replaces the configured or estimated figure, and IngresoReal
  // marks it. The newest row's rate and origin amount replace the resolved ones only when they are
  // positive.
  if (ing->Total > 0) {
    e.Ingreso = ing->Total;
    e.IngresoReal = true;
    if (ing->Tasa > 0) e.Tasa = ing->Tasa;
    if (ing->Origen > 0) e.IngresoOrigen = ing->Origen;
  }

  e.VariablesQueda = restar(e.Variables, e.VariablesGastado);
  e.ImprevistosQueda = restar(e.Imprevistos, e.ImprevistosGastado);
  // Cuadre is income minus fixed commitments, the variables budget, the unforeseen budget and
  // savings, each step saturating. It uses budgets rather than spending. Positive means money left
  // unassigned and negative means over-assigned, as SobranteDe reads it.
  e.Cuadre = restar(restar(restar(restar(e.Ingreso, e.Fijos), e.Variables), e.Imprevistos), e.Ahorro);
  // Counts as configured whenever the final income, recorded or not, is positive.
  e.Configurado = e.Ingreso > 0;
  return e;
}

}  // namespace tuk::presupuesto
