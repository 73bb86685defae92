// scripts/correr.sh -bot avisa en una línea, antes de arrancar, cuando el bot no va a poder
// conversar, y sigue. Corre el script de verdad contra la Bot API falsa, con instalar.sh y
// compilar.sh cambiados por unos que entregan el tuk ya compilado de las pruebas.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using Entorno = std::map<std::string, std::string>;

const std::string kSinClave = "ojo: sin ANTHROPIC_API_KEY el bot solo va a atender comandos, no a conversar; ";
const std::string kTapada = "ojo: ANTHROPIC_API_KEY está vacía en el entorno y tapa la de .env";

size_t veces(const std::string& s, const std::string& que) {
  size_t n = 0;
  for (auto i = s.find(que); i != std::string::npos; i = s.find(que, i + 1)) ++n;
  return n;
}

class Correr : public testing::Test {
 protected:
  void SetUp() override {
    // Un repositorio de mentira con los scripts de verdad; compilar.sh entrega el tuk de las pruebas.
    fs::create_directories(dir_.Ruta() / "repo/scripts");
    fs::create_directories(dir_.Ruta() / "repo/bin");
    fs::create_directories(dir_.Ruta() / "casa");
    for (const char* s : {"correr.sh", "env_leer.sh", "token_env.sh"})
      fs::copy_file(fs::path(TUK_RAIZ) / "scripts" / s, dir_.Ruta() / "repo/scripts" / s);
    std::ofstream(dir_.Ruta() / "repo/scripts/instalar.sh") << "exit 0\n";
    std::ofstream(dir_.Ruta() / "repo/scripts/compilar.sh") << "echo '" << (dir_.Ruta() / "repo/bin").string() << "'\n";
    fs::create_symlink(prueba::BinarioTuk(), dir_.Ruta() / "repo/bin/tuk");
  }

  std::string Casa() const { return (dir_.Ruta() / "casa").string(); }

  std::unique_ptr<prueba::Proceso> Lanzar(const std::vector<std::string>& args, const std::string& env_extra,
                                          const Entorno& entorno) {
    std::ofstream(dir_.Ruta() / "casa/.env") << "TUK_TELEGRAM_TOKEN=" << tg_.Token() << "\nTUK_CODIGO_ALTA=alta-42\n"
                                              << env_extra;
    Entorno env = entorno;
    env["TUK_TELEGRAM_URL"] = tg_.Base();
    std::vector<std::string> a = {"/bin/bash", (dir_.Ruta() / "repo/scripts/correr.sh").string()};
    a.insert(a.end(), args.begin(), args.end());
    // Un archivo de salida por corrida: el de la anterior ya dice "bot escuchando".
    return std::make_unique<prueba::Proceso>(a, env, Casa(), dir_.Archivo("salida-" + std::to_string(++corridas_) + ".txt"));
  }

  prueba::CarpetaTemporal dir_;
  fakes::TelegramFalso tg_;
  int corridas_ = 0;
};

TEST_F(Correr, SinClaveDelModeloAvisaEnUnaLineaYArrancaIgual) {
  struct Caso {
    const char* nombre;
    std::string env;  // líneas de más en .env
    Entorno entorno;
    std::string aviso;  // "" si no debe avisar
  } casos[] = {
      {"sin clave en ninguna parte", "", {}, kSinClave + "pon ANTHROPIC_API_KEY=tu-clave en " + Casa() + "/.env"},
      {"vacía en .env", "ANTHROPIC_API_KEY=  \n", {}, kSinClave},
      {"comentada en .env", "# ANTHROPIC_API_KEY=sk-ant-comentada\n", {}, kSinClave},
      {"en .env con blancos", " ANTHROPIC_API_KEY = sk-ant-de-env\n", {}, ""},
      {"en el entorno", "", {{"ANTHROPIC_API_KEY", "sk-ant-del-entorno"}}, ""},
      {"vacía en el entorno tapa la de .env", "ANTHROPIC_API_KEY=sk-ant-de-env\n", {{"ANTHROPIC_API_KEY", ""}},
       kTapada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto p = Lanzar({"-bot", "-db", "tuk.db"}, c.env, c.entorno);
    ASSERT_TRUE(p->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << p->Salida();
    std::string s = p->Salida();
    if (c.aviso.empty()) {
      EXPECT_EQ(veces(s, "ojo:"), 0u) << s;
      EXPECT_THAT(s, HasSubstr("conversando con "));
    } else {
      // Una sola línea, antes de que tuk diga nada, y tuk arranca de todos modos.
      EXPECT_EQ(veces(s, "ojo:"), 1u) << s;
      EXPECT_EQ(s.find("ojo:"), 0u) << s;
      EXPECT_THAT(s, HasSubstr(c.aviso));
      EXPECT_LT(s.find('\n'), s.find("migraciones aplicadas")) << s;
      EXPECT_THAT(s, HasSubstr("sin ANTHROPIC_API_KEY: el bot atiende comandos pero no conversa"));
    }
    EXPECT_THAT(s, Not(HasSubstr("sk-ant-"))) << "la clave nunca se imprime";
    p->Senal(SIGTERM);
    EXPECT_EQ(p->Esperar(20s), 0) << p->Salida();
  }
}

TEST_F(Correr, SinServicioDeVozLoDiceAlArrancar) {
  const std::string aviso = "voz apagada: sin TUK_VOZ_URL el bot no oye notas de voz";
  struct Caso {
    const char* nombre;
    std::string env;
    Entorno entorno;
    bool avisa;
  } casos[] = {
      {"sin TUK_VOZ_URL", "ANTHROPIC_API_KEY=sk-ant-x\n", {}, true},
      {"vacía en .env", "ANTHROPIC_API_KEY=sk-ant-x\nTUK_VOZ_URL=\n", {}, true},
      {"en .env", "ANTHROPIC_API_KEY=sk-ant-x\nTUK_VOZ_URL=http://127.0.0.1:9\n", {}, false},
      {"en el entorno", "ANTHROPIC_API_KEY=sk-ant-x\n", {{"TUK_VOZ_URL", "http://127.0.0.1:9"}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto p = Lanzar({"-bot", "-db", "tuk.db"}, c.env, c.entorno);
    ASSERT_TRUE(p->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << p->Salida();
    std::string s = p->Salida();
    EXPECT_EQ(veces(s, aviso), c.avisa ? 1u : 0u) << s;
    if (c.avisa) {
      EXPECT_EQ(s.find(aviso), 0u) << "antes de que tuk diga nada: " << s;
      EXPECT_THAT(s, HasSubstr("sin TUK_VOZ_URL: las notas de voz reciben «escríbemelo»"));
    } else {
      EXPECT_THAT(s, HasSubstr("oyendo notas de voz con whisper-1"));
    }
    p->Senal(SIGTERM);
    EXPECT_EQ(p->Esperar(20s), 0) << p->Salida();
  }
}

TEST_F(Correr, SoloMigrarNoAvisaAunqueVengaBot) {
  auto p = Lanzar({"-migrate-only", "-bot", "-db", "tuk.db"}, "", {});
  ASSERT_EQ(p->Esperar(30s), 0) << p->Salida();
  EXPECT_THAT(p->Salida(), HasSubstr("migraciones aplicadas: "));
  EXPECT_THAT(p->Salida(), Not(HasSubstr("ojo:")));
  EXPECT_TRUE(tg_.Llamadas("getMe").empty()) << "no arrancó el bot";
}

}  // namespace
}  // namespace tuk
