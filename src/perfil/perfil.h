// Perfiles de los miembros: un documento Markdown por persona, reescrito entero en cada
// cambio. Cada escritura agrega una versión nueva y ninguna se toca después; la más alta
// es el perfil vigente.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::perfil {

// Nada que leer ni escribir para esa persona en ese hogar: no tiene versión todavía o no
// es del hogar.
inline const comun::Error ErrSinPerfil = comun::Error::Centinela("la persona no tiene perfil");

// Una versión del perfil de una persona.
struct Perfil {
  std::string PersonaID;
  std::string Contenido;
  int64_t Version = 0;
  absl::Time ActualizadoEn;    // UTC
  std::string ActualizadoPor;  // quien hablaba con el asistente, no por fuerza el dueño
};

class Repo {
 public:
  explicit Repo(std::shared_ptr<comun::Db> db);

  // La versión más nueva; solo se encuentra a un miembro del hogar dado.
  comun::Res<Perfil> Leer(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID) const;

  // Agrega la versión siguiente. Reintenta hasta 5 veces si otro escritor ganó la versión
  // o la base estaba ocupada; nunca si la persona no es del hogar.
  comun::Res<Perfil> Escribir(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                              const std::string& contenido, const std::string& autorID) const;

  // Un intento de escritura en su propia transacción; se deshace ante cualquier falla.
  comun::Res<Perfil> escribirTx(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                const std::string& contenido, const std::string& autorID) const;

  // Costuras para las pruebas; vacías significan el comportamiento real (dormir de verdad,
  // escribirTx).
  using FnEsperar = std::function<void(absl::Duration)>;
  using FnIntento = std::function<comun::Res<Perfil>(const comun::Ctx&, const std::string& hogarID,
                                                     const std::string& personaID, const std::string& contenido,
                                                     const std::string& autorID)>;
  FnEsperar esperar;
  FnIntento intento;

 private:
  std::shared_ptr<comun::Db> db_;
};

Repo Nuevo(std::shared_ptr<comun::Db> db);

// Cierto si la falla es de carrera de versión o de base ocupada; falso sin falla y para
// ErrSinPerfil.
bool reintentable(const std::optional<comun::Error>& err);

}  // namespace tuk::perfil
