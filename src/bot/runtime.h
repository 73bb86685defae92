// El modo bot del ejecutable: lee su entorno, arma las piezas una vez, publica el menú y
// atiende Telegram por sondeo largo, un mensaje a la vez, hasta SIGINT o SIGTERM.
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
};

// Cómo terminó el bucle: por un sondeo que vio la parada, o durante la pausa de un fallo.
enum class FinBucle { Detenido, EnPausa };

// Sondea y atiende hasta que `ctx` termine.
FinBucle Escuchar(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op);

// Un mensaje de punta a punta: "escribiendo", foto, respuesta, acuse del botón y envío.
void Atender(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, const telegram::Mensaje& m);

// El modo bot entero. Una falla de arranque registra una línea y termina el proceso con
// estado 1. La pausa tras un sondeo fallido se puede acortar con TUK_PAUSA_RECIBIR (una
// duración como "200ms"), para las pruebas; por defecto son 5 s.
int correrBot(std::shared_ptr<comun::Db> db);

}  // namespace tuk::bot
