// Lo que la recepción (`Bot`) necesita de las demás piezas, dicho como interfaces pequeñas.
// El almacén es obligatorio; los demás son opcionales: un puntero nulo apaga la función
// y la recepción contesta con un texto fijo. Así el bot corre de punta a punta con solo
// el almacén y Telegram, y las pruebas ponen falsos donde haga falta.
#pragma once

#include <absl/time/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "perfil/perfil.h"
#include "uso/uso.h"

namespace tuk::bot {

// El padrón: hogares y miembros, tal como los usa la recepción.
class Padron {
 public:
  virtual ~Padron() = default;
  virtual comun::Res<almacen::Hogar> CrearHogar(const comun::Ctx& ctx, const std::string& nombre,
                                                const std::string& zona) = 0;
  virtual comun::Res<almacen::Persona> CrearPersona(const comun::Ctx& ctx, const std::string& hogarID,
                                                    const std::string& nombre, const std::string& rol,
                                                    const std::string& telegramID) = 0;
  virtual comun::Res<bool> HayHogares(const comun::Ctx& ctx) = 0;
  virtual comun::Res<almacen::Hogar> Hogar(const comun::Ctx& ctx, const std::string& hogarID) = 0;
  // Ordenados por nombre.
  virtual comun::Res<std::vector<almacen::Persona>> Personas(const comun::Ctx& ctx, const std::string& hogarID) = 0;
  // Un desconocido da almacen::ErrPersonaNoEncontrada.
  virtual comun::Res<almacen::Almacen::PersonaYHogar> PorTelegram(const comun::Ctx& ctx,
                                                                  const std::string& telegramID) = 0;
  virtual comun::Res<void> RenombrarPersona(const comun::Ctx& ctx, const std::string& hogarID,
                                            const std::string& personaID, const std::string& nombre) = 0;
};

// La recepción sobre el almacén de verdad.
std::shared_ptr<Padron> DeAlmacen(std::shared_ptr<almacen::Almacen> al);

// Quién habla con el motor de conversación. `Zona` siempre viene: UTC si la del hogar no
// se pudo cargar.
struct Quien {
  std::string HogarID;
  std::string PersonaID;
  std::string Nombre;
  absl::TimeZone Zona;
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

// El contador de uso del modelo, para /gasto.
class LectorGastos {
 public:
  virtual ~LectorGastos() = default;
  virtual comun::Res<uso::Resumen> Resumen(const comun::Ctx& ctx, const std::string& hogarID, absl::Time desde) = 0;
};

// Los perfiles de los miembros, para /perfil. Sin perfil: perfil::ErrSinPerfil.
class LectorPerfiles {
 public:
  virtual ~LectorPerfiles() = default;
  virtual comun::Res<perfil::Perfil> Leer(const comun::Ctx& ctx, const std::string& hogarID,
                                          const std::string& personaID) = 0;
};

// /perfil sobre el repositorio de perfiles de verdad.
std::shared_ptr<LectorPerfiles> DePerfiles(perfil::Repo repo);

// Lo que /dinero muestra de un miembro: si ya tiene presupuesto y, si lo tiene, cómo va
// (estado del período, tarjetas y metas ya escritos).
struct VistaDinero {
  bool Configurado = false;
  std::string Texto;
};

// El presupuesto de cada miembro, para /dinero.
class LectorDinero {
 public:
  virtual ~LectorDinero() = default;
  virtual comun::Res<VistaDinero> Vista(const comun::Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                        absl::TimeZone zona) = 0;
};

// Las direcciones de los calendarios de los miembros, para /calendario.
class Calendarios {
 public:
  virtual ~Calendarios() = default;
  // La dirección del feed del miembro cuando se acaba de crear; nullopt si ya tenía una
  // (solo se guarda su hash: se muestra una vez). Con `nueva`, siempre otra, y la de antes
  // deja de servir.
  virtual comun::Res<std::optional<std::string>> Direccion(const comun::Ctx& ctx, const std::string& personaID,
                                                           bool nueva) = 0;
};

// Sobre los secretos de la base, con la dirección pública que dio el operador. Sin ella,
// nullptr: /calendario lo dice y no crea nada.
std::shared_ptr<Calendarios> DeCalendario(std::shared_ptr<comun::Db> db, std::string urlPublica);

}  // namespace tuk::bot
