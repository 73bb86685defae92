// El recordador: el bucle que habla primero. Cada minuto recuerda los ítems que están por
// empezar y late (un GET a la dirección del latido), manda los resúmenes diario y semanal a
// la hora de cada hogar, cuenta a cada miembro lo que apuntaron los demás, avisa antes de
// que se cierre la ventana de un niño y refresca las tasas de cambio.
//
// Todo «esto ya salió» es una marca en la base; lo que falta marcar y a quién ya se le
// atendió sigue la regla de recordatorio/entregas.h. Aparte, a quién le debemos un resumen
// ya marcado: un reinicio lo pierde sin repetir nada.
//
// Cada destinatario se atiende por su cuenta: la falla de uno no frena, atrasa ni duplica
// nada para otro ni para otro hogar. Un rechazo permanente de Telegram (bloqueado, chat que
// no existe) se registra una vez y cuenta como entregado; uno pasajero (red, 5xx) hace
// fallar el paso y se reintenta en las pasadas siguientes mientras dure su plazo.
//
// Un 429 no es una falla del bucle: pone en pausa ese chat y nada más (ver
// telegram/limitador.h). Lo que le tocaba a ese chat queda pendiente, sin marca, y sale en
// la primera pasada después de la pausa si todavía está dentro de su plazo (abajo); si la
// pausa pasa del plazo se descarta con su línea. Como un 429 asegura que el mensaje no
// llegó, reintentarlo no lo repite. Los demás chats, el latido y las tasas siguen igual.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/time/time.h>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "recordatorio/avisos.h"
#include "recordatorio/entregas.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"

namespace tuk::recordatorio {

// Lo que el recordador usa del almacén.
class Almacen {
 public:
  virtual ~Almacen() = default;
  // Miembros con Telegram, por nombre.
  virtual comun::Res<std::vector<almacen::Destinatario>> Destinatarios(const comun::Ctx& ctx,
                                                                       const std::string& hogarID) = 0;
  // Todos los miembros (con Telegram o sin él) con su nombre, su rol y si reciben todo.
  virtual comun::Res<std::vector<almacen::Alcance>> Alcances(const comun::Ctx& ctx, const std::string& hogarID) = 0;
  // El día y hora de las novedades de ítems de `ids` (id → "lunes 20:00").
  virtual comun::Res<std::map<std::string, std::string>> CuandoDe(const comun::Ctx& ctx,
                                                                  const std::vector<std::string>& ids) = 0;
  virtual comun::Res<std::vector<almacen::Item>> EntreFechas(const comun::Ctx& ctx, const std::string& hogarID,
                                                             absl::Time desde, absl::Time hasta) = 0;
  virtual comun::Res<almacen::Hogar> Hogar(const comun::Ctx& ctx, const std::string& hogarID) = 0;
  virtual comun::Res<std::vector<almacen::HogarParaDigest>> HogaresParaDigest(const comun::Ctx& ctx) = 0;
  virtual comun::Res<void> MarcarDigest(const comun::Ctx& ctx, const std::string& hogarID, const std::string& dia,
                                        bool semanal) = 0;
  virtual comun::Res<void> MarcarNovedadesAvisadas(const comun::Ctx& ctx, const std::vector<std::string>& ids,
                                                   absl::Time t) = 0;
  virtual comun::Res<void> MarcarRecordado(const comun::Ctx& ctx, const std::string& itemID, absl::Time t) = 0;
  virtual comun::Res<std::vector<almacen::Novedad>> NovedadesPendientes(const comun::Ctx& ctx, absl::Time hasta) = 0;
  virtual comun::Res<std::vector<almacen::Item>> PorRecordar(const comun::Ctx& ctx, absl::Time desde,
                                                             absl::Time hasta) = 0;
  virtual comun::Res<std::vector<almacen::Item>> Vencidos(const comun::Ctx& ctx, const std::string& hogarID,
                                                          absl::Time antes) = 0;
};

// Quien manda los mensajes: difusiones sin botones que sirven durante `plazo` (ver
// telegram::Cliente::Difundir).
class Mensajero {
 public:
  virtual ~Mensajero() = default;
  virtual comun::Res<telegram::Salida> Enviar(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                                              absl::Duration plazo) = 0;
  // Lo mismo con botones, y el número del mensaje que salió. Quien no sabe de botones manda
  // el texto solo (número 0: nada que editar después).
  virtual comun::Res<telegram::SalidaConID> EnviarConBotones(const comun::Ctx& ctx, int64_t chatID,
                                                             std::string_view texto, const telegram::Teclado&,
                                                             absl::Duration plazo) {
    auto r = Enviar(ctx, chatID, texto, plazo);
    if (!r) return comun::Falla(r.error());
    return telegram::SalidaConID{*r, 0};
  }
};

// Lo que el recordador usa del registro de sueño.
class Suenos {
 public:
  virtual ~Suenos() = default;
  virtual comun::Res<std::vector<sueno::Aviso>> PorAvisar(const comun::Ctx& ctx, absl::Time t,
                                                          absl::Duration antes) = 0;
  virtual comun::Res<void> MarcarAvisado(const comun::Ctx& ctx, const std::string& eventoID, absl::Time t) = 0;
};

// Quien refresca las tasas de cambio; sabe por su cuenta a qué servicio pedirlas.
class Tasas {
 public:
  virtual ~Tasas() = default;
  virtual comun::Res<void> Refrescar(const comun::Ctx& ctx, absl::Time ahora) = 0;
};

// Descanso de una novedad antes de salir: varias escrituras seguidas van en un mensaje.
inline constexpr absl::Duration kReposoNovedad = absl::Minutes(2);
// Tras esto, una novedad que no llegó a todos se descarta (con una línea en el registro).
inline constexpr absl::Duration kVidaNovedad = absl::Hours(1);
// Antelación del aviso de ventana de sueño.
inline constexpr absl::Duration kAntesSueno = absl::Minutes(15);
// Cotas del latido: una dirección lenta o muerta no retiene nada.
inline constexpr absl::Duration kConexionLatido = absl::Seconds(5);
inline constexpr absl::Duration kPlazoLatido = absl::Seconds(10);

// Hasta cuándo sirve cada difusión (su plazo). Pasado, ya no se manda.
// Recordatorio de un ítem: hasta su inicio más la gracia, lo mismo que PorRecordar lo busca.
absl::Time VenceRecordatorio(const almacen::Item& it, absl::Duration gracia);
// Resumen diario o semanal: hasta que se acaba su día en la zona del hogar.
absl::Time VenceResumen(absl::Time ahora, absl::TimeZone zona);
// Novedades: hasta que la más nueva del mensaje deja de serlo (kVidaNovedad); las viejas se
// descartan antes, cada una a su hora, y el mensaje siguiente ya no las lleva.
absl::Time VenceNovedades(const std::vector<almacen::Novedad>& novedades);
// Aviso de sueño: hasta que se cierra la ventana.
absl::Time VenceAviso(const sueno::Aviso& a);
// El texto del aviso de sueño a la hora `ahora`: lo que queda (0 justo al cierre, como en
// sueno::Repo::Estado), o que ya se cerró (uno que sale tarde, retenido por las horas de
// silencio de alguien).
std::string TextoVentana(const std::string& nombre, absl::Time leToca, absl::Time ahora, absl::TimeZone zona);

// Para anotar lo que ya salió: no se corta con la parada (lo enviado sin su marca se
// volvería a mandar al arrancar otra vez), pero tampoco espera para siempre.
comun::Ctx ContextoDeMarca();

// Lo que acompaña un envío: su tipo (para el silencio y las novedades que alguien apagó),
// el hogar y, en un recordatorio, el ítem (lleva botones).
struct Envio {
  std::string tipo = "resumen";
  std::string hogarID;
  const almacen::Item* item = nullptr;
  // De un aviso de sueño: de quién y cuándo se cierra la ventana, para rehacer el texto si
  // sale retenido.
  std::string nombre{};
  std::optional<absl::Time> cierre{};
};

class Recordador {
 public:
  Recordador(std::shared_ptr<Almacen> al, std::shared_ptr<Mensajero> msj);
  ~Recordador();
  Recordador(const Recordador&) = delete;
  Recordador& operator=(const Recordador&) = delete;

  absl::Duration Ventana = absl::Minutes(15);  // cuánto adelante miran los recordatorios
  absl::Duration Gracia = absl::Minutes(30);   // cuánto atrás todavía se recuerda
  std::string Latido;                          // vacío: sin latido
  std::function<absl::Time()> Ahora;           // UTC
  std::shared_ptr<Suenos> Sue;                 // sin él, no hay avisos de sueño
  std::shared_ptr<recordatorio::Tasas> Tasas;  // sin él, no se refrescan tasas
  // Botones de los recordatorios, «en 10 min» y horas de silencio; sin él, nada de eso.
  std::shared_ptr<Avisos> Marcas;

  // El bucle: la primera pasada un periodo después de arrancar; las pasadas nunca se
  // solapan y los ticks que caen durante una no se recuperan. Vuelve cuando ctx termina.
  // Resúmenes y novedades de muchos hogares no empiezan otro hogar pasado el final de la
  // pasada (el tick siguiente menos un margen): lo que falta sale en la siguiente, después
  // de los recordatorios, que así no se atrasan por una tanda grande.
  void Correr(const comun::Ctx& ctx, absl::Duration periodo);
  // Una pasada: los cuatro pasos y las tasas, cada uno aunque falle el anterior. Llamada
  // así, sin Correr, no tiene final: los pasos hacen todo lo que haya.
  void Pasar(const comun::Ctx& ctx);

  comun::Res<void> Latir(const comun::Ctx& ctx);
  comun::Res<void> Digestir(const comun::Ctx& ctx);
  comun::Res<void> Avisar(const comun::Ctx& ctx);
  comun::Res<void> Dormir(const comun::Ctx& ctx);
  // Los «en 10 min» que ya tocan y lo retenido de quien salió de sus horas de silencio.
  comun::Res<void> Soltar(const comun::Ctx& ctx);

  // El latido corre en un hilo propio, acotado por kPlazoLatido; si el anterior sigue en
  // curso, no se lanza otro. EsperarLatido espera al que esté en curso.
  void pingar(const comun::Ctx& ctx);
  void EsperarLatido();

  // true si ya no se le debe a nadie (se puede marcar); false si alguien está en pausa.
  comun::Res<bool> avisarDe(const comun::Ctx& ctx, const almacen::Item& it, absl::Time ahora);
  comun::Res<void> digestirHogar(const comun::Ctx& ctx, const std::string& hogarID, const std::string& zona,
                                 int hora, const std::string& diarioEn, const std::string& semanalEn);

  // Un destinatario con lo que le toca: su rol y lo que pidió en /avisos.
  struct Receptor {
    almacen::Destinatario d;
    almacen::Alcance a;
    Gustos g;
  };
  // Los destinatarios del hogar, en orden de nombre, y el nombre de cada miembro (también
  // de los que no tienen Telegram).
  comun::Res<std::vector<Receptor>> receptores(const comun::Ctx& ctx, const std::string& hogarID,
                                               std::map<std::string, std::string>* nombres = nullptr);
  // Los ids de las novedades del hogar que ya llegaron a todos los que debían recibirlas
  // (ninguno mientras alguien esté en pausa).
  comun::Res<std::vector<std::string>> avisarHogar(const comun::Ctx& ctx, const std::string& hogarID,
                                                   const std::vector<almacen::Novedad>& novedades, absl::Time ahora);
  // El mismo texto a cada destinatario del hogar a quien todavía se le debe `clave` en
  // `entregas`, que anota a quién se atendió y quién quedó en pausa. Devuelve la primera
  // falla pasajera, después de intentar con todos. `que` nombra el mensaje en el registro.
  comun::Res<void> repartir(const comun::Ctx& ctx, const std::string& hogarID, const std::string& texto,
                            absl::Duration plazo, const std::string& que, Entregas& entregas,
                            const std::string& clave, const std::string& tipo = "resumen");
  comun::Res<void> repartir(const comun::Ctx& ctx, const std::string& texto, absl::Duration plazo,
                            const std::string& que, Entregas& entregas, const std::string& clave,
                            const Envio& envio);

 private:
  enum class Entrega { Hecha, Rechazada, EnPausa, Descartada };
  // Un envío a un chat con el trato de fallas de arriba; la falla devuelta es pasajera.
  comun::Res<Entrega> entregar(const comun::Ctx& ctx, const almacen::Destinatario& d, int64_t chat,
                               const std::string& texto, absl::Duration plazo, const std::string& que,
                               const Envio& envio = {});
  comun::Res<void> mandarA(const comun::Ctx& ctx, const std::vector<almacen::Destinatario>& ds,
                           const std::string& texto, absl::Duration plazo, const std::string& que, Entregas& entregas,
                           const std::string& clave, const Envio& envio = {});
  // Si el miembro no debe recibir esto ahora: retenido por su silencio o novedades apagadas.
  comun::Res<bool> retener(const comun::Ctx& ctx, const almacen::Destinatario& d, int64_t chat,
                           const std::string& texto, const Envio& envio);
  // Un recordatorio con botones a un chat, anotado para editarlo después.
  comun::Res<telegram::Salida> conBotones(const comun::Ctx& ctx, int64_t chat, const std::string& texto,
                                          const almacen::Item& it, absl::Duration plazo);
  // Los resúmenes ya marcados que alguien no recibió por estar en pausa, mientras dure su día.
  void reintentarResumenes(const comun::Ctx& ctx);
  // Se acabó la pasada que corre Correr: no se empieza otro hogar.
  bool pasadaLlena() const;

  struct ResumenPendiente {
    std::string hogarID;
    std::string texto;
    std::string que;
    absl::Time vence;
    std::set<std::string> faltan;  // PersonaID en pausa
  };

  std::shared_ptr<Almacen> al_;
  std::shared_ptr<Mensajero> msj_;

  // A quién ya se atendió: por ítem, por «desperto» avisado y por novedad.
  Entregas entregasItem_;
  Entregas entregasSueno_;
  Entregas entregasNovedad_;
  // Por hogar, día y tipo. Un reinicio lo pierde: ese miembro se queda sin el resumen del
  // día, pero nunca lo recibe dos veces (la marca del hogar ya está puesta).
  std::map<std::string, ResumenPendiente> resumenes_;
  // Final de la pasada en curso (reloj monótono); sin valor, la pasada no tiene final.
  std::optional<std::chrono::steady_clock::time_point> finPasada_;

  std::jthread latido_;
  std::atomic<bool> latiendo_{false};
  // Cuándo se borraron por última vez los recordatorios enviados que ya no se editan.
  absl::Time purgados_ = absl::InfinitePast();
};

std::shared_ptr<Recordador> Nuevo(std::shared_ptr<Almacen> al, std::shared_ptr<Mensajero> msj);

// Piezas de texto, a la vista para sus pruebas.
// "telegram_id raro en %s: %w" si el id no es un entero con signo de 64 bits en base 10.
comun::Res<int64_t> chatDe(const almacen::Destinatario& d);
// "dom" … "sáb", del día de `t` en `zona`.
std::string diaCorto(absl::Time t, absl::TimeZone zona);
// Una línea de resumen: el título, la hora o el día, y de quién es (" — Caro", con su nombre
// en `nombres`) o " (de la casa)" si no tiene dueño.
std::string linea(absl::TimeZone zona, bool conDia, const almacen::Item& it,
                  const std::map<std::string, std::string>& nombres = {});
// Los resúmenes de un miembro: `hoy` y `atras` para el diario (nada si no le toca), `semana`
// para el semanal (sin valor si no le toca); lo suyo primero. El día que salen los dos, van
// en un mensaje, y el semanal ya no repite lo de hoy. Vacío si no hay nada que decir.
std::string textoResumen(const almacen::Alcance& a, const Gustos& g, const std::map<std::string, std::string>& nombres,
                         const std::optional<std::vector<almacen::Item>>& hoy,
                         const std::vector<almacen::Item>& atras,
                         const std::optional<std::vector<almacen::Item>>& semana, absl::Time ahora,
                         absl::TimeZone zona);
// El mensaje de novedades para un miembro; `nombres` va de id de miembro a nombre; `cuando`,
// de id de novedad a su día y hora, aparta dos títulos iguales de un mismo autor.
std::string texto(const std::vector<almacen::Novedad>& novedades, const std::map<std::string, std::string>& nombres,
                  const std::map<std::string, std::string>& cuando = {});

}  // namespace tuk::recordatorio
