// Reparto de trabajos entre hilos, con turnos por clave: dos trabajos que comparten una
// clave (el mismo chat, el mismo remitente) corren en el orden en que llegaron y nunca a la
// vez; los que no comparten ninguna corren en paralelo. Así una conversación lenta no
// frena a las demás y un miembro no se adelanta a sí mismo.
//
// Los hilos nacen cuando hay trabajo listo y ninguno libre, hasta `hilos`, y se retiran
// tras `ocio` sin trabajo: tras una ráfaga la memoria de sus pilas vuelve al sistema. Un
// hilo que el sistema no deja crear no es un error de nadie: el trabajo espera a uno de los
// que hay, o al próximo intento (Despertar).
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
  // Crea un hilo que corre la función; puede lanzar std::system_error como std::jthread.
  using Lanzador = std::function<std::jthread(std::function<void()>)>;

  // `lanzar` vacío: std::jthread.
  explicit Turnos(int hilos, absl::Duration ocio = absl::Seconds(20), Lanzador lanzar = {});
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

  // Hilos vivos ahora (trabajando o esperando trabajo).
  size_t Hilos() const;

  // Vuelve a intentar crear un hilo si hay trabajo listo sin nadie que lo tome (tras un
  // hilo que el sistema no dejó crear).
  void Despertar();

 private:
  struct Trabajo {
    std::vector<std::string> claves;
    std::function<void()> f;
  };

  void correr();
  // Si `n` va primero en todas sus colas, pasa a la fila de listos. Con mu_ tomado.
  void revisar(uint64_t n);
  // Con mu_ tomado: un hilo más si hay listos sin hilo libre y cabe.
  void quizasOtroHilo();
  // Junta los hilos que se retiraron (fuera de mu_).
  void juntarRetirados();

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  uint64_t proximo_ = 0;
  std::map<uint64_t, Trabajo> trabajos_;             // encolados y en curso
  std::map<std::string, std::deque<uint64_t>> colas_;  // por clave, en orden de llegada
  std::deque<uint64_t> listos_;
  bool cerrando_ = false;
  const size_t max_hilos_;
  const absl::Duration ocio_;
  const Lanzador lanzar_;
  bool sinHilos_ = false;                        // el último hilo pedido no se pudo crear
  size_t libres_ = 0;                            // hilos esperando trabajo
  std::map<std::thread::id, std::jthread> hilos_;
  std::vector<std::thread::id> retirados_;       // terminaron; falta juntarlos
};

}  // namespace tuk::bot
