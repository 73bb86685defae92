// Cómo se lee un monto escrito por una persona o por el modelo. Una sola gramática, probada
// con la coma de miles y el punto de decimales y al revés: signo opcional; parte entera de
// dígitos solos, o de uno a tres dígitos (sin cero delante) y grupos de exactamente tres con
// un mismo separador; y, si acaso, el otro separador con uno o dos decimales. Una marca de
// peso puede ir antes o después del número; cualquier otra cosa pegada a él lo deja sin
// lectura. Nunca se corta nada: o se lee entero, o se pregunta, o no se entiende. Se
// preguntan, además, las dos formas en que la costumbre de acá y la forma de siempre dan
// montos distintos: "1.500" (¿1,500 o 1.50?) y "58,75" (¿58.75 o 5,875?).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tuk::presupuesto {

enum class Forma {
  Clara,     // una sola lectura (o las dos dan lo mismo)
  Dudosa,    // dos lecturas distintas: hay que preguntar cuál
  Ilegible,  // ninguna lectura
};

// Por qué no se entendió, para decirlo con la línea que toca.
enum class Motivo {
  Ninguno,
  Vacio,     // no hay cifra: "", "RD$"
  Monto,     // la cifra no es de ninguna de las dos formas, o no cabe
  Centavos,  // la parte entera se lee, lo de después del separador no: "5.", "0.999"
  Sobra,     // después del número viene algo que no es una moneda conocida: "1.500 USD"
};

struct Lecturas {
  Forma forma = Forma::Ilegible;
  int64_t Centavos = 0;  // Clara: la lectura
  int64_t ConComa = 0;   // Dudosa: con la coma de decimales
  int64_t ConPunto = 0;  // Dudosa: con el punto de decimales
  Motivo motivo = Motivo::Ninguno;
  std::string Sobra;  // Motivo::Sobra: lo que vino después del número, recortado
};

// Marcas de peso: antes del número "RD$", "rd$", "DOP", "RD" y "$"; después, esas y "pesos".
// Con mayúsculas exactas: "Pesos" o "Rd$" no son marcas.
Lecturas LeerSeparadores(std::string_view texto);

// "¿1,000.50 o 1?": las dos lecturas, la de coma decimal primero.
std::string PreguntaDeLecturas(const Lecturas& l);

}  // namespace tuk::presupuesto
