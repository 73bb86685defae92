// Servidor cpp-httplib desnudo: mismos hilos, tiempos, keep-alive, TCP_NODELAY y límite de
// cuerpo que el servidor de herramientas, la misma comprobación del token (TUK_TOKEN) y un
// recibo fijo por ruta, leído de un archivo tal como lo contestó el servidor real. Mide el
// techo de HTTP; lo arranca scripts/bench_servidor.sh. Imprime "puerto N" al escuchar en
// 127.0.0.1.
#include <httplib.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "servidor/servidor.h"
#include "servidor/oyente.h"

namespace {

std::string leer(const char* ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "no pude leer %s\n", ruta);
    std::exit(2);
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // scripts/bench.sh corre todo bench_*: sin los argumentos del driver no hay nada que medir.
  const char* token = std::getenv("TUK_TOKEN");
  if (argc != 4 || std::strcmp(argv[1], "--servir") != 0 || !token || !*token) {
    std::fprintf(stderr,
                 "bench_http_base: servidor base de scripts/bench_servidor.sh\n"
                 "uso: TUK_TOKEN=... bench_http_base --servir <recibo buscar_items> <recibo crear_item>\n");
    return 0;
  }
  const std::string esperado = std::string("Bearer ") + token;
  const std::string buscar = leer(argv[2]), crear = leer(argv[3]);

  // SIGTERM para salir limpio: se espera en un hilo propio, nunca en un manejador.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);

  const tuk::servidor::Opciones op;
  httplib::Server srv;
  srv.set_payload_max_length(op.max_cuerpo);
  auto fijo = [&esperado](const std::string& cuerpo) {
    return [&esperado, &cuerpo](const httplib::Request& req, httplib::Response& w) {
      const std::string c = req.get_header_value("Authorization");
      if (c.size() != esperado.size() || CRYPTO_memcmp(c.data(), esperado.data(), c.size()) != 0) {
        w.status = 401;
        w.set_content("{\"ok\":false,\"mensaje\":\"no autorizado\"}\n", "application/json");
        return;
      }
      w.set_content(cuerpo, "application/json");
    };
  };
  srv.Post("/tools/buscar_items", fijo(buscar));
  srv.Post("/tools/crear_item", fijo(crear));
  tuk::servidor::AjustarConexiones(srv, op);

  int puerto = tuk::servidor::Enlazar(srv, "127.0.0.1", 0);
  if (puerto <= 0) {
    std::fprintf(stderr, "bind: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("puerto %d\n", puerto);
  std::fflush(stdout);

  std::thread vigia([&] {
    int s = 0;
    sigwait(&senales, &s);
    srv.stop();
  });
  srv.listen_after_bind();
  // Si dejó de escuchar por otra causa, la vigía sigue esperando: se la despierta.
  ::kill(::getpid(), SIGTERM);
  vigia.join();
  return 0;
}
