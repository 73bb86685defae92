// Montos cuyos separadores admiten dos lecturas. Parsear toma siempre la coma por miles y el
// punto por decimales; quien escribe "1.500" o "58,75" puede querer decir lo contrario, y
// adivinar mal multiplica o divide el monto por cien o por mil. Esos montos se preguntan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tuk::presupuesto {

enum class Forma {
  Clara,     // se lee de una sola forma (la de Parsear)
  Dudosa,    // admite las dos lecturas: hay que preguntar cuál
  Revuelta,  // separadores en el otro orden sin lectura posible: no se entiende
};

struct Lecturas {
  Forma forma = Forma::Clara;
  int64_t ConComa = 0;   // la coma de decimales y el punto de miles ("1.000,50" es 1,000.50)
  int64_t ConPunto = 0;  // la de Parsear ("1.000,50" es 1)
};

// Dudosos: un punto seguido de exactamente tres dígitos sin ninguna coma ("1.500"), una coma
// seguida de uno o dos dígitos finales ("1,5", "58,75") o un punto antes de una coma
// ("1.000,50"). Las marcas de moneda se ignoran como en Parsear.
Lecturas LeerSeparadores(std::string_view texto);

// "¿1,000.50 o 1?": las dos lecturas, la de coma decimal primero.
std::string PreguntaDeLecturas(const Lecturas& l);

}  // namespace tuk::presupuesto
