// Arranque del ejecutable real: banderas, .env, base de datos, migraciones y modos.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using prueba::Correr;
using Entorno = std::map<std::string, std::string>;

class Arranque : public testing::Test {
 protected:
  // Prepends the real binary to the arguments and runs it in the temporary folder, so relative
  // paths such as x.db or .env resolve there.
  prueba::Resultado tuk(const std::vector<std::string>& args, const Entorno& env = {}) {
    std::vector<std::string> a{prueba::BinarioTuk()};
    a.insert(a.end(), args.begin(), args.end());
    return Correr(a, env, dir_.Ruta().string());
  }
  // Binary mode keeps the CRLF line endings exactly as the test writes them.
  void escribirEnv(const std::string& s) { std::ofstream(dir_.Archivo(".env"), std::ios::binary) << s; }
  prueba::CarpetaTemporal dir_;
};

// Each help spelling exits 0 and prints usage. Each malformed line exits 2 with its own message
// plus the usage text.
TEST_F(Arranque, AyudaYLineaMalformada) {
  for (const char* h : {"-h", "-help", "--help"}) {
    auto r = tuk({h});
    EXPECT_EQ(r.estado, 0) << h;
    for (const char* s : {"-migrate-only", "Aplicar migraciones y salir", "-bot", "-db string"})
      EXPECT_NE(r.salida.find(s), std::string::npos) << h << ": " << s;
  }
  struct Caso {
    std::vector<std::string> args;
    const char* mensaje;
  } malos[] = {
      {{"-nada"}, "flag provided but not defined: -nada"},
      {{"-db"}, "flag needs an argument: -db"},
      {{"-bot=talvez"}, "invalid boolean value"},
  };
  for (const auto& c : malos) {
    auto r = tuk(c.args);
    EXPECT_EQ(r.estado, 2) << c.args[0];
    EXPECT_NE(r.salida.find(c.mensaje), std::string::npos) << r.salida;
    EXPECT_NE(r.salida.find("Ruta del archivo SQLite"), std::string::npos) << "muestra el uso";
  }
  // A bad command line must fail before any database file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_.Archivo("tuk.db"))) << "no abre la base si la línea está mal";
}

// The first run applies every migration and the second applies none; -migrate-only also wins over
// -bot, so nothing Telegram-related appears.
TEST_F(Arranque, MigrarSoloDosVecesYGanaSobreBot) {
  auto r1 = tuk({"-migrate-only", "-db", "x.db"});
  EXPECT_EQ(r1.estado, 0) << r1.salida;
  // The trailing newline pins the count exactly, so an output of 270 would not match.
  EXPECT_NE(r1.salida.find("migraciones aplicadas: 27\n"), std::string::npos) << r1.salida;
  auto r2 = tuk({"-migrate-only", "-db=x.db", "-bot"});
  EXPECT_EQ(r2.estado, 0) << r2.salida;
  EXPECT_NE(r2.salida.find("migraciones aplicadas: 0\n"), std::string::npos) << r2.salida;
  EXPECT_EQ(r2.salida.find("TELEGRAM"), std::string::npos) << "el bot no arranca";
  EXPECT_EQ(prueba::ContarEn(dir_.Archivo("x.db"), "SELECT COUNT(*) FROM schema_migrations"), 27);
  // El formato de la línea de registro: fecha y hora locales, luego el texto.
  EXPECT_TRUE(std::regex_search(r1.salida, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d migraciones)")))
      << r1.salida;
}

// A path under a missing directory exits 1 with exactly one output line and creates no
// directories. A file of 8192 'q' bytes is then rejected as not a database.
TEST_F(Arranque, BaseImposibleEsFatalSinDejarArchivo) {
  auto r = tuk({"-migrate-only", "-db", "no/existe/x.db"});
  EXPECT_EQ(r.estado, 1);
  EXPECT_NE(r.salida.find("abrir db: \"no/existe/x.db\": unable to open database file"), std::string::npos) << r.salida;
  EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 1) << "una sola línea: " << r.salida;
  EXPECT_FALSE(std::filesystem::exists(dir_.Archivo("no")));

  { std::ofstream(dir_.Archivo("basura.db")) << std::string(8192, 'q'); }
  auto b = tuk({"-migrate-only", "-db", "basura.db"});
  EXPECT_EQ(b.estado, 1);
  EXPECT_NE(b.salida.find("abrir db: "), std::string::npos) << b.salida;
  EXPECT_NE(b.salida.find("not a database"), std::string::npos) << b.salida;
}

TEST_F(Arranque, CadaModoLeeSuEntornoYElEntornoRealGanaAlEnv) {
  // .env con CRLF: el token de Telegram viene de ahí; el código de alta está vacío en el
  // entorno real y el .env no lo pisa.
  escribirEnv("TUK_TELEGRAM_TOKEN = 123:abc \r\nTUK_CODIGO_ALTA=desde-env\r\n");
  // The real environment sets TUK_CODIGO_ALTA to empty, and the .env value must not replace it, so
  // the bot stops on the missing code even though the token came from .env.
  auto bot = tuk({"-bot", "-db", "b.db"}, {{"TUK_CODIGO_ALTA", ""}});
  EXPECT_EQ(bot.estado, 1);
  EXPECT_NE(bot.salida.find("falta TUK_CODIGO_ALTA: sin él, el primero que encuentre el bot se queda con la casa"),
            std::string::npos)
      << bot.salida;
  // The token read from .env must never show up in the output.
  EXPECT_EQ(bot.salida.find("123:abc"), std::string::npos) << "el token nunca se registra";

  // With .env gone, no token is available, so the bot mode fails earlier, on the token check.
  std::filesystem::remove(dir_.Archivo(".env"));
  auto sin_token = tuk({"-bot", "-db", "b.db"});
  EXPECT_EQ(sin_token.estado, 1);
  EXPECT_NE(sin_token.salida.find("falta TUK_TELEGRAM_TOKEN (ponlo en .env)"), std::string::npos) << sin_token.salida;

  // Without -bot the process runs in the other mode, which needs TUK_TOKEN instead.
  auto http = tuk({"-db", "b.db"});
  EXPECT_EQ(http.estado, 1);
  EXPECT_NE(http.salida.find("falta TUK_TOKEN"), std::string::npos) << http.salida;
}

TEST_F(Arranque, UnaMigracionMatadaAMitadSeCompletaAlArrancarOtraVez) {
  // Las pausas recorren el arranque entero, de modo que varias muertes caen en plena
  // migración; cada archivo entra entero o nada, así que el siguiente arranque completa.
  std::mt19937 azar(7);
  for (int vuelta = 0; vuelta < 8; ++vuelta) {
    std::string db = dir_.Archivo("k" + std::to_string(vuelta) + ".db");
    {
      std::string salida = dir_.Archivo("k.log");
      prueba::Proceso p({prueba::BinarioTuk(), "-migrate-only", "-db", db}, {}, dir_.Ruta().string(), salida);
      // Each round waits 40 ms longer, plus up to 20 ms of jitter: round 0 kills within 0–20 ms
      // and round 7 within 280–300 ms.
      std::this_thread::sleep_for(std::chrono::microseconds(vuelta * 40000 + azar() % 20000));
      p.Senal(SIGKILL);
      // Reaps the killed process before the next run touches the same file.
      p.Esperar(std::chrono::seconds(10));
    }
    auto r = tuk({"-migrate-only", "-db", db});
    ASSERT_EQ(r.estado, 0) << r.salida;
    // After the restart, every migration must be recorded, the integrity check must report ok, and
    // persona must have exactly 15 columns.
    EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM schema_migrations"), 27);
    EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM pragma_table_info('persona')"), 15);
  }
}

}  // namespace
}  // namespace tuk
