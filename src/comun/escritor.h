// Escritor: las escrituras que llegan juntas comparten una transacción, un COMMIT y un sync.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comun/db.h"

namespace tuk::comun {

// Con synchronous=FULL cada COMMIT espera el sync del disco, y SQLite deja un solo escritor:
// con una transacción por escritura, el ritmo tope es uno por sync. Aquí un trabajo que
// llega con el escritor libre corre enseguida en el hilo de quien llama (una escritura sola
// no espera compañía ni paga un cambio de hilo); lo que llega mientras tanto hace cola, y el
// hilo del escritor lo toma entero como un lote: una transacción (`Db::ComenzarLote`), cada
// trabajo en su punto de guardado, un COMMIT, y recién entonces contesta a todos. Una
// respuesta sigue queriendo decir que lo escrito está en disco.
//
// Con `Db::AgruparEscrituras`, toda escritura del pool (una sentencia suelta por
// `Db::Ejecutar`, una transacción por `Db::Agrupar`) pasa por aquí sin que quien escribe lo
// sepa: cada una es un trabajo. Un `Hacer` desde dentro de un trabajo (el servidor HTTP
// mete la petición entera, y el almacén dentro escribe) corre enseguida, dentro de lo que
// ya está abierto: esperar en la cola propia sería trabarse.
//
// Un trabajo que lanza una excepción deshace solo lo suyo (ROLLBACK TO) y la excepción sale
// por el `Hacer` de quien lo pidió. Si el lote no se puede abrir o confirmar, o SQLite lo
// deshizo entero a medias, nada de él quedó escrito: cada trabajo corre otra vez, solo y
// fuera de lote, como si el escritor no existiera. Por eso un trabajo tiene que poder correr
// dos veces, y lo que deje para su llamador debe salir de la última vuelta.
class Escritor {
 public:
  struct Opciones {
    size_t max_lote = 64;  // trabajos por transacción, como mucho
  };
  explicit Escritor(std::shared_ptr<Db> db) : Escritor(std::move(db), Opciones{}) {}
  Escritor(std::shared_ptr<Db> db, Opciones op);
  // Quienes llaman ya terminaron todos (el servidor se detuvo antes): no queda cola.
  ~Escritor();
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;

  // Corre `trabajo` en un lote y vuelve cuando ese lote ya está confirmado en disco. Lo que
  // `trabajo` corra en el pool desde su hilo va por la transacción del lote, y las
  // transacciones que abra son puntos de guardado dentro de ella.
  void Hacer(const std::function<void()>& trabajo);

  // Si este hilo está corriendo un trabajo de algún escritor.
  static bool EnTrabajo();

  // Cuántos trabajos esperan en la cola ahora mismo.
  size_t EnCola();
  // Lotes confirmados desde que se creó el escritor.
  uint64_t Lotes() const { return lotes_.load(); }

 private:
  struct Tarea {
    const std::function<void()>* f = nullptr;
    std::exception_ptr falla;
    // Candado y condición, no un semáforo: el de libstdc++ gira con sched_yield antes de
    // dormir, y cada escritura pagaba varias llamadas al sistema de más.
    std::mutex mu;
    std::condition_variable cv;
    bool hecha = false;
    void Esperar();
    void Soltar();  // tras esto la tarea puede dejar de existir
  };

  std::vector<Tarea*> tomar();  // con mu_ tomado
  void correrLote(const std::vector<Tarea*>& lote);
  bool enLote(const std::vector<Tarea*>& lote);
  void bucle();

  std::shared_ptr<Db> db_;
  Opciones op_;
  std::atomic<uint64_t> lotes_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Tarea*> cola_;
  bool ocupado_ = false;  // alguien (un hilo llamante o el del escritor) corre un lote
  bool le_toca_ = false;  // la cola es del hilo del escritor hasta vaciarla
  bool fin_ = false;
  std::thread hilo_;
};

}  // namespace tuk::comun
