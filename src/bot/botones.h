// Los botones de lo que el bot manda: los tres de cada recordatorio, la lista de compras
// como un mensaje que se marca en su lugar (/lista) y lo que cada miembro recibe (/silencio,
// /avisos). Nada de esto llama al modelo.
//
// Una pulsación es una fila de la bandeja como cualquier otra: se atiende una vez aunque el
// proceso caiga a medias. Su resultado se anota en la misma transacción que su efecto (ver
// bot/pulsaciones.h); el intento que retoma, o un segundo toque, no vuelve a escribir: solo
// repite el acuse y las ediciones (editar lo ya editado da "message is not modified", que
// no es falla).
//
// Los datos de un botón vienen de fuera: se revisan en cada pulsación contra la base (quien
// pulsa es de la casa del ítem, el mensaje es uno que mandamos). Unos datos ajenos o falsos
// no cambian nada y dejan una línea en el registro.
#pragma once

#include <absl/time/time.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "almacen/almacen.h"
#include "bot/pulsaciones.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "recordatorio/avisos.h"
#include "telegram/telegram.h"

namespace tuk::bot {

// Cuántos ítems caben como botones en el mensaje de /lista; los demás se cuentan en una
// línea («y N más»). Telegram admite 100 botones por teclado, pero 40 ya es una pantalla
// larga en un teléfono, y el mensaje se sigue editando rápido.
inline constexpr size_t kTopeLista = 40;

class Botonera {
 public:
  // Con `pulsaciones`, cada pulsación anota su resultado en la transacción de su efecto (ver
  // bot/pulsaciones.h); sin ella, el efecto va suelto.
  Botonera(std::shared_ptr<almacen::Almacen> al, std::shared_ptr<recordatorio::Avisos> avisos,
           std::shared_ptr<Pulsaciones> pulsaciones = nullptr);

  // Reloj (UTC); las pruebas lo sustituyen.
  std::function<absl::Time()> ahora;

  // Si este mensaje lo atiende la botonera: la pulsación de un botón nuestro o uno de sus
  // comandos.
  static bool EsSuyo(const telegram::Mensaje& m);

  // Atiende el mensaje de punta a punta (escritura, acuse, ediciones o respuesta).
  // `hecho` es lo guardado por un intento anterior; `guardar` lo guarda en la bandeja.
  void Atender(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m,
               const std::optional<std::string>& hecho, const std::function<void(const std::string&)>& guardar);

  // De qué era un mensaje que mandamos: «el ítem ID» de un recordatorio, o la lista de /lista
  // con sus ítems; nullopt si no era de eso o ya se olvidó. Para dar contexto a quien le
  // responde (bot/adjuntos.cpp).
  std::optional<std::string> DeQueEra(const comun::Ctx& ctx, int64_t chat, int64_t mensaje);

  // --- Piezas, públicas para sus pruebas ---
  // "22:00-06:30" en minutos del día; nullopt si no tiene esa forma.
  static std::optional<recordatorio::Silencio> LeerSilencio(std::string_view texto);
  static std::string TextoSilencio(const recordatorio::Silencio& s);
  // Adónde lleva «📅 Mañana» un ítem que empieza en `inicio`, pulsado en `pulsado`: a la misma
  // hora local del día siguiente al de la pulsación si el ítem ya pasó, es hoy o es mañana
  // (el aviso sale poco antes: a las 23:52 del viernes, lo de las 00:05 del sábado se queda
  // el sábado); lo que está más adelante, un día después de su día.
  static absl::Time Manana(absl::Time inicio, absl::Time pulsado, absl::TimeZone zona);
  // El mensaje de /lista: texto y teclado, de los ítems en ese orden.
  static std::pair<std::string, telegram::Teclado> DibujarLista(const std::vector<almacen::Item>& items);

 private:
  struct Quien {
    std::string hogarID;
    almacen::Persona persona;
    absl::TimeZone zona;
  };
  std::optional<Quien> quien(const comun::Ctx& ctx, const telegram::Mensaje& m);
  void pulsarRecordatorio(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m,
                          const Quien& q, int accion, const std::string& itemID,
                          const std::optional<std::string>& hecho, const std::function<void(const std::string&)>& guardar);
  void pulsarLista(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                   int accion, const std::string& itemID);
  // El efecto de una pulsación, una sola vez por `clave` (ver Pulsaciones::Una).
  comun::Res<Pulsaciones::Hecha> unaVez(const comun::Ctx& ctx, const std::string& clave,
                                        const std::function<comun::Res<std::string>()>& efecto);
  void pulsarAvisos(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q,
                    int accion, const std::string& arg);
  void lista(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const Quien& q);
  std::string silencio(const comun::Ctx& ctx, const Quien& q, const std::string& arg);
  comun::Res<std::pair<std::string, telegram::Teclado>> vistaAvisos(const comun::Ctx& ctx, const Quien& q);
  // Los ítems de un mensaje de /lista, más los abiertos que falten.
  comun::Res<std::vector<almacen::Item>> itemsDeLista(const comun::Ctx& ctx, const std::string& hogarID,
                                                      const std::vector<std::string>& previos);
  void ajeno(const comun::Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m, const std::string& por);

  std::shared_ptr<almacen::Almacen> al_;
  std::shared_ptr<recordatorio::Avisos> avisos_;
  std::shared_ptr<Pulsaciones> pulsaciones_;
};

}  // namespace tuk::bot
