// Lo que el almacén guarda de a quién le llega qué: el rol de cada miembro con su «todo»
// (un menor a quien un adulto le dio los avisos de un adulto), sus horas de silencio y la
// novedad de un ítem recién apuntado, atada a su ítem para retirarla si era para sí.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::almacen {

struct Alcance {
  std::string PersonaID;
  std::string Nombre;
  std::string Rol;  // "adulto" o "menor"
  bool Todo = false;
  bool operator==(const Alcance&) const = default;
};

// Todos los miembros del hogar (con Telegram o sin él), por nombre.
comun::Res<std::vector<Alcance>> Alcances(const comun::Ctx& ctx, Almacen& al, const std::string& hogar);
// Da o quita «todo» a un miembro del hogar; a un adulto no le cambia nada (siempre lo tiene).
comun::Res<void> DarTodo(const comun::Ctx& ctx, Almacen& al, const std::string& hogar, const std::string& persona,
                         bool todo);
// Las horas de silencio (minutos del día en la zona del hogar, desde y hasta; desde > hasta
// cruza la medianoche); nullopt si no tiene.
comun::Res<std::optional<std::pair<int, int>>> SilencioDe(const comun::Ctx& ctx, Almacen& al,
                                                          const std::string& persona);
// La novedad de un ítem: con el ítem y su día y hora ("lunes 20:00"; vacío si no tiene).
comun::Res<void> RegistrarNovedadDeItem(const comun::Ctx& ctx, Almacen& al, const std::string& hogar,
                                        const std::string& autor, const std::string& texto,
                                        const std::string& itemID, const std::string& cuando);
// Quien apuntó el ítem lo tomó para sí: su novedad, si todavía no salió, se retira.
comun::Res<void> RetirarNovedad(const comun::Ctx& ctx, Almacen& al, const std::string& hogar,
                                const std::string& autor, const std::string& itemID);
// El día y hora de cada novedad de ítem de `ids` que lo tiene (id → "lunes 20:00").
comun::Res<std::map<std::string, std::string>> CuandoDeNovedades(const comun::Ctx& ctx, Almacen& al,
                                                                 const std::vector<std::string>& ids);

}  // namespace tuk::almacen
