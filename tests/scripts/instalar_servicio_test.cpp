// scripts/instalar_servicio.sh dentro de un árbol temporal (--raiz): cada archivo, dueño y
// modo, la segunda vuelta sin cambios, lo que se arregla cuando algo se movió, --mover,
// --desinstalar, el respaldo diario, que nada de la carpeta de datos se sigue si es un
// enlace, y que las cuentas y el systemd de esta máquina no se tocan.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/temporal.h"

namespace tuk {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

std::string leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const std::string& ruta, const std::string& texto) { std::ofstream(ruta, std::ios::binary) << texto; }

bool hay(const char* orden) { return std::system((std::string("command -v ") + orden + " >/dev/null 2>&1").c_str()) == 0; }

struct Corrida {
  int estado = -1;
  std::string salida;  // stdout y stderr juntos
};

Corrida correr(const std::string& args) {
  std::string orden = "bash '" TUK_RAIZ "/scripts/instalar_servicio.sh' " + args + " 2>&1";
  Corrida c;
  FILE* p = ::popen(orden.c_str(), "r");
  if (!p) return c;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) c.salida += buf.data();
  int st = ::pclose(p);
  c.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

// Las líneas que cuentan un cambio: el script las empieza siempre con uno de estos verbos.
std::vector<std::string> cambios(const std::string& salida, const std::string& raiz) {
  static const char* kVerbos[] = {"creé ", "instalé ", "arreglé ", "puse ", "guardé ", "habilité ", "borré ",
                                  "deshabilité ", "quité ", "paré ", "arranqué ", "reinicié "};
  std::vector<std::string> r;
  std::istringstream in(salida);
  for (std::string l; std::getline(in, l);) {
    for (const char* v : kVerbos) {
      if (l.rfind(v, 0) == 0) {
        // Sin la raíz temporal y sin el detalle que va tras ":" o " (".
        for (auto i = l.find(raiz); i != std::string::npos; i = l.find(raiz)) l.erase(i, raiz.size());
        r.push_back(l.substr(0, std::min(l.find(':'), l.find(" ("))));
        break;
      }
    }
  }
  return r;
}

struct Estado {
  bool existe = false;
  unsigned tipo = 0;  // S_IFREG, S_IFDIR, S_IFLNK
  unsigned modo = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inodo = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Estado&) const = default;
};

Estado estado(const std::string& ruta) {
  struct stat st {};
  Estado e;
  if (::lstat(ruta.c_str(), &st) != 0) return e;
  e.existe = true;
  e.tipo = st.st_mode & S_IFMT;
  e.modo = st.st_mode & 07777;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.inodo = st.st_ino;
  e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return e;
}

// Todo el árbol: ruta relativa -> estado.
std::map<std::string, Estado> foto(const std::string& raiz) {
  std::map<std::string, Estado> r;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    r[fs::relative(e.path(), raiz).string()] = estado(e.path().string());
  }
  return r;
}

// Los archivos de cuentas y de systemd de esta máquina, para ver que no cambian.
std::map<std::string, std::string> maquina() {
  std::map<std::string, std::string> r;
  for (const char* f : {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"}) r[f] = leer(f);
  for (const char* f : {"/etc/systemd/system/tuk.service", "/usr/local/bin/tuk", "/var/lib/tuk",
                        "/etc/systemd/system/multi-user.target.wants/tuk.service",
                        "/etc/systemd/system/tuk-respaldo.timer", "/etc/systemd/system/timers.target.wants/tuk-respaldo.timer"})
    r[f] = estado(f).existe ? "existe" : "no";
  return r;
}

// Lo que cuenta una primera instalación con .env, en orden.
testing::Matcher<std::vector<std::string>> PrimeraVez(const std::string& env) {
  return testing::ElementsAre("creé el usuario de sistema tuk", "creé /var/lib/tuk", "creé /var/lib/tuk/respaldos",
                              "instalé /usr/local/bin/tuk", "instalé /etc/systemd/system/tuk.service",
                              "instalé /etc/systemd/system/tuk-respaldo.service",
                              "instalé /etc/systemd/system/tuk-respaldo.timer",
                              "instalé /usr/local/share/doc/tuk/README.md", "instalé /usr/local/share/doc/tuk/operar.md",
                              "puse " + env + " en /var/lib/tuk/.env", "habilité tuk.service",
                              "habilité tuk-respaldo.timer");
}

// Lo que cuenta --desinstalar tras una instalación completa, en orden.
testing::Matcher<std::vector<std::string>> Desinstalada() {
  return testing::ElementsAre("deshabilité tuk.service", "deshabilité tuk-respaldo.timer",
                              "quité /etc/systemd/system/tuk.service", "quité /etc/systemd/system/tuk-respaldo.service",
                              "quité /etc/systemd/system/tuk-respaldo.timer", "quité /usr/local/bin/tuk",
                              "quité /usr/local/share/doc/tuk/README.md", "quité /usr/local/share/doc/tuk/operar.md");
}

const char* kEnv =
    "TUK_TELEGRAM_TOKEN=7712345678:AAHsecretoDePrueba\nTUK_CODIGO_ALTA=codigo-secreto-1\nANTHROPIC_API_KEY=sk-ant-secreta\n";

class InstalarServicio : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "sin root no se pueden poner dueños: se salta";
    }
    for (const char* h : {"useradd", "systemctl"}) {
      if (!hay(h)) {
        GTEST_SKIP() << "falta " << h << " en esta máquina: se salta";
      }
    }
    raiz_ = dir_.Archivo("raiz");
    bin_ = dir_.Archivo("tuk-compilado");
    env_ = dir_.Archivo("mi.env");
    escribir(bin_, "#!/bin/sh\necho v1\n");
    fs::permissions(bin_, fs::perms(0755));
    escribir(env_, kEnv);
    fs::permissions(env_, fs::perms(0600));
    antes_ = maquina();
  }
  void TearDown() override {
    if (!antes_.empty()) {
      EXPECT_EQ(maquina(), antes_) << "las cuentas y el systemd de la máquina no se tocan";
    }
  }

  Corrida Instalar(const std::string& extra = "") {
    auto c = correr("--raiz '" + raiz_ + "' --binario '" + bin_ + "' " + extra);
    EXPECT_THAT(c.salida, Not(HasSubstr("AAHsecretoDePrueba")));
    EXPECT_THAT(c.salida, Not(HasSubstr("sk-ant-secreta")));
    return c;
  }
  std::string R(const std::string& rel) const { return raiz_ + "/" + rel; }

  // uid y gid de tuk según el passwd del árbol; 0 y 0 si no está.
  std::pair<uid_t, gid_t> Tuk() const {
    std::istringstream in(leer(R("etc/passwd")));
    for (std::string l; std::getline(in, l);) {
      std::vector<std::string> c;
      std::istringstream cs(l);
      for (std::string x; std::getline(cs, x, ':');) c.push_back(x);
      if (c.size() >= 4 && c[0] == "tuk") return {std::stoul(c[2]), std::stoul(c[3])};
    }
    return {0, 0};
  }

  prueba::CarpetaTemporal dir_;
  std::string raiz_, bin_, env_;
  std::map<std::string, std::string> antes_;
};

TEST_F(InstalarServicio, CadaArchivoConSuDuenoYSuModo) {
  auto c = Instalar("--env '" + env_ + "'");
  ASSERT_EQ(c.estado, 0) << c.salida;

  // El usuario vive en las cuentas del árbol: de sistema, sin shell, con casa en los datos.
  std::string passwd = leer(R("etc/passwd"));
  auto [uid, gid] = Tuk();
  ASSERT_NE(uid, 0u) << passwd;
  EXPECT_LT(uid, 1000u) << "usuario de sistema";
  EXPECT_THAT(passwd, HasSubstr(":/var/lib/tuk:/usr/sbin/nologin\n"));
  EXPECT_THAT(leer(R("etc/group")), HasSubstr("tuk:x:" + std::to_string(gid) + ":"));

  struct Esperado {
    const char* ruta;
    unsigned tipo;
    unsigned modo;
    bool deTuk;
    std::string contenido;  // "" no se compara
  } esperados[] = {
      {"usr/local/bin/tuk", S_IFREG, 0755, false, leer(bin_)},
      {"etc/systemd/system/tuk.service", S_IFREG, 0644, false, leer(TUK_RAIZ "/deploy/tuk.service")},
      {"etc/systemd/system/tuk-respaldo.service", S_IFREG, 0644, false, leer(TUK_RAIZ "/deploy/tuk-respaldo.service")},
      {"etc/systemd/system/tuk-respaldo.timer", S_IFREG, 0644, false, leer(TUK_RAIZ "/deploy/tuk-respaldo.timer")},
      {"usr/local/share/doc/tuk/README.md", S_IFREG, 0644, false, leer(TUK_RAIZ "/README.md")},
      {"usr/local/share/doc/tuk/operar.md", S_IFREG, 0644, false, leer(TUK_RAIZ "/docs/operar.md")},
      {"var/lib/tuk", S_IFDIR, 0750, true, ""},
      {"var/lib/tuk/respaldos", S_IFDIR, 0700, true, ""},
      {"var/lib/tuk/.env", S_IFREG, 0600, true, kEnv},
      {"etc/systemd/system/multi-user.target.wants/tuk.service", S_IFLNK, 0777, false, ""},
      {"etc/systemd/system/timers.target.wants/tuk-respaldo.timer", S_IFLNK, 0777, false, ""},
  };
  for (const auto& e : esperados) {
    SCOPED_TRACE(e.ruta);
    Estado s = estado(R(e.ruta));
    ASSERT_TRUE(s.existe);
    EXPECT_EQ(s.tipo, e.tipo);
    EXPECT_EQ(s.modo, e.modo);
    EXPECT_EQ(s.uid, e.deTuk ? uid : 0u);
    EXPECT_EQ(s.gid, e.deTuk ? gid : 0u);
    if (!e.contenido.empty()) {
      EXPECT_EQ(leer(R(e.ruta)), e.contenido);
    }
  }
  EXPECT_EQ(fs::read_symlink(R("etc/systemd/system/multi-user.target.wants/tuk.service")),
            "/etc/systemd/system/tuk.service");
  EXPECT_EQ(fs::read_symlink(R("etc/systemd/system/timers.target.wants/tuk-respaldo.timer")),
            "/etc/systemd/system/tuk-respaldo.timer");
  // Copiado, no movido; y nada de systemd en vivo dentro de un árbol.
  EXPECT_EQ(leer(env_), kEnv);
  EXPECT_THAT(c.salida, HasSubstr("el systemd de esta máquina no se tocó"));
  EXPECT_THAT(cambios(c.salida, raiz_),
              PrimeraVez(env_));
}

TEST_F(InstalarServicio, LaSegundaVezNoCambiaNadaYLoDice) {
  ASSERT_EQ(Instalar("--env '" + env_ + "'").estado, 0);
  auto antes = foto(raiz_);
  auto c = Instalar("--env '" + env_ + "'");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(c.salida, HasSubstr("nada que cambiar: tuk ya estaba instalado y al día"));
  EXPECT_THAT(cambios(c.salida, raiz_), testing::IsEmpty()) << c.salida;
  // Ni un inodo ni una fecha de modificación distintos, y un solo usuario tuk.
  EXPECT_EQ(foto(raiz_), antes);
  std::istringstream passwd(leer(R("etc/passwd")));
  int usuarios = 0;
  for (std::string l; std::getline(passwd, l);) usuarios += l.rfind("tuk:", 0) == 0;
  EXPECT_EQ(usuarios, 1);
}

// Cada cosa movida después de instalar se arregla sola, y solo esa.
TEST_F(InstalarServicio, ArreglaSoloLoQueSeMovio) {
  struct Caso {
    const char* nombre;
    std::function<void()> mover;
    std::vector<std::string> esperados;
    std::function<void()> revisar;
  } casos[] = {
      {"ejecutable nuevo", [this] { escribir(bin_, "#!/bin/sh\necho v2\n"); },
       {"instalé /usr/local/bin/tuk"},
       [this] { EXPECT_EQ(leer(R("usr/local/bin/tuk")), "#!/bin/sh\necho v2\n"); }},
      {"unidad editada a mano",
       [this] { std::ofstream(R("etc/systemd/system/tuk.service"), std::ios::app) << "Nice=5\n"; },
       {"instalé /etc/systemd/system/tuk.service"},
       [this] {
         EXPECT_EQ(leer(R("etc/systemd/system/tuk.service")), leer(TUK_RAIZ "/deploy/tuk.service"));
       }},
      {".env legible por otros", [this] { ::chmod(R("var/lib/tuk/.env").c_str(), 0644); },
       {"arreglé /var/lib/tuk/.env"},
       [this] { EXPECT_EQ(estado(R("var/lib/tuk/.env")).modo, 0600u); }},
      {"carpeta de datos de root y abierta",
       [this] {
         ASSERT_EQ(::chown(R("var/lib/tuk").c_str(), 0, 0), 0);
         ::chmod(R("var/lib/tuk").c_str(), 0755);
       },
       {"arreglé /var/lib/tuk"},
       [this] {
         Estado s = estado(R("var/lib/tuk"));
         EXPECT_EQ(s.modo, 0750u);
         EXPECT_EQ(s.uid, Tuk().first);
         EXPECT_EQ(s.gid, Tuk().second);
       }},
      {"unidad deshabilitada",
       [this] { fs::remove(R("etc/systemd/system/multi-user.target.wants/tuk.service")); },
       {"habilité tuk.service"},
       [this] {
         EXPECT_TRUE(fs::is_symlink(R("etc/systemd/system/multi-user.target.wants/tuk.service")));
       }},
      {".env nuevo", [this] { escribir(env_, "TUK_TELEGRAM_TOKEN=1:otro\nTUK_CODIGO_ALTA=c\n"); },
       {"puse "},
       [this] {
         EXPECT_EQ(leer(R("var/lib/tuk/.env")), "TUK_TELEGRAM_TOKEN=1:otro\nTUK_CODIGO_ALTA=c\n");
         // Sin pedirlo, el viejo (con su token) no queda en ninguna parte.
         EXPECT_FALSE(estado(R("var/lib/tuk/.env.anterior")).existe);
         Estado s = estado(R("var/lib/tuk/.env"));
         EXPECT_EQ(s.modo, 0600u);
         EXPECT_EQ(s.uid, Tuk().first);
       }},
      {"respaldo diario deshabilitado",
       [this] { fs::remove(R("etc/systemd/system/timers.target.wants/tuk-respaldo.timer")); },
       {"habilité tuk-respaldo.timer"},
       [this] { EXPECT_TRUE(fs::is_symlink(R("etc/systemd/system/timers.target.wants/tuk-respaldo.timer"))); }},
      {"carpeta de respaldos abierta", [this] { ::chmod(R("var/lib/tuk/respaldos").c_str(), 0755); },
       {"arreglé /var/lib/tuk/respaldos"},
       [this] { EXPECT_EQ(estado(R("var/lib/tuk/respaldos")).modo, 0700u); }},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(raiz_);
    escribir(bin_, "#!/bin/sh\necho v1\n");
    escribir(env_, kEnv);
    ASSERT_EQ(Instalar("--env '" + env_ + "'").estado, 0);
    c.mover();
    auto r = Instalar("--env '" + env_ + "'");
    ASSERT_EQ(r.estado, 0) << r.salida;
    auto hechos = cambios(r.salida, raiz_);
    ASSERT_EQ(hechos.size(), c.esperados.size()) << r.salida;
    for (size_t i = 0; i < hechos.size(); ++i) EXPECT_THAT(hechos[i], testing::StartsWith(c.esperados[i])) << r.salida;
    c.revisar();
    // Y después de arreglarlo, quieto otra vez.
    EXPECT_THAT(Instalar("--env '" + env_ + "'").salida, HasSubstr("nada que cambiar"));
  }
}

TEST_F(InstalarServicio, SinEnvNoSeHabilitaHastaQueLlegue) {
  auto c = Instalar();
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(c.salida, HasSubstr("falta " + R("var/lib/tuk/.env") + ": no habilito el servicio todavía"));
  EXPECT_FALSE(estado(R("etc/systemd/system/multi-user.target.wants/tuk.service")).existe);
  EXPECT_TRUE(estado(R("usr/local/bin/tuk")).existe);

  // Un .env sin clave del modelo se instala, y se avisa qué no va a andar.
  escribir(env_, "TUK_TELEGRAM_TOKEN=1:x\nTUK_CODIGO_ALTA=c\n");
  c = Instalar("--env '" + env_ + "'");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(c.salida, HasSubstr("no trae ANTHROPIC_API_KEY: el bot solo va a atender comandos, no a conversar"));
  EXPECT_THAT(cambios(c.salida, raiz_), testing::ElementsAre("puse " + env_ + " en /var/lib/tuk/.env", "habilité tuk.service",
                                                                "habilité tuk-respaldo.timer"));
}

TEST_F(InstalarServicio, MoverDejaUnaSolaCopiaDelSecreto) {
  auto c = Instalar("--env '" + env_ + "' --mover");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_FALSE(fs::exists(env_));
  EXPECT_EQ(leer(R("var/lib/tuk/.env")), kEnv);
  EXPECT_THAT(c.salida, HasSubstr("borré " + env_));
}

TEST_F(InstalarServicio, DesinstalarQuitaLoInstaladoYDejaLosDatos) {
  ASSERT_EQ(Instalar("--env '" + env_ + "'").estado, 0);
  escribir(R("var/lib/tuk/tuk.db"), "la casa");
  auto passwd = leer(R("etc/passwd"));

  auto c = correr("--raiz '" + raiz_ + "' --desinstalar");
  ASSERT_EQ(c.estado, 0) << c.salida;
  for (const char* r : {"etc/systemd/system/tuk.service", "usr/local/bin/tuk", "usr/local/share/doc/tuk/README.md",
                        "etc/systemd/system/multi-user.target.wants/tuk.service"}) {
    EXPECT_FALSE(estado(R(r)).existe) << r;
  }
  EXPECT_EQ(leer(R("var/lib/tuk/tuk.db")), "la casa");
  EXPECT_EQ(leer(R("var/lib/tuk/.env")), kEnv);
  EXPECT_EQ(leer(R("etc/passwd")), passwd) << "el usuario se queda";
  EXPECT_THAT(c.salida, HasSubstr("dejé " + R("var/lib/tuk")));
  EXPECT_THAT(cambios(c.salida, raiz_),
              Desinstalada());

  c = correr("--raiz '" + raiz_ + "' --desinstalar");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(c.salida, HasSubstr("nada que quitar: tuk no estaba instalado"));
  EXPECT_THAT(cambios(c.salida, raiz_), testing::IsEmpty());
}

// Sin --raiz, de verdad, pero dentro de un espacio de montajes propio: /etc es una copia,
// /usr/local, /var/lib y /run/systemd son tmpfs vacíos. Así se prueba el camino de getent,
// useradd y systemctl de la máquina sin tocarla; sin systemd vivo, queda habilitada y lo dice.
TEST_F(InstalarServicio, SinRaizEnUnEspacioDeMontajesPropio) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no se puede abrir un espacio de montajes propio: se salta";
  }
  std::string guion = dir_.Archivo("adentro.sh");
  std::string script = "bash '" TUK_RAIZ "/scripts/instalar_servicio.sh'";
  escribir(guion, "set -e\n"
                  "cp -a /etc '" + dir_.Archivo("etc") + "' && mount --bind '" + dir_.Archivo("etc") + "' /etc\n"
                  "mount -t tmpfs tmpfs /usr/local && mount -t tmpfs tmpfs /var/lib\n"
                  "if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; fi\n"
                  "export SYSTEMD_OFFLINE=1\n" +
                  script + " --binario '" + bin_ + "' --env '" + env_ + "'\necho @@\n" +
                  script + " --binario '" + bin_ + "' --env '" + env_ + "'\necho @@\n"
                  "getent passwd tuk\n"
                  "stat -c '%n %a %U:%G' /var/lib/tuk /var/lib/tuk/.env /usr/local/bin/tuk "
                  "/etc/systemd/system/tuk.service\n"
                  "readlink /etc/systemd/system/multi-user.target.wants/tuk.service\necho @@\n" +
                  script + " --desinstalar\n");
  Corrida c;
  {
    FILE* p = ::popen(("unshare -m --propagation private bash '" + guion + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p)) c.salida += buf.data();
    c.estado = ::pclose(p);
  }
  ASSERT_EQ(c.estado, 0) << c.salida;
  std::vector<std::string> partes;
  for (size_t i = 0, j; i <= c.salida.size(); i = j + 3) {
    j = c.salida.find("@@\n", i);
    if (j == std::string::npos) j = c.salida.size();
    partes.push_back(c.salida.substr(i, j - i));
  }
  ASSERT_EQ(partes.size(), 4u) << c.salida;
  EXPECT_THAT(cambios(partes[0], "/nada"),
              PrimeraVez(env_));
  EXPECT_THAT(partes[0], HasSubstr("systemd no está corriendo en esta máquina: tuk.service quedó habilitado"));
  EXPECT_THAT(partes[1], HasSubstr("nada que cambiar"));
  EXPECT_THAT(cambios(partes[1], "/nada"), testing::IsEmpty());
  EXPECT_THAT(partes[2], testing::MatchesRegex("tuk:x:[0-9]+:[0-9]+::/var/lib/tuk:/usr/sbin/nologin\n"
                                               "/var/lib/tuk 750 tuk:tuk\n"
                                               "/var/lib/tuk/.env 600 tuk:tuk\n"
                                               "/usr/local/bin/tuk 755 root:root\n"
                                               "/etc/systemd/system/tuk.service 644 root:root\n"
                                               "/etc/systemd/system/tuk.service\n"));
  EXPECT_THAT(cambios(partes[3], "/nada"),
              Desinstalada());
}

// Un systemctl de prueba para un espacio de montajes propio: lleva en /run/systemd/prueba qué
// unidad está habilitada y qué proceso sirve cada servicio. "start" corre el ExecStart de la
// unidad instalada desde su WorkingDirectory, como systemd; arrancar lo que ya corre no hace
// nada, y "stop" espera a que el proceso termine.
const char* kSystemctlDePrueba = R"SH(#!/bin/bash
set -u
e=/run/systemd/prueba
mkdir -p "$e"
echo "systemctl $*" >>"$e/ordenes"
args=()
for a in "$@"; do case "$a" in --quiet | -q | --no-pager | --root=*) ;; *) args+=("$a") ;; esac; done
verbo="${args[0]:-}"
u="${args[1]:-}"
case "$u" in *.service | *.timer | "") ;; *) u="$u.service" ;; esac
vivo() {
  [ -f "$e/$u.pid" ] || return 1
  local p
  p="$(cat "$e/$u.pid")"
  [ -r "/proc/$p/stat" ] && [ "$(sed 's/.*) //' "/proc/$p/stat" | cut -d' ' -f1)" != Z ]
}
activa() { if [ "${u##*.}" = timer ]; then [ -f "$e/$u.activa" ]; else vivo; fi; }
arrancar() {
  activa && return 0
  if [ "${u##*.}" = timer ]; then touch "$e/$u.activa"; return 0; fi
  local f="/etc/systemd/system/$u" cmd wd
  cmd="$(sed -n 's/^ExecStart=//p' "$f" | head -1)"
  wd="$(sed -n 's/^WorkingDirectory=//p' "$f" | head -1)"
  (
    cd "${wd:-/}" || exit 1
    setsid $cmd </dev/null >>"$e/$u.log" 2>&1 &
    echo $! >"$e/$u.pid"
  )
}
parar() {
  rm -f "$e/$u.activa"
  if vivo; then
    kill "$(cat "$e/$u.pid")"
    for _ in $(seq 200); do vivo || break; sleep 0.05; done
  fi
  rm -f "$e/$u.pid"
}
case "$verbo" in
  is-enabled) [ -f "$e/$u.habilitada" ] ;;
  enable) touch "$e/$u.habilitada" ;;
  disable) rm -f "$e/$u.habilitada" ;;
  is-active) activa ;;
  start) arrancar ;;
  stop) parar ;;
  restart) parar; arrancar ;;
  *) ;;
esac
)SH";

// Un tuk de prueba: abre la base que le pasan con -db y se queda con ella abierta, con su
// nombre a la vista en /proc (tuk-viejo o tuk-nuevo).
std::string tukDePrueba(const std::string& nombre) {
  return "#!/bin/bash\ndb=\"\"\nwhile [ $# -gt 0 ]; do [ \"$1\" = -db ] && { db=\"$2\"; shift; }; shift; done\n"
         "exec 3<>\"$db\"\nexec -a " + nombre + " sleep 600\n";
}

// Los pasos de "Volver atrás" de docs/operar.md, uno por línea, tal como están escritos.
std::vector<std::string> pasosDeVolverAtras() {
  const std::string guia = leer(TUK_RAIZ "/docs/operar.md");
  const auto titulo = guia.find("**Volver atrás**");
  if (titulo == std::string::npos) return {};
  const auto inicio = guia.find("```sh\n", titulo);
  if (inicio == std::string::npos) return {};
  const auto fin = guia.find("```", inicio + 6);
  std::vector<std::string> pasos;
  std::istringstream in(guia.substr(inicio + 6, fin - inicio - 6));
  for (std::string l; std::getline(in, l);) {
    l.erase(0, l.find_first_not_of(' '));
    if (!l.empty()) pasos.push_back(l);
  }
  return pasos;
}

// La guía de operación es una promesa: se siguen sus pasos para volver atrás, uno por uno y
// sin --raiz (en un espacio de montajes propio, con el systemctl de prueba), sobre una versión
// nueva que está sirviendo. Al final sirve el ejecutable viejo, y sobre la copia restaurada,
// no sobre un archivo que ya no está en su ruta.
TEST_F(InstalarServicio, VolverAtrasComoLoDiceLaGuia) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no se puede abrir un espacio de montajes propio: se salta";
  }
  std::vector<std::string> pasos = pasosDeVolverAtras();
  ASSERT_FALSE(pasos.empty()) << "docs/operar.md ya no tiene los pasos de Volver atrás";
  const std::string viejo = dir_.Archivo("tuk-VIEJO"), nuevo = dir_.Archivo("tuk-NUEVO");
  escribir(viejo, tukDePrueba("tuk-viejo"));
  escribir(nuevo, tukDePrueba("tuk-nuevo"));
  const std::string bin = dir_.Archivo("bin");
  fs::create_directory(bin);
  escribir(bin + "/systemctl", kSystemctlDePrueba);
  for (const auto& f : {viejo, nuevo, bin + "/systemctl"}) fs::permissions(f, fs::perms(0755));
  int sustituidos = 0;
  std::string guiaEnPasos;
  for (auto& p : pasos) {
    for (const auto& [de, a] : {std::pair<std::string, std::string>{"RUTA/AL/tuk-VIEJO", viejo}, {"00NN", "0031"}}) {
      for (auto i = p.find(de); i != std::string::npos; i = p.find(de)) {
        p.replace(i, de.size(), a);
        ++sustituidos;
      }
    }
    guiaEnPasos += "echo '+ " + p + "'\n" + p + "\n";
  }
  ASSERT_GE(sustituidos, 2) << "los pasos ya no nombran el ejecutable viejo ni la copia antes-00NN";

  const std::string script = "bash '" TUK_RAIZ "/scripts/instalar_servicio.sh'";
  std::string guion = dir_.Archivo("volver.sh");
  escribir(guion,
           "set -e\n"
           "cp -a /etc '" + dir_.Archivo("etc") + "' && mount --bind '" + dir_.Archivo("etc") + "' /etc\n"
           "mount -t tmpfs tmpfs /usr/local && mount -t tmpfs tmpfs /var/lib\n"
           "if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; else mount -t tmpfs tmpfs /run; fi\n"
           "mkdir -p /run/systemd/system\n"
           "export PATH='" + bin + "':\"$PATH\"\n"
           "trap 'systemctl stop tuk >/dev/null 2>&1 || true' EXIT\n"
           // La versión nueva instalada y sirviendo, después de migrar: su base, la copia de
           // antes de migrar y el -wal y el -shm de la base nueva.
           + script + " --binario '" + nuevo + "' --env '" + env_ + "' >/dev/null\n"
           "systemctl is-active tuk\n"
           "printf 'base migrada por el nuevo' >/var/lib/tuk/tuk.db\n"
           "printf 'copia de antes de migrar' >/var/lib/tuk/tuk.db.antes-0031\n"
           "printf 'wal' >/var/lib/tuk/tuk.db-wal && printf 'shm' >/var/lib/tuk/tuk.db-shm\n"
           // Los pasos se dan desde el repositorio, como los da el operador.
           "echo @@\ncd '" TUK_RAIZ "'\n" + guiaEnPasos + "echo @@\n"
           "pid=\"$(cat /run/systemd/prueba/tuk.service.pid)\"\n"
           "tr '\\0' ' ' </proc/$pid/cmdline; echo\n"
           "readlink /proc/$pid/fd/3\n"
           "[ \"$(stat -L -c %i /proc/$pid/fd/3)\" = \"$(stat -c %i /var/lib/tuk/tuk.db)\" ] && echo 'mismo archivo'\n"
           "cat /var/lib/tuk/tuk.db; echo\n"
           "ls /var/lib/tuk\n");
  Corrida c;
  {
    FILE* p = ::popen(("unshare -m --propagation private bash '" + guion + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p)) c.salida += buf.data();
    c.estado = ::pclose(p);
  }
  std::printf("%s", c.salida.c_str());
  ASSERT_EQ(c.estado, 0) << c.salida;
  std::vector<std::string> partes;
  for (size_t i = 0, j; i <= c.salida.size(); i = j + 3) {
    j = c.salida.find("@@\n", i);
    if (j == std::string::npos) j = c.salida.size();
    partes.push_back(c.salida.substr(i, j - i));
  }
  ASSERT_EQ(partes.size(), 3u) << c.salida;
  // El instalador vio el servicio parado y no lo arrancó.
  EXPECT_THAT(partes[1], HasSubstr("tuk.service está parado y así lo dejo"));
  EXPECT_THAT(partes[1], Not(HasSubstr("arranqué tuk.service")));
  EXPECT_THAT(partes[2], testing::StartsWith("tuk-viejo 600 \n/var/lib/tuk/tuk.db\nmismo archivo\n"
                                             "copia de antes de migrar\n"));
  EXPECT_THAT(partes[2], Not(HasSubstr("tuk.db-wal")));
  EXPECT_THAT(partes[2], Not(HasSubstr("tuk.db-shm")));
}

TEST_F(InstalarServicio, LoQueNoSePuedeHacerNoTocaNada) {
  struct Caso {
    const char* nombre;
    std::string args;
    int estado;
    const char* texto;
  } casos[] = {
      {"env que no existe", "--binario '" + bin_ + "' --env '" + dir_.Archivo("no.env") + "'", 1,
       "no encuentro el .env"},
      {"binario que no es ejecutable", "--binario '" + env_ + "'", 1, "no es un ejecutable"},
      {"mover sin env", "--binario '" + bin_ + "' --mover", 1, "--mover va con --env"},
      {"opción desconocida", "--binario '" + bin_ + "' --hogar", 2, "opción desconocida: --hogar"},
      {"desinstalar con env", "--desinstalar --env '" + env_ + "'", 1, "--desinstalar no lleva --env"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(raiz_);
    auto r = correr("--raiz '" + raiz_ + "' " + c.args);
    EXPECT_EQ(r.estado, c.estado) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr(c.texto));
    EXPECT_TRUE(!fs::exists(raiz_) || fs::is_empty(raiz_)) << "nada instalado";
    EXPECT_EQ(leer(env_), kEnv);
  }
}

// El usuario tuk escribe en /var/lib/tuk: si deja ahí un enlace a un archivo de root, la
// instalación siguiente se niega, no cambia nada y el archivo apuntado queda como estaba.
TEST_F(InstalarServicio, UnEnlaceEnLaCarpetaDeDatosNoSeSigue) {
  std::string victima = dir_.Archivo("de-root"), carpetaVictima = dir_.Archivo("carpeta-de-root");
  struct Caso {
    const char* nombre;
    std::function<void()> plantar;
    std::string extra;  // más argumentos de la segunda corrida
    const char* texto;
  } casos[] = {
      {".env enlazado", [&] { fs::remove(R("var/lib/tuk/.env")); fs::create_symlink(victima, R("var/lib/tuk/.env")); },
       "", "/var/lib/tuk/.env no es un archivo común"},
      {".env enlazado y un .env nuevo",
       [&] { fs::remove(R("var/lib/tuk/.env")); fs::create_symlink(victima, R("var/lib/tuk/.env")); },
       "--env '" + dir_.Archivo("otro.env") + "' --guardar-anterior", "/var/lib/tuk/.env no es un archivo común"},
      {".env.anterior enlazado", [&] { fs::create_symlink(victima, R("var/lib/tuk/.env.anterior")); },
       "--env '" + dir_.Archivo("otro.env") + "' --guardar-anterior", "/var/lib/tuk/.env.anterior no es un archivo común"},
      {".env con enlace duro", [&] { fs::remove(R("var/lib/tuk/.env")); fs::create_hard_link(victima, R("var/lib/tuk/.env")); },
       "", "/var/lib/tuk/.env tiene otros nombres"},
      {"respaldos enlazada",
       [&] { fs::remove(R("var/lib/tuk/respaldos")); fs::create_directory_symlink(carpetaVictima, R("var/lib/tuk/respaldos")); },
       "", "/var/lib/tuk/respaldos no es una carpeta"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(raiz_);
    fs::remove_all(carpetaVictima);
    escribir(victima, "de root, no de tuk\n");
    ::chmod(victima.c_str(), 0640);
    fs::create_directory(carpetaVictima);
    ::chmod(carpetaVictima.c_str(), 0755);
    escribir(dir_.Archivo("otro.env"), "TUK_TELEGRAM_TOKEN=1:otro\nTUK_CODIGO_ALTA=c\n");
    ASSERT_EQ(Instalar("--env '" + env_ + "'").estado, 0);
    c.plantar();
    auto antes = foto(raiz_);
    Estado v = estado(victima), cv = estado(carpetaVictima);

    auto r = Instalar(c.extra);
    EXPECT_EQ(r.estado, 1) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr(c.texto));
    EXPECT_THAT(r.salida, HasSubstr("no toco nada"));
    EXPECT_THAT(cambios(r.salida, raiz_), testing::IsEmpty()) << r.salida;
    EXPECT_EQ(foto(raiz_), antes);
    EXPECT_EQ(estado(victima), v) << "dueño, modo y fecha del archivo apuntado";
    EXPECT_EQ(estado(victima).uid, 0u);
    EXPECT_EQ(leer(victima), "de root, no de tuk\n");
    EXPECT_EQ(estado(carpetaVictima), cv);
  }
}

// .env.anterior guarda el token viejo: queda solo si se pide, y si no, se borra diciéndolo.
TEST_F(InstalarServicio, EnvAnteriorSoloSiSePide) {
  ASSERT_EQ(Instalar("--env '" + env_ + "'").estado, 0);
  std::string otro = dir_.Archivo("otro.env");
  escribir(otro, "TUK_TELEGRAM_TOKEN=1:otro\nTUK_CODIGO_ALTA=c\n");

  auto c = Instalar("--env '" + otro + "' --guardar-anterior");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(cambios(c.salida, raiz_),
              testing::ElementsAre("guardé el .env anterior en /var/lib/tuk/.env.anterior", "puse " + otro + " en /var/lib/tuk/.env"));
  EXPECT_EQ(leer(R("var/lib/tuk/.env.anterior")), kEnv);
  Estado s = estado(R("var/lib/tuk/.env.anterior"));
  EXPECT_EQ(s.modo, 0600u);
  EXPECT_EQ(s.uid, Tuk().first);

  // La corrida siguiente sin pedirlo (una actualización) lo borra y lo dice.
  c = Instalar();
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(cambios(c.salida, raiz_), testing::ElementsAre("borré /var/lib/tuk/.env.anterior"));
  EXPECT_THAT(c.salida, HasSubstr("--guardar-anterior para conservarlo"));
  EXPECT_FALSE(estado(R("var/lib/tuk/.env.anterior")).existe);
  EXPECT_EQ(leer(R("var/lib/tuk/.env")), "TUK_TELEGRAM_TOKEN=1:otro\nTUK_CODIGO_ALTA=c\n");
  EXPECT_THAT(Instalar().salida, HasSubstr("nada que cambiar"));

  auto sin = correr("--raiz '" + raiz_ + "' --binario '" + bin_ + "' --guardar-anterior");
  EXPECT_EQ(sin.estado, 1);
  EXPECT_THAT(sin.salida, HasSubstr("--guardar-anterior va con --env"));
}

}  // namespace
}  // namespace tuk
