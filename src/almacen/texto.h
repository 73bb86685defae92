// Utilidades Unicode del almacén: minúsculas y espacios en blanco como los entiende
// una persona que escribe (espacio duro incluido), no solo los de ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tuk::almacen {

// Minúsculas Unicode (correspondencia simple). Un byte que no es UTF-8 válido sale
// como U+FFFD, para que la misma entrada dé siempre el mismo texto.
std::string Minusculas(std::string_view s);

// Espacio en blanco Unicode: \t \n \v \f \r, espacio, U+0085, U+00A0 y las categorías Zs, Zl, Zp.
bool EsEspacio(int32_t cp);

// Sin espacio en blanco Unicode en los extremos.
std::string RecortarEspacios(std::string_view s);

// Las palabras separadas por tramos de espacio en blanco Unicode; sin piezas vacías.
std::vector<std::string> Palabras(std::string_view s);

}  // namespace tuk::almacen
