/*
 * Derived contexts copy the parent, then tighten its deadline or swap in their own stop token; Err
 * checks cancellation before the deadline, and Esperar sleeps until a stop or a time limit.
 */
#include "comun/ctx.h"

#include <condition_variable>
#include <mutex>

namespace tuk::comun {

Ctx Ctx::ConPlazo(absl::Time limite) const {
  Ctx c = *this;
  // The nearer deadline wins: a parent at 10 s and a new one at 5 s gives 5 s, while a new one at
  // 20 s keeps 10 s.
  if (!c.limite_ || limite < *c.limite_) c.limite_ = limite;
  return c;
}

namespace {
struct Enlace {
  std::shared_ptr<std::stop_source> fuente;
  std::optional<std::stop_callback<std::function<void()>>> cb;
};
}  // namespace

Ctx::Cancelable Ctx::ConCancelar() const {
  auto fuente = std::make_shared<std::stop_source>();
  auto enlace = std::make_shared<Enlace>();
  enlace->fuente = fuente;
  if (token_.stop_possible()) {
    // The callback forwards the parent's stop to the new source; enlace_ keeps it registered while
    // any copy of the derived context lives.
    enlace->cb.emplace(token_, std::function<void()>([f = fuente.get()] { f->request_stop(); }));
  }
  Ctx c = *this;
  c.token_ = fuente->get_token();
  c.enlace_ = enlace;
  return Cancelable{std::move(c), std::move(fuente)};
}

bool Ctx::Hecho() const { return Err().has_value(); }

std::optional<Error> Ctx::Err() const {
  if (token_.stop_requested()) return ErrCancelado;
  if (limite_ && absl::Now() >= *limite_) return ErrPlazoVencido;
  return std::nullopt;
}

std::optional<Error> Ctx::Esperar(absl::Duration d) const {
  absl::Time fin = absl::Now() + d;
  bool por_plazo = false;
  // The wait is clipped to the deadline, and only then can waking count as an expired deadline.
  if (limite_ && *limite_ < fin) {
    fin = *limite_;
    por_plazo = true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  auto hasta = std::chrono::steady_clock::now() +
               std::chrono::nanoseconds(absl::ToInt64Nanoseconds(std::max(fin - absl::Now(), absl::ZeroDuration())));
  std::stop_token tok = token_;
  cv.wait_until(lk, tok, hasta, [] { return false; });
  if (token_.stop_requested()) return ErrCancelado;
  if (por_plazo && absl::Now() >= *limite_) return ErrPlazoVencido;
  return std::nullopt;
}

}  // namespace tuk::comun
