// Servicio de tasas de cambio falso: un servidor HTTP real en 127.0.0.1 que contesta
// GET /v6/latest/<MONEDA> como el de verdad ({"result": "success", "rates": {...}}), o con
// lo que la prueba le prepare para esa moneda: otro estado, un cuerpo cualquiera, uno
// enorme o ninguna respuesta (colgado hasta Soltar o hasta destruirlo).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/servidor.h"

namespace tuk::fakes {

struct RespuestaTasa {
  int estado = 200;
  std::string cuerpo;
  bool colgar = false;

  // Éxito con la tasa a DOP dada (y la moneda pedida a 1).
  static RespuestaTasa Exito(double dop);
  static RespuestaTasa Estado(int estado, std::string cuerpo = "");
  static RespuestaTasa Cuerpo(std::string cuerpo);
  static RespuestaTasa Colgada();
};

class TasasFalso {
 public:
  TasasFalso();
  ~TasasFalso();
  TasasFalso(const TasasFalso&) = delete;
  TasasFalso& operator=(const TasasFalso&) = delete;

  // La dirección a la que se pega el código de moneda (termina en "/v6/latest/").
  std::string Base() const { return srv_.URL("/v6/latest/"); }
  // La dirección del servicio, como en TUK_TASAS_URL.
  std::string Raiz() const { return srv_.Base(); }

  // Lo que contesta para esa moneda; sin preparar contesta 404.
  void Preparar(const std::string& moneda, RespuestaTasa r);
  // Lo que vino detrás de /v6/latest/ en cada pedido, en orden.
  std::vector<std::string> Pedidos() const;
  // Suelta a los pedidos colgados.
  void Soltar();

 private:
  prueba::ServidorLocal srv_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool soltar_ = false;
  std::map<std::string, RespuestaTasa> preparadas_;
  std::vector<std::string> pedidos_;
};

}  // namespace tuk::fakes
