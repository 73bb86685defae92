// El feed del calendario en un puerto propio, para el modo bot: un hogar que corre solo el
// bot no necesita un segundo proceso. Mismos límites que la API (tiempos, hilos).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comun/db.h"
#include "comun/error.h"
#include "servidor/salud.h"

namespace tuk::servidor {

class OyenteCalendario {
 public:
  OyenteCalendario() = default;
  OyenteCalendario(const OyenteCalendario&) = delete;
  OyenteCalendario& operator=(const OyenteCalendario&) = delete;
  // Deja de aceptar conexiones y espera a que terminen las peticiones en curso.
  ~OyenteCalendario();

 private:
  friend comun::Res<std::unique_ptr<OyenteCalendario>> EscucharCalendario(std::shared_ptr<comun::Db> db,
                                                                          const std::string& puerto,
                                                                          std::vector<Vigilado> vigilados);
  httplib::Server srv_;
  std::thread hilo_;
  std::atomic<bool> termino_{false};  // el hilo ya salió de escuchar
};

// Con `puerto` vacío no escucha nada (nullptr). Un puerto que no es un número o que no se
// puede tomar es error, con un texto que no repite el valor si no es un número.
comun::Res<std::unique_ptr<OyenteCalendario>> EscucharCalendario(std::shared_ptr<comun::Db> db,
                                                                 const std::string& puerto);
// Igual, y además GET /salud con la base y los bucles `vigilados`.
comun::Res<std::unique_ptr<OyenteCalendario>> EscucharCalendario(std::shared_ptr<comun::Db> db,
                                                                 const std::string& puerto,
                                                                 std::vector<Vigilado> vigilados);

}  // namespace tuk::servidor
