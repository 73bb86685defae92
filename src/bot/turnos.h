// Reparto de trabajos entre un número fijo de hilos, con turnos por clave: dos trabajos
// que comparten una clave (el mismo chat, el mismo remitente) corren en el orden en que
// llegaron y nunca a la vez; los que no comparten ninguna corren en paralelo. Así una
// conversación lenta no frena a las demás y un miembro no se adelanta a sí mismo.
//
// El candado interno solo guarda las colas: ningún trabajo corre con él tomado.
#pragma once

#include <absl/time/time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comun/ctx.h"

namespace tuk::bot {

class Turnos {
 public:
  explicit Turnos(int hilos);
  // Espera a que se vacíe y detiene los hilos.
  ~Turnos();
  Turnos(const Turnos&) = delete;
  Turnos& operator=(const Turnos&) = delete;

  // Agrega un trabajo detrás de todos los que comparten alguna de sus claves.
  void Encolar(const std::vector<std::string>& claves, std::function<void()> trabajo);

  // Trabajos encolados o en curso.
  size_t Pendientes() const;

  // Espera a que haya menos de `n` pendientes; false si `ctx` termina antes.
  bool EsperarMenosDe(size_t n, const comun::Ctx& ctx) const;

  // Espera a que no quede ninguno, a lo sumo `d`; true si se vaciaron.
  bool EsperarVacio(absl::Duration d) const;

 private:
  struct Trabajo {
    std::vector<std::string> claves;
    std::function<void()> f;
  };

  void correr();
  // Si `n` va primero en todas sus colas, pasa a la fila de listos. Con mu_ tomado.
  void revisar(uint64_t n);

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  uint64_t proximo_ = 0;
  std::map<uint64_t, Trabajo> trabajos_;             // encolados y en curso
  std::map<std::string, std::deque<uint64_t>> colas_;  // por clave, en orden de llegada
  std::deque<uint64_t> listos_;
  bool cerrando_ = false;
  std::vector<std::jthread> hilos_;
};

}  // namespace tuk::bot
