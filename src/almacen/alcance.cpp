#include "almacen/alcance.h"

#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::almacen {

using comun::Ctx;
using comun::Fila;
using comun::Res;

Res<std::vector<Alcance>> Alcances(const Ctx& ctx, Almacen& al, const std::string& hogar) {
  std::vector<Alcance> v;
  auto r = al.Base().Consultar(ctx, "SELECT id, nombre, rol, recibe_todo FROM persona WHERE hogar_id = ? ORDER BY nombre",
                               {hogar}, [&](const Fila& f) -> Res<void> {
                                 v.push_back({f.Texto(0), f.Texto(1), f.Texto(2), f.Booleano(3)});
                                 return {};
                               });
  if (!r) return comun::Envuelta("leer roles", r.error());
  return v;
}

Res<void> DarTodo(const Ctx& ctx, Almacen& al, const std::string& hogar, const std::string& persona, bool todo) {
  auto r = al.Base().Ejecutar(ctx, "UPDATE persona SET recibe_todo = ? WHERE id = ? AND hogar_id = ?",
                              {todo, persona, hogar});
  if (!r) return comun::Envuelta("dar todo", r.error());
  if (*r == 0) return comun::Falla(ErrPersonaNoEncontrada);
  return {};
}

Res<std::optional<std::pair<int, int>>> SilencioDe(const Ctx& ctx, Almacen& al, const std::string& persona) {
  std::optional<std::pair<int, int>> out;
  auto r = al.Base().Consultar(ctx, "SELECT silencio_desde, silencio_hasta FROM preferencia_aviso WHERE persona_id = ?",
                               {persona}, [&](const Fila& f) -> Res<void> {
                                 auto d = f.EnteroNulo(0), h = f.EnteroNulo(1);
                                 if (d && h && *d != *h) out = std::pair{static_cast<int>(*d), static_cast<int>(*h)};
                                 return {};
                               });
  if (!r) return comun::Envuelta("leer horas de silencio", r.error());
  return out;
}

Res<void> RegistrarNovedadDeItem(const Ctx& ctx, Almacen& al, const std::string& hogar, const std::string& autor,
                                 const std::string& texto, const std::string& itemID, const std::string& cuando) {
  std::optional<std::string> dia;
  if (!cuando.empty()) dia = cuando;
  auto r = al.Base().Ejecutar(ctx,
                              "INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en, item_id, cuando) "
                              "VALUES (?,?,?,?,?,?,?)",
                              {comun::NuevoUUID7(), hogar, autor, texto, comun::TextoUTC(al.ahora()), itemID, dia});
  if (!r) return comun::Envuelta("registrar novedad", r.error());
  return {};
}

Res<void> RetirarNovedad(const Ctx& ctx, Almacen& al, const std::string& hogar, const std::string& autor,
                         const std::string& itemID) {
  auto r = al.Base().Ejecutar(
      ctx, "DELETE FROM novedad WHERE hogar_id = ? AND autor_id = ? AND item_id = ? AND avisado_en IS NULL",
      {hogar, autor, itemID});
  if (!r) return comun::Envuelta("retirar novedad", r.error());
  return {};
}

Res<std::map<std::string, std::string>> CuandoDeNovedades(const Ctx& ctx, Almacen& al,
                                                          const std::vector<std::string>& ids) {
  std::map<std::string, std::string> out;
  for (const auto& id : ids) {
    auto r = al.Base().Consultar(ctx, "SELECT cuando FROM novedad WHERE id = ? AND cuando IS NOT NULL", {id},
                                 [&](const Fila& f) -> Res<void> {
                                   out[id] = f.Texto(0);
                                   return {};
                                 });
    if (!r) return comun::Envuelta("leer día de novedad", r.error());
  }
  return out;
}

}  // namespace tuk::almacen
