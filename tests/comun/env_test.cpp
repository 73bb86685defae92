/*
 * Tests how cargarEnv parses a dotenv-style file and which variables it sets, read back through
 * Entorno and getenv. Each test writes its own file in the temp directory, named from the process
 * id and the test name, and TearDown removes it. SetUp unsets every TUK_P_ variable first, so
 * values left by the shell or earlier tests cannot leak in.
 */
#include "comun/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tuk::comun {
namespace {

class Env : public testing::Test {
 protected:
  void SetUp() override {
    ruta_ = std::filesystem::temp_directory_path() /
            ("tuk_env_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* v : {"TUK_P_A", "TUK_P_B", "TUK_P_C", "TUK_P_D", "TUK_P_E", "TUK_P_F", "TUK_P_G", "TUK_P_LARGO"}) ::unsetenv(v);
  }
  void TearDown() override { std::filesystem::remove(ruta_); }
  void escribir(const std::string& s) { std::ofstream(ruta_, std::ios::binary) << s; }
  std::filesystem::path ruta_;
};

TEST_F(Env, ReglasDeLinea) {
  ::setenv("TUK_P_C", "", 1);
  // Only KEY=VALUE lines with a non-empty key are loaded. Spaces around key and value are trimmed,
  // only the first = splits, a trailing \r is dropped, quotes stay, comment lines may be indented,
  // and an export prefix does not set the variable.
  escribir(
      "# comentario\n"
      "   \n"
      "TUK_P_A   =   9090 \n"
      "TUK_P_B=x==y\r\n"
      "TUK_P_C=no pisa\n"
      "sin igual\n"
      "  # TUK_P_D=comentado\n"
      "TUK_P_E=\"con comillas\"\n"
      "=valor sin clave\n"
      "TUK_P_F=\n"
      "export TUK_P_G=1\n");
  cargarEnv(ruta_.string());
  EXPECT_EQ(Entorno("TUK_P_A"), "9090");
  EXPECT_EQ(Entorno("TUK_P_B"), "x==y");
  EXPECT_EQ(Entorno("TUK_P_C"), "") << "el entorno real gana aunque esté vacío";
  EXPECT_EQ(std::getenv("TUK_P_D"), nullptr);
  EXPECT_EQ(Entorno("TUK_P_E"), "\"con comillas\"");
  ASSERT_NE(std::getenv("TUK_P_F"), nullptr);
  EXPECT_EQ(Entorno("TUK_P_F"), "");
  EXPECT_EQ(std::getenv("TUK_P_G"), nullptr) << "sin prefijo export";
}

TEST_F(Env, LineaDemasiadoLargaDetieneLaLectura) {
  std::string largo(70000, 'x');
  // Reading stops at the 70000-byte line: it and every line after it are skipped, while the
  // earlier line stays loaded.
  escribir("TUK_P_A=antes\nTUK_P_LARGO=" + largo + "\nTUK_P_B=despues\n");
  cargarEnv(ruta_.string());
  EXPECT_EQ(Entorno("TUK_P_A"), "antes");
  EXPECT_EQ(std::getenv("TUK_P_LARGO"), nullptr);
  EXPECT_EQ(std::getenv("TUK_P_B"), nullptr);
}

TEST_F(Env, LineaDeJustoElLimiteSeLee) {
  // 65536 bytes con su salto de línea: la línea más larga permitida.
  std::string valor(65536 - std::string("TUK_P_A=").size() - 1, 'v');
  escribir("TUK_P_A=" + valor + "\nTUK_P_B=ok");
  cargarEnv(ruta_.string());
  EXPECT_EQ(Entorno("TUK_P_A"), valor);
  EXPECT_EQ(Entorno("TUK_P_B"), "ok") << "la última línea sin salto también cuenta";
}

TEST_F(Env, BasuraBinariaYArchivoAusente) {
  // Lines holding NUL or non-text bytes must not stop the lines after them from loading.
  static const char basura[] = "\x00\xff\xfe=\x01\n\x80TUK_P_A=1\nTUK_P_B=\x00z\nTUK_P_C=bien\n";
  escribir(std::string(basura, sizeof basura - 1));
  cargarEnv(ruta_.string());
  EXPECT_EQ(Entorno("TUK_P_C"), "bien");
  EXPECT_EQ(std::getenv("TUK_P_B"), nullptr);
  cargarEnv("/no/existe/.env");  // silencioso
}

}  // namespace
}  // namespace tuk::comun
