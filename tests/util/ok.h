// El valor de un resultado que debe haber salido bien; si no, lanza con su texto (la prueba
// o el benchmark cae mostrando qué falló).
#pragma once

#include <stdexcept>
#include <utility>

#include "comun/error.h"

namespace tuk::prueba {

template <class T>
T ok(comun::Res<T> r) {
  if (!r) throw std::runtime_error("se esperaba éxito: " + r.error().Texto());
  return std::move(*r);
}
inline void ok(comun::Res<void> r) {
  if (!r) throw std::runtime_error("se esperaba éxito: " + r.error().Texto());
}

}  // namespace tuk::prueba
