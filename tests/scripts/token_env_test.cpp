// El token que correr.sh genera para el modo HTTP tiene que servir siempre: se lee con el
// mismo cargador de .env que usa el ejecutable.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "comun/env.h"
#include "util/temporal.h"

namespace tuk {
namespace {

std::string leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Salida {
  std::string texto;  // stdout y stderr juntos
  std::string tokenEnEntorno;  // lo que ve el proceso que arrancaría tuk
};

// Corre la preparación como la corre correr.sh y devuelve lo que imprimió y el TUK_TOKEN
// del entorno que heredaría tuk ("<sin>" si no hay).
Salida preparar(const std::string& carpeta, const std::string& antes) {
  std::string orden = "cd '" + carpeta + "' && env -u TUK_TOKEN bash -c '" + antes +
                      " source \"" TUK_RAIZ "/scripts/token_env.sh\"; tuk_preparar_token .env; "
                      "echo \"ENTORNO=${TUK_TOKEN-<sin>}\"' 2>&1";
  FILE* p = ::popen(orden.c_str(), "r");
  EXPECT_NE(p, nullptr);
  Salida s;
  std::array<char, 512> buf;
  while (p && std::fgets(buf.data(), buf.size(), p)) s.texto += buf.data();
  if (p) {
    EXPECT_EQ(::pclose(p), 0) << s.texto;
  }
  auto i = s.texto.rfind("ENTORNO=");
  if (i != std::string::npos) {
    s.tokenEnEntorno = s.texto.substr(i + 8);
    while (!s.tokenEnEntorno.empty() && s.tokenEnEntorno.back() == '\n') s.tokenEnEntorno.pop_back();
    s.texto.erase(i);
  }
  return s;
}

// El TUK_TOKEN que el cargador de .env del ejecutable pondría, con un entorno sin él.
std::string cargado(const std::string& archivo) {
  ::unsetenv("TUK_TOKEN");
  ::unsetenv("TUK_PUERTO");
  comun::cargarEnv(archivo);
  const char* v = std::getenv("TUK_TOKEN");
  std::string r = v ? v : "";
  ::unsetenv("TUK_TOKEN");
  ::unsetenv("TUK_PUERTO");
  return r;
}

TEST(TokenEnv, ElTokenGeneradoSiempreSirve) {
  struct Caso {
    const char* nombre;
    const char* antes;  // contenido previo de .env; nullptr: no existe
    const char* exporta;  // lo que hace la shell antes
    bool genera;
  } casos[] = {
      {"sin .env", nullptr, "", true},
      {"sin salto al final", "TUK_PUERTO=9090", "", true},
      {"línea vacía", "TUK_PUERTO=9090\nTUK_TOKEN=\n# fin\n", "", true},
      {"línea con blancos", "  TUK_TOKEN =  \r\nTUK_TOKEN=despues\n", "", true},
      {"ya tiene uno", "TUK_TOKEN=abc123\n", "", false},
      {"entorno vacío y .env con uno", "TUK_TOKEN=abc123\n", "export TUK_TOKEN=;", false},
      {"entorno vacío y .env sin uno", "TUK_PUERTO=9090\n", "export TUK_TOKEN=;", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal dir;
    std::string env = dir.Archivo(".env");
    if (c.antes) std::ofstream(env, std::ios::binary) << c.antes;
    auto s = preparar(dir.Ruta().string(), c.exporta);
    // El entorno que hereda tuk no trae un TUK_TOKEN vacío que tape el de .env.
    EXPECT_EQ(s.tokenEnEntorno, "<sin>");
    std::string token = cargado(env);
    ASSERT_FALSE(token.empty()) << leer(env);
    EXPECT_EQ(cargado(env), token);
    if (c.genera) {
      EXPECT_EQ(token.size(), 64u);
      EXPECT_NE(s.texto.find("generé un TUK_TOKEN nuevo"), std::string::npos) << s.texto;
      EXPECT_EQ(s.texto.find(token), std::string::npos) << "el token no se imprime";
      struct stat st {};
      ASSERT_EQ(::stat(env.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(token, "abc123");
      EXPECT_EQ(leer(env), c.antes) << "no se toca";
    }
    // Lo que había sigue valiendo.
    if (c.antes && std::string(c.antes).find("TUK_PUERTO=9090") != std::string::npos) {
      ::unsetenv("TUK_PUERTO");
      comun::cargarEnv(env);
      EXPECT_STREQ(std::getenv("TUK_PUERTO"), "9090");
      ::unsetenv("TUK_PUERTO");
      ::unsetenv("TUK_TOKEN");
    }
  }
}

TEST(TokenEnv, UnTokenNoVacioDelEntornoManda) {
  prueba::CarpetaTemporal dir;
  auto s = preparar(dir.Ruta().string(), "export TUK_TOKEN=delentorno;");
  EXPECT_EQ(s.tokenEnEntorno, "delentorno");
  EXPECT_FALSE(std::ifstream(dir.Archivo(".env")).good()) << "no crea .env";
}

}  // namespace
}  // namespace tuk
