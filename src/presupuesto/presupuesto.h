// Montos y períodos de pago: funciones puras sobre centavos enteros de peso. No hay coma
// flotante en el presupuesto; ninguna de estas funciones toca la base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/time/time.h>

#include "comun/error.h"

namespace tuk::presupuesto {

// "quincenal" (cobra el 1 y el 16) o "mensual". Cualquier otro texto se trata como quincenal.
using Ciclo = std::string;
inline constexpr std::string_view kQuincenal = "quincenal";
inline constexpr std::string_view kMensual = "mensual";

// Un período de pago; los dos extremos le pertenecen.
struct Periodo {
  absl::Time Desde;  // 00:00:00 local del primer día (el primer instante del día local)
  absl::Time Hasta;  // 23:59:59 local del último día
  std::string Etiqueta;
  bool Segunda = false;  // segunda quincena del mes
  absl::TimeZone Zona;   // la zona en que se cortó, para saber el mes de `Desde`
};

// Un compromiso fijo: monto mensual y día de pago (99 = último día del mes; sin día = se
// reparte por el mes).
struct Compromiso {
  std::string Nombre;
  int64_t Centavos = 0;
  std::optional<int> Dia;
  bool operator==(const Compromiso&) const = default;
};

// Lee un monto escrito por una persona o por el modelo: "RD$ 1,200.50", "700", "-0.50",
// "1.000,50". Solo da centavos cuando el texto tiene una sola lectura (separadores.h); uno
// que se lee de dos formas, o de ninguna, es un error que lo dice. Un monto cuyos centavos
// no caben en 64 bits no se entiende (nunca se guarda envuelto).
comun::Res<int64_t> Parsear(std::string_view texto);
// Lo más que las herramientas apuntan de una vez (un gasto, un ingreso, una meta, un aporte):
// mil millones de pesos. Uno absurdo desbordaría las sumas del período y tumbaría todo lo
// del dinero hasta que el período termine.
inline constexpr int64_t kMontoMaximo = 100'000'000'000;
inline constexpr const char* kMontoExcesivo = "ese monto pasa de 1,000,000,000, lo más que apunto; revisa la cifra";
// "1,500.50", "0.05", "-1,000": sin marca de moneda y sin decimales cuando son cero.
std::string Escribir(int64_t centavos);
// Dígitos con comas de miles.
std::string conComas(uint64_t n);

Periodo PeriodoDe(std::string_view ciclo, absl::Time t, absl::TimeZone zona);
// Último segundo del día de `t` en `zona` (la regla del cambio de hora es la de comun::FinDelDia).
absl::Time finDelDia(absl::Time t, absl::TimeZone zona);
// Períodos del de `a` al de `b`, ambos incluidos; 0 si el de `b` empieza antes; a lo más 1201.
int PeriodosEntre(std::string_view ciclo, absl::Time a, absl::Time b, absl::TimeZone zona);
// Los compromisos que caen en el período, con lo que cae en él de cada uno.
std::vector<Compromiso> EnPeriodo(const std::vector<Compromiso>& cs, std::string_view ciclo, const Periodo& p);
// Inicio del ciclo de estado de cuenta vigente de una tarjeta: el último día de corte que no
// es posterior a hoy, y en un mes más corto que el corte, su último día. Sin corte, el 1.
absl::Time DesdeElCorte(int diaCorte, absl::Time t, absl::TimeZone zona);

// Aritmética que se queda en el borde en vez de dar la vuelta: las sumas de montos que
// vienen de personas no pueden convertir una deuda enorme en saldo a favor.
int64_t sumar(int64_t a, int64_t b);
int64_t restar(int64_t a, int64_t b);

}  // namespace tuk::presupuesto
