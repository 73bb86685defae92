// Cliente HTTP saliente sobre libcurl (Telegram, servicio del modelo, tasas, latido).
// Cada llamada tiene un tiempo de conexión y un límite total; el contexto la corta al
// momento (no al siguiente segundo) porque la transferencia corre en un multi propio
// del hilo que se despierta al cancelar. Las conexiones se reutilizan por hilo.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::comun::http {

inline const Error ErrTiempoAgotado = Error::Centinela("tiempo de espera agotado");
inline const Error ErrRespuestaGrande = Error::Centinela("respuesta demasiado grande");

using Pares = std::vector<std::pair<std::string, std::string>>;

// Una parte de un formulario multipart/form-data: un campo de texto, o un archivo cuando
// lleva `archivo` (nombre que ve el par) y `tipo`.
struct Parte {
  std::string nombre;
  std::string datos;
  std::string archivo;
  std::string tipo;
};

struct Peticion {
  std::string metodo = "GET";  // "GET" o "POST"
  std::string url;
  Pares cabeceras;
  std::string cuerpo;
  // Con partes, un POST multipart/form-data armado por libcurl; `cuerpo` no se usa.
  std::vector<Parte> partes;
  absl::Duration conexion = absl::Seconds(10);  // para establecer la conexión
  absl::Duration total = absl::Seconds(60);     // para la llamada entera
  size_t max_respuesta = 16u << 20;             // tope del cuerpo de la respuesta
  // Con cortar, lo que pase del tope se descarta sin error (descargas con límite).
  bool cortar = false;
  // Textos que nunca deben aparecer en un error (el token va en la URL de Telegram).
  std::vector<std::string> secretos;
};

struct Respuesta {
  long estado = 0;
  std::string cuerpo;
  Pares cabeceras;  // nombres en minúsculas
  // Valor de una cabecera ("" si no vino).
  std::string Cabecera(const std::string& nombre_minusculas) const;
};

// Hace la petición. Un estado HTTP distinto de 2xx no es error: lo decide quien llama.
// Errores: de red con el texto de libcurl (sin la URL ni los secretos), ErrTiempoAgotado,
// ErrRespuestaGrande, o el error del contexto si terminó.
Res<Respuesta> Hacer(const Ctx& ctx, const Peticion& p);

// application/x-www-form-urlencoded.
std::string CodificarFormulario(const Pares& campos);
std::string EscaparURL(std::string_view s);

// Quien hace peticiones HTTP, para inyectarlo; una función vacía quiere decir `Hacer`.
using HacerHTTP = std::function<comun::Res<comun::http::Respuesta>(const comun::Ctx&,
                                                                   const comun::http::Peticion&)>;

}  // namespace tuk::comun::http
