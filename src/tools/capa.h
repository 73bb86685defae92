// Capa de herramientas: cada herramienta que el modelo puede llamar y cada ruta del
// servidor HTTP es un método de `Capa`, que contesta con un `Recibo` (tools/recibo.h). Cada
// concepto vive en su propio cuarto (ítems, perfiles, dinero, metas, sueño); `Capa` los
// reúne con las piezas que recibe al construirse y solo les pasa la llamada.
#pragma once

#include <memory>
#include <string>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "perfil/perfil.h"
#include "presupuesto/repo.h"
#include "sueno/sueno.h"
#include "tiempo/claude.h"
#include "tools/items.h"
#include "tools/metas.h"
#include "tools/perfiles.h"
#include "tools/presupuesto.h"
#include "tools/recibo.h"
#include "tools/sueno.h"

namespace tuk::tools {

class Capa {
 public:
  // Lo que la capa usa. Almacén y perfiles hacen falta siempre; lo demás puede faltar.
  struct Piezas {
    std::shared_ptr<almacen::Almacen> Almacen;
    std::shared_ptr<perfil::Repo> Perfiles;
    // Sin él, lo que trae una fecha en palabras falla con un error.
    std::shared_ptr<const tiempo::Resolutor> Resolutor = nullptr;
    // Solo en modo bot; sin él, las herramientas de dinero contestan kSinCuentas.
    std::shared_ptr<presupuesto::Repo> Presupuesto = nullptr;
    // Solo en modo bot; sin él, la de sueño contesta kSinSueno.
    std::shared_ptr<sueno::Repo> Sueno = nullptr;
  };

  explicit Capa(const Piezas& p);

  // --- Perfiles ---
  // Con `soloDe`, solo el perfil de esa persona (ver HerramientasDePerfil).
  comun::Res<Recibo> ContextoHogar(const comun::Ctx& ctx, const std::string& hogarID,
                                   const std::string& soloDe = "") const;
  comun::Res<Recibo> ActualizarContexto(const comun::Ctx& ctx, const std::string& hogarID,
                                        const std::string& personaID, const std::string& contenido,
                                        const std::string& porQuien) const;

  // --- Ítems ---
  comun::Res<Recibo> BuscarItems(const comun::Ctx& ctx, const std::string& hogarID,
                                 const almacen::Filtro& filtro) const;
  comun::Res<Recibo> CrearItem(const comun::Ctx& ctx, const EntradaCrear& e) const;
  comun::Res<Recibo> ActualizarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                                    const almacen::Cambios& cambios) const;
  // Con fecha u hora nueva en palabras (solo la conversación; la ruta HTTP no la pasa).
  comun::Res<Recibo> ActualizarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                                    const almacen::Cambios& cambios, const std::string& cuandoTexto,
                                    absl::Time ahora) const;
  // tomar_item: ActualizarItem con solo el dueño.
  comun::Res<Recibo> TomarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                               const std::string& personaID) const;
  comun::Res<Recibo> Deshacer(const comun::Ctx& ctx, const std::string& hogarID, const std::string& token) const;

  // --- Dinero (solo el del miembro que habla) ---
  comun::Res<Recibo> VerPresupuesto(const comun::Ctx& ctx, const std::string& hogarID,
                                    const std::string& personaID) const;
  comun::Res<Recibo> ApuntarGasto(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                  const std::string& monto, const std::string& concepto, const std::string& bolsa,
                                  const std::string& tarjeta) const;
  comun::Res<Recibo> DefinirPresupuesto(const comun::Ctx& ctx, const std::string& personaID,
                                        const EntradaDefinir& e) const;
  comun::Res<Recibo> Metas(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                           const std::string& nombre, const std::string& monto, const std::string& fecha,
                           absl::Time ahora) const;

  // --- Sueño de los niños ---
  comun::Res<Recibo> Sueno(const comun::Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                           const std::string& tipo, absl::Time ahora, const std::string& cuandoTexto = "") const;

 private:
  HerramientasDePerfil perfiles_;
  HerramientasDeItems items_;
  HerramientasDeDinero dinero_;
  HerramientaDeMetas metas_;
  HerramientaDeSueno sueno_;
};

}  // namespace tuk::tools
