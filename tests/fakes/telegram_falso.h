// Bot API de Telegram falsa: un servidor HTTP real en 127.0.0.1 (puerto efímero) que habla
// el mismo protocolo que el de verdad para los métodos que usa el bot. POST (formulario o
// JSON) y GET a /bot<token>/<método>, sobres {ok, result} o {ok:false, error_code,
// description, parameters}, getUpdates con sondeo largo que respeta offset y timeout, y
// archivos en /file/bot<token>/<ruta>. Registra cada llamada y se le pueden preparar fallas.
// Parar (o destruirlo) suelta a los sondeos y manejadores colgados.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/servidor.h"

namespace tuk::fakes {

// Un archivo subido en una parte de un formulario multipart/form-data.
struct AdjuntoTelegram {
  std::string archivo;  // filename
  std::string tipo;     // Content-Type de la parte
  std::string bytes;
};

// Una petición recibida por la Bot API (las descargas van aparte).
struct LlamadaTelegram {
  std::string metodo;
  std::map<std::string, std::string> params;  // formulario, consulta o JSON (no-textos como JSON)
  std::map<std::string, AdjuntoTelegram> adjuntos;  // las partes con archivo de un multipart
  bool autorizada = false;                    // llegó con el token correcto
  std::chrono::steady_clock::time_point cuando{};  // al llegar
};

// Un mensaje que el bot mandó con sendMessage y el falso aceptó.
struct EnviadoTelegram {
  int64_t chat = 0;
  std::string texto;
  std::string teclado;  // reply_markup tal cual; "" sin botones
  std::chrono::steady_clock::time_point cuando{};  // al aceptarlo
  std::string entidades;  // entities tal cual; "" sin formato
  int64_t mensaje = 0;  // el message_id que le dio el falso
};

// Una edición aceptada (editMessageText o editMessageReplyMarkup).
struct EdicionTelegram {
  int64_t chat = 0;
  int64_t mensaje = 0;
  std::string texto;    // cómo quedó
  std::string teclado;  // cómo quedó; "" sin botones
};

// Una foto que el bot mandó con sendPhoto y el falso aceptó.
struct FotoTelegram {
  int64_t chat = 0;
  std::string png;
  std::string pie;  // caption
  int ancho = 0, alto = 0;  // los del PNG
  std::chrono::steady_clock::time_point cuando{};
};

// Ritmo que el falso exige a sendMessage, como Telegram: lo que pase del tope, contado por
// los aceptados en la ventana que termina al llegar, se contesta 429 con retry_after.
struct RitmoTelegram {
  int porSegundo = 0;                 // todo el bot; 0 sin tope
  bool unoPorSegundoPorChat = false;  // chats privados (id positivo)
  int porMinutoPorGrupo = 0;          // grupos (id negativo); 0 sin tope
  bool unoPorSegundoPorGrupo = false;  // además, en cada grupo
  int reintentar = 1;                 // el retry_after de la respuesta
};

// Falla que el falso devuelve en vez de atender.
struct FalloTelegram {
  enum class Tipo {
    OkFalso,    // sobre ok:false con `estado` y `descripcion`
    Limite429,  // 429 con parameters.retry_after
    Crudo,      // `cuerpo` tal cual con `estado` (JSON inválido o de forma inesperada)
    Corte,      // cabeceras y medio cuerpo, y se cierra la conexión
    Colgar,     // no contesta hasta Soltar o Parar
  };
  Tipo tipo = Tipo::OkFalso;
  std::string metodo;  // a qué método aplica; "" cualquiera; "file" las descargas
  int estado = 400;
  std::string descripcion = "Bad Request";
  int reintentar = 0;
  std::string cuerpo;
  std::string tipoContenido = "application/json";
  // Para Colgar: la generación de Soltar vigente al armar el fallo. Un Soltar posterior
  // libera también a la llamada que llegue después de él (sin carrera con la prueba).
  uint64_t generacion = 0;
  // Llamadas que casan y pasan sin falla antes de que esta empiece a aplicarse.
  int saltar = 0;

  static FalloTelegram OkFalso(std::string descripcion, int estado = 400, std::string metodo = "");
  static FalloTelegram Error500(std::string metodo = "");
  // Con descripción vacía usa la de Telegram ("Too Many Requests: retry after N").
  static FalloTelegram Limite(int segundos, std::string metodo = "", std::string descripcion = "");
  static FalloTelegram JSONInvalido(std::string metodo = "", int estado = 200,
                                    std::string cuerpo = "<html><body>esto no es JSON</body></html>");
  static FalloTelegram Crudo(int estado, std::string cuerpo, std::string metodo = "");
  static FalloTelegram Corte(std::string metodo = "");
  static FalloTelegram Colgar(std::string metodo = "");
};

class TelegramFalso {
 public:
  static constexpr const char* kTokenPorDefecto = "7712345678:AAHfalsoTokenDePrueba_x-y";
  static constexpr int64_t kBotID = 7712345678;

  // `hilos`: peticiones atendidas a la vez (ver ServidorLocal).
  explicit TelegramFalso(std::string token = kTokenPorDefecto, int hilos = 0);
  ~TelegramFalso();
  TelegramFalso(const TelegramFalso&) = delete;
  TelegramFalso& operator=(const TelegramFalso&) = delete;

  // Suelta a los que esperan y detiene el servidor. Idempotente.
  void Parar();

  // Dirección base para TUK_TELEGRAM_URL / Cliente::BaseURL.
  std::string Base() const { return srv_.Base(); }
  const std::string& Token() const { return token_; }

  // --- Actualizaciones ---
  // Encola un update. Sin update_id se le pone uno, que se devuelve; uno que no es entero
  // se deja tal cual, y con sin_id se le quita. En esos dos casos solo lo confirma un
  // offset mayor que el id interno devuelto.
  int64_t Encolar(nlohmann::json update, bool sin_id = false);
  int64_t EncolarTexto(int64_t chat, int64_t de, const std::string& nombre, const std::string& texto);
  // Tamaños como (file_id, ancho); pie vacío no se manda.
  int64_t EncolarFoto(int64_t chat, int64_t de, const std::string& nombre,
                      const std::vector<std::pair<std::string, int>>& tamanos, const std::string& pie = "");
  // Un mensaje privado de `de` con los campos de `campos` (voice, document, sticker,
  // reply_to_message...) además de los de siempre; devuelve el update_id.
  int64_t EncolarMensaje(int64_t chat, int64_t de, const std::string& nombre, nlohmann::json campos);
  // La pulsación de un botón del mensaje `mensajeID` que el bot mandó a `chat` (el
  // callback_query trae ese mensaje como lo tiene el falso).
  int64_t EncolarPulsacion(int64_t chat, int64_t de, const std::string& nombre, const std::string& datos,
                           int64_t mensajeID);
  // callbackID vacío: se inventa uno ("cb<update_id>").
  int64_t EncolarCallback(int64_t chat, int64_t de, const std::string& nombre, const std::string& datos,
                          const std::string& callbackID = "");
  // Updates encolados que nadie confirmó todavía.
  size_t Pendientes() const;

  // --- Archivos y getMe ---
  void PonerArchivo(const std::string& fileID, const std::string& ruta, std::string bytes);
  // file_size que anuncia getFile; nullopt lo omite. Por defecto, el tamaño real.
  void DeclararTamano(const std::string& fileID, std::optional<int64_t> tamano);
  // "" hace que getMe conteste sin username.
  void PonerUsuario(std::string usuario);

  // --- Fallas ---
  // Las próximas `veces` llamadas que casen con el método fallan así (en orden de llegada).
  void Fallar(FalloTelegram f, int veces = 1);
  // Los sendMessage a ese chat fallan así, las próximas `veces` (negativo: siempre), antes
  // que las fallas de Fallar. Para un miembro que bloqueó al bot o un chat con problemas.
  void FallarChat(int64_t chat, FalloTelegram f, int veces = -1);
  // Suelta a los manejadores colgados por Colgar.
  void Soltar();
  // Desde ahora exige ese ritmo a sendMessage.
  void ExigirRitmo(RitmoTelegram r);
  // Cuántas respuestas 429 dio, por ritmo o preparadas.
  size_t Respuestas429() const;

  // --- Registro ---
  std::vector<LlamadaTelegram> Llamadas(const std::string& metodo = "") const;
  std::vector<EnviadoTelegram> Enviados() const;
  std::vector<EdicionTelegram> Ediciones() const;
  // Cómo está ahora un mensaje del bot; nullopt si no existe.
  std::optional<EdicionTelegram> MensajeActual(int64_t chat, int64_t mensaje) const;
  // Los acuses de botones aceptados: (callback_query_id, text).
  std::vector<std::pair<std::string, std::string>> Acuses() const;
  std::vector<std::string> TextosA(int64_t chat) const;  // lo aceptado para `chat`, en orden
  std::vector<std::string> Descargas() const;  // rutas pedidas con el token correcto
  nlohmann::json Comandos() const;             // lo último aceptado por setMyCommands
  // Espera (a lo sumo `max`) a que haya al menos n llamadas al método ("" cualquiera).
  bool EsperarLlamadas(const std::string& metodo, size_t n,
                       std::chrono::milliseconds max = std::chrono::seconds(10)) const;
  // Lo mismo para mensajes enviados.
  bool EsperarEnviados(size_t n, std::chrono::milliseconds max = std::chrono::seconds(10)) const;
  // Las fotos aceptadas, en orden, y la espera a que haya al menos n.
  std::vector<FotoTelegram> Fotos() const;
  bool EsperarFotos(size_t n, std::chrono::milliseconds max = std::chrono::seconds(10)) const;

 private:
  struct Archivo {
    std::string ruta;
    std::string bytes;
    std::optional<int64_t> tamano;
  };
  struct Pendiente {
    int64_t id;  // para confirmar con offset
    nlohmann::json update;
  };
  struct Resultado {
    int estado = 200;
    nlohmann::json cuerpo;
  };

  // `partes`: las de un multipart/form-data ya leído (entonces `cuerpo` no se usa).
  void atenderBot(const httplib::Request& req, httplib::Response& res, const std::string& cuerpo,
                  const std::vector<httplib::MultipartFormData>* partes = nullptr);
  void atenderArchivo(const httplib::Request& req, httplib::Response& res);
  // Toma la falla preparada para este método, si la hay.
  std::optional<FalloTelegram> tomarFallo(const std::string& metodo);
  void aplicarFallo(const FalloTelegram& f, httplib::Response& res);
  Resultado metodo(const std::string& nombre, const std::map<std::string, std::string>& params);
  Resultado getUpdates(const std::map<std::string, std::string>& params);
  Resultado sendPhoto(const LlamadaTelegram& l);
  int64_t encolarConID(nlohmann::json update, bool sin_id);

  const std::string token_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool parando_ = false;
  uint64_t generacion_ = 0;  // sube con Soltar
  int64_t proximo_id_ = 100001;
  int64_t proximo_mensaje_ = 1;
  std::vector<Pendiente> cola_;
  std::map<std::string, Archivo> archivos_;
  std::string usuario_ = "tuk_prueba_bot";
  std::vector<std::pair<FalloTelegram, int>> fallos_;
  std::vector<std::tuple<int64_t, FalloTelegram, int>> fallosChat_;
  std::vector<LlamadaTelegram> llamadas_;
  std::vector<EnviadoTelegram> enviados_;
  std::vector<EdicionTelegram> ediciones_;
  std::map<std::pair<int64_t, int64_t>, EdicionTelegram> mensajes_;  // los del bot, como están
  std::vector<std::pair<std::string, std::string>> acuses_;
  std::vector<FotoTelegram> fotos_;
  std::vector<std::string> descargas_;
  nlohmann::json comandos_ = nlohmann::json::array();
  // Ritmo exigido y los aceptados que todavía cuentan para él.
  RitmoTelegram ritmo_;
  std::deque<std::chrono::steady_clock::time_point> aceptados_;
  std::map<int64_t, std::deque<std::chrono::steady_clock::time_point>> aceptadosChat_;
  size_t respuestas429_ = 0;
  // Con el cerrojo tomado: si este envío pasa del ritmo, el retry_after; si no, lo anota.
  std::optional<int> fueraDeRitmo(int64_t chat, std::chrono::steady_clock::time_point t);
  // El último: se destruye primero, cuando ya no hay manejadores en marcha.
  prueba::ServidorLocal srv_;
};

}  // namespace tuk::fakes
