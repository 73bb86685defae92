// Registro del sueño de los niños: se durmió, se despertó. Lo que importa no es la historia
// sino lo que sale de ella: cuánto lleva despierto o dormido, cuánto suele aguantar
// despierto (la ventana, aprendida de sus propios ratos recientes) y cuándo se le cierra.
// `Repo` solo guarda el pool de la base; lo usan a la vez la conversación y el recordador.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::sueno {

// Tipo de evento: exactamente uno de estos dos textos.
using Tipo = std::string;
inline constexpr std::string_view kDurmio = "durmio";
inline constexpr std::string_view kDesperto = "desperto";

// El instante cero (0001-01-01T00:00:00Z): sin eventos, o «ahora» al apuntar.
inline constexpr absl::Time kCero = absl::FromUnixSeconds(-62135596800);

// Un rato despierto de más de esto no cuenta para la ventana.
inline constexpr absl::Duration kRatoMaximo = absl::Hours(6);
// Ratos de día, de los más recientes, de los que sale la ventana.
inline constexpr int kRatosVentana = 6;
// Con menos ratos limpios no hay ventana: dos datos no dicen cuánto aguanta.
inline constexpr int kRatosMinimos = 3;
// La noche, en horas locales: de las 19:00 a las 07:00.
inline constexpr int kNocheDesde = 19;
inline constexpr int kNocheHasta = 7;
// Eventos, de los más recientes, que se leen para calcular el estado. Seis ratos salen de
// doce eventos; el tope evita recorrer años de historia cada minuto cuando los ratos
// recientes no sirven (todos de más de seis horas, tipos repetidos).
inline constexpr int kEventosLeidos = 240;

struct Evento {
  std::string ID;
  Tipo tipo;
  absl::Time cuando;
};

struct EstadoSueno {
  bool Despierto = false;
  absl::Time Desde = kCero;  // kCero sin eventos
  absl::Duration Lleva;
  absl::Duration Ventana;  // 0 si no se puede estimar, y dormido
  std::optional<absl::Time> LeToca;
  absl::Duration Queda;  // 0 si ya pasó
  bool Pasada = false;
  bool operator==(const EstadoSueno&) const = default;
};

// Una ventana a punto de cerrarse.
struct Aviso {
  std::string PersonaID;
  std::string HogarID;
  std::string Nombre;
  std::string EventoID;  // el «desperto» que abrió la ventana
  absl::Time LeToca;
  absl::Duration Queda;
  bool operator==(const Aviso&) const = default;
};

// La ventana: la mediana de los ratos despierto limpios (desperto seguido de durmio, de más
// de cero y a lo sumo seis horas), de los últimos seis; con un número par, la media de los
// dos del medio, en nanosegundos truncados. Un rato con las dos puntas de noche (en `zona`)
// y más corto que el rato de día más corto es un despertar de madrugada, no una ventana, y
// no cuenta. Con menos de kRatosMinimos limpios, 0. `eventos` en orden de tiempo.
absl::Duration mediaDeRatos(const std::vector<Evento>& eventos, absl::TimeZone zona = absl::UTCTimeZone());

// Las dos puntas del rato caen de noche en `zona`.
bool RatoDeNoche(absl::Time desperto, absl::Time durmio, absl::TimeZone zona);

// Minutos enteros más cercanos; el medio minuto se aleja del cero.
int64_t MinutosRedondeados(absl::Duration d);

// Un sueño: de un «durmio» al «desperto» que le sigue; el último, si no hubo despertar,
// llega hasta `ahora`. Un «durmio» repetido no corta el sueño que ya iba; un «desperto» sin
// sueño antes no abre nada.
struct Tramo {
  absl::Time Desde, Hasta;
  bool operator==(const Tramo&) const = default;
};
std::vector<Tramo> Tramos(const std::vector<Evento>& eventos, absl::Time ahora);

class Repo {
 public:
  explicit Repo(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Reloj de «ahora» para `Apuntar` con instante cero; las pruebas lo sustituyen.
  std::function<absl::Time()> ahora = [] { return absl::Now(); };

  // Tipo que no sea exactamente "durmio" o "desperto": "tipo de evento desconocido: %q".
  // No busca al miembro: uno que no existe lo rechaza la clave foránea.
  comun::Res<std::string> Apuntar(const comun::Ctx& ctx, const std::string& personaID, const std::string& tipo,
                                  absl::Time cuando = kCero);
  // Estado en `t`; los eventos posteriores a `t` no cuentan. Devuelve instantes y
  // duraciones; la hora del día la pone quien lo cuenta. La noche de la ventana se lee en la
  // zona del hogar del niño.
  comun::Res<EstadoSueno> Estado(const comun::Ctx& ctx, const std::string& personaID, absl::Time t);
  // De todos los hogares: ventanas abiertas, sin aviso, que cierran dentro de `antes`.
  comun::Res<std::vector<Aviso>> PorAvisar(const comun::Ctx& ctx, absl::Time t, absl::Duration antes);
  // Solo la primera marca cuenta.
  comun::Res<void> MarcarAvisado(const comun::Ctx& ctx, const std::string& eventoID, absl::Time t);
  // Los eventos con `desde` <= cuando <= `hasta`, en orden de tiempo, precedidos del último
  // anterior a `desde` (dice si el niño ya dormía al empezar). Vacío: nada apuntado hasta ahí.
  comun::Res<std::vector<Evento>> Eventos(const comun::Ctx& ctx, const std::string& personaID, absl::Time desde,
                                          absl::Time hasta);

 private:
  std::shared_ptr<comun::Db> db_;
};

std::shared_ptr<Repo> Nuevo(std::shared_ptr<comun::Db> db);

}  // namespace tuk::sueno
