// Señal de vida de los bucles largos del proceso (el recordador, el sondeo de Telegram):
// cada uno marca al terminar una vuelta y /salud mira hace cuánto. Una marca es un
// atómico: el bucle no espera a nadie.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <absl/time/clock.h>
#include <absl/time/time.h>

namespace tuk::comun {

class Pulso {
 public:
  void Marcar(absl::Time t = absl::Now()) { ns_.store(absl::ToUnixNanos(t), std::memory_order_relaxed); }
  // La última marca; nada si el bucle todavía no completó ninguna vuelta.
  std::optional<absl::Time> Ultimo() const {
    int64_t n = ns_.load(std::memory_order_relaxed);
    if (n == kNunca) return std::nullopt;
    return absl::FromUnixNanos(n);
  }

 private:
  static constexpr int64_t kNunca = INT64_MIN;
  std::atomic<int64_t> ns_{kNunca};
};

// Los del proceso: uno por bucle, vivos mientras viva el proceso.
Pulso& PulsoRecordador();
Pulso& PulsoSondeo();

}  // namespace tuk::comun
