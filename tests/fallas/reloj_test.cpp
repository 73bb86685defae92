// Saltos del reloj de pared durante las pasadas del recordador, con libfaketime delante del
// ejecutable real: una hora atrás (cruzando la medianoche del hogar), un día adelante y de
// vuelta. Ningún recordatorio ni resumen sale dos veces, ninguno se pierde para siempre y el
// bucle sigue pasando.
#include <atomic>
#include <fstream>
#include <thread>

#include "fakes/telegram_falso.h"
#include "fallas/base.h"
#include "util/reloj_falso.h"

namespace tuk::fallas {
namespace {

using testing::HasSubstr;

TEST(MatrizReloj, SaltosAtrasYAdelanteNoRepitenNiPierden) {
  if (!std::filesystem::exists(prueba::kFaketime)) GTEST_SKIP() << "falta libfaketime (paquete libfaketime)";
  prueba::CarpetaTemporal dir;
  const std::string db = dir.Archivo("tuk.db");
  Sembrar(db);
  // El reloj falso empieza el miércoles 16 a las 00:20 UTC (la zona del hogar).
  ASSERT_EQ(Sql(db,
                "UPDATE hogar SET digest_hora = 0;"
                "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, asignado_a, creado_por, origen, creado_en) VALUES "
                "('a','h1','A','evento','2026-12-16T00:30:00Z','ana','ana','prueba','2026-12-01T00:00:00Z'),"
                "('b','h1','B','evento','2026-12-16T00:38:00Z','ana','ana','prueba','2026-12-01T00:00:00Z'),"
                "('c','h1','C','evento','2026-12-17T00:30:00Z','ana','ana','prueba','2026-12-01T00:00:00Z'),"
                "('d','h1','D','evento','2026-12-15T23:30:00Z','ana','ana','prueba','2026-12-01T00:00:00Z');"),
            "");
  const std::string reloj = dir.Archivo("reloj");
  auto poner = [&](const std::string& t) { std::ofstream(reloj) << "@" << t << "\n"; };
  poner("2026-12-16 00:20:00");

  fakes::TelegramFalso tg;
  Latidos latidos;
  std::map<std::string, std::string> env{{"TUK_TELEGRAM_TOKEN", tg.Token()},
                                         {"TUK_CODIGO_ALTA", "codigo-fallas"},
                                         {"TUK_TELEGRAM_URL", tg.Base()},
                                         {"TUK_LATIDO", latidos.URL()},
                                         {"TUK_PERIODO_RECORDADOR", "200ms"},
                                         {"TUK_ESPERA_RECIBIR", "1s"},
                                         {"TZ", "UTC"}};
  prueba::ConRelojDe(env, reloj);
  prueba::Proceso tuk({prueba::BinarioTuk(), "-bot", "-db", db}, env, dir.Ruta().string(), dir.Archivo("tuk.log"));
  ASSERT_TRUE(tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << tuk.Salida();

  auto a_ana = [&] {
    std::vector<std::string> v;
    for (const auto& m : tg.Enviados())
      if (m.chat == 500) v.push_back(m.texto);
    return v;
  };
  auto cuantos = [&](const std::string& prefijo) {
    int n = 0;
    for (const auto& t : a_ana()) n += t.starts_with(prefijo);
    return n;
  };
  // Unas cuantas pasadas más después de que llegue lo esperado: el bucle sigue y no repite.
  auto pasadas = [&](int n) {
    int meta = latidos.Llegados() + n;
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (latidos.Llegados() < meta && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
    return latidos.Llegados() >= meta;
  };
  auto esperar = [&](const std::string& prefijo, int n) {
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (cuantos(prefijo) < n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
    return cuantos(prefijo) >= n;
  };

  struct Fase {
    std::string que, reloj, recordatorio;
    int resumenes;  // resúmenes diarios recibidos hasta el fin de la fase
  } fases[] = {
      {"al empezar", "2026-12-16 00:20:00", "Ojo: «A» es a las 00:30.", 1},
      {"una hora atrás, al día anterior", "2026-12-15 23:20:00", "Ojo: «D» es a las 23:30.", 1},
      {"un día adelante", "2026-12-17 00:20:00", "Ojo: «C» es a las 00:30.", 2},
      {"de vuelta a la hora buena", "2026-12-16 00:25:00", "Ojo: «B» es a las 00:38.", 2},
  };
  for (const auto& f : fases) {
    poner(f.reloj);
    EXPECT_TRUE(esperar(f.recordatorio, 1)) << f.que << "\n" << tuk.Salida();
    EXPECT_TRUE(pasadas(5)) << f.que << ": el bucle dejó de pasar\n" << tuk.Salida();
    EXPECT_TRUE(esperar("Buenos días.", f.resumenes)) << f.que;
    EXPECT_EQ(cuantos("Buenos días."), f.resumenes) << f.que;
  }
  for (const auto& f : fases) EXPECT_EQ(cuantos(f.recordatorio), 1) << f.recordatorio;
  EXPECT_EQ(Valor(db, "SELECT digest_en FROM hogar WHERE id = 'h1'"), "2026-12-17");

  tuk.Senal(SIGTERM);
  EXPECT_EQ(tuk.Esperar(30s), 0) << tuk.Salida();
  RevisarSalida(tuk.Salida(), {tg.Token()});
}

}  // namespace
}  // namespace tuk::fallas
