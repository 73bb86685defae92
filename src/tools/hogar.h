// Lo que toda herramienta lee del hogar: su zona, el nombre de un miembro y la novedad que
// se cuenta a los demás.
#pragma once

#include <string>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::tools {

// Zona del hogar; un nombre que la base de zonas no conoce es UTC. El centinela de hogar
// inexistente pasa tal cual.
comun::Res<absl::TimeZone> zonaDeHogar(almacen::Almacen& alm, const comun::Ctx& ctx, const std::string& hogarID);
// Nombre del miembro, o "alguien de la casa".
std::string nombreDe(almacen::Almacen& alm, const comun::Ctx& ctx, const std::string& hogarID,
                     const std::string& personaID);
// Novedad para los demás; una falla solo se registra.
void contar(almacen::Almacen& alm, const comun::Ctx& ctx, const std::string& hogarID, const std::string& autorID,
            const std::string& texto);
// La novedad de un ítem recién apuntado, con el ítem y su día y hora ("lunes 20:00").
void contarItem(almacen::Almacen& alm, const comun::Ctx& ctx, const almacen::Item& it, absl::TimeZone zona,
                const std::string& texto);

}  // namespace tuk::tools
