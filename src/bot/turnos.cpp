#include "bot/turnos.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tuk::bot {

Turnos::Turnos(int hilos) {
  hilos_.reserve(static_cast<size_t>(std::max(hilos, 1)));
  for (int i = 0; i < std::max(hilos, 1); ++i) hilos_.emplace_back([this] { correr(); });
}

Turnos::~Turnos() {
  {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return trabajos_.empty(); });
    cerrando_ = true;
  }
  cv_.notify_all();
  hilos_.clear();  // join
}

void Turnos::Encolar(const std::vector<std::string>& claves, std::function<void()> trabajo) {
  std::vector<std::string> unicas = claves;
  // Una clave repetida haría que el trabajo esperara detrás de sí mismo.
  std::sort(unicas.begin(), unicas.end());
  unicas.erase(std::unique(unicas.begin(), unicas.end()), unicas.end());
  {
    std::lock_guard l(mu_);
    uint64_t n = proximo_++;
    for (const auto& c : unicas) colas_[c].push_back(n);
    trabajos_.emplace(n, Trabajo{std::move(unicas), std::move(trabajo)});
    revisar(n);
  }
  cv_.notify_all();
}

void Turnos::revisar(uint64_t n) {
  const Trabajo& t = trabajos_.at(n);
  for (const auto& c : t.claves) {
    if (colas_.at(c).front() != n) return;
  }
  listos_.push_back(n);
}

void Turnos::correr() {
  for (;;) {
    uint64_t n;
    std::function<void()> f;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return cerrando_ || !listos_.empty(); });
      if (listos_.empty()) return;
      n = listos_.front();
      listos_.pop_front();
      f = std::move(trabajos_.at(n).f);
    }
    f();
    {
      std::lock_guard l(mu_);
      auto nodo = trabajos_.extract(n);
      // El que sigue en cada cola puede quedar libre; el orden por número evita que dos
      // trabajos se esperen entre sí.
      for (const auto& c : nodo.mapped().claves) {
        auto& cola = colas_.at(c);
        cola.pop_front();
        if (cola.empty()) {
          colas_.erase(c);
        } else {
          uint64_t siguiente = cola.front();
          if (std::find(listos_.begin(), listos_.end(), siguiente) == listos_.end()) revisar(siguiente);
        }
      }
    }
    cv_.notify_all();
  }
}

size_t Turnos::Pendientes() const {
  std::lock_guard l(mu_);
  return trabajos_.size();
}

bool Turnos::EsperarMenosDe(size_t n, const comun::Ctx& ctx) const {
  std::unique_lock l(mu_);
  std::stop_token token = ctx.Token();
  return cv_.wait(l, token, [&] { return trabajos_.size() < n; });
}

bool Turnos::EsperarVacio(absl::Duration d) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, absl::ToChronoNanoseconds(d), [&] { return trabajos_.empty(); });
}

}  // namespace tuk::bot
