#include "bot/turnos.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "comun/log.h"

namespace tuk::bot {

Turnos::Turnos(int hilos, absl::Duration ocio, Lanzador lanzar)
    : max_hilos_(static_cast<size_t>(std::max(hilos, 1))), ocio_(ocio), lanzar_(std::move(lanzar)) {}

Turnos::~Turnos() {
  {
    std::unique_lock l(mu_);
    // Si faltan hilos por un fallo al crearlos, se sigue intentando: nadie más lo hará.
    while (!cv_.wait_for(l, std::chrono::seconds(1), [&] { return trabajos_.empty(); })) quizasOtroHilo();
    cerrando_ = true;
  }
  cv_.notify_all();
  std::map<std::thread::id, std::jthread> todos;
  {
    std::lock_guard l(mu_);
    todos.swap(hilos_);
  }
  todos.clear();  // join
}

void Turnos::Encolar(const std::vector<std::string>& claves, std::function<void()> trabajo) {
  juntarRetirados();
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
    quizasOtroHilo();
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

void Turnos::quizasOtroHilo() {
  if (cerrando_ || listos_.size() <= libres_ || hilos_.size() >= max_hilos_) return;
  // Cuenta como libre desde ya: el que nace va a tomar uno de los listos.
  ++libres_;
  try {
    std::jthread h = lanzar_ ? lanzar_([this] { correr(); }) : std::jthread([this] { correr(); });
    auto id = h.get_id();
    hilos_.emplace(id, std::move(h));
    if (sinHilos_) comun::Logf("turnos: vuelvo a poder crear hilos ({} vivos)", hilos_.size());
    sinHilos_ = false;
  } catch (const std::system_error& e) {
    // El trabajo queda en la fila de listos para un hilo que ya existe o para el próximo
    // intento; la cuenta de libres vuelve a ser la verdadera.
    --libres_;
    if (!sinHilos_) comun::Logf("turnos: no pude crear otro hilo ({} vivos): {}", hilos_.size(), e.what());
    sinHilos_ = true;
  }
}

void Turnos::Despertar() {
  {
    std::lock_guard l(mu_);
    if (!sinHilos_) return;
    quizasOtroHilo();
  }
  cv_.notify_all();
}

void Turnos::juntarRetirados() {
  std::vector<std::jthread> juntar;
  {
    std::lock_guard l(mu_);
    for (auto id : retirados_) {
      auto it = hilos_.find(id);
      if (it == hilos_.end()) continue;
      juntar.push_back(std::move(it->second));
      hilos_.erase(it);
    }
    retirados_.clear();
  }
  juntar.clear();  // join: ya terminaron su función
}

void Turnos::correr() {
  for (;;) {
    uint64_t n;
    std::function<void()> f;
    {
      std::unique_lock l(mu_);
      // `libres_` ya cuenta a este hilo (al nacer, o al volver de un trabajo).
      bool hay = cv_.wait_for(l, absl::ToChronoNanoseconds(ocio_), [&] { return cerrando_ || !listos_.empty(); });
      if (listos_.empty()) {
        // Sin trabajo tras el ocio (o cerrando): se retira. Junta a los que se retiraron
        // antes (un hilo que terminó sin juntarse retiene su pila), y queda él para el
        // próximo: a lo sumo uno espera así.
        --libres_;
        if (hay || cerrando_) return;
        std::vector<std::jthread> juntar;
        for (auto id : retirados_) {
          auto it = hilos_.find(id);
          if (it == hilos_.end()) continue;
          juntar.push_back(std::move(it->second));
          hilos_.erase(it);
        }
        retirados_.assign(1, std::this_thread::get_id());
        l.unlock();
        juntar.clear();
        return;
      }
      --libres_;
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
      ++libres_;
      quizasOtroHilo();
    }
    cv_.notify_all();
  }
}

size_t Turnos::Pendientes() const {
  std::lock_guard l(mu_);
  return trabajos_.size();
}

size_t Turnos::Hilos() const {
  std::lock_guard l(mu_);
  return hilos_.size() - retirados_.size();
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
