// La regla de entrega del recordador, en un solo lugar: a quién le toca cada aviso (Recibe,
// EnSuResumen) y a quién ya se le atendió (Entregas).
//
// Lo propio (el recordatorio de un ítem suyo) llega siempre: es para lo que el miembro está
// aquí. Lo demás depende de su rol y de lo que pidió en /avisos: un adulto recibe todo salvo
// lo que apagó; un menor recibe lo suyo y lo que encendió, salvo que un adulto le haya dado
// todo (/rol Caro menor todo), y entonces recibe como un adulto.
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
#include <optional>
#include <set>
#include <string>

#include "almacen/alcance.h"

namespace tuk::recordatorio {

// Los tipos de aviso que el recordador manda por su cuenta.
enum class Clase {
  Propio,     // recordatorio de un ítem suyo: siempre
  DeLaCasa,   // recordatorio de un ítem sin dueño (o de un dueño sin Telegram)
  Diario,     // el resumen de la mañana
  Semanal,    // lo que viene esta semana
  Novedades,  // lo que apuntan los demás
  Sueno,      // la ventana de sueño de un niño
};

// Lo que un miembro pidió en /avisos; sin valor, lo que le toca por su rol.
struct Gustos {
  std::optional<bool> DeLaCasa;
  std::optional<bool> Diario;
  std::optional<bool> Semanal;
  std::optional<bool> Novedades;
  std::map<std::string, bool> Sueno;  // por niño (su PersonaID)
  bool operator==(const Gustos&) const = default;
};

// Si recibe como un adulto: un adulto, o un menor a quien le dieron todo. Sin rol conocido
// (un miembro que no aparece), como adulto: así era antes de los roles.
bool ComoAdulto(const almacen::Alcance& a);
// Lo que le toca por su rol, sin lo que pidió.
bool PorRol(const almacen::Alcance& a, Clase c);
// Si a ese miembro le toca un aviso de la clase `c`; `nino`, de quién es el aviso de sueño.
bool Recibe(const almacen::Alcance& a, const Gustos& g, Clase c, const std::string& nino = {});
// Si `it` va en el resumen de ese miembro: lo suyo siempre; lo sin dueño si recibe lo de la
// casa o recibe como adulto; lo de otro, como adulto.
bool EnSuResumen(const almacen::Alcance& a, const Gustos& g, const almacen::Item& it);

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
