// Herramientas de dinero: presupuesto (ver o apuntar un gasto) y definir_presupuesto.
#include "tools/presupuesto.h"

#include <absl/strings/ascii.h>
#include <absl/strings/numbers.h>
#include <fmt/format.h>

#include "cambio/cambio.h"
#include "comun/texto.h"
#include "presupuesto/lectura.h"
#include "presupuesto/presupuesto.h"
#include "tools/hogar.h"
#include "tools/monto.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;
using presupuesto::Escribir;

namespace {

// Un entero decimal tras recortar; nullopt si no lo es.
std::optional<int> enteroRecortado(const std::string& s) {
  // Trims first and then requires the whole text to be a decimal integer. " 15 " gives 15, while
  // "15º" or empty gives nullopt.
  int v = 0;
  std::string t = comun::RecortarEspacios(s);
  if (t.empty() || !absl::SimpleAtoi(t, &v)) return std::nullopt;
  return v;
}

// "DOP" o "pesos" como moneda de cobro: vuelve a cobrar en pesos.
bool esPeso(const std::string& moneda) {
  // Trimmed and lowercased, so "DOP", "Pesos" and "RD$" all match.
  const std::string m = absl::AsciiStrToLower(comun::RecortarEspacios(moneda));
  return m == "dop" || m == "pesos" || m == "peso" || m == "rd$";
}

}  // namespace

std::string contarEstado(const presupuesto::Estado& e) {
  std::string l1 = fmt::format("{}: entran {}", e.Periodo.Etiqueta, Escribir(e.Ingreso));
  // With a foreign currency and a positive rate, the line adds the original amount, the currency,
  // the rate and where the rate came from.
  if (!e.Moneda.empty() && e.Tasa > 0) {
    std::string sufijo = e.TasaOrigen == "tuya" ? ", tu tasa habitual"
                         : e.TasaOrigen == "referencia" ? ", tasa del día"
                                                        : "";
    l1 += fmt::format(" ({} {} a {}{})", Escribir(e.IngresoOrigen), e.Moneda, Escribir(e.Tasa), sufijo);
  }
  // The "estimated" note only appears for a foreign-currency income that has not been confirmed.
  if (!e.IngresoReal && !e.Moneda.empty()) l1 += " \u2014 estimado, dime cuánto entró de verdad cuando cobres";
  std::vector<std::string> ls{l1, fmt::format("Fijos {}", Escribir(e.Fijos))};
  for (const auto& c : e.Compromisos) ls.push_back(fmt::format("\u00b7 {} {}", c.Nombre, Escribir(c.Centavos)));
  ls.push_back(fmt::format("Variables: quedan {} de {}", Escribir(e.VariablesQueda), Escribir(e.Variables)));
  if (e.Imprevistos > 0) {
    ls.push_back(fmt::format("Imprevistos: quedan {} de {}", Escribir(e.ImprevistosQueda), Escribir(e.Imprevistos)));
  }
  if (e.Ahorro > 0) ls.push_back(fmt::format("Ahorro apartado: {}", Escribir(e.Ahorro)));
  // Over-assignment is reported in preference to unassigned money; at most one of the two lines
  // appears.
  const auto sobra = presupuesto::SobranteDe(e);
  if (sobra.SePasa > 0) {
    ls.push_back(fmt::format("OJO: lo asignado se pasa {} de lo que entra", Escribir(sobra.SePasa)));
  } else if (sobra.SinAsignar > 0) {
    ls.push_back(fmt::format("Sin asignar: {}", Escribir(sobra.SinAsignar)));
  }
  std::string s;
  for (size_t i = 0; i < ls.size(); ++i) s += (i ? "\n" : "") + ls[i];
  return s;
}

Res<Recibo> HerramientasDeDinero::VerPresupuesto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID) const {
  if (!presu_) return Problema(kSinCuentas);
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());
  // The state is computed at the real current time, not a time passed in by the caller.
  auto e = presu_->Estado(ctx, personaID, absl::Now(), *zona);
  if (!e) return Falla(e.error());
  if (!e->Configurado) {
    return Problema("esta persona todavía no tiene presupuesto configurado: falta al menos cuánto cobra por período");
  }
  return Hecho(contarEstado(*e));
}

Res<Recibo> HerramientasDeDinero::ApuntarGasto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                               const std::string& monto, const std::string& concepto, const std::string& bolsaDada,
                               const std::string& tarjeta) const {
  if (!presu_) return Problema(kSinCuentas);
  auto centavos = LeerMonto(monto, "no entendí el monto");
  if (!centavos) return std::move(centavos.error());
  // An empty bag means "variables", which also selects the variables wording below.
  const std::string bolsa = bolsaDada.empty() ? "variables" : bolsaDada;
  auto zona = zonaDeHogar(*alm_, ctx, hogarID);
  if (!zona) return Falla(zona.error());
  const absl::Time ahora = absl::Now();

  std::string tarjetaID, nota;
  // An unknown card name is not an error. The expense is recorded without a card and a note is
  // added to the reply.
  if (!tarjeta.empty()) {
    auto t = presu_->TarjetaPorNombre(ctx, personaID, tarjeta);
    if (!t) return Falla(t.error());
    if (*t) {
      tarjetaID = (*t)->ID;
    } else {
      nota = fmt::format(" (no tengo apuntada ninguna tarjeta «{}»)", tarjeta);
    }
  }
  // Errors from recording the expense are shown to the user with the repository's text.
  if (auto a = presu_->Apuntar(ctx, personaID, *centavos, concepto, bolsa, tarjetaID, ahora); !a) {
    return Problema(a.error().Texto());
  }
  // The state is reread after recording, so the remaining amount includes this expense.
  auto e = presu_->Estado(ctx, personaID, ahora, *zona);
  if (!e) return Falla(e.error());

  const bool imprevistos = bolsa == "imprevistos";
  // El período es el del presupuesto de cada quien: quincena o mes.
  const std::string frase = imprevistos ? "en tu fondo de imprevistos"
                                        : fmt::format("en tu fondo de gastos variables {}",
                                                      e->Ciclo == "mensual" ? "del mes" : "de la quincena");
  // A negative remainder is shown as an overspend, turned positive with restar(0, queda). For
  // example, queda=-1500 is reported as 1500 over.
  const int64_t queda = imprevistos ? e->ImprevistosQueda : e->VariablesQueda;
  std::string texto =
      queda >= 0
          ? fmt::format("apuntado: {} en {}{}. Te quedan {} {}", Escribir(*centavos), concepto, nota, Escribir(queda),
                        frase)
          : fmt::format("apuntado: {} en {}{}. Vas {} por encima de lo que había {}", Escribir(*centavos), concepto,
                        nota, Escribir(presupuesto::restar(0, queda)), frase);
  // El dinero de cada quien es suyo: un gasto no se cuenta a los demás como novedad.
  return Hecho(std::move(texto));
}

Res<Recibo> HerramientasDeDinero::DefinirPresupuesto(const Ctx& ctx, const std::string& personaID, const EntradaDefinir& e) const {
  if (!presu_) return Problema(kSinCuentas);

  // Only one action runs per call, checked in this order: remove a fixed expense, add one, add a
  // card, record income, and otherwise general settings.
  if (!e.QuitarFijo.empty()) {
    if (auto r = presu_->QuitarCompromiso(ctx, personaID, e.QuitarFijo); !r) return Falla(r.error());
    return Hecho("quitado el fijo de " + e.QuitarFijo);
  }

  if (!e.Fijo.empty()) {
    auto monto = LeerMonto(e.Monto, "no entendí el monto del fijo");
    if (!monto) return std::move(monto.error());
    std::optional<int> dia;
    // "fin de mes", "ultimo" and "último" become day 99, outside 1–31. An empty Dia stays nullopt,
    // which is reported as spread over the month.
    if (e.Dia == "fin de mes" || e.Dia == "ultimo" || e.Dia == "último") {
      dia = 99;
    } else if (!e.Dia.empty()) {
      dia = enteroRecortado(e.Dia);
      if (!dia || *dia < 1 || *dia > 31) return Problema("el día tiene que ser del 1 al 31, o «fin de mes»");
    }
    if (auto r = presu_->AgregarCompromiso(ctx, personaID, e.Fijo, *monto, dia); !r) return Falla(r.error());
    std::string cuando = !dia ? "repartido por el mes" : *dia == 99 ? "fin de mes" : fmt::format("día {}", *dia);
    return Hecho(fmt::format("fijo apuntado: {}, {}, {}", e.Fijo, Escribir(*monto), cuando));
  }

  if (!e.Tarjeta.empty()) {
    // Card days that are empty or not integers become 0, with no range check here.
    const int corte = enteroRecortado(e.DiaCorte).value_or(0);
    const int pago = enteroRecortado(e.DiaPago).value_or(0);
    if (auto r = presu_->AgregarTarjeta(ctx, personaID, e.Tarjeta, corte, pago); !r) return Falla(r.error());
    return Hecho("tarjeta apuntada: " + e.Tarjeta);
  }

  // La moneda termina pegada a la dirección del servicio de tasas: solo tres letras.
  const bool enPesos = esPeso(e.Moneda);
  // Any currency other than pesos is turned into a code by CodigoMoneda; an empty code is rejected
  // as kMonedaInvalida.
  std::string moneda;
  if (!e.Moneda.empty() && !enPesos) {
    moneda = cambio::CodigoMoneda(comun::RecortarEspacios(e.Moneda));
    if (moneda.empty()) return Problema(kMonedaInvalida);
  }

  // In pesos, the rate and the original amount are never read and moneda stays empty. Only the
  // received amount is recorded.
  if (!e.Recibido.empty()) {
    auto recibido = LeerMonto(e.Recibido, "no entendí cuánto entró");
    if (!recibido) return std::move(recibido.error());
    int64_t tasa = 0, origen = 0;
    // En pesos no hay tasa ni monto en otra moneda que enseñen una tasa observada.
    if (!e.Tasa.empty() && !enPesos) {
      auto t = LeerMonto(e.Tasa, "no entendí la tasa");
      if (!t) return std::move(t.error());
      tasa = *t;
    }
    if (!e.Ingreso.empty() && !enPesos) {
      auto o = LeerMonto(e.Ingreso, "no entendí el monto en su moneda");
      if (!o) return std::move(o.error());
      origen = *o;
    }
    if (auto r = presu_->ApuntarIngreso(ctx, personaID, *recibido, moneda, origen, tasa); !r) return Falla(r.error());
    return Hecho(fmt::format("apuntado: entraron {} este período", Escribir(*recibido)));
  }

  presupuesto::Ajustes a;
  // Any other cycle text is ignored and a.Ciclo is left as constructed.
  if (e.Ciclo == presupuesto::kMensual || e.Ciclo == presupuesto::kQuincenal) a.Ciclo = e.Ciclo;
  // Each text is bound by reference to its field, so one loop parses every amount. Empty texts
  // leave their field untouched, and the first unreadable one returns its receipt.
  struct Campo {
    const std::string& texto;
    int64_t& destino;
  } campos[] = {{e.Ingreso, a.Ingreso}, {e.Variables, a.Variables}, {e.Imprevistos, a.Imprevistos},
                {e.Ahorro, a.Ahorro},   {e.Tasa, a.Tasa}};
  for (auto& c : campos) {
    if (c.texto.empty()) continue;
    auto v = LeerMonto(c.texto, "no entendí uno de los montos");
    if (!v) return std::move(v.error());
    c.destino = *v;
  }
  // Switching back to pesos clears the rate, whether or not one was given.
  if (enPesos) {
    // El ingreso dicho ahora ya está en pesos: es el suyo otra vez.
    a.EnPesos = true;
    a.Tasa = 0;
  } else if (!moneda.empty()) {
    a.Moneda = moneda;
    a.IngresoOrigen = a.Ingreso;
    a.Ingreso = 0;
  }
  if (auto r = presu_->Configurar(ctx, personaID, a); !r) return Falla(r.error());
  return Hecho("listo, apuntado");
}

}  // namespace tuk::tools
