// El bucle del modo bot: atiende Telegram por sondeo largo hasta la parada; las piezas las
// arma arranque/bot.h. Cada update se guarda en la bandeja de entrada antes de confirmarlo
// a Telegram; un repartidor toma de la bandeja lo pendiente, en orden de llegada, y lo
// reparte entre los trabajadores. Los mensajes de chats distintos se atienden a la vez; los
// de un mismo chat (y los de un mismo remitente) de a uno y en orden. Lo que una parada o
// una caída deja sin contestar se atiende al arrancar otra vez, retomando lo ya hecho.
//
// Cuántos a la vez: lo que frena a un miembro es la latencia del modelo (segundos por
// llamada), no esta máquina, que mientras tanto espera sin hacer nada. Se eligió un grupo
// grande de hilos que esperan (TUK_TRABAJADORES, 256 si falta) antes que E/S asíncrona: un
// hilo dormido en una llamada cuesta unas decenas de KiB de pila, y la conversación sigue
// siendo código en línea, fácil de cortar y retomar. Lo acotan tres cosas: el grupo crece
// solo cuando hay trabajo y sus hilos se retiran al quedar ociosos; en memoria hay a lo
// sumo tantos mensajes como trabajadores (los demás esperan en la bandeja, no en memoria);
// y las llamadas al modelo pasan por una compuerta común (TUK_MODELO_EN_VUELO, 256 si
// falta) que además frena a todos juntos ante un 429.
#pragma once

#include <absl/time/time.h>

#include <memory>

#include "bot/bandeja.h"
#include "bot/bot.h"
#include "comun/ctx.h"
#include "telegram/telegram.h"

namespace tuk::bot {

// Tope de la foto que se baja.
inline constexpr int64_t kTopeFoto = 5242880;

inline constexpr const char* kRespuestaDeReserva = "Se me cayó algo por dentro. Inténtalo otra vez.";

struct OpcionesBucle {
  absl::Duration espera = absl::Seconds(30);  // del sondeo largo
  absl::Duration pausa = absl::Seconds(5);    // tras un sondeo fallido
  int trabajadores = 256;                     // mensajes atendidos a la vez
  // Mensajes en memoria a la vez; los demás esperan en la bandeja, no en memoria.
  size_t tope_en_mano = 256;
  // Al parar, lo que queda en mano tiene este plazo; después se cancela su contexto.
  absl::Duration gracia = absl::Seconds(10);
  // Un mensaje que tumbó el proceso tantas veces no se vuelve a intentar: se le contesta
  // la respuesta de reserva, para que no tumbe cada arranque.
  int max_intentos = 5;
  // Lo contestado se borra de la bandeja pasado este tiempo.
  absl::Duration vida_contestadas = absl::Hours(24);
  // Una respuesta que Telegram no acepta por una falla pasajera se reintenta (solo el envío)
  // con esperas crecientes entre `reintento` y `reintento_max`, hasta que sale o pasa este
  // plazo desde que se armó.
  absl::Duration vida_respuesta = absl::Hours(24);
  absl::Duration reintento = absl::Seconds(1);
  absl::Duration reintento_max = absl::Minutes(1);
};

// Cómo quedó un mensaje de la bandeja tras atenderlo.
enum class Atendido {
  Contestado,  // marcado: salió su respuesta, no había nada que decir, o ya no va a salir
  Pendiente,   // cortado por la parada: se retoma al arrancar
  Reenviar,    // la respuesta quedó guardada y no salió por una falla pasajera
};

// Cómo terminó el bucle: por un sondeo que vio la parada, o durante la pausa de un fallo.
enum class FinBucle { Detenido, EnPausa };

// Reparte primero lo que quedó pendiente en la bandeja, luego sondea, guarda y reparte
// hasta que `ctx` termine. Entonces deja de sondear y de repartir, espera a lo sumo
// `gracia` a que terminen los mensajes en mano, cancela los que sigan (quedan pendientes
// en la bandeja), espera a que acaben y, si la parada llegó durante un sondeo, registra
// "bot detenido".
FinBucle Escuchar(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja& bandeja,
                  const OpcionesBucle& op);

// Un mensaje de la bandeja de punta a punta: "escribiendo", foto, respuesta, acuse del
// botón, envío y marca de contestado. Cancelado a medias, no contesta nada y queda
// pendiente. Si el envío falla de forma pasajera, la respuesta queda guardada (con los
// trozos que ya salieron) y vuelve Reenviar. La marca de contestado se reintenta hasta que
// entra: el mensaje no se suelta antes. Sin bandeja (no se pudo guardar) no anota nada.
// `reenvio`: la respuesta ya armada que no salió en una vuelta anterior de este proceso.
// Puede correr a la vez que otros de otros chats.
Atendido Atender(const comun::Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja* bandeja, const Entrada& e,
                 const OpcionesBucle& op, bool reenvio = false);

}  // namespace tuk::bot
