// Señales de parada (SIGINT, SIGTERM) sin manejadores asíncronos: se bloquean en todo el
// proceso desde la primera línea de main y un solo hilo vigía las espera con sigwait, así
// nada inseguro corre en un manejador y ninguna señal queda retenida en ningún momento.
#pragma once

#include <stop_token>

namespace tuk::comun {

// Bloquea SIGINT y SIGTERM y arranca la vigía (una vez por proceso; llamadas siguientes no
// hacen nada). Debe llamarse al principio de main, antes de crear otros hilos, para que
// todos hereden el bloqueo. La vigía vive hasta que el proceso termina.
void VigilarSenales();

// Se detiene con la primera SIGINT o SIGTERM. Sin vigía, nunca se detiene.
std::stop_token TokenDeParada();

// La señal que detuvo el proceso, o 0.
int SenalRecibida();

}  // namespace tuk::comun
