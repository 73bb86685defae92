#include "comun/senales.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace tuk::comun {

namespace {

sigset_t conjunto() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGUSR2);
  return s;
}

}  // namespace

void BloquearSenales() {
  sigset_t s = conjunto();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

VigiaSenales::VigiaSenales(std::function<void(int)> al_recibir) : al_recibir_(std::move(al_recibir)) {
  hilo_ = std::thread([this] {
    sigset_t s = conjunto();
    for (;;) {
      int sig = 0;
      if (sigwait(&s, &sig) != 0) continue;
      if (sig == SIGUSR2) return;  // Soltar
      if (al_recibir_) al_recibir_(sig);
    }
  });
}

void VigiaSenales::Soltar() {
  if (!hilo_.joinable()) return;
  pthread_kill(hilo_.native_handle(), SIGUSR2);
  hilo_.join();
  // Sin vigía, una señal más termina el proceso como de costumbre.
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

}  // namespace tuk::comun
