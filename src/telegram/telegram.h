// Cliente de la Bot API de Telegram: sondeo largo de actualizaciones convertidas en
// Mensaje, descarga de fotos, envío de texto con botones, acuse de botones, indicador de
// "escribiendo" y menú de comandos. No sabe nada de hogares ni de miembros.
//
// El token va dentro de la dirección de cada llamada: ningún texto de error la contiene,
// y el token se tacha de todo lo que venga de fuera.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/time/time.h>
#include <nlohmann/json_fwd.hpp>

#include "comun/ctx.h"
#include "comun/error.h"
#include "comun/http.h"
#include "telegram/limitador.h"

namespace tuk::telegram {

// Un evento entrante: mensaje de texto, foto con su pie, nota de voz, documento, lo que el
// bot no lee (stickers, ubicaciones...) o botón pulsado.
struct Mensaje {
  std::string TelegramID;  // id del remitente en decimal
  int64_t ChatID = 0;
  std::string Texto;       // texto, pie de la foto o datos del botón
  std::string Nombre;      // first_name tal como lo da Telegram
  std::string FotoID;      // file_id del tamaño más ancho; vacío sin foto
  std::string CallbackID;  // vacío salvo para botones
  int64_t MensajeID = 0;   // de un botón: el mensaje que lo lleva; 0 si no se sabe
  std::string Grupo = {};  // el título del chat si no es un privado; vacío en un privado
  // El texto trae, en vez del código de un "/start CODIGO", su hash: así se guardó en la
  // bandeja, para que ningún código que abre la casa quede escrito en el disco.
  bool Sellado = false;
  // Lo que trae un mensaje además del texto o la foto (ver Adjunto).
  std::string Tipo = {};   // "" texto, foto o botón; kTipoVoz, kTipoPDF o kTipoOtro
  std::string ArchivoID = {};  // file_id de la nota de voz, el audio o el PDF
  int64_t Duracion = 0;    // segundos de la nota o el audio, según Telegram
  int64_t Peso = 0;        // file_size según Telegram; 0 si no lo dijo
  std::string Que = {};    // lo que no se lee: "sticker", "gif", "ubicación"...
  // Si responde a otro mensaje: su número, si es del bot y su texto (o pie).
  int64_t RespondeA = 0;
  bool RespondeAlBot = false;
  std::string RespondeTexto = {};
  std::string ReenviadoDe = {};  // de quién se reenvió; "" si no es reenviado
  bool operator==(const Mensaje&) const = default;
};

inline constexpr const char* kTipoVoz = "voz";    // `voice` o `audio`
inline constexpr const char* kTipoPDF = "pdf";    // `document` application/pdf
inline constexpr const char* kTipoOtro = "otro";  // lo que el bot no lee

// Los campos de un Mensaje fuera del texto y la foto, como JSON para guardarlo en la
// bandeja ("" si no trae ninguno), y de vuelta. Un JSON ilegible no cambia nada.
std::string AdjuntoJSON(const Mensaje& m);
void LeerAdjunto(const std::string& json, Mensaje& m);

// Un Mensaje con el update_id que lo trajo: la identidad con que se guarda en la bandeja.
struct Recibido {
  int64_t UpdateID = 0;
  Mensaje M;
};

// Lo que trajo un sondeo: los mensajes y el offset que confirma el lote entero (también
// los updates que no dieron mensaje).
struct Lote {
  std::vector<Recibido> Mensajes;
  int64_t Siguiente = 0;
};

// Una entrada del menú de comandos; Nombre con o sin "/" delante.
struct Comando {
  std::string Nombre;
  std::string Que;
};

// Cotas de cada llamada. La Bot API no pone ninguna, pero una conexión que muere en
// silencio colgaría el bucle para siempre; así termina en un error que se registra y se
// reintenta. El sondeo largo dura lo que pide más un margen.
struct Plazos {
  absl::Duration conexion = absl::Seconds(10);
  absl::Duration llamada = absl::Seconds(30);
  absl::Duration margenSondeo = absl::Seconds(10);
  absl::Duration descarga = absl::Seconds(60);
};

// Cuánto sirve una respuesta a un miembro que tiene que esperar turno o la pausa de su chat.
inline constexpr absl::Duration kPlazoRespuesta = absl::Minutes(5);
// Lo más que una difusión espera por su chat (su ritmo o su pausa). Más que eso sale EnPausa
// y la próxima pasada lo intenta: esperar aquí frenaría a todos los demás chats.
inline constexpr absl::Duration kEsperaDifusion = absl::Seconds(2);
// Pausa tras un 429 que no dice cuánto esperar.
inline constexpr absl::Duration kPausaSinDato = absl::Seconds(5);

// Lo que pasó con una difusión que no falló.
struct Salida {
  enum class Tipo {
    Enviada,     // llegó entera (o, partida, lo que faltaba se descartó con su línea)
    EnPausa,     // su chat está en pausa: no se mandó nada, se puede intentar después
    Descartada,  // no se mandó ni se va a poder dentro de su plazo
  };
  Tipo tipo = Tipo::Enviada;
  std::string motivo;  // por qué no salió
};

// Un botón en línea con sus datos de vuelta (a lo sumo 64 bytes); filas de botones.
struct Boton {
  std::string Texto;
  std::string Datos;
};
using Teclado = std::vector<std::vector<Boton>>;

// El teclado en JSON; "" si no tiene botones.
std::string TecladoJSON(const Teclado& t);

// Una difusión con botones que salió (o no) y el número de mensaje que le dio Telegram.
struct SalidaConID {
  Salida salida;
  int64_t mensajeID = 0;  // 0 si no salió
};

class Cliente;

// Tarea corta que refresca el "escribiendo" de un chat. Parar (o destruirla) cancela y
// espera a que la tarea termine: después no sale ninguna acción más. El Cliente debe
// vivir más que ella.
class Indicador {
 public:
  Indicador() = default;
  Indicador(Indicador&&) = default;
  Indicador& operator=(Indicador&& otro) noexcept;
  ~Indicador() { Parar(); }

  void Parar();
  void operator()() { Parar(); }

 private:
  friend class Cliente;
  comun::Ctx::Cancelable cancelar_;
  std::jthread tarea_;
};

class Cliente {
 public:
  // `hacer` reemplaza el transporte (pruebas y fuzzing); vacío quiere decir `http::Hacer`.
  // `ritmo` es el limitador de los envíos; vacío, uno propio con las reglas de Telegram.
  explicit Cliente(std::string token, comun::http::HacerHTTP hacer = {}, std::shared_ptr<Limitador> ritmo = nullptr);
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Sondeo largo de `espera` (en segundos enteros). Avanza el offset por cada
  // actualización recibida, también por las que no dan Mensaje; un fallo no lo toca.
  // Solo lo llama el bucle del bot.
  comun::Res<std::vector<Mensaje>> Recibir(const comun::Ctx& ctx, absl::Duration espera);

  // Un sondeo que no avanza el offset: el lote se confirma a Telegram solo después de
  // Avanzar, así que quien lo pide puede guardarlo antes. Sin Avanzar, el sondeo
  // siguiente trae el mismo lote otra vez.
  comun::Res<Lote> Sondear(const comun::Ctx& ctx, absl::Duration espera);
  // Toma `siguiente` como offset si es mayor que el actual.
  void Avanzar(int64_t siguiente);

  // Confirma a Telegram lo ya recibido sin tomar nada nuevo. Un sondeo confirma lo del
  // anterior; el último antes de parar no tiene quién lo confirme, y sin esto volvería a
  // llegar (y a contestarse) al arrancar de nuevo. No hace nada si ya está confirmado.
  comun::Res<void> Confirmar(const comun::Ctx& ctx);

  // Nombre de usuario del bot (getMe).
  comun::Res<std::string> Usuario(const comun::Ctx& ctx);

  // Bytes del archivo, a lo sumo `limite`; si Telegram dice que pesa más, ni se baja.
  comun::Res<std::string> Descargar(const comun::Ctx& ctx, const std::string& fileID, int64_t limite);

  comun::Res<void> FijarComandos(const comun::Ctx& ctx, const std::vector<Comando>& comandos);

  // Una respuesta a un miembro: texto sin formato, con un botón por opción cuando el teclado
  // es válido. Lo que pase de lo que Telegram admite sale en varios mensajes (ver partir.h),
  // con los botones en el último; la primera falla corta el envío y se devuelve.
  // Pasa por el limitador antes que las difusiones. Tras un 429 el chat queda en pausa y el
  // trozo se reintenta al terminar ella, si eso cae dentro de kPlazoRespuesta; si no, se
  // descarta con una línea en el registro y vuelve el error del 429.
  comun::Res<void> Enviar(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                          const std::vector<std::string>& opciones = {});
  // Como Enviar, sin botones, con el formato en `entities` (arreglo JSON, ver formato.h).
  // Un texto que no cabe en un mensaje sale partido y sin formato: las posiciones ya no
  // valdrían.
  comun::Res<void> EnviarConFormato(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                                    const std::string& entidades);

  // Una respuesta que se reintenta hasta que sale: como Enviar, pero empieza en el trozo
  // `desde` (los anteriores ya salieron en otro intento) y llama a `salio` con la cuenta de
  // trozos enviados tras cada uno que Telegram aceptó. La primera falla corta y vuelve sin
  // descartar nada: lo que falta sale en el próximo intento.
  comun::Res<void> EnviarDesde(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                               const std::vector<std::string>& opciones, size_t desde,
                               const std::function<void(size_t enviados)>& salio);

  // Una difusión (recordatorio, resumen, novedad, aviso), sin botones, que sirve durante
  // `plazo`. Nunca espera la pausa de su chat más de kEsperaDifusion: vuelve EnPausa y otro
  // intento lo manda después; un 429 pausa el chat y vuelve EnPausa, o Descartada si su
  // espera pasa del plazo. Nunca manda dos veces un trozo: si un texto partido se corta a
  // medias, el resto se descarta con su línea y cuenta como Enviada.
  comun::Res<Salida> Difundir(const comun::Ctx& ctx, int64_t chatID, std::string_view texto, absl::Duration plazo);

  // Una foto PNG (sendPhoto, multipart/form-data) con un pie corto, como respuesta: pasa por
  // el limitador con la misma prioridad y plazo. Un 429 pausa el chat y la foto no se
  // reintenta; vuelve el error.
  comun::Res<void> EnviarFoto(const comun::Ctx& ctx, int64_t chatID, std::string png, std::string_view pie);

  comun::Res<void> ResponderCallback(const comun::Ctx& ctx, const std::string& callbackID);

  // --- Botones que cambian el mensaje en su lugar ---
  // Todas pasan por el limitador como respuestas: cuentan contra el ritmo del chat.

  // Una respuesta de un solo mensaje con su teclado; devuelve el número del mensaje.
  comun::Res<int64_t> EnviarConTeclado(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                                       const Teclado& teclado);
  // Una difusión con teclado (ver Difundir); con el número del mensaje que salió.
  comun::Res<SalidaConID> DifundirConTeclado(const comun::Ctx& ctx, int64_t chatID, std::string_view texto,
                                             const Teclado& teclado, absl::Duration plazo);
  // Cambia el texto y el teclado (vacío: sin botones). "message is not modified" no es falla.
  comun::Res<void> EditarTexto(const comun::Ctx& ctx, int64_t chatID, int64_t mensajeID, std::string_view texto,
                               const Teclado& teclado);
  // Solo el teclado (vacío: sin botones). "message is not modified" no es falla.
  comun::Res<void> EditarTeclado(const comun::Ctx& ctx, int64_t chatID, int64_t mensajeID, const Teclado& teclado);
  // El acuse de un botón con un aviso breve («toast») en el chat `chatID`. No manda nada al
  // chat: sale enseguida, fuera del limitador y del ritmo del chat.
  comun::Res<void> ResponderCallback(const comun::Ctx& ctx, const std::string& callbackID, int64_t chatID,
                                     std::string_view aviso);

  comun::Res<void> Escribiendo(const comun::Ctx& ctx, int64_t chatID);

  // "escribiendo" al momento y luego cada CadaEscribiendo hasta que se pare el indicador
  // o termine ctx. Los errores de esas llamadas se ignoran.
  Indicador MostrarEscribiendo(const comun::Ctx& ctx, int64_t chatID);

  std::string BaseURL;
  Plazos Limites;
  absl::Duration CadaEscribiendo = absl::Seconds(4);

 private:
  struct Intento {
    Salida salida;
    std::optional<comun::Error> error;  // lo que se devuelve si no salió
  };
  // Cómo sale un texto por sendMessage; lo que no se dice es lo de una respuesta común.
  struct Envio {
    std::vector<std::string> opciones{};  // botones de texto (ver tecladoDe)
    Prioridad prioridad = Prioridad::Respuesta;
    absl::Duration plazo = kPlazoRespuesta;
    size_t desde = 0;                     // el primer trozo que se manda
    bool retomable = false;               // un corte a medias no descarta el resto: se retoma después
    std::function<void(size_t)> salio{};  // tras cada trozo que salió, cuántos van
    std::string entidades{};              // formato del texto (un solo trozo)
    std::string tecladoCrudo{};           // un teclado ya armado, en vez de `opciones`
    int64_t* mensajeID = nullptr;         // dónde dejar el número del último trozo
  };
  comun::Res<Intento> mandar(const comun::Ctx& ctx, int64_t chatID, std::string_view texto, const Envio& envio);
  // Una llamada sobre un chat con turno del limitador; tras un 429 espera su pausa y repite,
  // dentro de kPlazoRespuesta.
  comun::Res<void> conTurno(const comun::Ctx& ctx, int64_t chatID, std::string_view metodo,
                            const comun::http::Pares& campos);

  // Decodifica el `result` de un sobre ok; devuelve el texto de la falla si no encaja.
  using Lector = std::function<std::optional<std::string>(const nlohmann::json& result)>;
  // Con `partes`, el formulario va como multipart/form-data y `campos` no se usa.
  comun::Res<void> llamar(const comun::Ctx& ctx, std::string_view metodo, const comun::http::Pares& campos,
                          const Lector& leer, absl::Duration total,
                          std::vector<comun::http::Parte> partes = {});
  std::string tachar(std::string s) const;

  std::string token_;
  comun::http::HacerHTTP hacer_;
  std::shared_ptr<Limitador> ritmo_;
  std::atomic<int64_t> offset_{0};
  std::atomic<int64_t> confirmado_{0};  // el offset del último sondeo que Telegram aceptó
};

// Una respuesta ok:false de la Bot API, leída del error que devolvió una llamada (esté como
// esté envuelto). Vacío si el error no vino de una respuesta así (red, plazo, JSON roto).
struct FallaAPI {
  long Codigo = 0;                           // el estado HTTP
  std::string Descripcion;                   // la de Telegram, con el token tachado
  std::optional<absl::Duration> Reintentar;  // parameters.retry_after de un 429
};
std::optional<FallaAPI> FallaAPIDe(const comun::Error& e);

// Telegram no va a aceptar nunca ese chat: 403 (bloqueado, cuenta borrada) o 400 "chat not
// found". Repetir no sirve; cualquier otra falla puede salir bien después.
bool RechazoPermanente(const comun::Error& e);

// Una falla de envío que puede salir bien si se repite: de la red (conexión, plazo, respuesta
// cortada o ilegible), un 429 o un 5xx. El resto (403, 400...) es un rechazo de Telegram a
// ese chat o a ese mensaje: repetirlo no sirve.
bool FallaPasajera(const comun::Error& e);

// Una edición que no cambiaba nada: Telegram contesta 400 "message is not modified".
bool NoModificado(const comun::Error& e);

// Con la dirección de TUK_TELEGRAM_URL, o la de Telegram si no está.
std::shared_ptr<Cliente> Nuevo(std::string token);

// Teclado en línea en JSON: una fila de un botón por opción recortada. "" (sin teclado)
// sin opciones o si alguna queda vacía o pasa de 64 bytes.
std::string tecladoDe(const std::vector<std::string>& opciones);

}  // namespace tuk::telegram
