// El puerto de un servidor HTTP del proyecto: una ráfaga de clientes que conectan a la vez
// completa el saludo TCP aunque nadie esté aceptando todavía (la cola no es la de 5 de la
// biblioteca, que descarta los SYN de más y deja a esos clientes un segundo esperando).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "servidor/oyente.h"

namespace tuk::servidor {
namespace {

// Cuántas de `n` conexiones no bloqueantes a 127.0.0.1:`puerto` terminan el saludo dentro de
// `plazo`. Un SYN descartado no se reintenta antes de un segundo, así que medio segundo
// separa sin ambigüedad las aceptadas por la cola de las descartadas.
int saludosCompletos(int puerto, int n, std::chrono::milliseconds plazo) {
  std::vector<int> fds;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  int completos = 0;
  auto fin = std::chrono::steady_clock::now() + plazo;
  for (int fd : fds) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, resta.count()))) == 1) {
      int err = 0;
      socklen_t l = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
      if (err == 0) ++completos;
    }
  }
  for (int fd : fds) ::close(fd);
  return completos;
}

TEST(Oyente, UnaRafagaDeConexionesCabeEnLaColaAunqueNadieAcepte) {
  using namespace std::chrono_literals;
  // Sin listen_after_bind: el bucle de aceptar no corre, todo depende de la cola.
  httplib::Server amplio;
  int p = Enlazar(amplio, "127.0.0.1", 0);
  ASSERT_GT(p, 0);
  EXPECT_EQ(saludosCompletos(p, 64, 500ms), 64);

  // El testigo: la cola que deja la biblioteca sola no alcanza, y eso es lo que se evita.
  httplib::Server solo;
  int q = solo.bind_to_any_port("127.0.0.1");
  ASSERT_GT(q, 0);
  EXPECT_LT(saludosCompletos(q, 64, 500ms), 64);
}

}  // namespace
}  // namespace tuk::servidor
