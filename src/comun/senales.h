// Señales de parada (SIGINT, SIGTERM) sin manejadores asíncronos: se bloquean en todo el
// proceso y un hilo propio las espera con sigwait, así nada inseguro corre en un manejador.
#pragma once

#include <functional>
#include <thread>

namespace tuk::comun {

// Bloquea SIGINT, SIGTERM (y SIGUSR2, que usa la vigía para despertarse). Debe llamarse al
// principio de main, antes de crear hilos, para que todos los hilos la hereden.
void BloquearSenales();

// Mientras vive, un hilo espera SIGINT o SIGTERM y llama a `al_recibir` con la señal (en
// ese hilo). Soltarla termina el hilo y devuelve a las señales su efecto por defecto.
class VigiaSenales {
 public:
  explicit VigiaSenales(std::function<void(int)> al_recibir);
  ~VigiaSenales() { Soltar(); }
  VigiaSenales(const VigiaSenales&) = delete;
  VigiaSenales& operator=(const VigiaSenales&) = delete;

  void Soltar();

 private:
  std::function<void(int)> al_recibir_;
  std::thread hilo_;
};

}  // namespace tuk::comun
