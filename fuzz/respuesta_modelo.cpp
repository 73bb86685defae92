// Respuestas del servicio del modelo.
#include "anthropic/anthropic.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  auto r = anthropic::DecodificarRespuesta(fuzz::Texto(datos, n));
  if (!r) return 0;
  // Lo decodificado vuelve al historial en la siguiente petición: tiene que poder enviarse.
  anthropic::Peticion p;
  p.modelo = "m";
  p.max_tokens = 16;
  p.mensajes = {anthropic::Mensaje{"user", {anthropic::Texto{"hola"}}}, r->ComoMensaje()};
  (void)anthropic::CuerpoDe(p);
  return 0;
}
