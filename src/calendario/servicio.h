// La ruta pública del calendario, `GET /calendario/<secreto>.ics` (y HEAD), para los dos
// modos: el servidor HTTP la atiende antes de pedir el token y el bot la sirve en su propio
// puerto. El secreto es la credencial; uno que no es de nadie da un 404 pelado.
//
// Sondear sale barato: ETag y Last-Modified salen del contador de escrituras del hogar y
// del día (la ventana corre a medianoche), sin leer ningún ítem; If-None-Match o
// If-Modified-Since que coinciden dan 304 sin cuerpo.
#pragma once

#include <absl/time/time.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

#include "calendario/lectura.h"
#include "calendario/secretos.h"
#include "comun/db.h"

namespace tuk::calendario {

struct OpcionesServicio {
  absl::Duration por_peticion = absl::Seconds(30);  // tope del trabajo en la base, como la API
  std::function<absl::Time()> reloj;                // nulo: el reloj real
};

class Servicio {
 public:
  explicit Servicio(std::shared_ptr<comun::Db> db, OpcionesServicio op = {});

  // GET o HEAD a /calendario/<algo>.ics: lo que esta ruta atiende (con 404 si el secreto
  // no sirve). Ningún otro método ni ruta.
  static bool EsRuta(const httplib::Request& req);

  void Atender(const httplib::Request& req, httplib::Response& w) const;

  // Para el manejador posterior al enrutado: la biblioteca pone "Content-Length: 0" a toda
  // respuesta sin cuerpo, y un 304 no debe llevarlo (no es el largo del feed).
  static void Retocar(const httplib::Request& req, httplib::Response& w);

 private:
  mutable Secretos secretos_;
  mutable Lectura lectura_;
  OpcionesServicio op_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FechaHTTP(absl::Time t);
// Las tres formas que HTTP admite (IMF-fixdate, RFC 850 y asctime); nullopt si no es ninguna.
std::optional<absl::Time> LeerFechaHTTP(std::string_view s);

}  // namespace tuk::calendario
