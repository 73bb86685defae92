// /gasto sobre el libro de uso del modelo de verdad.
#pragma once

#include <memory>

#include "bot/colaboradores.h"
#include "uso/uso.h"

namespace tuk::bot {

std::shared_ptr<LectorGastos> DeContador(std::shared_ptr<const uso::Contador> c);

}  // namespace tuk::bot
