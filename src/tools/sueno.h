// Herramienta de sueño de los niños, la respuesta en palabras y las duraciones.
#pragma once

#include <memory>
#include <string>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "sueno/sueno.h"
#include "tiempo/claude.h"
#include "tools/recibo.h"

namespace tuk::tools {

// Lo más atrás que se apunta un sueño contado después.
inline constexpr absl::Duration kAtrasMaximo = absl::Hours(12);

class HerramientaDeSueno {
 public:
  // Sin registro de sueño (el modo servidor) contesta kSinSueno.
  // Sin resolutor, un `cuandoTexto` falla con un error; sin él se apunta en `ahora`.
  HerramientaDeSueno(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<sueno::Repo> sue,
                     std::shared_ptr<const tiempo::Resolutor> res = nullptr)
      : alm_(std::move(alm)), sue_(std::move(sue)), res_(std::move(res)) {}

  // `cuandoTexto` («hace 20 minutos», «a las 12:45») pone la hora del evento: nunca en el
  // futuro, nunca más de kAtrasMaximo antes de `ahora` ni antes del último evento del niño.
  // El recibo dice la hora usada. Sin tipo no se apunta nada y se ignora.
  comun::Res<Recibo> Sueno(const comun::Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                           const std::string& tipo, absl::Time ahora, const std::string& cuandoTexto = "") const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<sueno::Repo> sue_;
  std::shared_ptr<const tiempo::Resolutor> res_;
};

// Lo que sale del registro del niño, nada estimado por fuera de él.
std::string contarSueno(const sueno::EstadoSueno& e, const std::string& nombre, absl::TimeZone zona);

// "59 minutos", "1h", "1h05": al minuto más cercano (el medio minuto se aleja del cero).
std::string enRato(absl::Duration d);

}  // namespace tuk::tools
