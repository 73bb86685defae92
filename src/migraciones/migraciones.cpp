/*
 * Applies the .sql migration files of an Arbol to a database, each one together with its row in
 * schema_migrations. Revisar and Run share the same steps: aplicadas reads the versions already
 * recorded, and pendientesEn turns the tree's listing into the sorted list still missing. Revisar
 * only reads, so main can copy the base first. Run creates the table, then calls aplicar once per
 * pending name and checks for a stop request between files.
 */
#include "migraciones/migraciones.h"

#include <algorithm>

#include "comun/tiempo_texto.h"

namespace tuk::migraciones {

using comun::Ctx;
using comun::Envuelta;
using comun::Error;
using comun::Falla;
using comun::Res;

// Names come out in the map's key order.
Res<std::vector<std::string>> ArbolMemoria::Listar() const {
  std::vector<std::string> v;
  for (const auto& [n, _] : archivos_) v.push_back(n);
  return v;
}

Res<std::string> ArbolMemoria::Leer(const std::string& nombre) const {
  auto it = archivos_.find(nombre);
  if (it == archivos_.end()) return Falla(Error("open " + nombre + ": file does not exist"));
  return it->second;
}

// emplace keeps the first entry when two embedded files share a name.
Res<std::unique_ptr<Arbol>> ArbolEmbebido() {
  std::map<std::string, std::string> m;
  for (const auto& a : Embebidas()) m.emplace(std::string(a.nombre), std::string(a.contenido));
  if (m.empty()) return Falla(Error("no hay migraciones compiladas"));
  return std::unique_ptr<Arbol>(new ArbolMemoria(std::move(m)));
}

// Fails if schema_migrations does not exist, so callers either check for the table first or create
// it first.
Res<std::set<std::string>> aplicadas(const Ctx& ctx, comun::Db& db) {
  std::set<std::string> hechas;
  auto r = db.Consultar(ctx, "SELECT version FROM schema_migrations", {}, [&](const comun::Fila& f) -> Res<void> {
    hechas.insert(f.Texto(0));
    return {};
  });
  if (!r) return Falla(r.error());
  return hechas;
}

Res<std::vector<std::string>> pendientesEn(const Arbol& arbol, const std::set<std::string>& hechas) {
  auto nombres = arbol.Listar();
  if (!nombres) return Falla(nombres.error());
  std::vector<std::string> pend;
  for (auto& n : *nombres) {
    // Only names ending exactly in ".sql" count: "0003_x.sql" is kept, while "notas.md" or
    // "0003.SQL" are skipped, as are names already recorded.
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".sql") == 0 && !hechas.contains(n)) pend.push_back(n);
  }
  std::sort(pend.begin(), pend.end());  // byte a byte: el prefijo de cuatro dígitos fija el orden
  return pend;
}

Res<void> aplicar(const Ctx& ctx, comun::Db& db, const Arbol& arbol, const std::string& nombre) {
  auto texto = arbol.Leer(nombre);
  if (!texto) return Falla(texto.error());
  auto reserva = db.Reservar(ctx);
  if (!reserva) return Envuelta("reservar conexión", reserva.error());
  comun::Conexion& con = reserva->Con();
  // SQLite ignora este ajuste dentro de una transacción, y 0005 borra persona mientras el
  // item viejo todavía la referencia: se apaga antes de abrirla.
  if (auto r = con.Ejecutar(ctx, "PRAGMA foreign_keys=OFF"); !r) return Envuelta("desactivar foreign_keys", r.error());
  // Early returns stay inside the lambda, so the cleanup below runs on every path. The script and
  // its schema_migrations row commit together or not at all.
  auto resultado = [&]() -> Res<void> {
    auto tx = comun::Tx::ComenzarSobre(ctx, con, false);
    if (!tx) return Falla(tx.error());
    if (auto r = con.Guion(ctx, *texto); !r) return r;
    auto r = tx->Ejecutar(ctx, "INSERT INTO schema_migrations (version, aplicada_en) VALUES (?, ?)",
                          {nombre, comun::TextoUTC(absl::Now())});
    if (!r) return Falla(r.error());
    return tx->Confirmar();
  }();
  // Pase lo que pase, la conexión vuelve al pool con las claves foráneas encendidas.
  if (con.EnTransaccion()) (void)con.Ejecutar(Ctx::Fondo(), "ROLLBACK");
  (void)con.Ejecutar(Ctx::Fondo(), "PRAGMA foreign_keys=ON");
  return resultado;
}

// The table is looked up in sqlite_master because reading it directly would fail on a new base.
// The count is every recorded version, including ones the tree no longer has.
Res<Situacion> Revisar(const Ctx& ctx, comun::Db& db, const Arbol& arbol) {
  auto hay = db.Entero(ctx, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
  if (!hay) return Envuelta("leer el esquema", hay.error());
  std::set<std::string> hechas;
  if (*hay > 0) {
    auto h = aplicadas(ctx, db);
    if (!h) return Envuelta("leer aplicadas", h.error());
    hechas = std::move(*h);
  }
  auto pend = pendientesEn(arbol, hechas);
  if (!pend) return Envuelta("listar pendientes", pend.error());
  return Situacion{.aplicadas = static_cast<int>(hechas.size()), .pendientes = std::move(*pend)};
}

Res<int> Run(const Ctx& ctx, comun::Db& db, const Arbol& arbol, int* aplicadas_antes, std::stop_token parar) {
  if (aplicadas_antes) *aplicadas_antes = 0;
  auto r = db.Ejecutar(ctx,
                       "CREATE TABLE IF NOT EXISTS schema_migrations ("
                       "version TEXT PRIMARY KEY, aplicada_en TEXT NOT NULL)");
  if (!r) return Envuelta("crear schema_migrations", r.error());
  auto hechas = aplicadas(ctx, db);
  if (!hechas) return Envuelta("leer aplicadas", hechas.error());
  auto pend = pendientesEn(arbol, *hechas);
  if (!pend) return Envuelta("listar pendientes", pend.error());
  int n = 0;
  for (const auto& nombre : *pend) {
    if (parar.stop_requested()) return Falla(comun::ErrCancelado);
    if (auto a = aplicar(ctx, db, arbol, nombre); !a) {
      return Envuelta(fmt::format("aplicar {}", nombre), a.error());
    }
    ++n;
    // Updated only after a success, so on failure it holds the number applied before the failing
    // file.
    if (aplicadas_antes) *aplicadas_antes = n;
  }
  return n;
}

}  // namespace tuk::migraciones
