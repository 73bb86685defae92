// Herramientas presupuesto y definir_presupuesto: recibos enteros y lo que queda guardado.
#include <gmock/gmock.h>

#include <functional>

#include "base.h"
#include "presupuesto/repo.h"
#include "tools/presupuesto.h"

namespace tuk::tools::prueba {
namespace {

using testing::ElementsAre;

// Fixture that gives Capa a presupuesto::Repo on the same db_. Rows the tools write are therefore
// visible to the contar and texto SQL helpers. Helpers always act as Ana.
class Dinero : public BaseCapa {
 protected:
  void SetUp() override {
    BaseCapa::SetUp();
    presu_ = std::make_shared<presupuesto::Repo>(db_);
    capa_ = std::make_unique<Capa>(
        Capa::Piezas{.Almacen = alm_, .Perfiles = perf_, .Resolutor = res_, .Presupuesto = presu_});
  }
  // Goes through ok(), so only outcomes that are receipts can be checked here, including
  // rejections with OK false.
  Recibo Gasto(const std::string& monto, const std::string& concepto, const std::string& bolsa = "",
               const std::string& tarjeta = "") {
    return ok(capa_->ApuntarGasto(ctx_, casa_, ana_, monto, concepto, bolsa, tarjeta));
  }
  // DefinirPresupuesto takes a person but no household: budget settings belong to the person.
  Recibo Definir(const EntradaDefinir& e) { return ok(capa_->DefinirPresupuesto(ctx_, ana_, e)); }
  // Person settings joined with '|': ciclo, then ingreso, variables, imprevistos and ahorro in
  // centavos, moneda, the amount in the other currency and tasa. Since || yields NULL when any
  // part is NULL, the expected "||" shows moneda is stored as an empty string.
  std::string Ajustes() {
    return texto(
        "SELECT ciclo || '|' || ingreso_centavos || '|' || variables_centavos || '|' || imprevistos_centavos || '|' "
        "|| meta_ahorro_centavos || '|' || moneda || '|' || ingreso_origen_centavos || '|' || tasa_centavos "
        "FROM persona WHERE id = ?",
        {ana_});
  }
  // VerPresupuesto labels its receipt with the current real period, so expectations build the same
  // quincenal label from absl::Now() rather than a fixed date.
  std::string Etiqueta() const { return presupuesto::PeriodoDe("quincenal", absl::Now(), zona_).Etiqueta; }

  std::shared_ptr<presupuesto::Repo> presu_;
};

// Uses the base fixture, whose Capa has no money repository. Every money tool, Metas included,
// answers with the same receipt instead of an error.
TEST_F(BaseCapa, SinRepositorioDeDinero) {
  const std::string sin = R"({"ok":false,"mensaje":"todavía no llevo cuentas de dinero"})";
  EXPECT_EQ(ok(capa_->VerPresupuesto(ctx_, casa_, ana_)).Texto(), sin);
  EXPECT_EQ(ok(capa_->ApuntarGasto(ctx_, casa_, ana_, "5", "x", "", "")).Texto(), sin);
  EXPECT_EQ(ok(capa_->DefinirPresupuesto(ctx_, ana_, EntradaDefinir{.Ingreso = "5"})).Texto(), sin);
  EXPECT_EQ(ok(capa_->Metas(ctx_, casa_, ana_, "", "", "", absl::Now())).Texto(), sin);
}

TEST_F(Dinero, VerPresupuesto) {
  // With no income defined, the receipt has ok false and names what is missing.
  Recibo r = ok(capa_->VerPresupuesto(ctx_, casa_, ana_));
  EXPECT_EQ(r.Texto(), R"({"ok":false,"mensaje":"esta persona todavía no tiene presupuesto configurado: )"
                       R"(falta al menos cuánto cobra por período"})");
  Definir({.Ingreso = "50,000", .Variables = "10,000", .Imprevistos = "5,000", .Ahorro = "5,000"});
  Definir({.Fijo = "luz", .Monto = "1"});
  // Sin asignar is 50,000 − 0.50 − 10,000 − 5,000 − 5,000 = 29,999.50.
  r = ok(capa_->VerPresupuesto(ctx_, casa_, ana_));
  EXPECT_TRUE(r.OK);
  // 1 peso al mes sin día: 0.50 en cada quincena.
  EXPECT_EQ(r.Mensaje, Etiqueta() +
                           ": entran 50,000\nFijos 0.50\n· luz 0.50\nVariables: quedan 10,000 de 10,000\n"
                           "Imprevistos: quedan 5,000 de 5,000\nAhorro apartado: 5,000\nSin asignar: 29,999.50");
  // Beto no ve lo de Ana.
  EXPECT_FALSE(ok(capa_->VerPresupuesto(ctx_, casa_, beto_)).OK);
  // An unknown household is an error, not a receipt.
  auto sinHogar = capa_->VerPresupuesto(ctx_, "no-existe", ana_);
  EXPECT_FALSE(sinHogar);
}

// Starts with 5,000 in variables and 1,000 in imprevistos. Cases run in order against the same
// balances: 5,000 − 1,200 − 300.50 − 99.50 = 3,400, then 3,900 more leaves it 500 over.
// Imprevistos goes 1,000 − 400 − 600 = 0.
TEST_F(Dinero, ApuntarGasto) {
  Definir({.Ingreso = "50000", .Variables = "5,000", .Imprevistos = "1,000"});
  // Card Qik with a cut-off day. Case two names it "qik", which still matches, while "Visa" is
  // unknown and only noted in the receipt.
  Definir({.Tarjeta = "Qik", .DiaCorte = "10"});
  struct Caso {
    std::string monto, concepto, bolsa, tarjeta;
    std::string mensaje;
  } casos[] = {
      {"1,200", "Uber eats", "", "", "apuntado: 1,200 en Uber eats. Te quedan 3,800 en tu fondo de gastos variables de la quincena"},
      {"RD$ 300.5", "súper", "variables", "qik",
       "apuntado: 300.50 en súper. Te quedan 3,499.50 en tu fondo de gastos variables de la quincena"},
      {"99.5", "taxi", "", "Visa",
       "apuntado: 99.50 en taxi (no tengo apuntada ninguna tarjeta «Visa»). Te quedan 3,400 en tu fondo de gastos "
       "variables de la quincena"},
      {"3,900", "zapatos", "variables", "",
       "apuntado: 3,900 en zapatos. Vas 500 por encima de lo que había en tu fondo de gastos variables de la quincena"},
      {"400", "pediatra", "imprevistos", "", "apuntado: 400 en pediatra. Te quedan 600 en tu fondo de imprevistos"},
      {"600", "farmacia", "imprevistos", "", "apuntado: 600 en farmacia. Te quedan 0 en tu fondo de imprevistos"},
  };
  for (const auto& c : casos) {
    Recibo r = Gasto(c.monto, c.concepto, c.bolsa, c.tarjeta);
    EXPECT_TRUE(r.OK) << c.concepto;
    EXPECT_EQ(r.Mensaje, c.mensaje);
  }
  // All six expenses are stored, including the one over budget and the one with an unknown card.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM gasto WHERE persona_id = ?", {ana_}), 6);
  // With no bolsa given, the expense is stored under variables, and 1,200 is 120000 centavos.
  EXPECT_EQ(contar("SELECT centavos FROM gasto WHERE concepto = 'Uber eats' AND bolsa = 'variables'"), 120000);
  EXPECT_EQ(texto("SELECT t.nombre FROM gasto g JOIN tarjeta t ON t.id = g.tarjeta_id"), "Qik");
  // Only the "qik" expense is linked to a card; the unknown "Visa" leaves tarjeta_id NULL.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM gasto WHERE tarjeta_id IS NOT NULL"), 1);
  // El dinero de Ana no se le cuenta a nadie más de la casa.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 0);
}

// Con un presupuesto mensual el recibo habla del mes, no de la quincena.
TEST_F(Dinero, ElReciboDelGastoDiceSuPeriodo) {
  // With a monthly cycle, the same 5,000 − 1,200 receipt names the month.
  Definir({.Ciclo = "mensual", .Ingreso = "40,000", .Variables = "5,000"});
  Recibo r = Gasto("1,200", "Uber eats", "", "");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Mensaje, "apuntado: 1,200 en Uber eats. Te quedan 3,800 en tu fondo de gastos variables del mes");
}

// Every rejection is a receipt with ok false. The bolsa is checked before the amount, so "0" with
// "fun" reports the bolsa. Zero and negative amounts share one line, while words, empty text and
// an oversized digit string share another.
TEST_F(Dinero, GastoRechazado) {
  struct Caso {
    std::string monto, bolsa;
    std::string mensaje;
  } casos[] = {
      {"100", "fun", "bolsa desconocida: \"fun\""},
      {"0", "fun", "bolsa desconocida: \"fun\""},
      {"0", "", "un gasto tiene que ser mayor que cero"},
      {"-5", "imprevistos", "un gasto tiene que ser mayor que cero"},
      {"mil", "", "no entendí el monto"},
      {"", "", "no entendí el monto"},
      {"12345678901234567890123456", "", "no entendí el monto"},
  };
  for (const auto& c : casos) {
    Recibo r = Gasto(c.monto, "algo", c.bolsa);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Mensaje, c.mensaje) << c.monto << " " << c.bolsa;
  }
  // No rejected expense leaves a gasto or novedad row.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM gasto"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 0);
}

// Cases run in order against the same person. "fin de mes" and "último" are stored as day 99,
// spaces around a day are trimmed, and no day means spread over the month. Capitalised "Fin de
// mes" is rejected. A card with an unreadable cut-off day is still stored, with NULL days.
// Removing a fixed expense that does not exist still answers OK.
TEST_F(Dinero, DefinirFijosYTarjetas) {
  struct Caso {
    EntradaDefinir e;
    bool ok;
    std::string mensaje;
  } casos[] = {
      {{.Fijo = "alquiler", .Monto = "10,000", .Dia = "fin de mes"}, true, "fijo apuntado: alquiler, 10,000, fin de mes"},
      {{.Fijo = "luz", .Monto = "2,500.5", .Dia = " 5 "}, true, "fijo apuntado: luz, 2,500.50, día 5"},
      {{.Fijo = "comida", .Monto = "30000"}, true, "fijo apuntado: comida, 30,000, repartido por el mes"},
      {{.Fijo = "agua", .Monto = "500", .Dia = "último"}, true, "fijo apuntado: agua, 500, fin de mes"},
      {{.Fijo = "x", .Monto = "1", .Dia = "32"}, false, "el día tiene que ser del 1 al 31, o «fin de mes»"},
      {{.Fijo = "x", .Monto = "1", .Dia = "0"}, false, "el día tiene que ser del 1 al 31, o «fin de mes»"},
      {{.Fijo = "x", .Monto = "1", .Dia = "Fin de mes"}, false, "el día tiene que ser del 1 al 31, o «fin de mes»"},
      {{.Fijo = "x", .Monto = ""}, false, "no entendí el monto del fijo"},
      {{.Fijo = "x", .Monto = "diez"}, false, "no entendí el monto del fijo"},
      {{.Ciclo = "mensual", .Fijo = "gas", .Monto = "0"}, true, "fijo apuntado: gas, 0, repartido por el mes"},
      {{.Tarjeta = "Qik", .DiaCorte = "10", .DiaPago = " 25"}, true, "tarjeta apuntada: Qik"},
      {{.Tarjeta = "Visa", .DiaCorte = "diez"}, true, "tarjeta apuntada: Visa"},
      {{.Fijo = "gas", .QuitarFijo = "luz"}, true, "quitado el fijo de luz"},
      {{.QuitarFijo = "no existe"}, true, "quitado el fijo de no existe"},
  };
  for (const auto& c : casos) {
    Recibo r = Definir(c.e);
    EXPECT_EQ(r.OK, c.ok) << c.mensaje;
    EXPECT_EQ(r.Mensaje, c.mensaje);
  }
  // luz (day 5) has been removed. The expected order puts entries with no day first and then day
  // 99, each group alphabetically.
  auto cs = ok(presu_->Compromisos(ctx_, ana_));
  std::vector<std::string> vivos;
  for (const auto& c : cs) vivos.push_back(c.Nombre + "/" + (c.Dia ? std::to_string(*c.Dia) : "-"));
  EXPECT_THAT(vivos, ElementsAre("comida/-", "gas/-", "agua/99", "alquiler/99"));
  // Ciclo, fixed expenses and cards left the person's settings at their defaults.
  EXPECT_EQ(Ajustes(), "quincenal|0|0|0|0||0|0");  // el ciclo del fijo se ignora
  // IFNULL makes Visa's missing days visible; cards are compared in name order.
  EXPECT_EQ(texto("SELECT group_concat(nombre || ':' || IFNULL(dia_corte, '-') || ':' || IFNULL(dia_pago, '-'), ',') "
                  "FROM (SELECT * FROM tarjeta ORDER BY nombre)"),
            "Qik:10:25,Visa:-:-");
}

TEST_F(Dinero, DefinirAjustesEIngresos) {
  // "semanal" is answered with the normal receipt, yet the next check shows ciclo still quincenal.
  EXPECT_EQ(Definir({.Ciclo = "semanal"}).Mensaje, "listo, apuntado");
  EXPECT_EQ(Ajustes(), "quincenal|0|0|0|0||0|0");
  EXPECT_EQ(Definir({.Variables = "5,000", .Imprevistos = "5,000"}).Mensaje, "listo, apuntado");
  EXPECT_EQ(Ajustes(), "quincenal|0|500000|500000|0||0|0");
  // One unreadable amount rejects the whole call: the valid 1,000 income is not stored either.
  Recibo r = Definir({.Ingreso = "1,000", .Variables = "mil"});
  EXPECT_EQ(r.Texto(), R"({"ok":false,"mensaje":"no entendí uno de los montos"})");
  EXPECT_EQ(Ajustes(), "quincenal|0|500000|500000|0||0|0");
  EXPECT_EQ(Definir({.Ciclo = "mensual", .Ingreso = "40,000"}).Mensaje, "listo, apuntado");
  // The currency is uppercased, 1,000 goes to the other-currency amount (100000) and 60.50 to tasa
  // (6050). The pesos income of 40,000 from the previous call stays as it was.
  EXPECT_EQ(Definir({.Ingreso = "1,000", .Moneda = "usd", .Tasa = "60.50"}).Mensaje, "listo, apuntado");
  EXPECT_EQ(Ajustes(), "mensual|4000000|500000|500000|0|USD|100000|6050");

  // Moneda que no es un código de tres letras: no se guarda nada.
  for (std::string m : {"US", "dólares", "../x", "U$D", "USD?a=1"}) {
    // An invalid code fails both with an income and with a received amount, and changes nothing.
    r = Definir({.Ingreso = "2,000", .Moneda = m});
    EXPECT_FALSE(r.OK) << m;
    EXPECT_EQ(r.Mensaje, kMonedaInvalida);
    r = Definir({.Moneda = m, .Recibido = "74,100"});
    EXPECT_FALSE(r.OK) << m;
  }
  EXPECT_EQ(Ajustes(), "mensual|4000000|500000|500000|0|USD|100000|6050");

  // With Recibido present, Ingreso is read as the amount in the other currency. The stored row is
  // 7410000 centavos with monto_origen 120000, empty moneda and tasa 0, even though the person's
  // currency is USD.
  r = Definir({.Ingreso = "1,200", .Recibido = "74,100"});
  EXPECT_EQ(r.Texto(), R"({"ok":true,"mensaje":"apuntado: entraron 74,100 este período"})");
  EXPECT_EQ(texto("SELECT centavos || '|' || moneda || '|' || monto_origen || '|' || tasa_centavos FROM ingreso"),
            "7410000||120000|0");
  struct Caso {
    EntradaDefinir e;
    std::string mensaje;
  } malos[] = {
      {{.Recibido = "mucho"}, "no entendí cuánto entró"},
      {{.Tasa = "x", .Recibido = "5"}, "no entendí la tasa"},
      {{.Ingreso = "y", .Recibido = "5"}, "no entendí el monto en su moneda"},
  };
  // Each malformed part names itself: received amount, tasa, or the amount in the other currency.
  for (const auto& c : malos) EXPECT_EQ(Definir(c.e).Mensaje, c.mensaje);
  // A zero received amount is an error, not a receipt, so it is read through error().
  auto cero = capa_->DefinirPresupuesto(ctx_, ana_, {.Recibido = "0"});
  ASSERT_FALSE(cero);
  EXPECT_EQ(cero.error().Texto(), "un ingreso tiene que ser mayor que cero");
  // Only the 74,100 entry was stored.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM ingreso"), 1);
}

// Estado built directly, in centavos. 6050000 is 60,500 = 1,000 USD × 60.50. Fijos of 25,000 is
// comida 15,000 plus alquiler 10,000. Cuadre is 60,500 − 25,000 − 10,000 − 5,000 − 5,000 = 15,500.
presupuesto::Estado Ejemplo() {
  presupuesto::Estado e;
  e.Periodo.Etiqueta = "1–15 de marzo";
  e.Ingreso = 6050000;
  e.Moneda = "USD";
  e.IngresoOrigen = 100000;
  e.Tasa = 6050;
  // Per the expected texts, "referencia" reads as "tasa del día", "tuya" as "tu tasa habitual",
  // and "puesta" adds no wording.
  e.TasaOrigen = "referencia";
  e.Fijos = 2500000;
  e.Compromisos = {{"comida", 1500000, std::nullopt}, {"alquiler", 1000000, 99}};
  e.Variables = 1000000;
  e.VariablesQueda = 800000;
  e.Imprevistos = 500000;
  e.ImprevistosQueda = 300000;
  e.Ahorro = 500000;
  e.Cuadre = 1550000;
  return e;
}

// IngresoReal is false, so the income line carries the estimate note.
TEST(ContarEstado, Ejemplo) {
  EXPECT_EQ(contarEstado(Ejemplo()),
            "1–15 de marzo: entran 60,500 (1,000 USD a 60.50, tasa del día) — estimado, dime cuánto entró de verdad "
            "cuando cobres\n"
            "Fijos 25,000\n· comida 15,000\n· alquiler 10,000\nVariables: quedan 8,000 de 10,000\n"
            "Imprevistos: quedan 3,000 de 5,000\nAhorro apartado: 5,000\nSin asignar: 15,500");
}

// A real income drops the estimate note. Zero imprevistos and ahorro drop their lines. A negative
// Cuadre replaces Sin asignar with an OJO line of 2,000 over.
TEST(ContarEstado, Variantes) {
  auto e = Ejemplo();
  e.IngresoReal = true;
  e.TasaOrigen = "tuya";
  e.Cuadre = -200000;
  e.Imprevistos = 0;
  e.Ahorro = 0;
  EXPECT_EQ(contarEstado(e),
            "1–15 de marzo: entran 60,500 (1,000 USD a 60.50, tu tasa habitual)\n"
            "Fijos 25,000\n· comida 15,000\n· alquiler 10,000\nVariables: quedan 8,000 de 10,000\n"
            "OJO: lo asignado se pasa 2,000 de lo que entra");
  // With Cuadre at 0 there is neither a Sin asignar nor an OJO line, and with no commitments Fijos
  // shows 0 and no items.
  e.TasaOrigen = "puesta";
  e.Cuadre = 0;
  e.Compromisos.clear();
  e.Fijos = 0;
  EXPECT_EQ(contarEstado(e), "1–15 de marzo: entran 60,500 (1,000 USD a 60.50)\nFijos 0\n"
                             "Variables: quedan 8,000 de 10,000");
  // Moneda sin tasa conocida: sin paréntesis, y estimado mientras no haya ingreso real.
  e.Tasa = 0;
  // With tasa 0 the parenthesis disappears even though the currency is still USD.
  e.IngresoReal = false;
  EXPECT_EQ(contarEstado(e), "1–15 de marzo: entran 60,500 — estimado, dime cuánto entró de verdad cuando cobres\n"
                             "Fijos 0\nVariables: quedan 8,000 de 10,000");
}

// Un monto se lee entero en la única forma que admite, sea cual sea la convención: la coma y
// el punto se deciden por lo que los sigue (tres dígitos, miles; uno o dos, decimales), y por
// tener los dos o más de un grupo de tres. Cada herramienta de dinero apunta eso mismo.
TEST_F(Dinero, MontosEnCualquierConvencionSeLeenEnteros) {
  // Worked readings: "1.000,50" is 1,000.50, "1.529" is 1,529 because three digits follow the dot,
  // "RD$1.50" is 1.50, and "1.000.000" has two groups of three, so it is a million. A trailing
  // "RD" is accepted.
  Definir({.Ingreso = "50,000", .Variables = "10,000"});
  struct Caso {
    // Each case is a closure, so one loop checks the receipt of any money tool plus the centavos
    // it stored.
    std::function<Recibo()> llamar;
    std::string sql;
    int64_t centavos;
  } casos[] = {
      {[&] { return Gasto("1.000,50", "nevera"); }, "SELECT centavos FROM gasto WHERE concepto = 'nevera'", 100050},
      {[&] { return Gasto("1.500,00", "súper"); }, "SELECT centavos FROM gasto WHERE concepto = 'súper'", 150000},
      {[&] { return Gasto("1.529", "colmado"); }, "SELECT centavos FROM gasto WHERE concepto = 'colmado'", 152900},
      {[&] { return Gasto("1.529 RD", "gas"); }, "SELECT centavos FROM gasto WHERE concepto = 'gas'", 152900},
      {[&] { return Gasto("RD$1.50", "chicle"); }, "SELECT centavos FROM gasto WHERE concepto = 'chicle'", 150},
      {[&] { return Gasto("1.000.000", "carro", "imprevistos"); },
       "SELECT centavos FROM gasto WHERE concepto = 'carro'", 100000000},
      {[&] { return Definir({.Fijo = "luz", .Monto = "2.500,00", .Dia = "5"}); },
       "SELECT centavos FROM compromiso WHERE nombre = 'luz'", 250000},
      {[&] { return ok(capa_->Metas(ctx_, casa_, ana_, "Cuna", "10.000,00", "", absl::Now())); },
       "SELECT objetivo FROM meta", 1000000},
      {[&] { return Definir({.Ingreso = "1,000", .Moneda = "USD", .Tasa = "58.75"}); },
       "SELECT tasa_centavos FROM persona WHERE id = '" + ana_ + "'", 5875},
      {[&] { return Definir({.Ingreso = "1.200,00", .Recibido = "74.100,00"}); },
       "SELECT centavos FROM ingreso", 7410000},
  };
  for (const auto& c : casos) {
    Recibo r = c.llamar();
    EXPECT_TRUE(r.OK) << c.sql << ": " << r.Mensaje;
    // Amounts are never answered with a clarifying question.
    EXPECT_FALSE(r.Ambiguo) << c.sql;
    EXPECT_EQ(contar(c.sql), c.centavos) << c.sql;
  }
  // Ingreso "1.200,00" given with Recibido is kept as 120000 in the other currency.
  EXPECT_EQ(contar("SELECT monto_origen FROM ingreso"), 120000);
}

// Lo que el lector no entiende entero no se apunta cortado: una palabra después del número que
// no es una moneda se rechaza diciéndola, y unos centavos de más o un separador suelto, con la
// línea de siempre. Nada se guarda.
TEST_F(Dinero, MontosQueNoSeLeenEnterosNoSeApuntan) {
  Definir({.Ingreso = "50,000", .Variables = "10,000"});
  // Settings before the cases, to show that no rejected call changes them.
  const std::string antes = Ajustes();
  // A trailing word that is not a known currency is quoted in the message. This includes "USD",
  // which is accepted as a Moneda field but not after a number here.
  const std::string palabra = ", que no es una moneda que conozca; pásame solo la cifra";
  struct Caso {
    std::function<Recibo()> llamar;
    std::string mensaje;
  } casos[] = {
      {[&] { return Gasto("1.500 dólares", "a"); }, "no entendí el monto: después del número viene «dólares»" + palabra},
      {[&] { return Gasto("1.500 USD", "b"); }, "no entendí el monto: después del número viene «USD»" + palabra},
      {[&] { return Gasto("2.350 en efectivo", "c"); },
       "no entendí el monto: después del número viene «en efectivo»" + palabra},
      {[&] { return Gasto("5.00 y 3.00", "d"); }, "no entendí el monto: después del número viene «y 3.00»" + palabra},
      {[&] { return Gasto("1.5000", "e"); }, "no entendí el monto"},
      {[&] { return Gasto("1.500.", "f"); }, "no entendí el monto"},
      {[&] { return Gasto("1.000.0,50", "g"); }, "no entendí el monto"},
      {[&] { return Gasto("1,000,50", "h"); }, "no entendí el monto"},
      {[&] { return Definir({.Ahorro = "1.2,345"}); }, "no entendí uno de los montos"},
      {[&] { return Definir({.Tasa = "58,7555"}); }, "no entendí uno de los montos"},
      {[&] { return Definir({.Recibido = "74,100 pesos dominicanos"}); },
       "no entendí cuánto entró: después del número viene «pesos dominicanos»" + palabra},
      {[&] { return Definir({.Fijo = "luz", .Monto = "0.999"}); }, "no entendí el monto del fijo"},
      {[&] { return ok(capa_->Metas(ctx_, casa_, ana_, "Cuna", "10.000 para julio", "", absl::Now())); },
       "no entendí el monto de la meta: después del número viene «para julio»" + palabra},
  };
  for (const auto& c : casos) {
    Recibo r = c.llamar();
    EXPECT_FALSE(r.OK) << c.mensaje;
    EXPECT_FALSE(r.Ambiguo) << c.mensaje;
    EXPECT_EQ(r.Mensaje, c.mensaje);
  }
  // Nothing is stored in any money table.
  for (const char* tabla : {"gasto", "compromiso", "ingreso", "meta"}) {
    EXPECT_EQ(contar(std::string("SELECT COUNT(*) FROM ") + tabla), 0) << tabla;
  }
  EXPECT_EQ(Ajustes(), antes);
}

// "1500 pesos" is accepted, and "RD$ 1,000,000,000" is exactly the cap of 100000000000 centavos,
// which still passes.
TEST_F(Dinero, MontosClarosSeApuntanComoSiempre) {
  Definir({.Ingreso = "50,000", .Variables = "10,000"});
  struct Caso {
    std::string monto, concepto;
    int64_t centavos;
  } casos[] = {
      {"1,000.50", "a", 100050}, {"1000", "b", 100000},     {"1,500", "c", 150000},
      {"58.75", "d", 5875},      {"1500 pesos", "e", 150000}, {"RD$ 1,000,000,000", "f", 100000000000},
  };
  for (const auto& c : casos) {
    EXPECT_TRUE(Gasto(c.monto, c.concepto).OK) << c.monto;
    EXPECT_EQ(contar("SELECT centavos FROM gasto WHERE concepto = ?", {c.concepto}), c.centavos) << c.monto;
  }
  EXPECT_EQ(Definir({.Ingreso = "1,000", .Moneda = "USD", .Tasa = "58.75"}).Mensaje, "listo, apuntado");
  // The other-currency definition leaves the pesos income at 50,000 (5000000 centavos).
  EXPECT_EQ(Ajustes(), "quincenal|5000000|1000000|0|0|USD|100000|5875");
  // Con mil millones gastados el estado todavía se calcula.
  EXPECT_TRUE(ok(capa_->VerPresupuesto(ctx_, casa_, ana_)).OK);
}

// Un gasto, un ingreso o una meta de más de mil millones se rechaza con una línea clara antes
// de guardar nada: uno así desbordaría las sumas del período.
TEST_F(Dinero, MontoExcesivoSeRechazaAntesDeGuardar) {
  // Anything over 1,000,000,000 is rejected with the same line, whether an expense, income,
  // saving, received amount or goal. A negative fixed expense beyond the cap gets the same line,
  // and the valid Variables in the same call is not stored.
  Definir({.Ingreso = "50,000", .Variables = "10,000"});
  const std::string antes = Ajustes();
  std::function<Recibo()> llamadas[] = {
      [&] { return Gasto("90000000000000000", "error de dedo"); },
      [&] { return Gasto("1,000,000,000.01", "casi"); },
      [&] { return Gasto("5,000,000,000", "x", "imprevistos"); },
      [&] { return Definir({.Ingreso = "2,000,000,000"}); },
      [&] { return Definir({.Variables = "10,000", .Ahorro = "90000000000000000"}); },
      [&] { return Definir({.Recibido = "9,000,000,000"}); },
      [&] { return Definir({.Fijo = "deuda", .Monto = "-5,000,000,000"}); },
      [&] { return ok(capa_->Metas(ctx_, casa_, ana_, "Yate", "1,000,000,000.01", "", absl::Now())); },
  };
  for (auto& llamar : llamadas) {
    Recibo r = llamar();
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Mensaje, "ese monto pasa de 1,000,000,000, lo más que apunto; revisa la cifra");
  }
  for (const char* tabla : {"gasto", "compromiso", "ingreso", "meta"}) {
    EXPECT_EQ(contar(std::string("SELECT COUNT(*) FROM ") + tabla), 0) << tabla;
  }
  EXPECT_EQ(Ajustes(), antes);
  // Y un aporte así a una meta que ya existe tampoco entra.
  EXPECT_TRUE(ok(capa_->Metas(ctx_, casa_, ana_, "Yate", "500,000", "", absl::Now())).OK);
  // "yate" matches Yate case-insensitively, and a contribution over the cap is refused before
  // storing.
  EXPECT_EQ(ok(capa_->Metas(ctx_, casa_, ana_, "yate", "2,000,000,000", "", absl::Now())).Mensaje,
            "ese monto pasa de 1,000,000,000, lo más que apunto; revisa la cifra");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM aporte"), 0);
}

// "DOP" o "pesos" como moneda de cobro la borra: lo que dice que cobra en pesos vuelve a ser
// su ingreso.
TEST_F(Dinero, DOPBorraLaMonedaDeCobro) {
  // Reads the person's currency, the amount in that currency and the tasa.
  auto moneda = [&] {
    return texto("SELECT moneda || '|' || ingreso_origen_centavos || '|' || tasa_centavos FROM persona WHERE id = ?",
                 {ana_});
  };
  // Case and surrounding spaces are ignored for these spellings.
  for (std::string pesos : {"DOP", "dop", "pesos", " Pesos "}) {
    EXPECT_EQ(Definir({.Ingreso = "1,000", .Moneda = "USD", .Tasa = "60"}).Mensaje, "listo, apuntado");
    EXPECT_EQ(moneda(), "USD|100000|6000") << pesos;
    EXPECT_THAT(ok(capa_->VerPresupuesto(ctx_, casa_, ana_)).Mensaje,
                testing::StartsWith(Etiqueta() + ": entran 60,000 (1,000 USD a 60) — estimado"));
    EXPECT_EQ(Definir({.Ingreso = "45,000", .Moneda = pesos}).Mensaje, "listo, apuntado") << pesos;
    // Choosing pesos clears the currency and sets both the amount in the other currency and tasa
    // to 0, while 45,000 becomes the income.
    EXPECT_EQ(Ajustes(), "quincenal|4500000|0|0|0||0|0") << pesos;
    // The Variables line is shown even at 0 de 0, while the zero imprevistos and ahorro lines are
    // not.
    EXPECT_EQ(ok(capa_->VerPresupuesto(ctx_, casa_, ana_)).Mensaje,
              Etiqueta() + ": entran 45,000\nFijos 0\nVariables: quedan 0 de 0\nSin asignar: 45,000");
  }
  // Sin ingreso nuevo también la borra; el ingreso en pesos que ya tenía sigue.
  Definir({.Ingreso = "1,000", .Moneda = "USD", .Tasa = "60"});
  // With no new income, DOP still clears USD, and the 45,000 pesos income stays because the USD
  // call only changed the other-currency fields.
  EXPECT_EQ(Definir({.Moneda = "DOP"}).Mensaje, "listo, apuntado");
  EXPECT_EQ(Ajustes(), "quincenal|4500000|0|0|0||0|0");
  // Lo que entró en pesos no trae moneda, ni monto ni tasa de otra moneda que enseñen una tasa.
  EXPECT_EQ(Definir({.Ingreso = "1,200", .Moneda = "pesos", .Tasa = "60", .Recibido = "74,100"}).Mensaje,
            "apuntado: entraron 74,100 este período");
  // Received in pesos, the row stores no currency, monto_origen 0 and tasa 0, even though Ingreso
  // 1,200 and Tasa 60 were given.
  EXPECT_EQ(texto("SELECT centavos || '|' || moneda || '|' || monto_origen || '|' || tasa_centavos FROM ingreso"),
            "7410000||0|0");
}

}  // namespace
}  // namespace tuk::tools::prueba
