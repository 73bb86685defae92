// Cliente de la API de Mensajes de Anthropic: una sola operación, crear un mensaje sin
// streaming. Lo usan la conversación y el resolutor de tiempo, cada uno con su cliente.
// Los tropiezos pasajeros del servicio (429, 500, 502, 503, 529) se reintentan aquí, pocas
// veces y con tope de tiempo; cualquier otra falla vuelve al momento a quien llama.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include "anthropic/compuerta.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "comun/http.h"

namespace tuk::anthropic {

// Bloques de contenido de un mensaje.
struct Texto {
  std::string texto;
  bool operator==(const Texto&) const = default;
};

struct Imagen {
  std::string tipo_medio;  // "image/jpeg" o "image/png"
  std::string datos;       // base64 estándar
  bool operator==(const Imagen&) const = default;
};

// Un documento (un PDF) que el modelo lee entero.
struct Documento {
  std::string tipo_medio;  // "application/pdf"
  std::string datos;       // base64 estándar
  bool operator==(const Documento&) const = default;
};

struct UsoHerramienta {
  std::string id;
  std::string nombre;
  // JSON crudo de la entrada: compacto y con las claves en el orden en que llegaron.
  std::string entrada;
  bool operator==(const UsoHerramienta&) const = default;
};

struct ResultadoHerramienta {
  std::string id_uso;  // el id del bloque UsoHerramienta que contesta
  std::string texto;   // va como único bloque de texto del contenido
  bool es_error = false;
  bool operator==(const ResultadoHerramienta&) const = default;
};

using Bloque = std::variant<Texto, Imagen, UsoHerramienta, ResultadoHerramienta, Documento>;

struct Mensaje {
  std::string rol;  // "user" o "assistant"
  std::vector<Bloque> contenido;
  bool operator==(const Mensaje&) const = default;
};

// Bloque de texto del sistema; `cache` lo marca para la caché de prompts ("ephemeral").
struct Sistema {
  std::string texto;
  bool cache = false;
};

struct Herramienta {
  std::string nombre;
  std::string descripcion;
  // Esquema de la entrada (objeto con "properties" y, si aplica, "required"); se envía tal cual.
  nlohmann::ordered_json esquema;
};

// Un catálogo de herramientas que no cambia, con su arreglo "tools" ya escrito: cada llamada
// lo pega tal cual en el cuerpo en vez de copiar y volver a escribir todos los esquemas.
class Catalogo {
 public:
  explicit Catalogo(std::vector<Herramienta> hs);
  const std::vector<Herramienta>& Herramientas() const { return hs_; }
  // El arreglo "tools" en JSON, byte a byte el que se escribiría desde `Herramientas()`.
  const std::string& JSON() const { return json_; }

 private:
  std::vector<Herramienta> hs_;
  std::string json_;
};

// Lo que se envía; nada más viaja (ni temperatura, ni tool_choice, ni metadata).
struct Peticion {
  std::string modelo;
  int max_tokens = 0;
  std::vector<Sistema> sistema;  // vacío: no se envía "system"
  std::vector<Mensaje> mensajes;
  std::vector<Herramienta> herramientas;  // vacío: no se envía "tools"
  // Si viene, va en lugar de `herramientas` (que entonces se ignora).
  std::shared_ptr<const Catalogo> catalogo;
  // Marca "ephemeral" en el último bloque del último mensaje: la llamada siguiente lee de
  // la caché todo lo que ya se mandó.
  bool cache_ultimo = false;
  // Con `cache_ultimo`, la marca va en el mensaje que está tantos antes del último (0: el
  // último mismo).
  size_t cache_atras = 0;
};

// Los cuatro contadores de tokens de una llamada.
struct Uso {
  int64_t entrada = 0;        // input_tokens
  int64_t salida = 0;         // output_tokens
  int64_t cache_escrito = 0;  // cache_creation_input_tokens
  int64_t cache_leido = 0;    // cache_read_input_tokens
  bool operator==(const Uso&) const = default;
};

struct Respuesta {
  std::string id;
  // Solo bloques Texto y UsoHerramienta, en orden; los demás tipos se saltan.
  std::vector<Bloque> contenido;
  std::string razon_fin;  // stop_reason ("end_turn", "tool_use", ...); "" si vino null
  Uso uso;

  // El mensaje "assistant" con los mismos bloques, para agregarlo al historial.
  Mensaje ComoMensaje() const;
};

// Base del servicio si ANTHROPIC_BASE_URL no está.
inline constexpr const char* kBasePorDefecto = "https://api.anthropic.com";
inline constexpr const char* kVersion = "2023-06-01";

struct Opciones {
  // "" toma ANTHROPIC_BASE_URL al construir el cliente, o kBasePorDefecto.
  std::string base;
  // Un servicio caído no debe colgar a nadie: 10 s para conectar, y 120 s en total, que
  // alcanzan para 4096 tokens de salida aun con el servicio lento.
  absl::Duration conexion = absl::Seconds(10);
  absl::Duration total = absl::Seconds(120);
  // Una respuesta de 4096 tokens ocupa decenas de KiB; más de 4 MiB no es una respuesta sana.
  size_t max_respuesta = 4u << 20;
  // Reintentos ante 429, 500, 502, 503 y 529. La espera es la de retry-after cuando viene;
  // si no, `espera_reintento` doblada en cada vuelta, con azar para que dos clientes no
  // vuelvan a la vez. Un retry-after de más de `max_retry_after` no se espera: alguien
  // está aguardando en el chat y es mejor decirle que falló. Ninguna espera termina
  // después de `ventana_reintentos` contada desde el comienzo de la llamada.
  int reintentos = 2;
  absl::Duration espera_reintento = absl::Seconds(1);
  absl::Duration max_retry_after = absl::Seconds(10);
  absl::Duration ventana_reintentos = absl::Seconds(30);
  // Reemplaza el transporte (pruebas y fuzzing); vacío quiere decir `comun::http::Hacer`.
  comun::http::HacerHTTP hacer = {};
  // Compartida por los clientes del proceso: acota las llamadas en vuelo y frena a todos
  // ante un 429 (ver compuerta.h). Con ella, un 429 no gasta `reintentos`: la llamada
  // espera la pausa común mientras quepa en `max_retry_after` y en `ventana_reintentos`.
  // Nula: sin tope ni pausa común.
  std::shared_ptr<Compuerta> compuerta = {};
};

class Cliente {
 public:
  Cliente(std::string clave, Opciones op);

  // POST {base}/v1/messages. Un estado que no es 2xx es error con el tipo y el mensaje del
  // sobre de error del servicio (el del último intento); la clave nunca aparece en un error.
  comun::Res<Respuesta> Crear(const comun::Ctx& ctx, const Peticion& p) const;

  const std::string& Base() const { return op_.base; }

 private:
  std::string clave_;
  Opciones op_;
};

Cliente Nuevo(std::string clave, Opciones op = {});

// Cuerpo JSON de la petición, tal como se envía. Falla si la entrada de un UsoHerramienta
// no es JSON.
comun::Res<std::string> CuerpoDe(const Peticion& p);

// Si un estado del servicio es un tropiezo pasajero que vale la pena reintentar.
bool Reintentable(long estado);

// Espera pedida por una cabecera retry-after en segundos (entero o con decimales);
// nullopt si falta o no es un número de segundos no negativo.
std::optional<absl::Duration> LeerRetryAfter(std::string_view valor);

// Un mensaje en la forma de la API, y de vuelta: sirven para guardar un intercambio a
// medias y retomarlo tal cual.
comun::Res<nlohmann::ordered_json> MensajeAJSON(const Mensaje& m);
comun::Res<Mensaje> MensajeDeJSON(const nlohmann::ordered_json& j);

// Decodifica el cuerpo de una respuesta 2xx.
comun::Res<Respuesta> DecodificarRespuesta(std::string_view cuerpo);

}  // namespace tuk::anthropic
