// Lanzar el ejecutable real en pruebas de punta a punta: entorno controlado, carpeta de
// trabajo propia, stderr capturado en un archivo, señales y espera con límite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tuk::prueba {

// Ruta del ejecutable bajo prueba (CTest la pasa en TUK_BIN).
inline std::string BinarioTuk() {
  const char* b = std::getenv("TUK_BIN");
  if (!b || !*b) throw std::runtime_error("falta TUK_BIN");
  return b;
}

class Proceso {
 public:
  // `entorno` reemplaza al del proceso de prueba (solo PATH y HOME se heredan), para que
  // ninguna variable del que corre las pruebas se cuele.
  Proceso(const std::vector<std::string>& args, std::map<std::string, std::string> entorno, const std::string& cwd,
          const std::string& archivo_stderr)
      : stderr_(archivo_stderr) {
    for (const char* v : {"PATH", "HOME"})
      if (!entorno.count(v) && std::getenv(v)) entorno[v] = std::getenv(v);
    // ASan no debe confundir la salida que se revisa en las pruebas.
    if (!entorno.count("ASAN_OPTIONS")) entorno["ASAN_OPTIONS"] = "detect_leaks=1";
    // Todo se arma antes del fork: el proceso de prueba tiene hilos (los falsos), y un
    // malloc en el hijo puede quedarse trabado para siempre en un candado que otro hilo
    // tenía tomado al momento del fork. Entre fork y execve solo van llamadas al sistema.
    std::vector<std::string> env_txt;
    for (auto& [k, v] : entorno) env_txt.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_txt) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* dir = cwd.empty() ? nullptr : cwd.c_str();
    const char* archivo = archivo_stderr.c_str();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      if (dir && ::chdir(dir) != 0) ::_exit(126);
      int fd = ::open(archivo, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 2);
        ::dup2(fd, 1);
        ::close(fd);
      }
      int nul = ::open("/dev/null", O_RDONLY);
      if (nul >= 0) ::dup2(nul, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Proceso() {
    if (pid_ > 0 && !terminado_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Proceso(const Proceso&) = delete;
  Proceso& operator=(const Proceso&) = delete;

  pid_t Pid() const { return pid_; }
  void Senal(int s) { ::kill(pid_, s); }

  // Espera el fin; devuelve el estado de salida (o 128+señal), o -1 si no terminó a tiempo.
  int Esperar(std::chrono::milliseconds limite) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        terminado_ = true;
        estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return estado_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  std::string Salida() const {
    std::ifstream f(stderr_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // Espera hasta que la salida contenga `texto`.
  bool EsperarTexto(const std::string& texto, std::chrono::milliseconds limite) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      if (Salida().find(texto) != std::string::npos) return true;
      int st = 0;
      if (!terminado_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        terminado_ = true;
        estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return Salida().find(texto) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool terminado_ = false;
  int estado_ = -1;
  std::string stderr_;
};

struct Resultado {
  int estado;
  std::string salida;  // stdout y stderr juntos
};

// Corre hasta el final (con límite) y devuelve estado y salida.
inline Resultado Correr(const std::vector<std::string>& args, const std::map<std::string, std::string>& entorno,
                        const std::string& cwd, std::chrono::milliseconds limite = std::chrono::seconds(60)) {
  std::string archivo = cwd + "/.salida_" + std::to_string(::getpid()) + "_" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  Proceso p(args, entorno, cwd, archivo);
  int st = p.Esperar(limite);
  Resultado r{st, p.Salida()};
  ::unlink(archivo.c_str());
  return r;
}

}  // namespace tuk::prueba
