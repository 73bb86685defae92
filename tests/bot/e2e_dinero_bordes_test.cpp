// El dinero en los bordes del mes, a través del ejecutable real con la Bot API y la API de
// Mensajes falsas: tarjetas que cortan el 30 y el 31 alrededor de febrero y una meta "para
// este mes" con el reloj puesto por libfaketime; montos con los separadores al revés,
// volver a cobrar en pesos y un gasto absurdo pedidos por el modelo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <absl/time/civil_time.h>

#include "comun/db.h"
#include "fakes/messages_falso.h"
#include "fakes/respuestas.h"
#include "fakes/telegram_falso.h"
#include "presupuesto/repo.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
#include "util/reloj_falso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using json = nlohmann::json;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-prueba-bordes-NO-SALE-5521";

absl::TimeZone SantoDomingo() {
  absl::TimeZone z;
  absl::LoadTimeZone("America/Santo_Domingo", &z);
  return z;
}

absl::Time En(int y, int m, int d, int h = 9) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, 0, 0), SantoDomingo());
}

class DineroBordesE2E : public testing::Test {
 protected:
  void SetUp() override {
    auto db = prueba::BaseMigrada(dir_.Archivo("tuk.db"), 1);
    comun::Ctx ctx;
    // El resumen diario a las 23: ninguno se cuela entre las respuestas que se revisan.
    ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, zona, digest_hora, creado_en) VALUES "
                                  "('h1', 'Casa', 'America/Santo_Domingo', 23, '2020-01-01T00:00:00Z')"));
    ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                                  "('p-ana', 'h1', 'Ana', 'adulto', '500'), ('p-beto', 'h1', 'Beto', 'adulto', '600'), "
                                  "('p-caro', 'h1', 'Caro', 'adulto', '700'), ('p-dani', 'h1', 'Dani', 'adulto', '800')"));
    presupuesto::Repo r(db);
    for (const char* p : {"p-ana", "p-beto", "p-caro", "p-dani"}) {
      ASSERT_TRUE(r.Configurar(ctx, p, {.Ingreso = 5000000, .Variables = 1000000}));
    }
    db->Cerrar();
  }

  void TearDown() override {
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(15s), 0);
    const std::string s = proc_->Salida();
    EXPECT_THAT(s, Not(HasSubstr(kClave)));
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
    EXPECT_THAT(msj_.Problemas(), testing::IsEmpty()) << "el falso rechazó una petición";
  }

  // Con `reloj`, el ejecutable corre con libfaketime y la hora que diga ese archivo.
  void Arrancar(bool reloj) {
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                              {"TUK_CODIGO_ALTA", "alta-bordes"},
                                              {"TUK_TELEGRAM_URL", tg_.Base()},
                                              {"TUK_PAUSA_RECIBIR", "20ms"},
                                              {"TUK_ESPERA_RECIBIR", "1s"},
                                              {"ANTHROPIC_API_KEY", kClave},
                                              {"ANTHROPIC_BASE_URL", msj_.Base()},
                                              {"TZ", "UTC"}};
    if (reloj) prueba::ConRelojDe(env, reloj_);
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  // La hora de pared del ejecutable: las 09:00 de ese día en Santo Domingo. Abseil lee el
  // reloj del sistema cada 2 s más o menos y entre lecturas lo extrapola con el contador del
  // procesador: el salto se ve en el ejecutable después de su próxima lectura.
  void Reloj(int y, int m, int d) {
    std::ofstream(reloj_) << "@" << absl::FormatTime("%Y-%m-%d %H:%M:%S", En(y, m, d), absl::UTCTimeZone()) << "\n";
    if (proc_) std::this_thread::sleep_for(2200ms);
  }

  std::string Decir(int64_t de, const std::string& texto) {
    static const std::map<int64_t, std::string> nombres = {{500, "Ana"}, {600, "Beto"}, {700, "Caro"}, {800, "Dani"}};
    return resp_.Respuesta(tg_.EncolarTexto(de, de, nombres.at(de), texto), de).texto;
  }

  // Escribe en la base mientras el bot corre, como otra conexión cualquiera.
  template <class F>
  void ConRepo(F f) {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    presupuesto::Repo r(*db);
    f(r);
    (*db)->Cerrar();
  }

  int64_t Contar(const std::string& sql) const { return prueba::ContarEn(dir_.Archivo("tuk.db"), sql); }

  // Los recibos que volvieron al modelo en la última petición, en orden.
  std::vector<json> Recibos() const {
    std::vector<json> v;
    const auto todas = msj_.Recibidas();
    if (todas.empty()) return v;
    for (const auto& b : todas.back().json["messages"].back()["content"])
      if (b["type"] == "tool_result") v.push_back(json::parse(b["content"][0]["text"].get<std::string>()));
    return v;
  }

  prueba::CarpetaTemporal dir_;
  const std::string reloj_ = dir_.Archivo("reloj");
  fakes::TelegramFalso tg_;
  fakes::MensajesFalso msj_{kClave};
  std::unique_ptr<prueba::Proceso> proc_;
  fakes::Respuestas resp_{tg_, [this] { return proc_ ? proc_->Salida() : std::string(); }};
};

fakes::Contestacion Pide(std::vector<std::pair<std::string, fakes::JsonOrdenado>> usos) {
  std::vector<fakes::JsonOrdenado> bloques;
  for (size_t i = 0; i < usos.size(); ++i) {
    bloques.push_back(BloqueUso("tu_" + std::to_string(i + 1), usos[i].first, std::move(usos[i].second)));
  }
  return ConBloques(std::move(bloques), "tool_use");
}

// Tarjetas "Visa" (corta el 31) y "Mc" (corta el 30): el ciclo empieza en el último corte que
// no pasa de hoy, y en febrero el corte es su último día, bisiesto o no. Ana vive 2024 y
// Beto 2025. Una meta "para este mes" vence a fin de mes, creada el 5 o el último día.
TEST_F(DineroBordesE2E, TarjetasYMetasEnLosBordesDelMes) {
  if (!std::filesystem::exists(prueba::kFaketime)) GTEST_SKIP() << "falta libfaketime (paquete libfaketime)";
  const std::map<int64_t, int> anio = {{500, 2024}, {600, 2025}};
  ConRepo([&](presupuesto::Repo& r) {
    comun::Ctx ctx;
    for (const auto& [quien, y] : {std::pair{"p-ana", 2024}, std::pair{"p-beto", 2025}}) {
      auto visa = r.AgregarTarjeta(ctx, quien, "Visa", 31, 0);
      auto mc = r.AgregarTarjeta(ctx, quien, "Mc", 30, 0);
      ASSERT_TRUE(visa && mc);
      ASSERT_TRUE(r.Apuntar(ctx, quien, 1000000, "nevera", "variables", *visa, En(y, 1, 10)));
      ASSERT_TRUE(r.Apuntar(ctx, quien, 1000000, "estufa", "variables", *mc, En(y, 1, 10)));
      ASSERT_TRUE(r.Apuntar(ctx, quien, 50000, "súper", "variables", *visa, En(y, 1, 31)));
    }
  });
  // Lo que se gasta el día mismo en que se mira; el último día de febrero y, en el bisiesto,
  // el 28 (que ya no es el corte).
  struct Gasto {
    const char* tarjeta;
    int64_t centavos;
    int mes, dia;
  };
  auto gastar = [&](const std::string& quien, int y, std::vector<Gasto> gs) {
    ConRepo([&](presupuesto::Repo& r) {
      comun::Ctx ctx;
      for (const auto& g : gs) {
        auto t = r.TarjetaPorNombre(ctx, quien, g.tarjeta);
        ASSERT_TRUE(t && *t);
        ASSERT_TRUE(r.Apuntar(ctx, quien, g.centavos, "algo", "variables", (*t)->ID, En(y, g.mes, g.dia, 8)));
      }
    });
  };
  struct Dia {
    int mes, dia;
    std::map<int64_t, std::vector<Gasto>> gastos;
    std::map<int64_t, std::string> tarjetas;  // lo que dice /dinero de Mc y de Visa
  } dias[] = {
      {2, 1, {}, {{500, "· Mc — 0 desde el corte\n· Visa — 500 desde el corte"},
                  {600, "· Mc — 0 desde el corte\n· Visa — 500 desde el corte"}}},
      {2, 2, {}, {{500, "· Mc — 0 desde el corte\n· Visa — 500 desde el corte"},
                  {600, "· Mc — 0 desde el corte\n· Visa — 500 desde el corte"}}},
      {2, 3, {{500, {{"Mc", 7000, 2, 3}}}, {600, {{"Mc", 7000, 2, 3}}}},
       {{500, "· Mc — 70 desde el corte\n· Visa — 500 desde el corte"},
        {600, "· Mc — 70 desde el corte\n· Visa — 500 desde el corte"}}},
      {3, 1,
       {{500, {{"Visa", 4000, 2, 28}, {"Visa", 20000, 2, 29}, {"Mc", 10000, 2, 29}}},
        {600, {{"Visa", 20000, 2, 28}, {"Mc", 10000, 2, 28}}}},
       {{500, "· Mc — 100 desde el corte\n· Visa — 200 desde el corte"},
        {600, "· Mc — 100 desde el corte\n· Visa — 200 desde el corte"}}},
  };
  // El reloj solo avanza: primero todo 2024 (Ana), luego 2025 (Beto).
  Reloj(2024, 2, 1);
  Arrancar(true);
  for (const auto& [quien, quienID] : {std::pair{int64_t{500}, "p-ana"}, std::pair{int64_t{600}, "p-beto"}}) {
    const int y = anio.at(quien);
    for (const auto& d : dias) {
      if (auto g = d.gastos.find(quien); g != d.gastos.end()) gastar(quienID, y, g->second);
      Reloj(y, d.mes, d.dia);
      EXPECT_THAT(Decir(quien, "/dinero"), EndsWith("Tarjetas:\n" + d.tarjetas.at(quien)))
          << d.dia << "/" << d.mes << "/" << y;
    }
  }

  // "Para este mes" el 5 de abril vence el 30, dos quincenas; el mismo 30, una. Al día
  // siguiente de crearla sigue a tiempo; el 1 de mayo, ya no.
  struct Meta {
    int dia;
    std::string nombre, monto, creada;
  } metas[] = {
      {5, "Cuna", "10,000", "meta creada: Cuna: llevas 0 de 10,000. Faltan 10,000 en 2 períodos, 5,000 por período"},
      {30, "Pañales", "3,000", "meta creada: Pañales: llevas 0 de 3,000. Faltan 3,000 en 1 períodos, 3,000 por período"},
  };
  auto crear = [&](const Meta& m) {
    Reloj(2025, 4, m.dia);
    msj_.Encolar({Pide({{"metas", {{"nombre", m.nombre}, {"monto", m.monto}, {"fecha", "este mes"}}}}),
                  ConTexto("Listo, " + m.nombre + ".")});
    EXPECT_EQ(Decir(700, "quiero ahorrar " + m.monto + " para " + m.nombre + " para este mes"), "Listo, " + m.nombre + ".");
    auto rs = Recibos();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]["mensaje"], m.creada);
  };
  auto verMetas = [&](int mes, int dia, const std::string& esperado) {
    Reloj(2025, mes, dia);
    EXPECT_THAT(Decir(700, "/dinero"), EndsWith("Metas:\n" + esperado)) << dia << "/" << mes;
  };
  crear(metas[0]);
  verMetas(4, 6, "· Cuna — 0 de 10,000 · 5,000 por período, 2 restantes");
  crear(metas[1]);
  verMetas(4, 30, "· Cuna — 0 de 10,000 · 10,000 por período, 1 restantes\n"
                  "· Pañales — 0 de 3,000 · 3,000 por período, 1 restantes");
  verMetas(5, 1, "· Cuna — 0 de 10,000 (la fecha ya pasó)\n· Pañales — 0 de 3,000 (la fecha ya pasó)");
  // 30 de abril, 23:59:59 en Santo Domingo.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM meta WHERE persona_id = 'p-caro' AND fecha = '2025-05-01T03:59:59Z'"), 2);
}

// Lo que el modelo pasa como monto: se apunta en la única forma en que se lee (coma o punto,
// según los sigan tres dígitos o dos), lo que no se lee entero no se apunta cortado, "DOP"
// vuelve a pesos y un gasto absurdo se rechaza.
TEST_F(DineroBordesE2E, MontosQueNoSeAdivinan) {
  Arrancar(false);
  const std::string variables = " en tu fondo de gastos variables de la quincena";
  struct Caso {
    std::string herramienta;
    fakes::JsonOrdenado entrada;
    std::string campo, esperado;  // "pregunta" o "mensaje"
  } casos[] = {
      {"presupuesto", {{"monto", "1.000,50"}, {"concepto", "a"}}, "mensaje",
       "apuntado: 1,000.50 en a. Te quedan 8,999.50" + variables},
      {"presupuesto", {{"monto", "1.500 dólares"}, {"concepto", "súper"}}, "mensaje",
       "no entendí el monto: después del número viene «dólares», que no es una moneda que conozca; pásame solo la "
       "cifra"},
      {"presupuesto", {{"monto", "1.5000"}, {"concepto", "chicle"}}, "mensaje", "no entendí el monto"},
      {"definir_presupuesto", {{"ingreso", "1,000"}, {"moneda", "USD"}, {"tasa", "58,75"}}, "pregunta",
       "¿58.75 o 5,875?"},
      {"metas", {{"nombre", "Cuna"}, {"monto", "10.000 para julio"}}, "mensaje",
       "no entendí el monto de la meta: después del número viene «para julio», que no es una moneda que conozca; "
       "pásame solo la cifra"},
      {"presupuesto", {{"monto", "90000000000000000"}, {"concepto", "error de dedo"}}, "mensaje",
       "ese monto pasa de 1,000,000,000, lo más que apunto; revisa la cifra"},
      {"presupuesto", {{"monto", "1000"}, {"concepto", "b"}}, "mensaje",
       "apuntado: 1,000 en b. Te quedan 7,999.50" + variables},
      {"presupuesto", {{"monto", "1.500"}, {"concepto", "c"}}, "pregunta", "¿1,500 o 1.50?"},
      {"presupuesto", {{"monto", "1.500,00"}, {"concepto", "d"}}, "mensaje",
       "apuntado: 1,500 en d. Te quedan 6,499.50" + variables},
      {"definir_presupuesto", {{"ingreso", "1,000"}, {"moneda", "USD"}, {"tasa", "58.75"}}, "mensaje",
       "listo, apuntado"},
  };
  std::vector<std::pair<std::string, fakes::JsonOrdenado>> usos;
  for (const auto& c : casos) usos.emplace_back(c.herramienta, c.entrada);
  msj_.Encolar({Pide(usos), ConTexto("Hecho.")});
  EXPECT_EQ(Decir(800, "apunta todo eso"), "Hecho.");
  auto rs = Recibos();
  ASSERT_EQ(rs.size(), std::size(casos));
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i][casos[i].campo], casos[i].esperado) << i;
    if (casos[i].campo == "pregunta") {
      EXPECT_EQ(rs[i]["ok"], false);
      EXPECT_EQ(rs[i]["ambiguo"], true);
    }
  }
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM gasto"), 3);
  EXPECT_EQ(Contar("SELECT SUM(centavos) FROM gasto WHERE persona_id = 'p-dani'"), 100050 + 100000 + 150000);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM meta"), 0);
  EXPECT_EQ(Contar("SELECT tasa_centavos FROM persona WHERE id = 'p-dani'"), 5875);
  // 1,000 dólares a 58.75.
  EXPECT_THAT(Decir(800, "/dinero"), HasSubstr("\n\nEntra: 58,750\n"));

  msj_.Encolar({Pide({{"definir_presupuesto", {{"ingreso", "45,000"}, {"moneda", "DOP"}}}}), ConTexto("Ya.")});
  EXPECT_EQ(Decir(800, "ahora me pagan 45 mil en pesos"), "Ya.");
  EXPECT_EQ(Recibos().at(0)["mensaje"], "listo, apuntado");
  EXPECT_THAT(Decir(800, "/dinero"), HasSubstr("\n\nEntra: 45,000\n"));
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM persona WHERE id = 'p-dani' AND moneda = '' AND tasa_centavos = 0 "
                   "AND ingreso_origen_centavos = 0 AND ingreso_centavos = 4500000"),
            1);
}

}  // namespace
}  // namespace tuk
