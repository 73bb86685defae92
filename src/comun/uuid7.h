// UUID versión 7: 48 bits de milisegundos Unix, versión y variante, resto aleatorio.
// Texto de 36 caracteres; ordena en el tiempo al compararlo como texto.
#pragma once

#include <string>

#include <absl/time/clock.h>
#include <absl/time/time.h>

namespace tuk::comun {

std::string NuevoUUID7();
std::string UUID7En(absl::Time t);

}  // namespace tuk::comun
