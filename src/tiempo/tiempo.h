// Funciones de calendario puras: la redacción en español de un día y de un día con hora,
// la forma de comparación de una expresión de tiempo y las ventanas fijas ("este mes",
// "esta semana", "este finde") que se contestan con aritmética de calendario, sin modelo.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/time/time.h>

#include "comun/zona.h"

namespace tuk::tiempo {

// Resultado de resolver una expresión de tiempo. Si `Ambiguo`, no hay `Inicio` ni `Fin` y
// hay que preguntarle `Pregunta` al miembro; si no, `Inicio` está presente.
struct Resolucion {
  std::optional<absl::Time> Inicio;
  std::optional<absl::Time> Fin;  // solo cuando la expresión marca un final
  bool TodoElDia = false;
  bool Ambiguo = false;
  std::string Pregunta;
  std::vector<std::string> Opciones;

  bool operator==(const Resolucion&) const = default;
};

// La zona IANA con ese nombre; una que la base de zonas no tiene (o un nombre vacío) se
// lee como UTC. Es la de comun, la única del programa.
using comun::CargarZona;

// "jueves 5 de marzo de 2026": el día de `t` leído en `zona`.
std::string DiaEnEspanol(absl::Time t, absl::TimeZone zona);

// "jueves 20 de agosto de 2026, 15:04": el día y la hora de `t` leídos en `zona`.
std::string EnEspanol(absl::Time t, absl::TimeZone zona);

// Forma de comparación: sin blancos en los extremos, en minúsculas, sin tildes ni diéresis
// (la "ñ" se queda) y con un solo blanco entre palabras.
std::string normalizar(std::string_view texto);

// La ventana fija de la expresión, si es una de las fijas: (resolución de día entero,
// true). Si no lo es: (Resolucion vacía, false).
std::pair<Resolucion, bool> VentanaFija(std::string_view texto, absl::Time ahora, absl::TimeZone zona);

}  // namespace tuk::tiempo
