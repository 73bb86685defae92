// Creación idempotente y reintento ante una base ocupada.
// El modelo puede pedir dos veces lo mismo: dentro de una ventana corta, crear de nuevo
// el mismo (hogar, título normalizado, inicio) devuelve el primer ítem
// (`Almacen::CrearIdempotente`). Las transacciones de varias sentencias del almacén se
// repiten enteras mientras SQLite diga que la base está ocupada, durante unos 2 segundos.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::almacen {

// SHA-256 en hexadecimal minúscula (64 caracteres) de: hogar, byte cero, título en
// minúsculas con sus palabras unidas por un espacio, byte cero, inicio en texto UTC ("" si no hay).
std::string ClaveDedup(std::string_view hogar, std::string_view titulo, const std::optional<absl::Time>& inicio);

// Plazo total de los reintentos.
inline constexpr absl::Duration kPlazoReintento = absl::Seconds(2);

// Corre `trabajo` (una transacción entera) y lo repite mientras falle por SQLITE_BUSY,
// hasta el plazo; luego "%s: demasiados reintentos por SQLITE_BUSY: %w". Otra falla
// vuelve enseguida tal cual; si el contexto termina durante una espera, su error.
// `reloj` mide el plazo (las pruebas lo adelantan sin dormir).
comun::Res<void> conReintentoPorContencion(const comun::Ctx& ctx, std::string_view operacion,
                                           const std::function<comun::Res<void>()>& trabajo,
                                           const std::function<absl::Time()>& reloj = absl::Now);

// Espera del intento n (0 el primero): base 2^n ms con tope de 64 ms, más un extra
// aleatorio en [0, base). Solo falla si el contexto termina, con el error del contexto.
comun::Res<void> esperar(const comun::Ctx& ctx, int intento);

// Cierto si el texto del error (con sus causas) dice "database is locked" o "SQLITE_BUSY".
bool isSQLiteBusy(const comun::Error& err);

}  // namespace tuk::almacen
