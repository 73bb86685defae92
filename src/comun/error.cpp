/*
 * Sentinel identity, wrapping with a prefix, and the cause-chain match used by `es`.
 */
#include "comun/error.h"

namespace tuk::comun {

Error Error::Centinela(std::string texto) {
  Error e(std::move(texto));
  // Each call allocates a new pointer, so its address alone identifies the sentinel; the stored
  // value is never read.
  e.identidad_ = std::make_shared<const int>(0);
  return e;
}

Error envolver(std::string_view prefijo, Error causa) {
  Error e(fmt::format("{}: {}", prefijo, causa.texto_));
  e.causa_ = std::make_shared<const Error>(std::move(causa));
  return e;
}

bool es(const Error& err, const Error& objetivo) {
  // A target that is not a sentinel never matches, not even itself.
  if (!objetivo.identidad_) return false;
  for (const Error* e = &err; e != nullptr; e = e->causa_.get()) {
    if (e->identidad_ == objetivo.identidad_) return true;
  }
  return false;
}

}  // namespace tuk::comun
