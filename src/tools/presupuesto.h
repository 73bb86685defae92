// Herramientas de dinero: presupuesto (ver o apuntar un gasto) y definir_presupuesto, y el
// estado del período escrito para personas. Siempre sobre el dinero de quien habla: el id
// del miembro lo pone quien llama, nunca el modelo.
#pragma once

#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "presupuesto/repo.h"
#include "tools/recibo.h"

namespace tuk::tools {

// Entrada de definir_presupuesto: quince textos, vacíos cuando no vienen.
struct EntradaDefinir {
  std::string Ciclo{}, Ingreso{}, Variables{}, Imprevistos{}, Ahorro{};
  std::string Fijo{}, Monto{}, Dia{}, QuitarFijo{};
  std::string Tarjeta{}, DiaCorte{}, DiaPago{};
  std::string Moneda{}, Tasa{}, Recibido{};
};

class HerramientasDeDinero {
 public:
  // Sin repositorio de dinero (el modo servidor), cada herramienta contesta kSinCuentas.
  HerramientasDeDinero(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<presupuesto::Repo> presu)
      : alm_(std::move(alm)), presu_(std::move(presu)) {}

  comun::Res<Recibo> VerPresupuesto(const comun::Ctx& ctx, const std::string& hogarID,
                                    const std::string& personaID) const;
  comun::Res<Recibo> ApuntarGasto(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                  const std::string& monto, const std::string& concepto, const std::string& bolsa,
                                  const std::string& tarjeta) const;
  comun::Res<Recibo> DefinirPresupuesto(const comun::Ctx& ctx, const std::string& personaID,
                                        const EntradaDefinir& e) const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<presupuesto::Repo> presu_;
};

// El estado del período, una línea por cosa.
std::string contarEstado(const presupuesto::Estado& e);

// El aviso cuando la moneda no es un código de tres letras.
inline constexpr const char* kMonedaInvalida = "la moneda tiene que ser un código de tres letras, como USD";

}  // namespace tuk::tools
