// Respuestas del servicio de tasas, leídas por la consulta de verdad con el transporte cambiado.
#include <string>

#include "cambio/cambio.h"
#include "comun/ctx.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  std::string cuerpo(fuzz::Texto(datos, n));
  auto hacer = [&](const comun::Ctx&, const comun::http::Peticion&) -> comun::Res<comun::http::Respuesta> {
    comun::http::Respuesta r;
    r.estado = 200;
    r.cuerpo = cuerpo;
    return r;
  };
  auto t = cambio::Traer(comun::Ctx::Fondo(), hacer, "http://127.0.0.1:9/v6/latest/", "USD");
  // Una tasa aceptada convierte: nunca cero ni negativa.
  if (t) fuzz::Exigir(*t > 0, "tasa positiva");
  return 0;
}
