// Errores como valores: un texto, una causa opcional y una identidad de centinela.
// Ninguna excepción cruza los límites de un módulo; todo se devuelve como Res<T>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tuk::comun {

class Error {
 public:
  Error() = default;
  explicit Error(std::string texto) : texto_(std::move(texto)) {}

  // Un centinela tiene identidad propia; sus copias la comparten y `es` la reconoce
  // aunque otra capa lo haya envuelto con un prefijo.
  static Error Centinela(std::string texto);

  const std::string& Texto() const { return texto_; }
  const Error* Causa() const { return causa_.get(); }
  bool EsCentinela() const { return identidad_ != nullptr; }

  friend Error envolver(std::string_view prefijo, Error causa);
  friend bool es(const Error& err, const Error& objetivo);

 private:
  std::string texto_;
  std::shared_ptr<const Error> causa_;
  std::shared_ptr<const int> identidad_;
};

// "prefijo: <texto de la causa>", conservando la causa para `es`.
Error envolver(std::string_view prefijo, Error causa);

// Recorre la cadena de causas buscando la identidad del centinela (como errors.Is).
bool es(const Error& err, const Error& objetivo);

// Error con texto formateado por fmt y sin causa.
template <class... A>
Error errorf(fmt::format_string<A...> f, A&&... args) {
  return Error(fmt::format(f, std::forward<A>(args)...));
}

template <class T>
using Res = std::expected<T, Error>;

inline std::unexpected<Error> Falla(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Falla(std::string texto) {
  return std::unexpected<Error>(Error(std::move(texto)));
}
inline std::unexpected<Error> Envuelta(std::string_view prefijo, Error causa) {
  return std::unexpected<Error>(envolver(prefijo, std::move(causa)));
}

}  // namespace tuk::comun

template <>
struct fmt::formatter<tuk::comun::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tuk::comun::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Texto(), ctx);
  }
};
