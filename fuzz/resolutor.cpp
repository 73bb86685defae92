// Lo que contesta el modelo al resolver una expresión de tiempo: limpieza, decodificación y
// fechas, por el resolutor de verdad con el transporte cambiado.
#include <string>

#include <absl/time/civil_time.h>
#include <nlohmann/json.hpp>

#include "comun/ctx.h"
#include "fuzz/exigir.h"
#include "tiempo/claude.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  static const std::string kClave = "sk-ant-SECRETO";
  // El texto del modelo va en un sobre válido; el sobre mismo lo cubre el objetivo de respuestas.
  nlohmann::json sobre = {{"id", "msg_1"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"content", {{{"type", "text"}, {"text", std::string(fuzz::Texto(datos, n))}}}},
                          {"stop_reason", "end_turn"},
                          {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
  std::string cuerpo = sobre.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  anthropic::Opciones op;
  op.base = "http://127.0.0.1:9";
  op.hacer = [&](const comun::Ctx&, const comun::http::Peticion&) -> comun::Res<comun::http::Respuesta> {
    comun::http::Respuesta r;
    r.estado = 200;
    r.cuerpo = cuerpo;
    return r;
  };
  auto claude = tiempo::NuevoClaude(kClave, op);
  static const absl::TimeZone zona = [] {
    absl::TimeZone z;
    absl::LoadTimeZone("America/Santo_Domingo", &z);
    return z;
  }();
  absl::Time ahora = absl::FromCivil(absl::CivilSecond(2026, 12, 16, 10, 0, 0), zona);
  auto r = claude.Resolver(comun::Ctx::Fondo(), "el martes que viene", ahora, zona);
  // Una respuesta rara del modelo nunca es un error: se contesta con una pregunta.
  fuzz::Exigir(r.has_value(), "resolver siempre contesta");
  if (r->Ambiguo) {
    fuzz::Exigir(!r->Pregunta.empty(), "la ambigüedad trae pregunta");
  } else {
    fuzz::Exigir(r->Inicio.has_value(), "sin ambigüedad hay inicio");
  }
  return 0;
}
