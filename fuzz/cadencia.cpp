// Textos de cadencia de los ítems repetidos.
#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "almacen/cadencia.h"
#include "fuzz/exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  auto texto = fuzz::Texto(datos, n);
  (void)almacen::ParsearCadencia(texto);
  auto c = almacen::Parsear(texto);
  if (!c) return 0;
  // Una cadencia aceptada siempre avanza: si no, la cadena de repeticiones no terminaría.
  static const absl::TimeZone zona = [] {
    absl::TimeZone z;
    absl::LoadTimeZone("America/Santo_Domingo", &z);
    return z;
  }();
  absl::Time t = absl::FromCivil(absl::CivilSecond(2026, 1, 31, 9, 30, 0), zona);
  fuzz::Exigir(c->Siguiente(t, zona) > t, "Siguiente(t) > t");
  return 0;
}
