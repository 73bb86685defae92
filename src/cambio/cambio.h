// Tasas de cambio de referencia: una por moneda y por día en `tasa_cambio`, traídas de un
// servicio externo solo para las monedas en que cobra algún miembro y solo cuando falta la
// de hoy. El estado del presupuesto lee la última guardada y nunca espera a la red.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "comun/http.h"

namespace tuk::cambio {

// Límites de una consulta: el servicio colgado no puede frenar el tic del recordador, y
// una respuesta de más de 64 KiB no es una tabla de tasas.
inline constexpr absl::Duration kTiempoConsulta = absl::Seconds(10);
inline constexpr size_t kTopeRespuesta = 64 * 1024;

// Dirección por defecto del servicio; TUK_TASAS_URL la cambia.
inline constexpr const char* kBasePorDefecto = "https://open.er-api.com";

// Un código de moneda que se puede pegar a la dirección: tres letras ASCII. Devuelve el
// código en mayúsculas, o vacío si no lo es.
std::string CodigoMoneda(std::string_view texto);

// La base de TUK_TASAS_URL (o la de por defecto) seguida de "/v6/latest/".
std::string BaseDelEntorno();

// Centavos de peso por una unidad de `moneda`, según el servicio. `cliente` vacío usa
// comun::http::Hacer. `base` ya termina en "/v6/latest/".
comun::Res<int64_t> Traer(const comun::Ctx& ctx, const comun::http::HacerHTTP& cliente, const std::string& base,
                          const std::string& moneda);

class Repo {
 public:
  explicit Repo(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Inserta o, si ya hay una para esa moneda y día, le cambia solo los centavos.
  comun::Res<void> Guardar(const comun::Ctx& ctx, const std::string& moneda, const std::string& dia,
                           int64_t centavos) const;
  struct UltimaTasa {
    int64_t Centavos = 0;
    std::string Dia;
    bool Hay = false;
  };
  comun::Res<UltimaTasa> Ultima(const comun::Ctx& ctx, const std::string& moneda) const;
  // Las monedas en que cobra algún miembro.
  comun::Res<std::vector<std::string>> Monedas(const comun::Ctx& ctx) const;
  // Trae la tasa de hoy (día UTC de `ahora`) de cada moneda en uso que no la tenga. Cada
  // falla de una moneda se registra y se sigue; solo falla si no puede listar las monedas.
  comun::Res<void> Refrescar(const comun::Ctx& ctx, const comun::http::HacerHTTP& cliente, const std::string& base,
                             absl::Time ahora) const;

 private:
  std::shared_ptr<comun::Db> db_;
};

}  // namespace tuk::cambio
