// Resolutores de expresiones de tiempo: `Claude` le pregunta al modelo y `Falso` contesta
// desde una tabla fija. Ninguno adivina: ante la duda devuelven una pregunta.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <absl/time/time.h>

#include "anthropic/anthropic.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "tiempo/tiempo.h"

namespace tuk::tiempo {

class Resolutor {
 public:
  virtual ~Resolutor() = default;
  // `texto` tal como lo dijo el miembro; las fechas se entienden en `zona`.
  virtual comun::Res<Resolucion> Resolver(const comun::Ctx& ctx, std::string_view texto, absl::Time ahora,
                                          absl::TimeZone zona) const = 0;
  // Lo mismo, sabiendo para qué hogar se resuelve: quien gasta una llamada al modelo la
  // anota a su cuenta. Sin cuenta que llevar, es Resolver.
  virtual comun::Res<Resolucion> ResolverPara(const comun::Ctx& ctx, const std::string& hogarID, std::string_view texto,
                                              absl::Time ahora, absl::TimeZone zona) const {
    (void)hogarID;
    return Resolver(ctx, texto, ahora, zona);
  }
};

// Sin estado mutable: varias tareas pueden resolver a la vez.
class Claude final : public Resolutor {
 public:
  explicit Claude(anthropic::Cliente cli) : cli_(std::move(cli)) {}

  comun::Res<Resolucion> Resolver(const comun::Ctx& ctx, std::string_view texto, absl::Time ahora,
                                  absl::TimeZone zona) const override;
  comun::Res<Resolucion> ResolverPara(const comun::Ctx& ctx, const std::string& hogarID, std::string_view texto,
                                      absl::Time ahora, absl::TimeZone zona) const override;

  std::string Modelo = "claude-sonnet-5";
  // Anota el uso de cada llamada hecha para un hogar (el libro de uso, con propósito
  // kPropositoResolver); puede faltar. Sin hogar no se anota.
  std::function<void(const comun::Ctx& ctx, const std::string& hogarID, const std::string& modelo,
                     const anthropic::Uso& uso)>
      Anotar;

 private:
  anthropic::Cliente cli_;
};

inline constexpr const char* kPropositoResolver = "resolver_fecha";

// `op` solo para apuntar el cliente a otro servicio o acortar sus límites.
Claude NuevoClaude(std::string clave, anthropic::Opciones op = {});

// Tabla de la expresión exacta a su resolución; lo que no está se contesta con la pregunta.
class Falso final : public Resolutor {
 public:
  using Tabla = std::map<std::string, Resolucion, std::less<>>;
  explicit Falso(Tabla respuestas = {}) : Respuestas(std::move(respuestas)) {}

  comun::Res<Resolucion> Resolver(const comun::Ctx& ctx, std::string_view texto, absl::Time ahora,
                                  absl::TimeZone zona) const override;

  Tabla Respuestas;
};

// Las instrucciones fijas que recibe el modelo; iguales en cada llamada para que la caché
// de prompts las sirva.
std::string_view instrucciones();

// La pregunta de reserva: "¿a qué fecha te refieres con «texto»?".
std::string preguntaPorDefecto(std::string_view texto);

// Quita los blancos y la cerca de markdown (```json ... ```) que el modelo a veces agrega.
std::string limpiar(std::string_view s);

}  // namespace tuk::tiempo
