// El encierro de deploy/tuk.service: la nota de systemd-analyze y que su filtro de llamadas al
// sistema deje pasar cada llamada que tuk hizo cuando se trazó (deploy/llamadas_tuk.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "util/temporal.h"

namespace tuk {
namespace {

using testing::HasSubstr;

struct Corrida {
  int estado = -1;
  std::string salida;
};

Corrida correr(const std::string& orden) {
  Corrida c;
  FILE* p = ::popen((orden + " 2>&1").c_str(), "r");
  if (!p) return c;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) c.salida += buf.data();
  int st = ::pclose(p);
  c.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

bool hayAnalizador() { return std::system("command -v systemd-analyze >/dev/null 2>&1") == 0; }

TEST(Unidad, ExposicionDeDosOMenos) {
  if (!hayAnalizador()) {
    GTEST_SKIP() << "sin systemd-analyze no hay nota que revisar (bash scripts/instalar.sh llamadas)";
  }
  auto c = correr("systemd-analyze security --offline=true --no-pager '" TUK_RAIZ "/deploy/tuk.service'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(c.salida, m, std::regex(R"(Overall exposure level for tuk\.service: ([0-9]+\.[0-9]+))")))
      << c.salida;
  EXPECT_LE(std::stod(m[1]), 2.0) << c.salida;
}

// El respaldo diario vive en el mismo encierro, sin red y escribiendo solo sus respaldos:
// su nota no puede quedar peor que la del servicio.
TEST(Unidad, ElRespaldoDiarioQuedaTanEncerradoComoElServicio) {
  if (!hayAnalizador()) {
    GTEST_SKIP() << "sin systemd-analyze no hay nota que revisar (bash scripts/instalar.sh llamadas)";
  }
  auto nota = [](const std::string& unidad) {
    auto c = correr("systemd-analyze security --offline=true --no-pager '" TUK_RAIZ "/deploy/" + unidad + "'");
    std::smatch m;
    std::regex re("Overall exposure level for " + std::regex_replace(unidad, std::regex(R"(\.)"), R"(\.)") +
                  R"(: ([0-9]+\.[0-9]+))");
    if (!std::regex_search(c.salida, m, re)) {
      ADD_FAILURE() << c.salida;
      return 10.0;
    }
    return std::stod(m[1]);
  };
  double servicio = nota("tuk.service"), respaldo = nota("tuk-respaldo.service");
  EXPECT_LE(respaldo, servicio);
  EXPECT_LE(respaldo, 1.0);
  std::ifstream f(TUK_RAIZ "/deploy/tuk-respaldo.service");
  std::string unidad((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_THAT(unidad, HasSubstr("\nReadWritePaths=/var/lib/tuk/respaldos -/var/lib/tuk/tuk.db-shm\n"));
  EXPECT_THAT(unidad, HasSubstr("\nExecStart=/usr/local/bin/tuk -db /var/lib/tuk/tuk.db -respaldo /var/lib/tuk/respaldos "
                                "-guardar 14\n"));
}

// La vuelta atrasada del reloj al encender dispara el respaldo junto con el arranque de tuk:
// el respaldo va primero (con tuk parado la base se copia sin candados), y solo se ordena, no
// arrastra a tuk ni depende de él.
TEST(Unidad, ElRespaldoVaAntesDeQueArranqueTuk) {
  std::ifstream f(TUK_RAIZ "/deploy/tuk-respaldo.service");
  std::string unidad((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto unit = unidad.find("[Unit]\n"), service = unidad.find("[Service]\n");
  ASSERT_NE(unit, std::string::npos);
  ASSERT_NE(service, std::string::npos);
  const std::string seccion = unidad.substr(unit, service - unit);
  EXPECT_THAT(seccion, HasSubstr("\nBefore=tuk.service\n"));
  EXPECT_THAT(seccion, testing::Not(HasSubstr("After=tuk")));
  for (const char* d : {"Wants=", "Requires=", "BindsTo=", "Requisite="}) {
    EXPECT_THAT(unidad, testing::Not(HasSubstr(std::string("\n") + d))) << d;
  }
}

TEST(Unidad, ElFiltroDejaPasarCadaLlamadaTrazada) {
  if (!hayAnalizador()) {
    GTEST_SKIP() << "sin systemd-analyze no se pueden expandir los grupos del filtro";
  }
  auto c = correr("bash '" TUK_RAIZ "/scripts/revisar_llamadas.sh' --lista '" TUK_RAIZ "/deploy/llamadas_tuk.txt'");
  EXPECT_EQ(c.estado, 0) << c.salida;
  EXPECT_THAT(c.salida, HasSubstr("están permitidas por tuk.service"));
}

// La revisión misma distingue: lo que el filtro niega (de root, de prioridades, fuera de todo
// grupo) sale nombrado y con estado 1; lo común pasa.
TEST(Unidad, LaRevisionNombraLoQueElFiltroNiega) {
  if (!hayAnalizador()) {
    GTEST_SKIP() << "sin systemd-analyze no se pueden expandir los grupos del filtro";
  }
  struct Caso {
    const char* nombre;
    const char* lista;
    int estado;
    const char* texto;
  } casos[] = {
      {"lo de todo servicio", "read\nepoll_wait # comentario\nclone3\n\nfutex\n", 0, "las 4 llamadas"},
      {"de root (negada aunque @system-service la trae)", "read\nsetuid\n", 1, "negadas por tuk.service: setuid"},
      {"cambia prioridades", "sched_setaffinity\nwrite\n", 1, "negadas por tuk.service: sched_setaffinity"},
      {"fuera de todo grupo", "reboot\nmount\n", 1, "negadas por tuk.service: reboot mount"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal dir;
    std::ofstream(dir.Archivo("lista.txt")) << c.lista;
    auto r = correr("bash '" TUK_RAIZ "/scripts/revisar_llamadas.sh' --lista '" + dir.Archivo("lista.txt") + "'");
    EXPECT_EQ(r.estado, c.estado) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr(c.texto));
  }
}

}  // namespace
}  // namespace tuk
