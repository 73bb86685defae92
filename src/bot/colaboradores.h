// Lo que la recepción (`Bot`) necesita de las demás piezas, dicho como interfaces pequeñas.
// El almacén es obligatorio; los demás son opcionales: un puntero nulo apaga la función
// y la recepción contesta con un texto fijo. Así el bot corre de punta a punta con solo
// el almacén y Telegram, y las pruebas ponen falsos donde haga falta.
#pragma once

#include <absl/time/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "almacen/almacen.h"
#include "almacen/invitaciones.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "dibujo/dinero.h"
#include "perfil/perfil.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"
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

// El contador de uso del modelo, para /gasto.
class LectorGastos {
 public:
  virtual ~LectorGastos() = default;
  virtual comun::Res<uso::Resumen> Resumen(const comun::Ctx& ctx, const std::string& hogarID, absl::Time desde) = 0;
};

// El servicio de voz a texto, para las notas de voz. Anota cada nota transcrita (sus
// segundos y su precio) en la cuenta del hogar.
class Oido {
 public:
  virtual ~Oido() = default;
  // Lo que se oyó en `audio` (recortado; "" si nada). Un error es que el servicio no
  // respondió tras su último intento (o que `ctx` terminó).
  virtual comun::Res<std::string> Transcribir(const comun::Ctx& ctx, const std::string& hogarID,
                                              const std::string& audio, int64_t segundos) = 0;
};

// Los perfiles de los miembros, para /perfil. Sin perfil: perfil::ErrSinPerfil.
class LectorPerfiles {
 public:
  virtual ~LectorPerfiles() = default;
  virtual comun::Res<perfil::Perfil> Leer(const comun::Ctx& ctx, const std::string& hogarID,
                                          const std::string& personaID) = 0;
};

// Lo que /dinero muestra de un miembro: si ya tiene presupuesto y, si lo tiene, cómo va
// (estado del período, tarjetas y metas ya escritos).
struct VistaDinero {
  bool Configurado = false;
  std::string Texto;
  // Lo que va en el dibujo del período, con los mismos números del texto; nullopt sin él.
  std::optional<dibujo::DatosDinero> Dibujo{};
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
  // entregada (solo se guarda su hash: se muestra una vez). Una que nunca llegó a su dueño
  // no cuenta: se hace otra. Con `nueva`, siempre otra, y la de antes deja de servir.
  virtual comun::Res<std::optional<std::string>> Direccion(const comun::Ctx& ctx, const std::string& personaID,
                                                           bool nueva) = 0;
  // La dirección que dio `Direccion` ya llegó a su dueño.
  virtual comun::Res<void> Entregada(const comun::Ctx& ctx, const std::string& personaID,
                                     const std::string& direccion) = 0;
};

// Un texto con formato de Telegram: el texto plano y sus `entities` en JSON.
struct TextoConFormato {
  std::string texto;
  std::string entidades;  // arreglo JSON; "[]" sin formato
};

// Lo que la recepción manda por su cuenta, aparte de la respuesta al chat del mensaje:
// por ejemplo al privado de un miembro (su chat tiene el id de su usuario de Telegram).
// Pasa por el limitador de envíos como cualquier otro.
class Cartero {
 public:
  virtual ~Cartero() = default;
  virtual comun::Res<void> Enviar(const comun::Ctx& ctx, int64_t chatID, const std::string& texto) = 0;
  // Con un botón por opción (como una respuesta); quien no sabe darlos manda el texto solo.
  virtual comun::Res<void> EnviarConOpciones(const comun::Ctx& ctx, int64_t chatID, const std::string& texto,
                                             const std::vector<std::string>& opciones) {
    (void)opciones;
    return Enviar(ctx, chatID, texto);
  }
  // Con formato (negritas, cursivas) en `entities`; quien no sabe darlo manda el texto plano.
  virtual comun::Res<void> EnviarConFormato(const comun::Ctx& ctx, int64_t chatID, const TextoConFormato& t) {
    return Enviar(ctx, chatID, t.texto);
  }
  // Una foto PNG con un pie corto. Sin implementar: no hay fotos, y quien llama manda solo
  // el texto.
  virtual comun::Res<void> EnviarFoto(const comun::Ctx& /*ctx*/, int64_t /*chatID*/, std::string /*png*/,
                                      const std::string& /*pie*/) {
    return comun::Falla("este cartero no manda fotos");
  }
  // Un texto con sus botones armados por quien llama (datos que no son el texto del botón).
  virtual comun::Res<void> EnviarConTeclado(const comun::Ctx& /*ctx*/, int64_t /*chatID*/,
                                            const std::string& /*texto*/, const telegram::Teclado& /*teclado*/) {
    return comun::Falla("este cartero no manda botones");
  }
};

// El registro de sueño de los niños, para /sueno.
class LectorSueno {
 public:
  virtual ~LectorSueno() = default;
  // Ver sueno::Repo::Eventos.
  virtual comun::Res<std::vector<sueno::Evento>> Eventos(const comun::Ctx& ctx, const std::string& personaID,
                                                         absl::Time desde, absl::Time hasta) = 0;
  virtual comun::Res<sueno::EstadoSueno> Estado(const comun::Ctx& ctx, const std::string& personaID,
                                                absl::Time t) = 0;
};

}  // namespace tuk::bot

namespace tuk::bot {

// La puerta de la casa: invitaciones guardadas en la base, el rol de cada miembro y la
// cuenta de lo que se le contesta a un desconocido.
class Porteria {
 public:
  virtual ~Porteria() = default;
  virtual comun::Res<void> Invitar(const comun::Ctx& ctx, const std::string& codigo, const std::string& hogarID,
                                   const std::string& rol, const std::string& invitadorID, absl::Time ahora,
                                   absl::Time expira) = 0;
  // Por el hash del código (almacen::HashCodigo): el código mismo no se guarda en ningún
  // lado. Ver: si serviría, sin gastarla; Usar: la gasta si sirve; nullopt si no
  // (desconocida, usada o vencida). Devolver: la reabre (el alta no llegó a crear al miembro).
  virtual comun::Res<std::optional<almacen::InvitacionUsada>> Ver(const comun::Ctx& ctx, const std::string& hash,
                                                                  absl::Time ahora) = 0;
  virtual comun::Res<std::optional<almacen::InvitacionUsada>> Usar(const comun::Ctx& ctx, const std::string& hash,
                                                                   absl::Time ahora) = 0;
  virtual comun::Res<void> Devolver(const comun::Ctx& ctx, const std::string& hash) = 0;
  // true si toca contestarle `que` (no se le contestó en el último día), y lo anota.
  virtual comun::Res<bool> Contestar(const comun::Ctx& ctx, const std::string& telegramID, const std::string& que,
                                     absl::Time ahora) = 0;
  // almacen::ErrUltimoAdulto si la casa se quedaría sin adultos. `todo`: un menor que recibe
  // los avisos como un adulto.
  virtual comun::Res<void> CambiarRol(const comun::Ctx& ctx, const std::string& hogarID,
                                      const std::string& personaID, const std::string& rol, bool todo) = 0;
};

}  // namespace tuk::bot
