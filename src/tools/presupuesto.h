// Textos de las herramientas de dinero: el estado del período y las metas de ahorro, con
// los montos escritos para personas.
#pragma once

#include <string>
#include <vector>

#include "presupuesto/meta.h"
#include "presupuesto/repo.h"

namespace tuk::tools {

// El estado del período, una línea por cosa.
std::string contarEstado(const presupuesto::Estado& e);
// Una meta con su avance y su plan.
std::string unaMeta(const presupuesto::Meta& m);
// Todas las metas, una por línea con "· " delante.
std::string contarMetas(const std::vector<presupuesto::Meta>& ms);

// El aviso cuando la moneda no es un código de tres letras.
inline constexpr const char* kMonedaInvalida = "la moneda tiene que ser un código de tres letras, como USD";

}  // namespace tuk::tools
