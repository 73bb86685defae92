// Una pulsación, un efecto. Lo que resulta de pulsar un botón se escribe en la misma
// transacción que el efecto (completar, posponer, mover, marcar, fijar un aviso): si el
// proceso cae antes de acusar y editar, el intento siguiente encuentra el resultado y solo
// repite el acuse y las ediciones; un segundo toque del mismo botón, lo mismo.
#pragma once

#include <absl/time/time.h>

#include <functional>
#include <memory>
#include <string>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::bot {

class Pulsaciones {
 public:
  explicit Pulsaciones(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  struct Hecha {
    std::string resultado;
    bool repetida = false;  // ya estaba: el efecto no se volvió a hacer
  };

  // Si `clave` ya tiene resultado, lo devuelve sin correr nada. Si no, corre `efecto` y
  // guarda lo que devuelve bajo `clave`, todo en una transacción: una falla (del efecto o al
  // guardar) no deja ni lo uno ni lo otro. Lo que el efecto escriba en la base por el pool
  // desde este hilo entra en esa transacción.
  comun::Res<Hecha> Una(const comun::Ctx& ctx, const std::string& clave, absl::Time ahora,
                        const std::function<comun::Res<std::string>()>& efecto);
  // (Las viejas las barre el recordador con los avisos enviados: Avisos::PurgarEnviados.)

 private:
  std::shared_ptr<comun::Db> db_;
};

}  // namespace tuk::bot
