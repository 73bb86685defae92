// Herramientas de ítems: buscar, crear, actualizar (completar, reabrir, tomar) y deshacer,
// y la línea con que se cuenta un ítem.
#pragma once

#include <memory>
#include <string>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "tiempo/claude.h"
#include "tools/recibo.h"

namespace tuk::tools {

// Entrada de crear_item.
struct EntradaCrear {
  std::string HogarID;
  std::string Titulo;
  std::string Tipo;  // "evento" o "tarea"
  std::string CreadoPor;
  std::string Origen;  // "telegram" desde la conversación; lo que mande un cliente HTTP
  std::string CuandoTexto;
  std::string CadenciaTexto;
  std::string Lista;
  absl::Time Ahora;  // referencia para resolver fechas, UTC
};

class HerramientasDeItems {
 public:
  // Sin resolutor, lo que trae una fecha en palabras falla con un error.
  HerramientasDeItems(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<const tiempo::Resolutor> res)
      : alm_(std::move(alm)), res_(std::move(res)) {}

  comun::Res<Recibo> BuscarItems(const comun::Ctx& ctx, const std::string& hogarID,
                                 const almacen::Filtro& filtro) const;
  comun::Res<Recibo> CrearItem(const comun::Ctx& ctx, const EntradaCrear& e) const;
  comun::Res<Recibo> ActualizarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                                    const almacen::Cambios& cambios) const;
  // Lo mismo, moviendo el ítem a `cuandoTexto` (las palabras del miembro, por el mismo
  // resolutor que al crear, contra `ahora`): inicio, fin y todo el día salen de ahí, la
  // fecha deja de ser estimada y el recibo dice el día y la hora nuevos. Vacío: sin mover.
  comun::Res<Recibo> ActualizarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                                    const almacen::Cambios& cambios, const std::string& cuandoTexto,
                                    absl::Time ahora) const;
  // tomar_item: ActualizarItem con solo el dueño.
  comun::Res<Recibo> TomarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                               const std::string& personaID) const;
  comun::Res<Recibo> Deshacer(const comun::Ctx& ctx, const std::string& hogarID, const std::string& token) const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<const tiempo::Resolutor> res_;
};

// Una línea en español de un ítem, con sus instantes leídos en `zona`.
std::string eco(absl::TimeZone zona, const almacen::Item& it);

}  // namespace tuk::tools
