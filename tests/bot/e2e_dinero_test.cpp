// /dinero a través del ejecutable real en modo bot, contra la Bot API falsa: cada miembro ve
// solo su propio dinero.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "comun/db.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "presupuesto/presupuesto.h"
#include "presupuesto/repo.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using namespace std::chrono_literals;

// Seeds a fresh database with two adults and gives only Ana a budget: income, a fixed commitment,
// a card purchase and two goals, one of them fully funded. It then starts the real executable in
// bot mode against the fake Bot API. Each member sends /dinero from their own chat, and each send
// waits for its reply, so the replies arrive in a known order. Ana's reply must match her whole
// summary under the current period's label, and Beto's must be the message for someone with no
// income set. The test ends by stopping the bot with SIGTERM and checking for exit code 0 and no
// sanitizer reports.
TEST(DineroE2E, CadaMiembroVeLoSuyo) {
  prueba::CarpetaTemporal dir;
  fakes::TelegramFalso tg;
  {
    auto db = comun::Db::Abrir(dir.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    comun::Ctx ctx;
    auto arbol = migraciones::ArbolEmbebido();
    ASSERT_TRUE(arbol);
    ASSERT_TRUE(migraciones::Run(ctx, **db, **arbol));
    ASSERT_TRUE((*db)->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', '2026-01-01T00:00:00Z')"));
    ASSERT_TRUE((*db)->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                                     "('p-ana', 'h1', 'Ana', 'adulto', '500'), ('p-beto', 'h1', 'Beto', 'adulto', '600')"));
    presupuesto::Repo r(*db);
    ASSERT_TRUE(r.Configurar(ctx, "p-ana", {.Ingreso = 5000000, .Variables = 1000000, .Ahorro = 500000}));
    ASSERT_TRUE(r.AgregarCompromiso(ctx, "p-ana", "comida", 2000000, std::nullopt));
    auto qik = r.AgregarTarjeta(ctx, "p-ana", "Qik", 0, 25);
    ASSERT_TRUE(qik);
    ASSERT_TRUE(r.Apuntar(ctx, "p-ana", 120000, "Uber eats", "variables", *qik));
    auto fondo = r.CrearMeta(ctx, "p-ana", "Fondo", 30000000, std::nullopt);
    ASSERT_TRUE(fondo);
    ASSERT_TRUE(r.Aportar(ctx, "p-ana", *fondo, 100000));
    auto alaska = r.CrearMeta(ctx, "p-ana", "Alaska", 50000000, std::nullopt);
    ASSERT_TRUE(alaska);
    // A contribution equal to the goal's target is the case shown with the ✓ mark.
    ASSERT_TRUE(r.Aportar(ctx, "p-ana", *alaska, 50000000));
    (*db)->Cerrar();
  }
  // The bot opens tuk.db only after the test's own handle is closed at the end of the block above.
  prueba::Proceso proc({prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                       {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                        {"TUK_CODIGO_ALTA", "codigo-e2e-dinero"},
                        {"TUK_TELEGRAM_URL", tg.Base()},
                        {"TUK_PAUSA_RECIBIR", "20ms"}},
                       dir.Ruta().string(), dir.Archivo("salida.txt"));
  ASSERT_TRUE(proc.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc.Salida();

  // The label is built here from the current time with a fixed UTC−4 offset, so the expected text
  // follows the date the test runs on.
  const std::string etiqueta =
      presupuesto::PeriodoDe("quincenal", absl::Now(), absl::FixedTimeZone(-4 * 3600)).Etiqueta;
  tg.EncolarTexto(500, 500, "Ana", "/dinero");
  ASSERT_TRUE(tg.EsperarEnviados(1, 20s)) << proc.Salida();
  // Beto writes only after Ana's reply has been counted, which keeps Ana's reply at env[0].
  tg.EncolarTexto(600, 600, "Beto", "/dinero");
  ASSERT_TRUE(tg.EsperarEnviados(2, 20s)) << proc.Salida();
  auto env = tg.Enviados();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].chat, 500);
  // Amounts are stored in hundredths: 120000 becomes 1,200, so Variables show 10,000 − 1,200 =
  // 8,800. Sin asignar is 50,000 − 10,000 fixed − 10,000 variables − 5,000 savings = 25,000.
  EXPECT_EQ(env[0].texto, etiqueta +
                              "\n\nEntra: 50,000\n\nFijos de este período (10,000):\n· comida — 10,000\n\n"
                              "Variables: 8,800 de 10,000\nAhorro apartado: 5,000\n\nSin asignar: 25,000\n\n"
                              "Tarjetas:\n· Qik — 1,200 desde el corte, se paga el 25\n\n"
                              "Metas:\n· Fondo — 1,000 de 300,000\n· Alaska — 500,000 de 500,000 ✓");
  EXPECT_EQ(env[1].chat, 600);
  EXPECT_EQ(env[1].texto,
            "Todavía no me has dicho cuánto cobras, y ahora mismo no sé conversar para preguntártelo. Cuando vuelva, "
            "escríbeme «vamos a montar mi presupuesto».");
  proc.Senal(SIGTERM);
  EXPECT_EQ(proc.Esperar(10s), 0);
  EXPECT_THAT(proc.Salida(), testing::Not(testing::HasSubstr("runtime error")));
  EXPECT_THAT(proc.Salida(), testing::Not(testing::HasSubstr("AddressSanitizer")));
}

}  // namespace
}  // namespace tuk
