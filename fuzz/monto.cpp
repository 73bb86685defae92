// Montos escritos por personas o por el modelo.
#include "fuzz/exigir.h"
#include "presupuesto/presupuesto.h"
#include "presupuesto/separadores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  const auto texto = fuzz::Texto(datos, n);
  // Una duda siempre nombra dos lecturas distintas, y lo que escribimos nunca es dudoso.
  const auto l = presupuesto::LeerSeparadores(texto);
  if (l.forma == presupuesto::Forma::Dudosa) {
    fuzz::Exigir(l.ConComa != l.ConPunto, "dos lecturas distintas");
    for (int64_t c : {l.ConComa, l.ConPunto}) {
      const auto otra = presupuesto::LeerSeparadores(presupuesto::Escribir(c));
      fuzz::Exigir(otra.forma == presupuesto::Forma::Clara && otra.Centavos == c,
                   "Escribir(c) se lee de una sola forma");
    }
  }
  auto c = presupuesto::Parsear(texto);
  fuzz::Exigir(c.has_value() == (l.forma == presupuesto::Forma::Clara), "Parsear da centavos solo si es clara");
  if (!c) return 0;
  fuzz::Exigir(*c == l.Centavos, "Parsear da la lectura");
  // Lo que se entiende se escribe y se vuelve a entender igual.
  auto otra = presupuesto::Parsear(presupuesto::Escribir(*c));
  fuzz::Exigir(otra && *otra == *c, "Parsear(Escribir(c)) == c");
  return 0;
}
