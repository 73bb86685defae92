// La compuerta de las llamadas al servicio del modelo, compartida por todos los clientes del
// proceso (la conversación y el resolutor gastan la misma cuenta): a lo sumo `max` llamadas
// en vuelo, para que un operador pueda quedarse bajo el límite de su cuenta, y una pausa
// común cuando el servicio contesta 429. Ante un 429 todos esperan juntos lo que pidió el
// servicio y, mientras tanto, van la mitad a la vez; cada llamada que sale bien suma uno
// hasta volver a `max`. Así un 429 frena a todos un rato en vez de tumbar a cada miembro
// por su cuenta.
#pragma once

#include <absl/time/time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::anthropic {

class Compuerta {
 public:
  explicit Compuerta(int max);
  Compuerta(const Compuerta&) = delete;
  Compuerta& operator=(const Compuerta&) = delete;

  // Espera un lugar y el fin de la pausa común. Falla si el contexto termina, o enseguida si
  // lo que queda de pausa pasa de `tope`: quien aguarda en un chat no espera tanto.
  comun::Res<void> Entrar(const comun::Ctx& ctx, absl::Duration tope);
  // Devuelve el lugar. `bien`: la llamada no fue un 429.
  void Salir(bool bien);
  // El servicio contestó 429 y pidió esperar `espera`.
  void Frenar(absl::Duration espera);

  int EnVuelo() const;
  int Tope() const;  // el de ahora: `max`, o menos tras un 429
  absl::Time PausaHasta() const;

 private:
  const int max_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int tope_;
  int en_vuelo_ = 0;
  absl::Time pausa_hasta_ = absl::InfinitePast();
  uint64_t cambios_ = 0;  // sube con cada lugar que se libera o pausa nueva: despierta a los que esperan
};

}  // namespace tuk::anthropic
