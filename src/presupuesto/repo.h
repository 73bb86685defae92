// El presupuesto personal de cada miembro en la base: ajustes, compromisos fijos, gastos,
// ingresos reales, el estado del período, metas de ahorro y tarjetas. Cada operación es de
// un solo miembro (`persona.id`); la plata de uno nunca se mezcla con la de otro. Cada
// escritura es una sola sentencia, así que nada queda a medias.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "presupuesto/meta.h"
#include "presupuesto/presupuesto.h"

namespace tuk::presupuesto {

// Los ajustes a cambiar: un texto cuenta si no está vacío y un monto si es mayor que cero.
struct Ajustes {
  std::string Ciclo{};
  int64_t Ingreso = 0, Variables = 0, Imprevistos = 0, Ahorro = 0;
  std::string Moneda{};
  int64_t IngresoOrigen = 0;
  int64_t Tasa = 0;
  // Vuelve a cobrar en pesos: borra la moneda, su monto y su tasa (Moneda, IngresoOrigen y
  // Tasa no cuentan entonces).
  bool EnPesos = false;
};

struct Estado {
  bool Configurado = false;
  presupuesto::Periodo Periodo;
  std::string Ciclo;
  int64_t Ingreso = 0;
  bool IngresoReal = false;
  std::string Moneda;
  int64_t IngresoOrigen = 0;
  int64_t Tasa = 0;
  std::string TasaOrigen;  // "puesta", "tuya", "referencia" o vacío
  int64_t Fijos = 0;
  std::vector<presupuesto::Compromiso> Compromisos;
  int64_t Imprevistos = 0, ImprevistosGastado = 0, ImprevistosQueda = 0;
  int64_t Variables = 0, VariablesGastado = 0, VariablesQueda = 0;
  int64_t Ahorro = 0;
  int64_t Cuadre = 0;
};

// Lo que entró en un período: total en pesos y, del último ingreso, tasa y monto en su moneda.
struct IngresoPeriodo {
  int64_t Total = 0;
  int64_t Tasa = 0;
  int64_t Origen = 0;
};

class Repo {
 public:
  explicit Repo(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // --- Ajustes, compromisos, gastos e ingresos ---
  comun::Res<void> Configurar(const comun::Ctx& ctx, const std::string& personaID, const Ajustes& a) const;
  comun::Res<std::string> AgregarCompromiso(const comun::Ctx& ctx, const std::string& personaID,
                                            const std::string& nombre, int64_t centavos, std::optional<int> dia) const;
  comun::Res<void> QuitarCompromiso(const comun::Ctx& ctx, const std::string& personaID,
                                    const std::string& nombre) const;
  comun::Res<std::vector<presupuesto::Compromiso>> Compromisos(const comun::Ctx& ctx, const std::string& personaID) const;
  // `cuando` ausente es ahora. `tarjetaID` vacío: sin tarjeta.
  comun::Res<std::string> Apuntar(const comun::Ctx& ctx, const std::string& personaID, int64_t centavos,
                                  const std::string& concepto, const std::string& bolsa, const std::string& tarjetaID,
                                  std::optional<absl::Time> cuando = std::nullopt) const;
  comun::Res<std::string> ApuntarIngreso(const comun::Ctx& ctx, const std::string& personaID, int64_t centavos,
                                         const std::string& moneda, int64_t montoOrigen, int64_t tasa,
                                         std::optional<absl::Time> cuando = std::nullopt) const;
  comun::Res<presupuesto::Estado> Estado(const comun::Ctx& ctx, const std::string& personaID, absl::Time ahora,
                            absl::TimeZone zona) const;

  comun::Res<int64_t> tasaObservada(const comun::Ctx& ctx, const std::string& personaID) const;
  comun::Res<int64_t> tasaDeReferencia(const comun::Ctx& ctx, const std::string& moneda) const;
  comun::Res<IngresoPeriodo> ingresoDe(const comun::Ctx& ctx, const std::string& personaID, const Periodo& p) const;
  comun::Res<int64_t> gastado(const comun::Ctx& ctx, const std::string& personaID, const std::string& bolsa,
                              const Periodo& p) const;
  // Lo gastado de la bolsa cada día local del período, del primero al último.
  comun::Res<std::vector<int64_t>> GastadoPorDia(const comun::Ctx& ctx, const std::string& personaID,
                                                 const std::string& bolsa, const Periodo& p) const;

  // --- Metas y tarjetas ---
  comun::Res<std::string> CrearMeta(const comun::Ctx& ctx, const std::string& personaID, const std::string& nombre,
                                    int64_t objetivo, std::optional<absl::Time> fecha) const;
  // Solo a una meta abierta del miembro: el id lo puede traer el modelo.
  comun::Res<std::string> Aportar(const comun::Ctx& ctx, const std::string& personaID, const std::string& metaID,
                                  int64_t centavos, std::optional<absl::Time> cuando = std::nullopt) const;
  comun::Res<std::vector<presupuesto::Meta>> Metas(const comun::Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                      absl::TimeZone zona) const;
  comun::Res<std::string> AgregarTarjeta(const comun::Ctx& ctx, const std::string& personaID,
                                         const std::string& nombre, int diaCorte, int diaPago) const;
  comun::Res<std::vector<presupuesto::Tarjeta>> Tarjetas(const comun::Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                            absl::TimeZone zona) const;
  // La primera tarjeta, en orden de nombre, igual al nombre dado (recortado) sin importar
  // mayúsculas.
  comun::Res<std::optional<Tarjeta>> TarjetaPorNombre(const comun::Ctx& ctx, const std::string& personaID,
                                                      const std::string& nombre) const;

 private:
  std::shared_ptr<comun::Db> db_;
};

// Una de las dos bolsas de gasto.
bool BolsaValida(std::string_view bolsa);

}  // namespace tuk::presupuesto
