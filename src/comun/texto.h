// Texto Unicode como lo escribe una persona: blancos (espacio duro incluido, no solo los de
// ASCII), minúsculas, plegado de mayúsculas y de acentos, y reparación de UTF-8 inválido.
// Es la única definición de "blanco" del programa: todo recorte pasa por aquí.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tuk::comun {

// Blanco Unicode: \t \n \v \f \r, espacio, U+0085, U+00A0 y las categorías Zs, Zl, Zp.
bool EsEspacio(int32_t cp);

// Sin blancos Unicode en los extremos. Los bytes del medio salen tal cual.
std::string RecortarEspacios(std::string_view s);

// Las palabras separadas por tramos de blancos Unicode; sin piezas vacías.
std::vector<std::string> Palabras(std::string_view s);

// Minúsculas Unicode (correspondencia simple). Un byte que no es UTF-8 válido sale
// como U+FFFD, para que la misma entrada dé siempre el mismo texto.
std::string Minusculas(std::string_view s);

// Plegado de mayúsculas Unicode (para comparar sin importar mayúsculas: "Straße" ~ "STRASSE").
std::string PlegarMayusculas(std::string_view s);

// Plegado de mayúsculas y sin marcas diacríticas ("Ñoño Árbol" -> "nono arbol").
std::string PlegarAcentos(std::string_view s);

// El mismo texto con cada byte inválido como U+FFFD; un texto válido sale idéntico.
std::string RepararUTF8(std::string_view s);
bool EsUTF8Valido(std::string_view s);

}  // namespace tuk::comun
