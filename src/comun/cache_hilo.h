// La caché de bloques libres que glibc guarda en cada hilo (tcache): hasta 7 por tamaño,
// de 24 a 1032 bytes, que no vuelven a su arena mientras el hilo viva y que malloc_trim no
// ve. En un hilo de vida larga que pasó por una ráfaga, esos bloques quedan regados por
// páginas que sin ellos volverían al sistema: unos cientos de bloques retienen así más de
// medio megabyte.
#pragma once

#include <chrono>

namespace tuk::comun {

// Vacía la caché del hilo que llama y devuelve al sistema las páginas libres de las arenas.
// Cuesta unos cientos de malloc y free y un hilo de paso: para llamarla de vez en cuando.
void VaciarCacheDeHilo();

// Para un bucle de vida larga: vacía la caché de su hilo a lo sumo cada `cada`.
class VaciadoPeriodico {
 public:
  explicit VaciadoPeriodico(std::chrono::steady_clock::duration cada = std::chrono::seconds(20))
      : cada_(cada), proximo_(std::chrono::steady_clock::now() + cada) {}
  // Llamar desde el hilo dueño del bucle.
  void Quizas();

 private:
  std::chrono::steady_clock::duration cada_;
  std::chrono::steady_clock::time_point proximo_;
};

}  // namespace tuk::comun
