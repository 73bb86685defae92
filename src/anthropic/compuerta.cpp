/*
 * Shared gate that bounds how many model calls run at once and imposes a common pause after a 429.
 * Callers run Entrar before each request and Salir after each successful Entrar; Frenar sets or
 * extends the pause and halves the allowed concurrency. All state is guarded by mu_. Every change
 * bumps cambios_ and notifies cv_, so waiters in Entrar look again.
 */
#include "anthropic/compuerta.h"

#include <absl/time/clock.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "comun/log.h"

namespace tuk::anthropic {

using comun::Ctx;
using comun::Res;

// Both limits are clamped to at least 1, so zero or a negative max still lets one call through;
// the limit starts at the maximum.
Compuerta::Compuerta(int max) : max_(std::max(1, max)), tope_(std::max(1, max)) {}

Res<void> Compuerta::Entrar(const Ctx& ctx, absl::Duration tope) {
  std::unique_lock l(mu_);
  std::stop_token token = ctx.Token();
  for (;;) {
    if (auto e = ctx.Err()) return comun::Falla(*e);
    const absl::Time ahora = absl::Now();
    absl::Time hasta = ahora + absl::Seconds(1);  // se revisa el plazo del contexto cada tanto
    // During a pause no slot is handed out, even a free one. If the rest of the pause exceeds
    // tope, for example 8 s left against 5 s, it fails at once instead of waiting.
    if (pausa_hasta_ > ahora) {
      if (pausa_hasta_ - ahora > tope) {
        return comun::Falla(comun::errorf("el servicio del modelo pidió esperar {}",
                                          absl::FormatDuration(absl::Ceil(pausa_hasta_ - ahora, absl::Seconds(1)))));
      }
      hasta = std::min(hasta, pausa_hasta_);
    } else if (en_vuelo_ < tope_) {
      ++en_vuelo_;
      return {};
    }
    if (auto lim = ctx.Limite()) hasta = std::min(hasta, *lim);
    const uint64_t visto = cambios_;
    // Sleeps until the nearest of one second, the pause end and the context deadline. It wakes
    // early on any change to cambios_ or on the stop token, then rechecks everything.
    cv_.wait_for(l, token, absl::ToChronoNanoseconds(std::max(hasta - ahora, absl::ZeroDuration())),
                 [&] { return cambios_ != visto; });
  }
}

void Compuerta::Salir(bool bien) {
  {
    std::lock_guard l(mu_);
    --en_vuelo_;
    // Each call that ended without a 429 raises the limit by one, back toward max_.
    if (bien && tope_ < max_) ++tope_;
    ++cambios_;
  }
  cv_.notify_all();
}

void Compuerta::Frenar(absl::Duration espera) {
  {
    std::lock_guard l(mu_);
    const absl::Time ahora = absl::Now();
    // Los 429 de una misma tanda (todos los que estaban en vuelo) frenan una sola vez.
    if (pausa_hasta_ <= ahora) {
      // Halving with a floor of 1: a limit of 5 becomes 2, then 1.
      tope_ = std::max(1, tope_ / 2);
      comun::Logf("el modelo pidió bajar el ritmo (HTTP 429): todos esperan {} y van a lo sumo {} llamadas a la vez",
                  absl::FormatDuration(absl::Trunc(espera, absl::Milliseconds(1))), tope_);
    }
    // The pause only extends: a shorter wait from a later 429 keeps the later end.
    pausa_hasta_ = std::max(pausa_hasta_, ahora + espera);
    ++cambios_;
  }
  cv_.notify_all();
}

int Compuerta::EnVuelo() const {
  std::lock_guard l(mu_);
  return en_vuelo_;
}

int Compuerta::Tope() const {
  std::lock_guard l(mu_);
  return tope_;
}

absl::Time Compuerta::PausaHasta() const {
  std::lock_guard l(mu_);
  return pausa_hasta_;
}

}  // namespace tuk::anthropic
