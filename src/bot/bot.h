// La recepción entre Telegram y el resto: averigua quién escribe, deja entrar a los
// desconocidos solo con el código de alta o una invitación, los acompaña en dos preguntas
// (nombre de la casa, nombre propio), contesta los comandos de los miembros y pasa lo
// demás al motor de conversación. Devuelve el texto de la respuesta; nunca habla con
// Telegram.
//
// Las invitaciones viven en la base (ver Porteria): un reinicio no las pierde. Las altas en
// curso y la pregunta de /invitar viven en memoria, bajo `mu_`, que nunca se sostiene
// durante una llamada al almacén.
#pragma once

#include <absl/time/time.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "almacen/almacen.h"
#include "bot/colaboradores.h"
#include "cerebro/motor.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "telegram/telegram.h"

namespace tuk::bot {

class Botonera;

// Cuánto vale una invitación.
inline constexpr absl::Duration kVidaInvitacion = absl::Hours(48);
// Cuánto espera /invitar la respuesta a «¿adulto o menor?».
inline constexpr absl::Duration kEsperaRol = absl::Minutes(30);

// Un alta en curso (en memoria: tras un reinicio, el enlace sigue sirviendo mientras nadie
// haya entrado con él).
inline constexpr int pasoCasa = 1;    // espera el nombre de la casa nueva
inline constexpr int pasoNombre = 2;  // espera el nombre del recién llegado

struct enCurso {
  int paso = pasoCasa;
  std::string hogarID;  // vacío mientras la casa no tiene nombre
  std::string rol = "adulto";
  std::string invitadorTelegram;  // a quién avisar cuando entre; vacío: a nadie
  // El hash del código de la invitación: se gasta cuando el miembro existe, así un reinicio
  // a mitad del alta no deja el enlace gastado sin nadie dentro.
  std::string invitacion;
};

class Bot {
 public:
  Bot(std::shared_ptr<Padron> al, std::string codigoAlta, std::string usuario);
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // Colaboradores opcionales; nulos apagan lo suyo con una respuesta fija.
  std::shared_ptr<cerebro::Conversador> Cerebro;
  std::shared_ptr<LectorGastos> Gastos;
  std::shared_ptr<LectorPerfiles> Perfiles;
  std::shared_ptr<LectorDinero> Dinero;
  std::shared_ptr<Calendarios> Calendario;
  // Lo que sale aparte de la respuesta (a otro chat); nulo: no se manda.
  std::shared_ptr<Cartero> Correo;
  // Invitaciones, roles y respuestas a desconocidos; nula: no se invita ni se cambia rol.
  std::shared_ptr<Porteria> Puerta;
  // Botones de lo que el bot manda, /lista, /silencio y /avisos (bot/botones.h); nulo: no hay.
  std::shared_ptr<Botonera> Botones;
  // El registro de sueño de los niños, para /sueno; nulo: no hay.
  std::shared_ptr<LectorSueno> Suenos;
  // El servicio de voz a texto; nulo: las notas de voz reciben kVozApagada.
  std::shared_ptr<Oido> Oidos;

  // Reloj (UTC); las pruebas lo sustituyen.
  std::function<absl::Time()> ahora;

  // El nombre de usuario del bot en Telegram (sin arroba); puede estar vacío.
  const std::string& Usuario() const { return usuario_; }

  // Un mensaje entrante desde el chat `chatID` (el privado del remitente o un grupo).
  // `nombre` se acarrea pero no se usa. `fotoFallida`: traía foto y
  // no se pudo bajar. Respuesta vacía sin error: no se manda nada. Un error hace que el
  // bucle mande su respuesta de reserva. Con `avance`, la conversación retoma lo ya hecho
  // y guarda cada paso (ver cerebro::Avance).
  // `nota` va al turno del motor junto al texto (ver cerebro::Quien::Nota).
  // `grupo`: el título del chat si no es el privado del remitente.
  //
  // Quién ve la respuesta lo decide una sola regla (bot/comandos.h, Audiencia): pedido en un
  // grupo, lo que es de quien pregunta sale a su privado y al grupo va una línea.
  comun::Res<std::string> Responder(const comun::Ctx& ctx, const std::string& telegramID, int64_t chatID,
                                    const std::string& texto,
                                    const std::string& nombre, const std::string& foto, bool fotoFallida,
                                    cerebro::Avance* avance = nullptr, const std::string& grupo = "",
                                    bool sellado = false, const std::string& nota = {});

  // --- Lo que llega sin texto (bot/adjuntos.cpp) ---

  // Lo que dio una nota de voz: lo oído, que sigue al motor como el mensaje del miembro, o
  // la respuesta que la cierra (la voz apagada, un límite, nada que oír, el servicio caído).
  struct Escucha {
    std::optional<std::string> oido;
    std::string respuesta;
  };
  // Baja el archivo del mensaje con ese tope de bytes.
  using Bajar = std::function<comun::Res<std::string>(int64_t tope)>;
  // Una nota de voz de un miembro: revisa los límites, la baja, la transcribe (y la anota
  // en la cuenta del hogar). De un desconocido no se oye nada.
  comun::Res<Escucha> Oir(const comun::Ctx& ctx, const telegram::Mensaje& m, const Bajar& bajar);
  // Lo que el bot no lee (stickers, GIFs, ubicaciones, contactos, encuestas, otros
  // documentos): nunca va al motor. En el privado de un miembro, a lo sumo una línea al día
  // que dice lo que sí lee; en un grupo, nada.
  comun::Res<std::string> NoLee(const comun::Ctx& ctx, const telegram::Mensaje& m);
  // Lo que el turno del motor dice del mensaje: nota de voz, a qué mensaje del bot responde
  // (con el ítem, si era de uno), de dónde se reenvió. "" si nada.
  std::string NotaDe(const comun::Ctx& ctx, const telegram::Mensaje& m);

  // --- Piezas internas, públicas para sus pruebas ---

  // `sellado`: el texto trae el hash del código en vez del código (ver Sellar).
  comun::Res<std::string> deDesconocido(const comun::Ctx& ctx, const std::string& telegramID, const std::string& texto,
                                        bool sellado = false);
  // La respuesta si el remitente tenía un alta en curso; nullopt si no.
  std::optional<std::string> continuarAlta(const comun::Ctx& ctx, const std::string& telegramID,
                                           const std::string& texto);
  comun::Res<std::string> deMiembro(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                    const std::string& telegramID, int64_t chatID, const std::string& texto,
                                    const std::string& foto, bool fotoFallida, cerebro::Avance* avance = nullptr,
                                    const std::string& grupo = "", const std::string& nota = {});
  // Crea una invitación al hogar con ese rol. El enlace (o el código) lleva el secreto, así
  // que sale por `Correo` al privado de quien invita, nunca en la respuesta.
  comun::Res<std::string> invitar(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                  const std::string& rol, const std::string& telegramID, int64_t chatID);

 private:
  // "%s entró a la casa." al privado de quien invitó; una falla solo se registra.
  void avisarInvitador(const comun::Ctx& ctx, const std::string& invitadorTelegram, const std::string& nombre);
  comun::Res<std::string> conversar(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                    const std::string& telegramID, int64_t chatID, const std::string& grupo,
                                    const std::string& texto, const std::string& foto, cerebro::Avance* avance,
                                    const std::string& nota = {});
  // Lo de un comando de audiencia Propia pedido en un grupo: `hacer` lo atiende como si fuera
  // en el privado de quien pregunta (recibe ese chat), la respuesta sale allá y al grupo va
  // la línea que dice qué pasó.
  comun::Res<std::string> aSuPrivado(const comun::Ctx& ctx, const std::string& telegramID, std::string_view comando,
                                     const std::function<comun::Res<std::string>(int64_t)>& hacer);
  // Manda `texto` (con sus botones) al privado de `telegramID` y devuelve la línea para el
  // grupo. `comando`: con qué volver a pedirlo; vacío si era conversación.
  comun::Res<std::string> entregarEnPrivado(const comun::Ctx& ctx, const std::string& telegramID,
                                            const std::string& texto, std::string_view comando);
  // "No te lo puedo mandar por privado…", con cómo abrir el chat.
  std::string sinPrivado(std::string_view comando) const;
  // Lo que se contesta sin salir del chat del mensaje: dibujos, comandos y conversación.
  comun::Res<std::string> atender(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                  const std::string& telegramID, int64_t chatID, const std::string& texto,
                                  const std::string& foto, bool fotoFallida, cerebro::Avance* avance,
                                  const std::string& grupo, const std::string& nota = {});
  // Al motor, retomando `avance` si lo hay.
  comun::Res<std::string> alMotor(const comun::Ctx& ctx, const cerebro::Quien& quien, const std::string& texto,
                                  const std::string& foto, cerebro::Avance* avance);
  comun::Res<std::string> gasto(const comun::Ctx& ctx, const std::string& hogarID);
  comun::Res<std::string> dinero(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                 cerebro::Avance* avance);
  comun::Res<std::string> perfilDe(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& yo,
                                   int64_t chatID, const std::string& arg);
  comun::Res<std::string> rol(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& yo,
                              const std::string& arg);
  // /invitar sin rol pregunta; la respuesta (un botón) llega como un mensaje cualquiera.
  comun::Res<std::string> pedirRol(const std::string& personaID);
  // "adulto" o "menor" si `p` acaba de recibir la pregunta y esto la contesta; la pregunta
  // se olvida con cualquier mensaje.
  std::optional<std::string> respuestaDeRol(const std::string& personaID, const std::string& texto);
  comun::Res<std::string> quienes(const comun::Ctx& ctx, const std::string& hogarID);
  std::string mellamo(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                      const std::string& arg);
  std::string agregar(const comun::Ctx& ctx, const std::string& hogarID, const std::string& arg);
  // El link sale por `Correo` al privado del miembro, nunca en la respuesta.
  comun::Res<std::string> calendario(const comun::Ctx& ctx, const almacen::Persona& p, const std::string& telegramID,
                                     int64_t chatID, const std::string& arg);

  // /sueno y /dinero con su dibujo; nullopt si el mensaje no es de eso (sigue a deMiembro).
  std::optional<comun::Res<std::string>> conDibujo(const comun::Ctx& ctx, const std::string& telegramID,
                                                   const std::string& hogarID, const almacen::Persona& p,
                                                   int64_t chatID, const std::string& texto, const std::string& foto);
  comun::Res<std::string> pedirSueno(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                                int64_t chatID, const std::string& arg);
  // El diario de un niño ya elegido.
  comun::Res<std::string> suenoDe(const comun::Ctx& ctx, const std::string& hogarID, const almacen::Persona& nino,
                                  int64_t chatID);
  comun::Res<std::string> diarioDe(const comun::Ctx& ctx, const almacen::Persona& nino,
                                   std::vector<sueno::Evento> eventos, absl::TimeZone zona, absl::Time ahora,
                                   int64_t chatID);
  std::optional<comun::Res<std::string>> dineroConDibujo(const comun::Ctx& ctx, const std::string& telegramID,
                                                         const std::string& hogarID, const almacen::Persona& p,
                                                         int64_t chatID);

  std::shared_ptr<Padron> al_;
  std::string codigoAlta_;
  std::string usuario_;
  std::mutex mu_;
  std::map<std::string, enCurso> curso_;
  std::map<std::string, absl::Time> preguntados_;  // persona -> hasta cuándo vale la pregunta
  // Quien preguntó /sueno con varios niños en casa: hasta cuándo vale su respuesta.
  std::map<std::string, absl::Time> preguntaSueno_;
};

// La bienvenida de quien acaba de entrar; a un menor no se le ofrece lo que no puede hacer.
std::string Bienvenida(std::string_view nombre, bool menor);

// Si el chat es el privado del remitente: en Telegram su id es el del usuario.
bool EsPrivado(int64_t chatID, std::string_view telegramID);
// El chat privado de un id de Telegram guardado como texto; nullopt si no es un número.
std::optional<int64_t> IdDeTelegram(std::string_view s);

// Los datos de un botón de «¿de quién?» de /sueno: este prefijo y el id del niño.
inline constexpr std::string_view kDatosSueno = "sn:";
// Un botón por niño: el nombre (acortado) a la vista, el id en los datos.
telegram::Teclado TecladoDeQuien(const std::vector<almacen::Persona>& ninos);

// El código que trae "/start CODIGO" (o "/startCODIGO"); cualquier otro texto, tal cual.
std::string payloadDeStart(std::string_view texto);

// 10 bytes del azar criptográfico en base32 estándar sin relleno: 16 caracteres.
comun::Res<std::string> nuevoCodigo();

// Forma plegada de un nombre para compararlo: recortado, en minúsculas Unicode y sin
// tildes en las vocales (la ñ se queda).
std::string plegar(std::string_view texto);

// Primero el nombre igual (plegado), luego el primero que empiece por él.
std::optional<almacen::Persona> porNombre(const std::vector<almacen::Persona>& personas, std::string_view nombre);

}  // namespace tuk::bot
