#include "comun/cache_hilo.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <vector>

namespace tuk::comun {

namespace {

void* liberar(void* arg) {
  for (void* p : *static_cast<std::vector<void*>*>(arg)) std::free(p);
  return nullptr;
}

}  // namespace

void VaciarCacheDeHilo() {
  // glibc atiende malloc primero desde la caché del hilo: pedir 7 bloques de cada clase se
  // lleva los que guarda (y, si guardaba menos, alguno nuevo de la arena). Si los liberara
  // este hilo volverían a su caché; los libera uno de paso, y al terminar este devuelve la
  // suya a las arenas. Con otro asignador solo es un ir y venir de bloques.
  constexpr int kClases = 64;
  constexpr int kPorClase = 7;
  std::vector<void*> bloques;
  bloques.reserve(kClases * kPorClase);  // más de 1032 bytes: no sale de la caché
  for (int i = 0; i < kClases; ++i) {
    for (int k = 0; k < kPorClase; ++k) {
      if (void* p = std::malloc(24 + 16 * static_cast<size_t>(i))) bloques.push_back(p);
    }
  }
  // El de paso lleva una pila de 64 MiB (reservada, casi nada tocada). glibc guarda las pilas
  // de los hilos que terminan, hasta 40 MiB en total, y cada una retiene unos 32 KiB; tras
  // una ráfaga quedan cinco. Una pila más grande que ese tope hace que al terminar se suelten
  // todas, incluida la suya. Si no se puede crear con esa pila, los libera este hilo.
  pthread_attr_t attr;
  pthread_t hilo;
  bool lanzado = false;
  if (pthread_attr_init(&attr) == 0) {
    lanzado = pthread_attr_setstacksize(&attr, size_t{64} << 20) == 0 &&
              pthread_create(&hilo, &attr, liberar, &bloques) == 0;
    pthread_attr_destroy(&attr);
  }
  if (lanzado) {
    pthread_join(hilo, nullptr);
  } else {
    liberar(&bloques);
  }
  malloc_trim(0);
}

void VaciadoPeriodico::Quizas() {
  if (std::chrono::steady_clock::now() < proximo_) return;
  VaciarCacheDeHilo();
  proximo_ = std::chrono::steady_clock::now() + cada_;
}

}  // namespace tuk::comun
