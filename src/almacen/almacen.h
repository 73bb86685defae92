// Almacén de los datos del hogar: ítems (eventos y tareas), hogares y miembros, el
// diario de escrituras con deshacer, las cadenas de recurrencia, la creación idempotente
// y la cola de novedades. `Almacen` guarda solo el pool de la base y un reloj; toda la
// coherencia vive en SQLite, así que un mismo `Almacen` sirve a todas las tareas a la vez.
//
// Contrato común:
// - Cada operación recibe primero un `Ctx` y devuelve `Res<T>`; las condiciones que el
//   llamador debe distinguir son los centinelas de abajo, reconocibles con `comun::es`
//   aunque lleguen envueltos.
// - Los instantes se guardan como texto UTC "YYYY-MM-DDTHH:MM:SSZ" (fracción truncada).
// - Las operaciones que terminan en `Con` reciben un `Ejecutor` (la base o una
//   transacción abierta) como segundo argumento; las que terminan en `Tx` abren la suya.
// - Las de minúscula inicial son piezas internas del almacén, públicas para sus pruebas.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/time/clock.h>
#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::almacen {

// Centinelas del almacén; los textos son los que ve quien llama.
inline const comun::Error ErrItemNoEncontrado = comun::Error::Centinela("ítem no encontrado");
inline const comun::Error ErrHogarNoEncontrado = comun::Error::Centinela("hogar no encontrado");
inline const comun::Error ErrPersonaNoEncontrada = comun::Error::Centinela("persona no encontrada en este hogar");
inline const comun::Error ErrTipoInvalido = comun::Error::Centinela("tipo de ítem inválido");
inline const comun::Error ErrCadenciaNoReconocida = comun::Error::Centinela("cadencia no reconocida");
inline const comun::Error ErrTelegramRegistrado =
    comun::Error::Centinela("esa cuenta de Telegram ya está registrada");
inline const comun::Error ErrRolInvalido = comun::Error::Centinela("rol inválido");
inline const comun::Error ErrTokenInvalido = comun::Error::Centinela("token de deshacer inválido o ya usado");
inline const comun::Error ErrCambiosPosteriores = comun::Error::Centinela(
    "hay cambios posteriores sobre este ítem: deshacer este token los perdería en silencio");
inline const comun::Error ErrCadenaMovida = comun::Error::Centinela(
    "la cadena de recurrencia se movió después de esta escritura: deshacerla dejaría dos próximas citas de lo "
    "mismo");
inline const comun::Error ErrUltimoAdulto = comun::Error::Centinela("la casa se quedaría sin adultos");

// El instante cero (0001-01-01T00:00:00Z): un `CreadoEn` sin fijar.
inline constexpr absl::Time kTiempoCero = absl::FromUnixSeconds(-62135596800);

// Zona de un hogar que no dijo otra.
inline constexpr std::string_view kZonaPorDefecto = "America/Santo_Domingo";

// Un evento o una tarea. Los opcionales distinguen «ausente» de «vacío».
struct Item {
  std::string ID;
  std::string HogarID;
  std::string Titulo;
  std::string Tipo;  // "evento" o "tarea"
  std::optional<absl::Time> Inicio;
  std::optional<absl::Time> Fin;
  bool TodoElDia = false;
  std::optional<std::string> Lista;
  std::optional<std::string> AsignadoA;
  std::optional<absl::Time> CompletadoEn;
  std::string CreadoPor;
  std::string Origen;
  absl::Time CreadoEn = kTiempoCero;
  bool Estimado = false;
  std::optional<std::string> Cadencia;
  std::optional<std::string> GeneradoPor;

  bool operator==(const Item&) const = default;
};

// Forma JSON del ítem (recibos y diario): claves en el orden de los campos; los
// opcionales ausentes y los booleanos falsos se omiten; un texto presente pero vacío se
// escribe como ""; los instantes en RFC 3339 UTC, con fracción solo si no es cero.
nlohmann::ordered_json AJSON(const Item& it);
void to_json(nlohmann::ordered_json& j, const Item& it);
// La misma forma, byte a byte como la volcaría `comun::Volcar(AJSON(it))` (UTF-8 inválido
// como U+FFFD), escrita directo al final de `out`: sin árbol JSON ni textos intermedios.
void EscribirJSON(std::string& out, const Item& it);
// Lee la forma anterior. Claves desconocidas se ignoran; `null` es ausente.
comun::Res<Item> ItemDeJSON(std::string_view texto);

// Copia del ítem con sus instantes en UTC. `absl::Time` no lleva zona, así que basta la
// copia: los opcionales de la copia no comparten nada con los del original.
Item normalizarUTC(const Item& it);

// Lee un ítem de una fila con las columnas en el orden fijo `kColumnasItem`.
comun::Res<Item> escanear(const comun::Fila& f);

// Las columnas de `item` en el orden de los campos de `Item`.
inline constexpr std::string_view kColumnasItem =
    "id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en, creado_por, "
    "origen, creado_en, estimado, cadencia, generado_por";

// Cambios de una actualización: cada campo ausente deja su columna como está. Un cambio
// no puede volver una columna a NULL, salvo dos: `Completar` false limpia `completado_en` y
// `SinFin` limpia `fin` (una hora nueva sin final no hereda el final de la vieja). Un
// `Inicio` distinto del guardado deja el ítem sin recordar: el aviso sigue a la hora nueva.
struct Cambios {
  std::optional<std::string> Titulo;
  std::optional<absl::Time> Inicio;
  std::optional<absl::Time> Fin;
  bool SinFin = false;  // sin efecto si viene `Fin`
  std::optional<bool> TodoElDia;
  std::optional<std::string> Lista;
  std::optional<std::string> AsignadoA;
  std::optional<std::string> Cadencia;
  std::optional<bool> Estimado;
  std::optional<bool> Completar;  // true completa, false reabre

  bool TieneCambios() const;
};

// Filtros de `Buscar`, en el orden de los argumentos de la herramienta de búsqueda.
struct Filtro {
  std::optional<std::string> Tipo;
  std::optional<std::string> Lista;
  std::optional<std::string> AsignadoA;
  bool SinDueno = false;  // gana sobre AsignadoA
  std::optional<bool> Estimado;
  std::optional<bool> Completado;
  std::optional<absl::Time> Desde;  // inclusivo
  std::optional<absl::Time> Hasta;  // inclusivo
  int Limite = 0;                   // 0 o menos: sin límite
  // Deja fuera los eventos ya terminados en ese instante: los de fin pasado, los de hora sin
  // fin cuyo inicio pasó y los de todo el día sin fin cuyo día pasó. Los estimados quedan:
  // su fecha no pasó, falta agendarlos.
  std::optional<absl::Time> SinTerminadosEn;
};

// La consulta de `Buscar` (texto y parámetros) para un hogar y sus filtros.
std::pair<std::string, comun::Args> consultaBuscar(const std::string& hogar, const Filtro& f);

struct Hogar {
  std::string ID;
  std::string Nombre;
  std::string Zona;
  bool operator==(const Hogar&) const = default;
};

struct Persona {
  std::string ID;
  std::string Nombre;
  std::string Rol;  // "adulto" o "menor"
  bool operator==(const Persona&) const = default;
};

struct Destinatario {
  std::string PersonaID;
  std::string Nombre;
  std::string Telegram;
  bool operator==(const Destinatario&) const = default;
};

struct HogarParaDigest {
  std::string ID;
  std::string Zona;
  int Hora = 7;
  std::string DiarioEn;   // día del último resumen diario; "" si ninguno
  std::string SemanalEn;  // ídem para el semanal
  bool operator==(const HogarParaDigest&) const = default;
};

struct Novedad {
  std::string ID;
  std::string HogarID;
  std::string AutorID;
  std::string Texto;
  absl::Time CreadoEn;
  bool operator==(const Novedad&) const = default;
};

// Resultado de `CompletarCon`: el ítem, su eslabón vivo (sembrado ahora o ya existente) y
// si ya estaba completado antes de la llamada.
struct ResultadoCompletar {
  Item item;
  std::optional<Item> eslabon;
  bool yaCompletado = false;
};

// Resultado de `Descompletar`: el ítem reabierto, el eslabón que se cerró (tal como
// estaba antes de cerrarlo) y si ya estaba abierto.
struct ResultadoDescompletar {
  Item item;
  std::optional<Item> cerrado;
  bool yaAbierto = false;
};

// Resultado de `CrearIdempotente`: el ítem y si ya existía uno igual dentro de la ventana.
struct ResultadoCrear {
  Item item;
  bool yaExistia = false;
};

class Almacen {
 public:
  explicit Almacen(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Reloj de «ahora» para todo lo que el almacén escribe; las pruebas lo sustituyen.
  std::function<absl::Time()> ahora = [] { return absl::Now(); };

  comun::Db& Base() { return *db_; }

  // --- Ítems: crear, leer, buscar, actualizar ---

  comun::Res<Item> crearCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const Item& it);
  // Un ítem de otro hogar no se encuentra: ErrItemNoEncontrado.
  comun::Res<Item> obtenerCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                              const std::string& id);
  comun::Res<Item> Obtener(const comun::Ctx& ctx, const std::string& hogar, const std::string& id);
  // Con inicio primero (por inicio), luego sin inicio; empates por creación.
  comun::Res<std::vector<Item>> Buscar(const comun::Ctx& ctx, const std::string& hogar, const Filtro& f);
  // `Completar` false es una reapertura (`Descompletar`); lo demás, `actualizarCon` sin transacción.
  comun::Res<Item> Actualizar(const comun::Ctx& ctx, const std::string& hogar, const std::string& id,
                              const Cambios& c);
  comun::Res<Item> actualizarCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                                 const std::string& id, const Cambios& c);
  // Sobrescribe las diez columnas que una escritura puede cambiar (así restaura el deshacer).
  comun::Res<Item> reemplazarCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                                 const std::string& id, const Item& it);

  // Consultas del recordatorio y los resúmenes; todas ordenadas por inicio.
  comun::Res<std::vector<Item>> EntreFechas(const comun::Ctx& ctx, const std::string& hogar, absl::Time desde,
                                            absl::Time hasta);
  // Tareas abiertas, no estimadas, con inicio antes de `antes`: los eventos pasados no cuentan.
  comun::Res<std::vector<Item>> Vencidos(const comun::Ctx& ctx, const std::string& hogar, absl::Time antes);
  // De todos los hogares: abiertos, con hora, no estimados y sin recordar.
  comun::Res<std::vector<Item>> PorRecordar(const comun::Ctx& ctx, absl::Time desde, absl::Time hasta);
  // Solo la primera marca cuenta; un id desconocido no es error.
  comun::Res<void> MarcarRecordado(const comun::Ctx& ctx, const std::string& id, absl::Time t);
  comun::Res<std::vector<Item>> consultarItems(const comun::Ctx& ctx, std::string_view sql,
                                               const comun::Args& args);

  // --- Recurrencia y cadenas (cadencia.cpp) ---

  // Completa y, si el ítem tiene cadencia y no tiene eslabón vivo, siembra el siguiente.
  // Una transacción con reintento por contención ("completar").
  comun::Res<ResultadoCompletar> CompletarCon(const comun::Ctx& ctx, const std::string& hogar,
                                              const std::string& id, const Cambios& c);
  // Reabre (con los demás cambios) y cierra el eslabón vivo. Reintento "descompletar".
  comun::Res<ResultadoDescompletar> Descompletar(const comun::Ctx& ctx, const std::string& hogar,
                                                 const std::string& id, const Cambios& c);
  comun::Res<ResultadoCompletar> completarConTx(const comun::Ctx& ctx, const std::string& hogar,
                                                const std::string& id, const Cambios& c);
  comun::Res<ResultadoDescompletar> descompletarTx(const comun::Ctx& ctx, const std::string& hogar,
                                                   const std::string& id, const Cambios& c);
  // El eslabón vivo de un padre: generado por él, origen "recurrencia", abierto.
  comun::Res<std::optional<Item>> eslabonVivoCon(const comun::Ctx& ctx, comun::Ejecutor& ej,
                                                 const std::string& hogar, const std::string& padre);
  comun::Res<void> cerrarEslabonCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                                    const std::string& id);
  comun::Res<void> reabrirEslabonCon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                                     const std::string& id);
  comun::Res<void> completarEslabonSembradoCon(const comun::Ctx& ctx, comun::Ejecutor& ej,
                                               const std::string& hogar, const std::string& padre);

  // --- Creación idempotente (dedup.cpp) ---

  // Dentro de la ventana, crear lo mismo (hogar, título normalizado, inicio) devuelve el
  // primero con `yaExistia`. Reintento por contención "crear".
  comun::Res<ResultadoCrear> CrearIdempotente(const comun::Ctx& ctx, absl::Duration ventana, const Item& it);
  comun::Res<ResultadoCrear> crearIdempotenteTx(const comun::Ctx& ctx, absl::Duration ventana, const Item& it);

  // --- Diario y deshacer (journal.cpp) ---

  // Anota una escritura ya confirmada; devuelve el token de deshacer.
  comun::Res<std::string> Registrar(const comun::Ctx& ctx, const std::string& hogar, const std::string& accion,
                                    const std::string& item_id, const std::optional<Item>& antes,
                                    const std::optional<Item>& despues, const std::optional<std::string>& hijo);
  // Deshace una vez; devuelve el ítem tal como quedó. Reintento "deshacer".
  comun::Res<Item> Deshacer(const comun::Ctx& ctx, const std::string& hogar, const std::string& token);
  comun::Res<Item> deshacerUnaVez(const comun::Ctx& ctx, const std::string& hogar, const std::string& token);
  // Rechaza (ErrCadenaMovida) restaurar un eslabón cerrado junto a otra ocurrencia viva.
  comun::Res<void> verificarRevivirEslabon(const comun::Ctx& ctx, comun::Ejecutor& ej, const std::string& hogar,
                                           const std::string& item_id, const Item& antes);

  // --- Hogares, miembros, novedades y marcas de resumen ---

  comun::Res<almacen::Hogar> CrearHogar(const comun::Ctx& ctx, const std::string& nombre,
                                        const std::string& zona);
  comun::Res<almacen::Hogar> Hogar(const comun::Ctx& ctx, const std::string& id);
  comun::Res<bool> HayHogares(const comun::Ctx& ctx);
  // Telegram vacío se guarda como NULL: muchos miembros pueden no tener cuenta.
  comun::Res<almacen::Persona> CrearPersona(const comun::Ctx& ctx, const std::string& hogar,
                                            const std::string& nombre, const std::string& rol,
                                            const std::string& telegram);
  comun::Res<std::vector<almacen::Persona>> Personas(const comun::Ctx& ctx, const std::string& hogar);
  struct PersonaYHogar {
    almacen::Persona persona;
    std::string hogar;
  };
  comun::Res<PersonaYHogar> PorTelegram(const comun::Ctx& ctx, const std::string& telegram);
  comun::Res<void> RenombrarPersona(const comun::Ctx& ctx, const std::string& hogar, const std::string& persona,
                                    const std::string& nombre);
  // Cambia el rol de un miembro; nunca deja la casa sin un adulto (ErrUltimoAdulto).
  comun::Res<void> CambiarRol(const comun::Ctx& ctx, const std::string& hogar, const std::string& persona,
                              const std::string& rol);
  // Miembros con Telegram (no NULL ni vacío), por nombre.
  comun::Res<std::vector<Destinatario>> Destinatarios(const comun::Ctx& ctx, const std::string& hogar);
  comun::Res<std::vector<almacen::HogarParaDigest>> HogaresParaDigest(const comun::Ctx& ctx);
  comun::Res<void> MarcarDigest(const comun::Ctx& ctx, const std::string& hogar, const std::string& dia,
                                bool semanal);
  comun::Res<void> RegistrarNovedad(const comun::Ctx& ctx, const std::string& hogar, const std::string& autor,
                                    const std::string& texto);
  // Pendientes creadas hasta `corte` inclusive, por hogar y luego por creación.
  comun::Res<std::vector<Novedad>> NovedadesPendientes(const comun::Ctx& ctx, absl::Time corte);
  // Una sola sentencia; la lista vacía no ejecuta nada.
  comun::Res<void> MarcarNovedadesAvisadas(const comun::Ctx& ctx, const std::vector<std::string>& ids,
                                           absl::Time t);

 private:
  comun::Res<std::vector<Item>> consultarCon(const comun::Ctx& ctx, std::string_view prefijo, std::string_view sql,
                                             const comun::Args& args);
  comun::Res<void> verificarPersona(const comun::Ctx& ctx, comun::Ejecutor& ej, std::string_view prefijo,
                                    const std::string& persona, const std::string& hogar);

  std::shared_ptr<comun::Db> db_;
};

std::shared_ptr<Almacen> Nuevo(std::shared_ptr<comun::Db> db);

}  // namespace tuk::almacen
