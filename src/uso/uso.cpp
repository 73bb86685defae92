/*
 * Records each model call and each transcribed voice note as a database row, and sums a
 * household's rows from a given instant. Model rows keep only raw token counts; Resumen prices
 * them on read through precioDe, picking the price by each row's own creation time. Voice rows
 * store their dollar amount when recorded and are only added up. Both writers stamp rows with the
 * optional ahora clock, falling back to the real time, so tests can fix the time that later
 * decides the price.
 */
#include "uso/uso.h"

#include <absl/time/clock.h>
#include <absl/time/civil_time.h>

#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::uso {

using comun::Ctx;
using comun::Res;

namespace {

// El precio de lanzamiento vale hasta el último segundo de agosto de 2026, inclusive.
const absl::Time kFinLanzamiento = absl::FromCivil(absl::CivilSecond(2026, 8, 31, 23, 59, 59), absl::UTCTimeZone());

}  // namespace

// Ids are matched exactly, and any other id gets {0, 0}, so its calls are counted but add nothing
// to Dolares. Only claude-sonnet-5 depends on the time: a call at or before kFinLanzamiento prices
// at {2, 10}, a later one at {3, 15}.
Precio precioDe(const std::string& modelo, absl::Time cuando) {
  if (modelo == "claude-sonnet-5") return cuando <= kFinLanzamiento ? Precio{2, 10} : Precio{3, 15};
  if (modelo == "claude-haiku-4-5") return {1, 5};
  if (modelo == "claude-opus-5") return {5, 25};
  return {0, 0};
}

// Lists the same three ids that precioDe prices, so a zero price can be told apart as coming from
// an unknown id.
bool PrecioConocido(const std::string& modelo) {
  return modelo == "claude-sonnet-5" || modelo == "claude-haiku-4-5" || modelo == "claude-opus-5";
}

std::shared_ptr<Contador> Nuevo(std::shared_ptr<comun::Db> db) { return std::make_shared<Contador>(std::move(db)); }

Res<void> Contador::Registrar(const Ctx& ctx, const std::string& hogarID, const std::string& modelo,
                              const std::string& proposito, int64_t entrada, int64_t salida, int64_t cacheEscrito,
                              int64_t cacheLeido) const {
  // The creation time stored here is what Resumen later filters by and uses to pick the price.
  absl::Time t = ahora ? ahora() : absl::Now();
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO uso_modelo (id, hogar_id, modelo, proposito, entrada, salida, cache_escrito, "
                         "cache_leido, creado_en) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {comun::NuevoUUID7(), hogarID, modelo, proposito, static_cast<long long>(entrada),
                          static_cast<long long>(salida), static_cast<long long>(cacheEscrito),
                          static_cast<long long>(cacheLeido), comun::TextoUTC(t)});
  if (!r) return comun::Envuelta("registrar uso", r.error());
  return {};
}

Res<void> Contador::RegistrarVoz(const Ctx& ctx, const std::string& hogarID, const std::string& modelo,
                                 int64_t segundos, double dolares) const {
  absl::Time t = ahora ? ahora() : absl::Now();
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO uso_voz (id, hogar_id, modelo, segundos, dolares, creado_en) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {comun::NuevoUUID7(), hogarID, modelo, static_cast<long long>(segundos), dolares,
                          comun::TextoUTC(t)});
  if (!r) return comun::Envuelta("registrar voz", r.error());
  return {};
}

Res<uso::Resumen> Contador::Resumen(const Ctx& ctx, const std::string& hogarID, absl::Time desde) const {
  uso::Resumen s;
  auto r = db_->Consultar(
      ctx,
      "SELECT modelo, entrada, salida, cache_escrito, cache_leido, creado_en FROM uso_modelo "
      "WHERE hogar_id = ? AND creado_en >= ?",
      {hogarID, comun::TextoUTC(desde)}, [&](const comun::Fila& f) -> Res<void> {
        std::string modelo = f.Texto(0);
        int64_t entrada = f.Entero(1), salida = f.Entero(2), escrito = f.Entero(3), leido = f.Entero(4);
        // Una fecha ilegible cuenta como el instante cero: le toca el precio de antes.
        absl::Time cuando = comun::ParsearRFC3339(f.Texto(5)).value_or(absl::UnixEpoch());
        Precio p = precioDe(modelo, cuando);
        ++s.Llamadas;
        s.Entrada += entrada;
        s.Salida += salida;
        s.CacheEscrito += escrito;
        s.CacheLeido += leido;
        // Prices are per million tokens; cache writes cost 1.25 times the input price and cache
        // reads a tenth of it. Example at {2, 10}: 1,000 input, 2,000 cache written, 10,000 cache
        // read and 500 output give (2,000 + 5,000 + 2,000 + 5,000) / 1,000,000 = 0.014 dollars.
        s.Dolares += (static_cast<double>(entrada) * p.Entrada + static_cast<double>(escrito) * p.Entrada * 1.25 +
                      static_cast<double>(leido) * p.Entrada * 0.1 + static_cast<double>(salida) * p.Salida) /
                     1000000.0;
        return {};
      });
  if (!r) return comun::Envuelta("leer uso", r.error());
  // The COUNT aggregate always returns one row, and COALESCE turns the sums of a household with no
  // voice notes into zero instead of null.
  auto v = db_->Consultar(ctx,
                          "SELECT COUNT(*), COALESCE(SUM(segundos), 0), COALESCE(SUM(dolares), 0) FROM uso_voz "
                          "WHERE hogar_id = ? AND creado_en >= ?",
                          {hogarID, comun::TextoUTC(desde)}, [&](const comun::Fila& f) -> Res<void> {
                            s.Notas = f.Entero(0);
                            s.SegundosVoz = f.Entero(1);
                            s.DolaresVoz = f.Real(2);
                            return {};
                          });
  if (!v) return comun::Envuelta("leer uso de voz", v.error());
  return s;
}

}  // namespace tuk::uso
