// Servicio de voz a texto falso: un servidor HTTP real en 127.0.0.1 que atiende
// POST /v1/audio/transcriptions como los de verdad (multipart con `file`, `model`,
// `language`; bearer en Authorization) y contesta {"text": ...}. Lee el formulario de
// verdad y revisa los campos: un pedido mal formado recibe 400 con el problema, como el
// servicio. El audio tiene que ser OGG/Opus; de él saca cuánto dura (la última posición de
// la página Ogg, a 48 kHz). Contesta según un guion; agotado, con el texto por defecto.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "util/servidor.h"

namespace tuk::fakes {

struct RespuestaVoz {
  int estado = 200;
  std::string cuerpo;
  std::chrono::milliseconds demora{0};

  // 200 {"text": texto}.
  static RespuestaVoz Texto(const std::string& texto);
  // Un estado de error con el sobre {"error": {"message": ...}}.
  static RespuestaVoz Error(int estado, const std::string& mensaje = "falla del servicio");
};

struct PedidoVoz {
  std::string autorizacion;  // la cabecera tal cual
  std::string modelo, idioma;
  std::string archivo, tipo;  // filename y Content-Type de la parte `file`
  std::string audio;
  double segundos = 0;   // lo que dura el OGG/Opus; 0 si no se pudo leer
  std::string problema;  // "" si el pedido tenía la forma exigida
};

// Cuánto dura un OGG/Opus: la posición de la última página, a 48 kHz, menos el pre-skip;
// 0 si no es OGG/Opus.
double DuracionOpus(const std::string& ogg);

class VozFalso {
 public:
  // `clave` y `modelo`: lo que el pedido tiene que traer.
  VozFalso(std::string clave, std::string modelo);
  ~VozFalso();
  VozFalso(const VozFalso&) = delete;
  VozFalso& operator=(const VozFalso&) = delete;

  // Para TUK_VOZ_URL.
  std::string Base() const { return srv_.Base(); }

  void Encolar(RespuestaVoz r);
  // Con el guion agotado, 200 con este texto.
  void PorDefecto(std::string texto);

  std::vector<PedidoVoz> Pedidos() const;
  // Pedidos aceptados (con la forma exigida).
  size_t Aceptados() const;
  bool EsperarPedidos(size_t n, std::chrono::milliseconds max = std::chrono::seconds(20)) const;

 private:
  std::string clave_, modelo_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<RespuestaVoz> guion_;
  std::string porDefecto_ = "";
  bool hayDefecto_ = false;
  std::vector<PedidoVoz> pedidos_;
  prueba::ServidorLocal srv_;
};

}  // namespace tuk::fakes
