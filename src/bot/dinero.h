// /dinero sobre el repositorio de presupuesto: el estado del período, las tarjetas y las
// metas del miembro, ya escritos para Telegram. Solo el dinero de quien pregunta.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bot/colaboradores.h"
#include "presupuesto/meta.h"
#include "presupuesto/repo.h"

namespace tuk::bot {

// El estado del período como lo muestra /dinero.
std::string textoDelDinero(const presupuesto::Estado& e);
// Una meta en una línea.
std::string resumenMeta(const presupuesto::Meta& m);

class DineroDePresupuesto : public LectorDinero {
 public:
  using FnMetas = std::function<comun::Res<std::vector<presupuesto::Meta>>(
      const comun::Ctx&, const std::string& personaID, absl::Time ahora, absl::TimeZone zona)>;
  using FnTarjetas = std::function<comun::Res<std::vector<presupuesto::Tarjeta>>(
      const comun::Ctx&, const std::string& personaID, absl::Time ahora, absl::TimeZone zona)>;

  explicit DineroDePresupuesto(std::shared_ptr<presupuesto::Repo> repo) : repo_(std::move(repo)) {}

  // Opcionales: sin ellas, ese bloque no sale. Una falla al leerlas solo se registra.
  FnMetas MetasDe;
  FnTarjetas TarjetasDe;

  comun::Res<VistaDinero> Vista(const comun::Ctx& ctx, const std::string& personaID, absl::Time ahora,
                                absl::TimeZone zona) override;

 private:
  // Los datos del dibujo; una falla al leer los gastos por día se registra y no hay dibujo.
  std::optional<dibujo::DatosDinero> dibujoDelDinero(const comun::Ctx& ctx, const std::string& personaID,
                                                     const presupuesto::Estado& e,
                                                     const std::vector<presupuesto::Meta>& metas,
                                                     absl::Time ahora) const;
  std::shared_ptr<presupuesto::Repo> repo_;
};

// Con MetasDe y TarjetasDe puestas sobre el mismo repositorio.
std::shared_ptr<DineroDePresupuesto> DePresupuesto(std::shared_ptr<presupuesto::Repo> repo);

}  // namespace tuk::bot
