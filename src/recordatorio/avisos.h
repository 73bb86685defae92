// Las marcas de lo que el recordador mandó con botones y de lo que cada miembro quiere
// recibir, en SQLite: los mensajes de recordatorio enviados (para editarlos en todos los
// chats cuando alguien pulsa un botón), los «en 10 min» pendientes, las horas de silencio y
// lo retenido por ellas, y los mensajes vivos de /lista. Nada de esto vive en memoria entre
// pasadas: un reinicio no pierde ni repite nada.
#pragma once

#include <absl/time/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "recordatorio/entregas.h"

namespace tuk::recordatorio {

// Cuánto se guarda un recordatorio enviado: mientras tanto sus botones se pueden editar.
inline constexpr absl::Duration kVidaAvisoEnviado = absl::Hours(48);
// Cuánto se guarda para saber de qué ítem era un recordatorio cuando alguien le responde
// («cámbiala para las cinco»): lo que tarda en dejar de ser creíble una respuesta.
inline constexpr absl::Duration kVidaRespuestas = absl::Hours(7 * 24);

// Cuánto sirven los botones de un mensaje de /lista.
inline constexpr absl::Duration kVidaLista = absl::Hours(24 * 30);

struct AvisoEnviado {
  int64_t Chat = 0;
  int64_t Mensaje = 0;
  std::string ItemID;
  std::string Texto;
  std::optional<absl::Time> Inicio;
};

struct Pospuesto {
  std::string Pulsacion;
  std::string ItemID;
  std::string PersonaID;
  int64_t Chat = 0;
  absl::Time Cuando;
};

// Horas de silencio en minutos del día (0..1439) en la zona del hogar; desde > hasta cruza
// la medianoche.
struct Silencio {
  int Desde = 0;
  int Hasta = 0;
  bool operator==(const Silencio&) const = default;
};

struct Preferencia {
  std::optional<Silencio> Horas;  // sin valor: sin silencio
  bool SinNovedades = false;      // lo que se guardaba antes de los tipos; vale si Quiere.Novedades no tiene valor
  Gustos Quiere;                  // tipo por tipo; Novedades ya trae SinNovedades en cuenta
};

// Si el minuto local `minuto` cae dentro de `s`: [desde, hasta).
bool Dentro(const Silencio& s, int minuto);
// Si `t` en `zona` cae dentro de `s`.
bool EnSilencio(const Silencio& s, absl::Time t, absl::TimeZone zona);

struct Retenido {
  int64_t ID = 0;
  std::string PersonaID;
  std::string HogarID;
  int64_t Chat = 0;
  std::string Tipo;  // "recordatorio", "novedad", "resumen", "sueno"
  std::optional<std::string> ItemID;
  std::optional<absl::Time> Inicio;
  std::string Texto;  // de un recordatorio, el título; de un aviso de sueño, el nombre
  absl::Time CreadoEn;
};

class Avisos {
 public:
  explicit Avisos(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // --- Recordatorios enviados ---
  comun::Res<void> AnotarEnviado(const comun::Ctx& ctx, const AvisoEnviado& a, absl::Time t);
  // Los de un ítem enviados desde `desde`.
  comun::Res<std::vector<AvisoEnviado>> EnviadosDe(const comun::Ctx& ctx, const std::string& itemID, absl::Time desde);
  // El de ese mensaje; nullopt si no es un recordatorio nuestro (o ya se purgó).
  comun::Res<std::optional<AvisoEnviado>> Enviado(const comun::Ctx& ctx, int64_t chat, int64_t mensaje);
  // Con ellos se barre lo demás que solo sirve un tiempo: los «en 10 min» de antes, las
  // pulsaciones anotadas y los mensajes de /lista de hace más de kVidaLista.
  comun::Res<void> PurgarEnviados(const comun::Ctx& ctx, absl::Time antes);

  // --- «En 10 min» ---
  // Una pulsación pide uno solo: repetirla no agrega otro.
  comun::Res<void> Posponer(const comun::Ctx& ctx, const Pospuesto& p);
  comun::Res<std::vector<Pospuesto>> PospuestosHasta(const comun::Ctx& ctx, absl::Time hasta);
  comun::Res<void> MarcarPospuesto(const comun::Ctx& ctx, const std::string& pulsacion, absl::Time t);

  // --- Preferencias ---
  comun::Res<Preferencia> PreferenciaDe(const comun::Ctx& ctx, const std::string& personaID);
  comun::Res<void> FijarSilencio(const comun::Ctx& ctx, const std::string& personaID,
                                 const std::optional<Silencio>& s);
  comun::Res<void> FijarNovedades(const comun::Ctx& ctx, const std::string& personaID, bool quiere);
  // Enciende o apaga un tipo (DeLaCasa, Diario, Semanal o Novedades); Propio y Sueno no van
  // por aquí (error).
  comun::Res<void> FijarTipo(const comun::Ctx& ctx, const std::string& personaID, Clase c, bool quiere);
  // Los avisos de sueño de un niño.
  comun::Res<void> FijarSueno(const comun::Ctx& ctx, const std::string& personaID, const std::string& ninoID,
                              bool quiere);

  // --- Retenidos por el silencio ---
  comun::Res<void> Retener(const comun::Ctx& ctx, const Retenido& r);
  // Todos, por miembro y en orden de llegada.
  comun::Res<std::vector<Retenido>> Retenidos(const comun::Ctx& ctx);
  comun::Res<void> Soltar(const comun::Ctx& ctx, const std::vector<int64_t>& ids);

  // --- /lista ---
  struct Lista {
    std::string HogarID;
    std::vector<std::string> Items;  // los que muestra, en orden
  };
  comun::Res<void> AnotarLista(const comun::Ctx& ctx, int64_t chat, int64_t mensaje, const Lista& l, absl::Time t);
  // Lo que muestra ese mensaje de /lista; nullopt si no es uno.
  comun::Res<std::optional<Lista>> ListaDe(const comun::Ctx& ctx, int64_t chat, int64_t mensaje);

  // Los niños del hogar cuyo sueño se apunta (los que tienen avisos de sueño), por nombre.
  comun::Res<std::vector<almacen::Persona>> Ninos(const comun::Ctx& ctx, const std::string& hogarID);

  // El ítem tal cual, de cualquier hogar; nullopt si ya no existe.
  comun::Res<std::optional<almacen::Item>> ItemDe(const comun::Ctx& ctx, const std::string& itemID);

  // Vuelve a dejar el ítem por recordar (tras moverlo de día).
  comun::Res<void> Rearmar(const comun::Ctx& ctx, const std::string& hogarID, const std::string& itemID);

 private:
  std::shared_ptr<comun::Db> db_;
};

}  // namespace tuk::recordatorio
