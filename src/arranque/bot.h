// El modo bot del ejecutable: lee su entorno una vez, arma las piezas de verdad (recepción,
// motor de conversación, recordador, feed de calendarios), publica el menú y corre el bucle
// de bot/runtime.h hasta SIGINT o SIGTERM.
#pragma once

#include <memory>

#include "comun/db.h"

namespace tuk::arranque {

// El modo bot entero. Una falla de arranque registra una línea y termina el proceso con
// estado 1. TUK_TRABAJADORES fija cuántos mensajes se atienden a la vez y
// TUK_MODELO_EN_VUELO cuántas llamadas al modelo van a la vez (ver bot/runtime.h). La
// pausa tras un sondeo fallido se puede acortar con TUK_PAUSA_RECIBIR (una duración como
// "200ms"), para las pruebas; por defecto son 5 s. TUK_ESPERA_RECIBIR acorta el sondeo
// largo (de 1 s para arriba), también solo para las pruebas. TUK_TASAS_URL (la dirección
// del servicio de tasas) se lee aquí, una sola vez.
int correrBot(std::shared_ptr<comun::Db> db);

}  // namespace tuk::arranque
