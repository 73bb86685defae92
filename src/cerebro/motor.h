// El contrato del motor de conversación: quién le habla, lo ya hecho de un mensaje y lo que
// el motor ofrece. La recepción (bot) lo usa y el motor (cerebro) lo cumple; vive aquí
// para que el motor no dependa de la recepción.
#pragma once

#include <absl/time/time.h>

#include <functional>
#include <string>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::cerebro {

// Quién habla con el motor de conversación. `Zona` siempre viene: UTC si la del hogar no
// se pudo cargar.
struct Quien {
  std::string HogarID;
  std::string PersonaID;
  std::string Nombre;
  absl::TimeZone Zona;
  // "menor": contexto_hogar le da solo su propio perfil.
  std::string Rol = "adulto";
  // El título del grupo donde escribe; vacío en su chat privado.
  std::string Grupo = {};
  // Si no es nulo, el motor lo pone en true cuando la vuelta tocó lo propio de quien habla
  // (su dinero): la recepción manda entonces la respuesta a su privado.
  bool* Propio = nullptr;
  // Lo que el turno dice del mensaje además de su texto: que fue una nota de voz, a qué
  // mensaje responde, de dónde se reenvió. "" si nada.
  std::string Nota{};
};

// Lo ya hecho de un mensaje que se atiende desde la bandeja de entrada. El motor lo retoma
// en vez de empezar de cero y guarda cada paso antes de dar el siguiente: un mensaje cortado
// por una parada o una caída no repite lo que ya escribió. El texto es del motor; quien lo
// guarda no lo interpreta.
struct Avance {
  std::string previo;  // lo que guardó un intento anterior; "" si no hubo
  // Guarda el avance; una falla se registra y se sigue (se pierde la red, no la respuesta).
  std::function<comun::Res<void>(const std::string& avance)> guardar;
};

// El motor de conversación.
class Conversador {
 public:
  virtual ~Conversador() = default;
  // Borra el hilo guardado de ese miembro.
  virtual void Olvidar(const std::string& personaID) = 0;
  // `foto` son los bytes crudos; vacía sin foto. Respuesta vacía: no se manda nada.
  virtual comun::Res<std::string> Responder(const comun::Ctx& ctx, const Quien& quien, const std::string& texto,
                                            const std::string& foto) = 0;
  // Como Responder, retomando `avance` y guardando en él cada paso. Un motor que no sabe
  // retomar contesta de cero.
  virtual comun::Res<std::string> Reanudar(const comun::Ctx& ctx, const Quien& quien, const std::string& texto,
                                           const std::string& foto, Avance& avance) {
    (void)avance;
    return Responder(ctx, quien, texto, foto);
  }
};

}  // namespace tuk::cerebro
