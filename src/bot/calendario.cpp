// /calendario: la dirección privada del feed del hogar, para suscribirse desde el teléfono.
//
// El link lleva el secreto, así que nunca va en la respuesta: la bandeja guarda cada respuesta
// antes de mandarla (y quedaría en la base y en su WAL) y en un grupo lo leerían todos. Sale
// directo por el cartero al privado del miembro; la respuesta solo dice qué pasó.
#include <fmt/format.h>

#include "bot/bot.h"
#include "comun/log.h"
#include "telegram/telegram.h"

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
constexpr std::string_view kYaEnviadaPorPrivado =
    "Tu link del calendario ya te lo mandé por privado; no lo guardo, así que no te lo puedo repetir. Si lo "
    "perdiste o alguien más lo tiene, escribe /calendario nuevo y te hago otro (el de antes deja de servir).";
constexpr std::string_view kNoEntiendo =
    "Eso no lo entiendo. Escribe /calendario, o /calendario nuevo para cambiar el link.";
constexpr std::string_view kComo =
    "Google: en calendar.google.com, Otros calendarios › Desde URL, y pegas el link.\n"
    "iPhone: Ajustes › Calendario › Cuentas › Añadir calendario suscrito, y pegas el link.\n\n"
    "Ese link es tuyo nada más, no lo compartas. Si quieres ver solo lo tuyo, ponle ?mios=1 al final.";
constexpr std::string_view kEnviadoPorPrivado = "Te mandé el link del calendario por privado.";
constexpr std::string_view kNuevoPorPrivado = "Te mandé el link nuevo del calendario por privado; el de antes ya no sirve.";
constexpr std::string_view kNoSalio = "No pude mandarte el link ahora mismo. Pídemelo otra vez en un rato con /calendario.";
constexpr std::string_view kNoSalioNuevo =
    "No pude mandarte el link nuevo ahora mismo, y el de antes ya no sirve. Pídemelo otra vez en un rato con "
    "/calendario.";


}  // namespace

Res<std::string> Bot::calendario(const Ctx& ctx, const almacen::Persona& p, const std::string& telegramID,
                                 int64_t chatID, const std::string& arg) {
  if (!Calendario) return std::string(kSinDireccion);
  const bool nueva = plegar(arg) == "nuevo";
  if (!arg.empty() && !nueva) return std::string(kNoEntiendo);
  const bool privado = EsPrivado(chatID, telegramID);
  // Sin cartero no hay cómo mandarlo sin que quede guardado: ni se crea.
  auto destino = IdDeTelegram(telegramID);
  if (!Correo || !destino) return std::string(kNoSalio);

  auto dir = Calendario->Direccion(ctx, p.ID, nueva);
  if (!dir) return Falla(dir.error());
  if (!*dir) return std::string(privado ? kYaEnviada : kYaEnviadaPorPrivado);
  const std::string texto =
      nueva ? fmt::format(
                  "Listo, link nuevo; el de antes ya no sirve. Quita el calendario viejo del teléfono y "
                  "suscríbete a este:\n{}\n\n{}",
                  **dir, kComo)
            : fmt::format("Aquí está el calendario de la casa para tu teléfono:\n{}\n\n{}", **dir, kComo);

  if (auto env = Correo->Enviar(ctx, *destino, texto); !env) {
    // Queda pendiente: nadie lo vio, y el próximo pedido hace otro.
    comun::Logf("calendario: no pude mandarle el link a {}: {}", telegramID, env.error());
    if (!privado && telegram::RechazoPermanente(env.error())) {
      const std::string con = usuario_.empty() ? "" : fmt::format(" (@{})", usuario_);
      return fmt::format(
          "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. "
          "Abre un chat conmigo{} y pídemelo ahí con /calendario.{}",
          con, nueva ? " El link de antes ya no sirve." : "");
    }
    return std::string(nueva ? kNoSalioNuevo : kNoSalio);
  }
  // El link ya salió: la marca no se corta con la parada. Si falla, el próximo pedido hace
  // otro link (se pierde este, no el secreto).
  if (auto m = Calendario->Entregada(Ctx::Fondo().ConTimeout(absl::Seconds(10)), p.ID, **dir); !m) {
    comun::Logf("calendario: {}", m.error());
  }
  if (privado) return std::string();
  return std::string(nueva ? kNuevoPorPrivado : kEnviadoPorPrivado);
}

}  // namespace tuk::bot
