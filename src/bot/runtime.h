// El modo bot del ejecutable: lee su entorno, arma las piezas una vez, publica el menú y
// atiende Telegram por sondeo largo hasta SIGINT o SIGTERM. Los mensajes de chats
// distintos se atienden a la vez en un grupo fijo de hilos; los de un mismo chat (y los
// de un mismo remitente) de a uno y en orden.
#pragma once

#include <absl/time/time.h>

#include <memory>

#include "bot/bot.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "telegram/telegram.h"

namespace tuk::bot {

// Tope de la foto que se baja.
inline constexpr int64_t kTopeFoto = 5242880;

inline constexpr const char* kRespuestaDeReserva = "Se me cayó algo por dentro. Inténtalo otra vez.";

struct OpcionesBucle {
  absl::Duration espera = absl::Seconds(30);  // del sondeo largo
  absl::Duration pausa = absl::Seconds(5);    // tras un sondeo fallido
  int trabajadores = 16;                      // mensajes atendidos a la vez
  // Con tantos mensajes en mano no se piden más: Telegram los guarda mientras tanto.
  size_t tope_en_mano = 64;
  // Al parar, lo que queda en mano tiene este plazo; después se cancela su contexto.
  absl::Duration gracia = absl::Seconds(10);
};

// Cómo terminó el bucle: por un sondeo que vio la parada, o durante la pausa de un fallo.
enum class FinBucle { Detenido, EnPausa };

// Sondea y reparte hasta que `ctx` termine. Entonces deja de sondear, espera a lo sumo
// `gracia` a que terminen los mensajes en mano, cancela los que sigan, espera a que
// acaben y, si la parada llegó durante un sondeo, registra "bot detenido".
FinBucle Escuchar(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op);

// Un mensaje de punta a punta: "escribiendo", foto, respuesta, acuse del botón y envío.
// Puede correr a la vez que otros de otros chats.
void Atender(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, const telegram::Mensaje& m);

// El modo bot entero. Una falla de arranque registra una línea y termina el proceso con
// estado 1. La pausa tras un sondeo fallido se puede acortar con TUK_PAUSA_RECIBIR (una
// duración como "200ms"), para las pruebas; por defecto son 5 s. TUK_ESPERA_RECIBIR acorta
// el sondeo largo (de 1 s para arriba), también solo para las pruebas.
int correrBot(std::shared_ptr<comun::Db> db);

}  // namespace tuk::bot
