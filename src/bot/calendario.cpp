// /calendario: la dirección privada del feed del hogar, para suscribirse desde el teléfono.
#include <fmt/format.h>

#include "bot/bot.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;

namespace {

constexpr std::string_view kSinDireccion =
    "Todavía no puedo darte el calendario: quien maneja el bot no ha puesto la dirección pública "
    "(TUK_URL_PUBLICA).";
constexpr std::string_view kYaEnviada =
    "Tu link del calendario ya te lo mandé más arriba en este chat; no lo guardo, así que no te lo puedo "
    "repetir. Si lo perdiste o alguien más lo tiene, escribe /calendario nuevo y te hago otro (el de antes "
    "deja de servir).";
constexpr std::string_view kNoEntiendo =
    "Eso no lo entiendo. Escribe /calendario, o /calendario nuevo para cambiar el link.";
constexpr std::string_view kComo =
    "Google: en calendar.google.com, Otros calendarios › Desde URL, y pegas el link.\n"
    "iPhone: Ajustes › Calendario › Cuentas › Añadir calendario suscrito, y pegas el link.\n\n"
    "Ese link es tuyo nada más, no lo compartas. Si quieres ver solo lo tuyo, ponle ?mios=1 al final.";

}  // namespace

Res<std::string> Bot::calendario(const Ctx& ctx, const almacen::Persona& p, const std::string& arg) {
  if (!Calendario) return std::string(kSinDireccion);
  const bool nueva = plegar(arg) == "nuevo";
  if (!arg.empty() && !nueva) return std::string(kNoEntiendo);
  auto dir = Calendario->Direccion(ctx, p.ID, nueva);
  if (!dir) return Falla(dir.error());
  if (!*dir) return std::string(kYaEnviada);
  if (nueva) {
    return fmt::format(
        "Listo, link nuevo; el de antes ya no sirve. Quita el calendario viejo del teléfono y "
        "suscríbete a este:\n{}\n\n{}",
        **dir, kComo);
  }
  return fmt::format("Aquí está el calendario de la casa para tu teléfono:\n{}\n\n{}", **dir, kComo);
}

}  // namespace tuk::bot
