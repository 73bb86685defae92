// La regla de entrega del recordador, en un solo lugar.
//
// Todo «esto ya salió» es una marca en la base, así que reiniciar no repite lo marcado. Lo
// único en memoria es, por cada mensaje (su clave) que todavía no se pudo marcar porque a
// algún destinatario le falló un envío pasajero o su chat está en pausa, a quién ya se le
// atendió: sirve para reintentar solo a los que faltan. Un reinicio lo pierde, y entonces un
// mensaje puede repetirse una vez, no más.
//
// Atendido es a quien ya no se le debe: le llegó, nunca le va a llegar (rechazo permanente,
// id de Telegram que no sirve) o se descartó. Un chat en pausa no está atendido: se le debe,
// y mientras alguien esté en pausa la clave no se marca. Las pausas valen para una pasada;
// la siguiente vuelve a intentar. Lo de una clave se olvida cuando se marca en la base o
// cuando deja de estar pendiente (su plazo pasó, se borró).
#pragma once

#include <map>
#include <set>
#include <string>

namespace tuk::recordatorio {

class Entregas {
 public:
  // Empieza una pasada: olvida las claves que ya no están entre `pendientes` y las pausas de
  // la pasada anterior.
  void Empezar(const std::set<std::string>& pendientes);

  bool Atendido(const std::string& clave, const std::string& persona) const;
  // Ya no se le debe `clave` a `persona`.
  void Atender(const std::string& clave, const std::string& persona);
  // El chat de `persona` está en pausa en esta pasada: se le sigue debiendo `clave`.
  void Pausar(const std::string& clave, const std::string& persona);
  // Quienes quedaron en pausa para `clave` en esta pasada; vacío, se puede marcar.
  std::set<std::string> EnPausa(const std::string& clave) const;
  // `clave` quedó marcada en la base: ya no hace falta recordar nada de ella.
  void Olvidar(const std::string& clave);

 private:
  struct Ficha {
    std::set<std::string> atendidos;
    std::set<std::string> enPausa;
  };
  std::map<std::string, Ficha> fichas_;
};

}  // namespace tuk::recordatorio
