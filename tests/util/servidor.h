// Servidor HTTP real en 127.0.0.1 con puerto efímero, para hacer de par externo en pruebas.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "servidor/oyente.h"

namespace tuk::prueba {

class ServidorLocal {
 public:
  // `hilos` > 0 fija cuántas peticiones atiende a la vez (las de los benchmarks con cientos
  // de llamadas lentas en vuelo); 0 deja el valor de cpp-httplib.
  explicit ServidorLocal(int hilos = 0) {
    if (hilos > 0) srv_.new_task_queue = [hilos] { return new httplib::ThreadPool(static_cast<size_t>(hilos)); };
    // Una petición por conexión: al parar no queda un hilo esperando un keep-alive.
    srv_.set_keep_alive_max_count(1);
    puerto_ = servidor::Enlazar(srv_, "127.0.0.1", 0);
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServidorLocal() { Parar(); }
  void Parar() {
    liberar = true;
    if (hilo_.joinable()) {
      srv_.stop();
      hilo_.join();
    }
  }
  httplib::Server& S() { return srv_; }
  int Puerto() const { return puerto_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  std::string URL(const std::string& ruta) const { return Base() + ruta; }
  // Para que los manejadores que simulan un par colgado se suelten al terminar.
  std::atomic<bool> liberar{false};

 private:
  httplib::Server srv_;
  int puerto_ = 0;
  std::thread hilo_;
};

// Un puerto de 127.0.0.1 donde nadie escucha (conexión rechazada).
inline int PuertoCerrado() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tuk::prueba
