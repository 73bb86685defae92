// Los secretos de los calendarios: uno por miembro, y en la base solo su hash.
//
// Buscar un secreto no depende en tiempo de cuánto se parece a uno bueno: se busca por el
// SHA-256 del secreto presentado (con el índice único de `hash`) y la fila encontrada se
// compara con CRYPTO_memcmp. El recorrido del índice compara hashes byte a byte, pero el
// hash de lo que alguien adivina no le acerca a ningún secreto: para aprovechar un prefijo
// de hash en común tendría que invertir SHA-256, y los secretos tienen 192 bits de azar.
#pragma once

#include <absl/time/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::calendario {

// 24 bytes de azar criptográfico: 32 caracteres de base64 para URL, sin relleno.
inline constexpr size_t kBytesSecreto = 24;
inline constexpr size_t kLargoSecreto = 32;

comun::Res<std::string> NuevoSecreto();

// ¿Tiene la forma de un secreto? Lo que no la tiene ni se busca.
bool FormaDeSecreto(std::string_view s);

// SHA-256 del secreto, en hexadecimal: lo único que se guarda.
std::string HashDe(std::string_view secreto);

// Dueño de un secreto, con lo que el feed necesita de su hogar.
struct Suscriptor {
  std::string PersonaID;
  std::string Nombre;
  std::string HogarID;
  std::string Hogar;  // nombre
  std::string Zona;
  int64_t Escrituras = 0;               // cuenta de cambios del hogar que el feed muestra
  std::optional<absl::Time> EscritoEn;  // el último de ellos
};

class Secretos {
 public:
  explicit Secretos(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Crea el secreto del miembro si no tiene, o si el que tiene nunca se entregó, y lo
  // devuelve en claro (única vez que existe así); si ya tenía uno entregado, nullopt: ese no
  // se puede volver a mostrar. El nuevo queda pendiente hasta `Entregado`.
  comun::Res<std::optional<std::string>> Emitir(const comun::Ctx& ctx, const std::string& personaID);
  // Reemplaza el secreto (o crea el primero), pendiente: el de antes deja de servir ya.
  comun::Res<std::string> Rotar(const comun::Ctx& ctx, const std::string& personaID);
  // El secreto llegó a su dueño: desde ahora Emitir no lo cambia. Si entretanto se rotó, no
  // toca el nuevo.
  comun::Res<void> Entregado(const comun::Ctx& ctx, const std::string& personaID, std::string_view secreto);
  // nullopt si el secreto no es de nadie (o no tiene la forma).
  comun::Res<std::optional<Suscriptor>> Buscar(const comun::Ctx& ctx, std::string_view secreto);

 private:
  std::shared_ptr<comun::Db> db_;
};

}  // namespace tuk::calendario
