// Contexto de cancelación: un stop_token y un plazo opcional. Toda operación de
// almacén o de servicio externo lo recibe primero y debe detenerse cuando termina.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "comun/error.h"

namespace tuk::comun {

// Centinelas de un contexto terminado.
inline const Error ErrCancelado = Error::Centinela("contexto cancelado");
inline const Error ErrPlazoVencido = Error::Centinela("plazo vencido");

class Ctx {
 public:
  // Un contexto que nunca termina.
  Ctx() = default;
  explicit Ctx(std::stop_token token) : token_(std::move(token)) {}

  static Ctx Fondo() { return Ctx(); }

  // Derivado con plazo: gana el más cercano entre el del padre y el nuevo.
  Ctx ConPlazo(absl::Time limite) const;
  Ctx ConTimeout(absl::Duration d) const { return ConPlazo(absl::Now() + d); }

  // Derivado cancelable por su cuenta: se detiene al pedirlo o cuando se detiene el padre.
  struct Cancelable;
  Cancelable ConCancelar() const;

  const std::stop_token& Token() const { return token_; }
  std::optional<absl::Time> Limite() const { return limite_; }

  bool Hecho() const;
  // Error del contexto terminado (ErrCancelado o ErrPlazoVencido); vacío si sigue vivo.
  std::optional<Error> Err() const;

  // Espera `d` o hasta que el contexto termine. Devuelve el error del contexto si terminó.
  std::optional<Error> Esperar(absl::Duration d) const;

 private:
  std::stop_token token_;
  std::optional<absl::Time> limite_;
  // Mantiene vivo el enlace con el padre de un contexto cancelable.
  std::shared_ptr<void> enlace_;
};

struct Ctx::Cancelable {
  Ctx ctx;
  std::shared_ptr<std::stop_source> fuente;
  void Cancelar() const { fuente->request_stop(); }
};

}  // namespace tuk::comun
