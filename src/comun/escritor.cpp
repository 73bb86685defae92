#include "comun/escritor.h"

#include <chrono>

#include "comun/log.h"

namespace tuk::comun {

namespace {

// El punto de guardado de cada trabajo; los de sus transacciones van encima, con otro nombre.
constexpr const char* kGuardar = "SAVEPOINT tuk_trabajo";
constexpr const char* kSoltar = "RELEASE tuk_trabajo";
constexpr const char* kVolver = "ROLLBACK TO tuk_trabajo";
constexpr absl::Duration kEsperaLote = absl::Milliseconds(250);

// Cuántos trabajos anidados corre este hilo (0: ninguno).
thread_local int tl_trabajando = 0;

// Corre un trabajo marcando el hilo, para que lo que escriba dentro no vuelva a la cola.
void correrTrabajo(const std::function<void()>& f) {
  ++tl_trabajando;
  try {
    f();
  } catch (...) {
    --tl_trabajando;
    throw;
  }
  --tl_trabajando;
}

}  // namespace

bool Escritor::EnTrabajo() { return tl_trabajando > 0; }

Escritor::Escritor(std::shared_ptr<Db> db, Opciones op) : db_(std::move(db)), op_(op) {
  if (op_.max_lote < 1) op_.max_lote = 1;
  hilo_ = std::thread([this] { bucle(); });
}

Escritor::~Escritor() {
  {
    std::lock_guard lk(mu_);
    fin_ = true;
  }
  cv_.notify_one();
  hilo_.join();
}

size_t Escritor::EnCola() {
  std::lock_guard lk(mu_);
  return cola_.size();
}

std::vector<Escritor::Tarea*> Escritor::tomar() {
  std::vector<Tarea*> lote;
  while (!cola_.empty() && lote.size() < op_.max_lote) {
    lote.push_back(cola_.front());
    cola_.pop_front();
  }
  return lote;
}

void Escritor::Tarea::Esperar() {
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return hecha; });
}

void Escritor::Tarea::Soltar() {
  // Se avisa con el candado tomado: quien espera no puede volver (y destruir la tarea)
  // hasta que se suelte, y después de eso no se la toca.
  std::lock_guard lk(mu);
  hecha = true;
  cv.notify_one();
}

void Escritor::Hacer(const std::function<void()>& trabajo) {
  if (EnTrabajo()) {
    correrTrabajo(trabajo);
    return;
  }
  Tarea t;
  t.f = &trabajo;
  std::unique_lock lk(mu_);
  cola_.push_back(&t);
  if (ocupado_) {
    lk.unlock();
    t.Esperar();
  } else {
    // Nadie escribe, así que la cola era solo esta tarea: se corre ya, en este hilo.
    ocupado_ = true;
    auto lote = tomar();
    lk.unlock();
    correrLote(lote);
    lk.lock();
    // Lo que llegó mientras tanto lo sigue el hilo del escritor; esta respuesta no lo espera.
    if (cola_.empty()) {
      ocupado_ = false;
    } else {
      le_toca_ = true;
      cv_.notify_one();
    }
    lk.unlock();
    t.Esperar();
  }
  if (t.falla) std::rethrow_exception(t.falla);
}

bool Escritor::enLote(const std::vector<Tarea*>& lote) {
  // El candado lo puede tener otro proceso (una consola de sqlite3, un respaldo): el lote
  // lo espera poco, porque si no lo consigue cada trabajo lo espera otra vez por su cuenta
  // (busy_timeout entero) y la espera total se duplicaría.
  auto tx = db_->ComenzarLote(Ctx::Fondo().ConTimeout(kEsperaLote));
  if (!tx) {
    Logf("escritor: no pude abrir el lote, cada escritura va sola: {}", tx.error());
    return false;
  }
  for (Tarea* t : lote) {
    if (!tx->Ejecutar(Ctx::Fondo(), kGuardar)) return false;
    try {
      correrTrabajo(*t->f);
    } catch (...) {
      t->falla = std::current_exception();
    }
    // SQLite deshizo la transacción entera (una interrupción, el disco lleno): lo de los
    // vecinos ya no está.
    if (!tx->Viva()) {
      Log("escritor: la transacción del lote se deshizo, cada escritura va sola");
      return false;
    }
    if (t->falla && !tx->Ejecutar(Ctx::Fondo(), kVolver)) return false;
    if (!tx->Ejecutar(Ctx::Fondo(), kSoltar)) return false;
  }
  if (auto c = tx->Confirmar(); !c) {
    Logf("escritor: no pude confirmar el lote, cada escritura va sola: {}", c.error());
    return false;
  }
  ++lotes_;
  return true;
}

void Escritor::correrLote(const std::vector<Tarea*>& lote) {
  if (!enLote(lote)) {
    // Nada del lote quedó escrito: cada trabajo otra vez, solo, como sin escritor.
    for (Tarea* t : lote) {
      t->falla = nullptr;
      try {
        correrTrabajo(*t->f);
      } catch (...) {
        t->falla = std::current_exception();
      }
    }
  }
  // Tras soltarla, la tarea puede dejar de existir: no se toca más.
  for (Tarea* t : lote) t->Soltar();
}

void Escritor::bucle() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return fin_ || le_toca_; });
    while (!cola_.empty()) {
      auto lote = tomar();
      lk.unlock();
      correrLote(lote);
      lk.lock();
    }
    le_toca_ = false;
    ocupado_ = false;
    if (fin_) return;
  }
}

}  // namespace tuk::comun
