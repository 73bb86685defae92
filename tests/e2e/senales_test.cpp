// Una señal de parada en cualquier momento del arranque termina el proceso enseguida, con
// una línea en el registro y estado distinto de cero, y nunca a mitad de una migración.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using namespace std::chrono_literals;

// Cierto cuando el proceso, ya convertido en tuk (antes del exec el hijo hereda los
// archivos de la prueba), tiene abierto el archivo `ruta`.
bool abrio(pid_t pid, const std::string& ruta, std::chrono::milliseconds max) {
  auto fin = std::chrono::steady_clock::now() + max;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  while (std::chrono::steady_clock::now() < fin) {
    std::error_code ec;
    if (std::filesystem::read_symlink(exe, ec) != std::filesystem::path(prueba::BinarioTuk())) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::error_code ec2;
      if (std::filesystem::read_symlink(e.path(), ec2).string() == ruta) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class SenalesArranque : public testing::TestWithParam<int> {
 protected:
  prueba::CarpetaTemporal dir_;
};

TEST_P(SenalesArranque, DuranteLasMigraciones) {
  // Otro proceso tiene la base tomada: las migraciones esperan su candado cuando llega la señal.
  std::string db = dir_.Archivo("tuk.db");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=WAL; CREATE TABLE ajena (x); BEGIN IMMEDIATE; INSERT INTO ajena VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  prueba::Proceso p({prueba::BinarioTuk(), "-migrate-only", "-db", db}, {}, dir_.Ruta().string(),
                    dir_.Archivo("salida.txt"));
  // Con la base abierta, la vigía de señales ya corre (es lo primero que hace el proceso).
  ASSERT_TRUE(abrio(p.Pid(), db, 30s)) << p.Salida();
  std::this_thread::sleep_for(200ms);
  p.Senal(GetParam());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  int estado = p.Esperar(10s);
  EXPECT_EQ(estado, 1) << p.Salida();
  EXPECT_NE(p.Salida().find("arranque interrumpido por una señal"), std::string::npos) << p.Salida();
  EXPECT_EQ(p.Salida().find("migraciones aplicadas"), std::string::npos) << p.Salida();
  // Ninguna migración quedó a medias: lo anotado es lo aplicado, y la base está sana.
  EXPECT_EQ(prueba::EnteroSQL(h, "SELECT count(*) FROM schema_migrations"), 0);
  EXPECT_EQ(prueba::EnteroSQL(h, "SELECT count(*) FROM sqlite_master WHERE name = 'item'"), 0);
  EXPECT_EQ(prueba::EnteroSQL(h, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  sqlite3_close(h);

  // El siguiente arranque aplica todo.
  auto r = prueba::Correr({prueba::BinarioTuk(), "-migrate-only", "-db", db}, {}, dir_.Ruta().string());
  EXPECT_EQ(r.estado, 0) << r.salida;
  EXPECT_NE(r.salida.find("migraciones aplicadas: 27"), std::string::npos) << r.salida;
}

TEST_P(SenalesArranque, MientrasTelegramNoContestaQuienSoy) {
  fakes::TelegramFalso tg;
  tg.Fallar(fakes::FalloTelegram::Colgar("getMe"));
  prueba::Proceso p({prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                    {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                     {"TUK_CODIGO_ALTA", "codigo-x"},
                     {"TUK_TELEGRAM_URL", tg.Base()}},
                    dir_.Ruta().string(), dir_.Archivo("salida.txt"));
  ASSERT_TRUE(tg.EsperarLlamadas("getMe", 1, 30s)) << p.Salida();
  p.Senal(GetParam());
  // Sin la parada, la llamada colgada duraría su tope entero (30 s).
  int estado = p.Esperar(5s);
  EXPECT_EQ(estado, 1) << p.Salida();
  EXPECT_NE(p.Salida().find("arranque interrumpido por una señal"), std::string::npos) << p.Salida();
  EXPECT_EQ(p.Salida().find(tg.Token()), std::string::npos);
  tg.Soltar();
}

INSTANTIATE_TEST_SUITE_P(Senales, SenalesArranque, testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace tuk
