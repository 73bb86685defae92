// Los datos que vuelven de un botón nuestro: cortos (Telegram admite 64 bytes), con la
// acción y, si hace falta, un id. Vienen de fuera: quien los recibe los vuelve a revisar
// contra la base en cada pulsación.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "telegram/telegram.h"

namespace tuk::recordatorio {

// Un botón que cambia un estado lleva el estado que muestra: pulsarlo deja ese estado (dos
// toques, o un reintento, no lo deshacen). Alternar y Novedades son los de mensajes viejos,
// que solo decían «cámbialo».
enum class Accion {
  Listo,       // completar el ítem del recordatorio
  EnDiez,      // recordármelo en 10 minutos
  Manana,      // pasarlo a mañana, misma hora
  Alternar,    // /lista (viejo): marcar o desmarcar un ítem
  Redibujar,   // /lista: volver a leer la lista
  Novedades,   // /avisos (viejo): encender o apagar las novedades
  Silenciar,   // /avisos: unas horas de silencio comunes (o ninguna)
  Marcar,      // /lista: «☐ X», dejar X marcado
  Desmarcar,   // /lista: «☑ X», dejar X pendiente
  Interruptor,  // /avisos: "<clave>-1" enciende, "<clave>-0" apaga (novedades, casa, diario, semanal, sueno-<niño>)
};

struct Pulsado {
  Accion accion;
  std::string arg;  // id del ítem o la opción; vacío si no lleva
};

// "t1:<acción>[:<arg>]".
std::string Datos(Accion a, std::string_view arg = {});
// nullopt si no son datos nuestros o vienen mal formados.
std::optional<Pulsado> LeerDatos(std::string_view datos);
// Si los datos parecen nuestros (aunque estén mal): no son la opción de una respuesta.
bool EsNuestro(std::string_view datos);

// Los tres botones de un recordatorio.
telegram::Teclado TecladoRecordatorio(const std::string& itemID);

inline constexpr const char* kBotonListo = "✓ Listo";
inline constexpr const char* kBotonEnDiez = "⏰ En 10 min";
inline constexpr const char* kBotonManana = "📅 Mañana";

}  // namespace tuk::recordatorio
