// Herramienta de sueño de los niños, la respuesta en palabras y las duraciones.
#pragma once

#include <memory>
#include <string>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "sueno/sueno.h"
#include "tools/recibo.h"

namespace tuk::tools {

class HerramientaDeSueno {
 public:
  // Sin registro de sueño (el modo servidor) contesta kSinSueno.
  HerramientaDeSueno(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<sueno::Repo> sue)
      : alm_(std::move(alm)), sue_(std::move(sue)) {}

  comun::Res<Recibo> Sueno(const comun::Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                           const std::string& tipo, absl::Time ahora) const;

 private:
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<sueno::Repo> sue_;
};

// Lo que sale del registro del niño, nada estimado por fuera de él.
std::string contarSueno(const sueno::EstadoSueno& e, const std::string& nombre, absl::TimeZone zona);

// "59 minutos", "1h", "1h05": al minuto más cercano (el medio minuto se aleja del cero).
std::string enRato(absl::Duration d);

}  // namespace tuk::tools
