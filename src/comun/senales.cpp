#include "comun/senales.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tuk::comun {

namespace {

std::stop_source& fuente() {
  static std::stop_source s;
  return s;
}

std::atomic<int> recibida{0};

}  // namespace

void VigilarSenales() {
  static std::once_flag una;
  std::call_once(una, [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    // Suelta: vive lo que el proceso y se queda bloqueada en sigwait. Tras la primera
    // señal sigue esperando, para que una segunda tampoco mate el proceso a medias.
    std::thread([s] {
      for (;;) {
        int sig = 0;
        if (sigwait(&s, &sig) != 0) continue;
        int nada = 0;
        recibida.compare_exchange_strong(nada, sig);
        fuente().request_stop();
      }
    }).detach();
  });
}

std::stop_token TokenDeParada() { return fuente().get_token(); }

int SenalRecibida() { return recibida.load(); }

}  // namespace tuk::comun
