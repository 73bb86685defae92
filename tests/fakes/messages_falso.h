// API de Mensajes falsa: un servidor HTTP real en 127.0.0.1 que guarda cada petición que
// recibe, revisa que tenga la forma que exige el servicio de verdad (y si no, contesta 400
// como él) y contesta según un guion: una cola de respuestas que la prueba arma de antemano.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/servidor.h"

namespace tuk::fakes {

// Una respuesta del guion.
struct Contestacion {
  int estado = 200;
  std::string cuerpo;
  std::string tipo_contenido = "application/json";
  // Cuelga la petición hasta Liberar() (o el fin del servidor) y luego contesta lo de arriba.
  bool colgar = false;
  // Cabecera retry-after de la respuesta; "" no la manda.
  std::string retry_after;
};

// Contadores de tokens para armar el "usage" de una respuesta.
struct Tokens {
  int64_t entrada = 0;
  int64_t salida = 0;
  int64_t cache_escrito = 0;
  int64_t cache_leido = 0;
};

// Las respuestas se arman con claves en orden, para ver si el cliente lo conserva.
using JsonOrdenado = nlohmann::ordered_json;

// Bloques de contenido de una respuesta del modelo.
JsonOrdenado BloqueTexto(const std::string& texto);
JsonOrdenado BloqueUso(const std::string& id, const std::string& nombre, JsonOrdenado entrada);

// 200 con un mensaje "assistant" de esos bloques.
Contestacion ConBloques(std::vector<JsonOrdenado> bloques, const std::string& razon_fin = "end_turn",
                        Tokens uso = {});
// 200 con un único bloque de texto.
Contestacion ConTexto(const std::string& texto, Tokens uso = {});
// Estado no 2xx con el sobre de error del servicio: {"type":"error","error":{...}}.
Contestacion ConError(int estado, const std::string& tipo, const std::string& mensaje);
// Cualquier estado y cuerpo, tal cual.
Contestacion Cruda(int estado, std::string cuerpo, std::string tipo_contenido = "text/html");
// Nunca contesta mientras no se libere.
Contestacion Colgada();
// La misma contestación con la cabecera retry-after (p. ej. "2" o "0.05").
Contestacion ConRetryAfter(Contestacion c, std::string retry_after);

// Cómo habría repartido el servicio la entrada de una petición con su caché de prompts, en
// bytes (aproximan los tokens): lo leído es el prefijo más largo ya enviado antes que
// terminaba en una marca de caché; lo escrito, lo que sigue hasta la última marca de esta.
struct Cuenta {
  int64_t total = 0;
  int64_t cache_leido = 0;
  int64_t cache_escrito = 0;
  int64_t entrada = 0;  // sin caché
};

// Las reglas de caché documentadas del servicio, para medir lo que costaría una carga: lo
// escrito vive `vida` desde su último uso (cada lectura lo renueva), una marca solo escribe
// si el prefijo hasta ella llega al mínimo del modelo (en tokens), y un token son
// `bytes_por_token` bytes. Con reglas, la Cuenta y el "usage" van en esos tokens.
struct ReglasCache {
  std::chrono::seconds vida{300};
  double bytes_por_token = 3.5;
  std::map<std::string, int64_t> minimo;  // tokens, por id de modelo
  int64_t minimo_otro = 1024;
};

// Dónde terminan, en bytes del prefijo (herramientas, sistema, mensajes), las partes de una
// petición de conversación: lo fijo (herramientas y sistema), el hilo anterior al turno
// nuevo (el último mensaje de la persona que no trae resultados) y todo.
struct Bordes {
  int64_t fijo = 0;
  int64_t historial = 0;
  int64_t total = 0;
};
Bordes BordesDe(const nlohmann::json& peticion);

// Una petición tal como llegó.
struct Recibida {
  std::string metodo;
  std::string ruta;
  std::map<std::string, std::string> cabeceras;  // nombres en minúsculas
  std::string cuerpo;
  nlohmann::json json;    // el cuerpo interpretado; null si no era JSON
  std::string problema;   // "" si tenía la forma exigida; si no, por qué se rechazó con 400
  Cuenta cuenta;          // solo en peticiones aceptadas

  std::string Cabecera(const std::string& nombre_minusculas) const;
};

class MensajesFalso {
 public:
  // `clave`: si no es vacía, una x-api-key distinta recibe 401 como en el servicio real.
  // `hilos`: peticiones atendidas a la vez (ver ServidorLocal).
  explicit MensajesFalso(std::string clave = "", int hilos = 0);
  ~MensajesFalso();
  MensajesFalso(const MensajesFalso&) = delete;
  MensajesFalso& operator=(const MensajesFalso&) = delete;

  // Para ANTHROPIC_BASE_URL o Opciones::base.
  std::string Base() const { return srv_.Base(); }

  // Agrega al final del guion. Con el guion agotado se contesta 500 "api_error".
  void Encolar(Contestacion c);
  void Encolar(std::vector<Contestacion> cs);

  // Suelta las peticiones colgadas, las de ahora y las que vengan.
  void Liberar();

  // Con el guion agotado contesta lo que diga `f` de cada petición aceptada, en vez de 500:
  // para cargas de muchas conversaciones a la vez, donde un guion en fila no sabe a quién le
  // toca qué. `f` corre sin el candado del falso.
  void ContestarCon(std::function<Contestacion(const Recibida&)> f);
  // Cada respuesta aceptada tarda esto antes de salir (un modelo lento).
  void Demorar(std::chrono::milliseconds d);

  // Con true, el "usage" de cada respuesta 200 sale de la Cuenta de la petición (bytes), en
  // vez de los contadores del guion.
  void UsoEnBytes(bool si);

  // Desde ahora la caché sigue `r` y cuenta la vida con el instante de FijarAhora.
  void AplicarReglas(ReglasCache r);
  // El instante simulado de las peticiones que lleguen desde ahora.
  void FijarAhora(std::chrono::system_clock::time_point t);

  std::vector<Recibida> Recibidas() const;
  size_t Cuantas() const;
  // Peticiones rechazadas por su forma (el texto de cada problema).
  std::vector<std::string> Problemas() const;
  // Espera a haber recibido `n` peticiones; false si no llegaron en `limite`.
  bool EsperarRecibidas(size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10)) const;

 private:
  void atender(const httplib::Request& req, httplib::Response& res);

  std::string clave_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Contestacion> guion_;
  std::vector<Recibida> recibidas_;
  bool liberado_ = false;
  bool uso_en_bytes_ = false;
  std::function<Contestacion(const Recibida&)> contestar_;
  std::chrono::milliseconds demora_{0};
  // Huellas de los prefijos ya marcados para la caché y, con reglas, hasta cuándo viven.
  std::map<std::string, std::chrono::system_clock::time_point> prefijos_;
  std::optional<ReglasCache> reglas_;
  std::chrono::system_clock::time_point ahora_{};
  prueba::ServidorLocal srv_;
};

}  // namespace tuk::fakes
