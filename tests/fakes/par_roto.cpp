#include "fakes/par_roto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tuk::fakes {

namespace {

using namespace std::chrono_literals;

bool escribirTodo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    datos.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Espera a que `fd` tenga algo que leer, de a 100 ms, mientras `seguir` diga que sí.
template <class F>
bool esperarLectura(int fd, F seguir) {
  while (seguir()) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

size_t largoDeCuerpo(const std::string& cabecera) {
  std::string min = cabecera;
  std::transform(min.begin(), min.end(), min.begin(), [](unsigned char c) { return std::tolower(c); });
  auto i = min.find("\r\ncontent-length:");
  if (i == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoul(min.c_str() + i + 17, nullptr, 10));
}

int conectar(int puerto) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

const char* NombreModo(ParRoto::Modo m) {
  switch (m) {
    case ParRoto::Modo::Sano: return "Sano";
    case ParRoto::Modo::Rechazar: return "Rechaza";
    case ParRoto::Modo::Colgar: return "Colgado";
    case ParRoto::Modo::Error500: return "Error500";
    case ParRoto::Modo::Basura: return "Basura";
    case ParRoto::Modo::Lento: return "Lento";
  }
  return "?";
}

ParRoto::ParRoto(const std::string& destino, Modo modo) : modo_(modo) {
  auto dp = destino.rfind(':');
  if (dp == std::string::npos) throw std::invalid_argument("destino sin puerto: " + destino);
  puerto_destino_ = std::atoi(destino.c_str() + dp + 1);
  if (::pipe(despertar_) != 0) throw std::runtime_error("pipe");
  escuchar();  // también para saber el puerto si arranca rechazando
  if (modo_ == Modo::Rechazar) cerrarEscucha();
  aceptador_ = std::thread([this] { aceptar(); });
}

ParRoto::~ParRoto() {
  parar_ = true;
  {
    std::lock_guard lk(mu_);
    ++generacion_;
  }
  cv_.notify_all();
  char c = 0;
  (void)!::write(despertar_[1], &c, 1);
  aceptador_.join();
  for (auto& h : hilos_) h.join();
  if (escucha_ >= 0) ::close(escucha_);
  ::close(despertar_[0]);
  ::close(despertar_[1]);
}

namespace {

// Un socket atado a 127.0.0.1:puerto (0: uno libre), escuchando o no.
int atar(int puerto, bool escuchar) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int si = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (escuchar && ::listen(fd, 64) != 0)) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error("no pude atar el puerto " + std::to_string(puerto) + ": " + std::strerror(e));
  }
  return fd;
}

}  // namespace

void ParRoto::escuchar() {
  // El mismo socket vuelve a escuchar: el puerto nunca se suelta.
  if (escucha_ >= 0) {
    if (::listen(escucha_, 64) != 0) throw std::runtime_error("no pude volver a escuchar");
    escuchando_ = true;
    return;
  }
  // Atado a un puerto pedido por número, no al 0: solo así el núcleo lo conserva mientras
  // el socket no escucha.
  int libre = atar(0, false);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(libre, reinterpret_cast<sockaddr*>(&a), &n);
  puerto_ = ntohs(a.sin_port);
  ::close(libre);
  escucha_ = atar(puerto_, true);
  escuchando_ = true;
}

void ParRoto::cerrarEscucha() {
  // Deja de escuchar sin soltar el puerto (un socket atado que no escucha rechaza las
  // conexiones); soltarlo dejaría que el núcleo lo diera como puerto de origen de otra
  // conexión, y ya no se podría volver a escuchar en él.
  if (escucha_ >= 0) ::shutdown(escucha_, SHUT_RDWR);
  escuchando_ = false;
}

void ParRoto::Poner(Modo m) {
  {
    std::lock_guard lk(mu_);
    modo_ = m;
    ++generacion_;
  }
  cv_.notify_all();
  // El que acepta abre o cierra la escucha; se espera a que lo haya hecho.
  char c = 0;
  (void)!::write(despertar_[1], &c, 1);
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return (m == Modo::Rechazar) != escuchando_; });
}

int ParRoto::Atendidas(Modo m) const {
  std::lock_guard lk(mu_);
  auto it = atendidas_.find(m);
  return it == atendidas_.end() ? 0 : it->second;
}

bool ParRoto::vigente(unsigned generacion) const {
  std::lock_guard lk(mu_);
  return !parar_ && generacion_ == generacion;
}

void ParRoto::aceptar() {
  while (!parar_) {
    {
      std::lock_guard lk(mu_);
      if (modo_ == Modo::Rechazar && escuchando_) cerrarEscucha();
      if (modo_ != Modo::Rechazar && !escuchando_) escuchar();
    }
    cv_.notify_all();
    pollfd p[2] = {{despertar_[0], POLLIN, 0}, {escucha_, POLLIN, 0}};
    int n = ::poll(p, escuchando_ ? 2 : 1, 100);
    if (n <= 0) continue;
    if (p[0].revents & POLLIN) {
      char buf[16];
      (void)!::read(despertar_[0], buf, sizeof buf);
    }
    if (escuchando_ && (p[1].revents & POLLIN)) {
      int fd = ::accept(escucha_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lk(mu_);
      ++atendidas_[modo_];
      hilos_.emplace_back([this, fd, m = modo_, g = generacion_] { atender(fd, m, g); });
    }
  }
}

void ParRoto::atender(int fd, Modo modo, unsigned generacion) {
  auto vivo = [this] { return !parar_.load(); };
  // La petición entera: cabecera y cuerpo según Content-Length.
  std::string pet;
  size_t fin = std::string::npos;
  char buf[8192];
  while (fin == std::string::npos || pet.size() < fin + 4 + largoDeCuerpo(pet.substr(0, fin + 2))) {
    if (!esperarLectura(fd, vivo)) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pet.append(buf, static_cast<size_t>(n));
    if (fin == std::string::npos) fin = pet.find("\r\n\r\n");
  }

  switch (modo) {
    case Modo::Rechazar:
      break;
    case Modo::Colgar: {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return parar_ || generacion_ != generacion; });
      break;
    }
    case Modo::Error500: {
      std::string cuerpo = "<html><body><h1>500 Internal Server Error</h1></body></html>";
      escribirTodo(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo);
      break;
    }
    case Modo::Basura: {
      // Basura con la petición dentro (su ruta y cabeceras llevan los secretos): quien la
      // registre tal cual los deja ver.
      std::string cuerpo = "\xff\xfe{\"ok\":tru<" + pet.substr(0, 4000) + std::string("\x00]]\x80", 4);
      escribirTodo(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo);
      break;
    }
    case Modo::Sano:
    case Modo::Lento: {
      int up = conectar(puerto_destino_);
      if (up < 0 || !escribirTodo(up, pet)) {
        if (up >= 0) ::close(up);
        break;
      }
      std::string resp;
      for (;;) {
        if (!esperarLectura(up, vivo)) break;
        ssize_t n = ::recv(up, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (modo == Modo::Sano) {
          if (!escribirTodo(fd, std::string_view(buf, static_cast<size_t>(n)))) break;
        } else {
          resp.append(buf, static_cast<size_t>(n));
        }
      }
      ::close(up);
      // Un byte por segundo mientras el modo siga vigente.
      for (size_t i = 0; i < resp.size() && vigente(generacion); ++i) {
        if (!escribirTodo(fd, std::string_view(&resp[i], 1))) break;
        for (int t = 0; t < 10 && vigente(generacion); ++t) std::this_thread::sleep_for(100ms);
      }
      break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tuk::fakes
