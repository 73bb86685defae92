/*
 * Reads a household's calendar events and member names from the database. Eventos runs one of two
 * cached three-branch UNION ALL queries: open items starting inside the window, open recurring
 * items that started before it, and completed items inside it. It then sorts the rows in memory by
 * start and ID. Nombres maps each person id to a name.
 */
#include "calendario/lectura.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "comun/tiempo_texto.h"

namespace tuk::calendario {

using comun::Ctx;
using comun::Envuelta;
using comun::Falla;
using comun::Res;

namespace {

// Las tres ramas nombran su índice: sin estadísticas, el planificador podría tomar
// item_hogar_inicio para los recurrentes viejos y recorrer todos los abiertos vencidos.
std::string consulta(bool solo_de) {
  const std::string cols = fmt::format("{}, cambios, cambiado_en", almacen::kColumnasItem);
  // With solo_de, each branch gets two more placeholders, so the argument list must repeat the
  // person once per placeholder, branch by branch.
  const std::string comun = solo_de ? " AND (lista IS NULL OR lista = '') AND (asignado_a = ? OR creado_por = ?)"
                                    : " AND (lista IS NULL OR lista = '')";
  return fmt::format(
      "SELECT {0} FROM item INDEXED BY item_hogar_inicio "
      "WHERE hogar_id = ? AND completado_en IS NULL AND inicio >= ? AND inicio <= ?{1} "
      "UNION ALL "
      "SELECT {0} FROM item INDEXED BY item_hogar_recurrente "
      "WHERE hogar_id = ? AND completado_en IS NULL AND cadencia IS NOT NULL AND inicio < ?{1} "
      "UNION ALL "
      "SELECT {0} FROM item INDEXED BY item_hogar_hecho "
      "WHERE hogar_id = ? AND completado_en IS NOT NULL AND inicio >= ? AND inicio <= ?{1}",
      cols, comun);
}

}  // namespace

Res<std::vector<Evento>> Lectura::Eventos(const Ctx& ctx, const std::string& hogar, const Ventana& v,
                                          const std::optional<std::string>& de) {
  static const std::string kTodos = consulta(false);
  static const std::string kDe = consulta(true);
  const std::string desde = comun::TextoUTC(v.desde), hasta = comun::TextoUTC(v.hasta);
  comun::Args args;
  // Each call appends one branch's arguments, plus two copies of de when filtering. The calls must
  // follow the branch order of the query: 3+2+3 = 8 arguments without de, and 14 with it.
  auto rama = [&](std::initializer_list<comun::Arg> a) {
    args.insert(args.end(), a);
    if (de) args.insert(args.end(), {*de, *de});
  };
  rama({hogar, desde, hasta});
  rama({hogar, desde});
  rama({hogar, desde, hasta});

  std::vector<Evento> out;
  auto r = db_->Consultar(ctx, de ? kDe : kTodos, args, [&](const comun::Fila& f) -> Res<void> {
    auto it = almacen::escanear(f);
    if (!it) return Falla(it.error());
    Evento ev;
    ev.item = std::move(*it);
    // Indices 16 and 17 assume the item columns fill positions 0 to 15, with cambios and
    // cambiado_en appended after them.
    ev.cambios = f.Entero(16);
    auto cambiado = comun::deTexto(f.TextoNulo(17));
    if (!cambiado) return Falla(cambiado.error());
    // A null cambiado_en (never changed) falls back to the creation time.
    ev.modificado = cambiado->value_or(ev.item.CreadoEn);
    out.push_back(std::move(ev));
    return {};
  });
  if (!r) return Envuelta("leer eventos del calendario", r.error());
  // Se ordena aquí: el ORDER BY sobre la unión costaba en SQLite el doble que leerla. Se
  // ordenan posiciones y cada evento se mueve una sola vez.
  std::vector<size_t> orden(out.size());
  for (size_t i = 0; i < orden.size(); ++i) orden[i] = i;
  // Ties on start are broken by ID, so the same rows always come out in the same order.
  std::sort(orden.begin(), orden.end(), [&](size_t a, size_t b) {
    return std::tie(out[a].item.Inicio, out[a].item.ID) < std::tie(out[b].item.Inicio, out[b].item.ID);
  });
  std::vector<Evento> ordenados;
  ordenados.reserve(out.size());
  for (size_t i : orden) ordenados.push_back(std::move(out[i]));
  return ordenados;
}

Res<std::map<std::string, std::string>> Lectura::Nombres(const Ctx& ctx, const std::string& hogar) {
  std::map<std::string, std::string> out;
  auto r = db_->Consultar(ctx, "SELECT id, nombre FROM persona WHERE hogar_id = ?", {hogar},
                          [&](const comun::Fila& f) -> Res<void> {
                            // If an id repeats, emplace keeps the first name.
                            out.emplace(f.Texto(0), f.Texto(1));
                            return {};
                          });
  if (!r) return Envuelta("leer nombres del hogar", r.error());
  return out;
}

}  // namespace tuk::calendario
