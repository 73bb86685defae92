// Lo que el feed lee de la base: los ítems de su ventana y los nombres de los dueños.
// La consulta va por índices de (hogar, inicio), así que no crece con la historia que
// queda fuera de la ventana.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendario/feed.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::calendario {

class Lectura {
 public:
  explicit Lectura(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // En una sola sentencia (una sola foto de la base, ningún ítem dos veces), ordenados por
  // inicio y luego por id: los abiertos con inicio en la ventana, los abiertos con cadencia que empezaron
  // antes (sus repeticiones caen en ella) y los completados con inicio en la ventana. Las
  // listas no son eventos y no salen. Con `de`, solo los que esa persona tiene o creó.
  comun::Res<std::vector<Evento>> Eventos(const comun::Ctx& ctx, const std::string& hogar, const Ventana& v,
                                          const std::optional<std::string>& de);

  // id -> nombre de los miembros del hogar.
  comun::Res<std::map<std::string, std::string>> Nombres(const comun::Ctx& ctx, const std::string& hogar);

 private:
  std::shared_ptr<comun::Db> db_;
};

}  // namespace tuk::calendario
