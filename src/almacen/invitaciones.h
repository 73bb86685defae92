// La puerta de la casa en la base: invitaciones que sobreviven a un reinicio y sirven una
// vez, y la cuenta de lo que se le contestó a quien no es de ninguna casa.
//
// Del código de una invitación solo se guarda su hash: la base no deja entrar a nadie.
// Comprobar y gastar una invitación van en una sola transacción, así no sirve dos veces
// aunque dos la presenten a la vez.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::almacen {

// Lo que deja una invitación gastada: a qué casa, con qué rol y a quién avisar.
struct InvitacionUsada {
  std::string HogarID;
  std::string Rol;
  std::string InvitadorID;
  std::string InvitadorTelegram;  // vacío si quien invitó ya no tiene Telegram
  bool operator==(const InvitacionUsada&) const = default;
};

class Invitaciones {
 public:
  explicit Invitaciones(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Guarda una invitación abierta hasta `expira`.
  comun::Res<void> Crear(const comun::Ctx& ctx, const std::string& codigo, const std::string& hogarID,
                         const std::string& rol, const std::string& invitadorID, absl::Time ahora,
                         absl::Time expira);
  // La gasta si existe, no se usó y `ahora` es anterior a su vencimiento; si no, nullopt
  // (desconocida, usada o vencida: para quien la trae es lo mismo).
  comun::Res<std::optional<InvitacionUsada>> Usar(const comun::Ctx& ctx, const std::string& codigo,
                                                  absl::Time ahora);
  // Lo mismo, con el hash del código (HashCodigo) en vez del código.
  comun::Res<std::optional<InvitacionUsada>> UsarHash(const comun::Ctx& ctx, const std::string& hash,
                                                      absl::Time ahora);
  // Si la invitación serviría ahora, sin gastarla: el alta la gasta cuando el miembro existe.
  comun::Res<std::optional<InvitacionUsada>> VerHash(const comun::Ctx& ctx, const std::string& hash,
                                                     absl::Time ahora);
  // Vuelve a abrir una invitación gastada por un alta que no llegó a crear al miembro.
  comun::Res<void> Devolver(const comun::Ctx& ctx, const std::string& hash);
  // true si a este desconocido no se le contestó `que` en el último `cada`, y lo anota; false
  // si ya se le contestó (no cambia nada).
  comun::Res<bool> Contestar(const comun::Ctx& ctx, const std::string& telegramID, const std::string& que,
                             absl::Time ahora, absl::Duration cada);

 private:
  std::shared_ptr<comun::Db> db_;
};

// SHA-256 del código en hexadecimal, tal como se guarda.
std::string HashCodigo(const std::string& codigo);

}  // namespace tuk::almacen
