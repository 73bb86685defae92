// La bandeja de entrada del bot, en SQLite: cada update se guarda antes de confirmarlo a
// Telegram y queda pendiente hasta que su respuesta salió. Lo pendiente sobrevive a una
// parada o a una caída y se atiende al arrancar; lo contestado se borra pasado un día.
//
// Cada fila se identifica por `orden`, su número de llegada: una fila nueva siempre va
// detrás de todas las que quedan, así que el orden entre pendientes es el de llegada.
//
// Cada escritura es una transacción por `Db::Agrupar`: con el escritor del proceso, las que
// llegan a la vez (de la bandeja y de todo lo demás) comparten COMMIT y sincronización del
// disco, y cada quien vuelve cuando lo suyo ya está en disco.
#pragma once

#include <absl/time/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "telegram/telegram.h"

namespace tuk::bot {

// Una fila tal como la toma quien la atiende.
struct Entrada {
  int64_t Orden = 0;
  int64_t UpdateID = 0;
  telegram::Mensaje M;
  int Intentos = 0;                       // contando el de ahora
  std::string Avance;                     // lo ya hecho de la conversación; "" si nada
  std::optional<std::string> Respuesta;   // la respuesta ya armada en un intento anterior
  int Trozos = 0;                         // trozos de esa respuesta que ya salieron
  absl::Time Armada = absl::InfinitePast();  // cuándo se armó (o llegó el mensaje, si no se sabe)
  std::optional<std::string> Oido;        // lo transcrito de una nota de voz en un intento anterior
};

// Lo que el repartidor necesita de una fila pendiente para respetar los turnos.
struct Turno {
  int64_t Orden = 0;
  int64_t ChatID = 0;
  std::string TelegramID;
  int Intentos = 0;  // más de cero: estaba en mano de un proceso anterior
};

// El mensaje como se guarda: un "/start CODIGO" (o el código pelado) lleva el hash del
// código y va marcado Sellado. El código abre la casa: ni la base ni un respaldo lo tienen.
telegram::Mensaje Sellar(telegram::Mensaje m);

class Bandeja {
 public:
  explicit Bandeja(std::shared_ptr<comun::Db> db, std::function<absl::Time()> ahora = absl::Now);

  // Guarda el lote en una transacción; un update que ya estaba no entra de nuevo. Devuelve
  // cuántos entraron.
  comun::Res<int> Guardar(const comun::Ctx& ctx, const std::vector<telegram::Recibido>& lote);

  // Recorre las pendientes en orden de llegada hasta que `fn` devuelva false.
  comun::Res<void> Pendientes(const comun::Ctx& ctx, const std::function<bool(const Turno&)>& fn);

  // La fila entera, contando un intento más (con `contar` false, sin contarlo: un reenvío de
  // la respuesta ya armada no es otro intento). ErrSinFilas si ya no está pendiente.
  comun::Res<Entrada> Tomar(const comun::Ctx& ctx, int64_t orden, bool contar = true);

  comun::Res<void> GuardarAvance(const comun::Ctx& ctx, int64_t orden, const std::string& avance);
  // Lo transcrito de la nota de voz: un intento que retoma no la vuelve a mandar al servicio.
  comun::Res<void> GuardarOido(const comun::Ctx& ctx, int64_t orden, const std::string& oido);
  comun::Res<void> GuardarRespuesta(const comun::Ctx& ctx, int64_t orden, const std::string& respuesta);
  // Cuántos trozos de la respuesta ya salieron.
  comun::Res<void> GuardarTrozos(const comun::Ctx& ctx, int64_t orden, int trozos);
  // Contestada: deja de estar pendiente y suelta lo que se guardó para retomarla.
  comun::Res<void> Contestada(const comun::Ctx& ctx, int64_t orden);

  // Borra las contestadas hace más de `vida`; devuelve cuántas.
  comun::Res<int64_t> Purgar(const comun::Ctx& ctx, absl::Duration vida);

 private:
  // Corre `f` en una transacción y vuelve con ella confirmada en disco.
  comun::Res<void> escribir(const comun::Ctx& ctx, const std::function<comun::Res<void>(comun::Tx&)>& f);

  std::shared_ptr<comun::Db> db_;
  std::function<absl::Time()> ahora_;
};

}  // namespace tuk::bot
