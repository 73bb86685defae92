// Escritor: las herramientas que escriben corren de a una, sin huecos entre una y la siguiente.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

namespace tuk::servidor {

// SQLite deja un solo escritor a la vez. Con cada petición escribiendo desde su hilo y
// esperando un candado, entre una escritura y la siguiente había que despertar al hilo que
// esperaba, y ese despertar (decenas a cientos de µs en una máquina virtual) caía dentro de
// la parte serial: a 8 conexiones se perdía un cuarto del ritmo.
//
// Aquí, quien llega sin nadie escribiendo corre su tarea en su propio hilo (una conexión
// sola no paga ningún cambio de hilo). Si alguien ya escribe, la tarea va a una cola que
// vacía un hilo dedicado, una tarea tras otra sin dormir entre ellas; cada hilo que espera
// se despierta para contestar mientras el escritor ya trabaja en la siguiente.
class Escritor {
 public:
  Escritor() : hilo_([this] { bucle(); }) {}
  // Quienes llaman ya terminaron todos (el servidor se detuvo antes): no queda cola.
  ~Escritor() {
    {
      std::lock_guard lk(mu_);
      fin_ = true;
    }
    cv_.notify_one();
    hilo_.join();
  }
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Corre `f` sin que otra tarea de este escritor corra a la vez y espera a que termine.
  // Una excepción de `f` sale por aquí, en el hilo de quien llamó.
  // Cuántas tareas esperan en la cola ahora mismo.
  size_t EnCola() {
    std::lock_guard lk(mu_);
    return cola_.size();
  }

  void Hacer(const std::function<void()>& f) {
    Tarea t;
    t.f = &f;
    {
      std::unique_lock lk(mu_);
      if (!ocupado_) {
        ocupado_ = true;
        lk.unlock();
        try {
          f();
        } catch (...) {
          soltar();
          throw;
        }
        soltar();
        return;
      }
      cola_.push_back(&t);
    }
    t.hecha.acquire();
    if (t.falla) std::rethrow_exception(t.falla);
  }

 private:
  struct Tarea {
    const std::function<void()>* f = nullptr;
    std::binary_semaphore hecha{0};
    std::exception_ptr falla;
  };

  // Fin de una tarea corrida en el hilo de quien llamó: si mientras tanto llegaron otras,
  // el hilo escritor sigue con ellas (toda cola no vacía tiene a alguien escribiendo).
  void soltar() {
    bool despertar = false;
    {
      std::lock_guard lk(mu_);
      if (cola_.empty()) {
        ocupado_ = false;
      } else {
        le_toca_ = true;
        despertar = true;
      }
    }
    if (despertar) cv_.notify_one();
  }

  void bucle() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return fin_ || le_toca_; });
      while (!cola_.empty()) {
        Tarea* t = cola_.front();
        cola_.pop_front();
        lk.unlock();
        try {
          (*t->f)();
        } catch (...) {
          t->falla = std::current_exception();
        }
        t->hecha.release();
        lk.lock();
      }
      le_toca_ = false;
      ocupado_ = false;
      if (fin_) return;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Tarea*> cola_;
  bool ocupado_ = false;  // alguien (un hilo llamante o el escritor) corre una tarea
  bool le_toca_ = false;  // la cola es del hilo escritor hasta vaciarla
  bool fin_ = false;
  std::thread hilo_;
};

}  // namespace tuk::servidor
