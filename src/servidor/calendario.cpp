/*
 * Runs a separate HTTP listener on its own port that serves the calendar feed and the health
 * check, on a background thread owned by OyenteCalendario. EscucharCalendario validates the port,
 * builds the calendar service and the Chequeo, and answers every request in one pre-routing
 * handler. It then binds dual-stack with an IPv4 fallback, starts listen_after_bind on hilo_, and
 * waits until the server is running or the thread has ended. The destructor stops the server and
 * joins that thread.
 */
#include "servidor/calendario.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "calendario/servicio.h"
#include "comun/log.h"
#include "servidor/oyente.h"
#include "servidor/servidor.h"

namespace tuk::servidor {

using comun::Falla;
using comun::Res;

// stop() only works once the server is running, and EscucharCalendario waits for that before it
// returns.
OyenteCalendario::~OyenteCalendario() {
  srv_.stop();
  if (hilo_.joinable()) hilo_.join();
}

Res<std::unique_ptr<OyenteCalendario>> EscucharCalendario(std::shared_ptr<comun::Db> db, const std::string& puerto) {
  return EscucharCalendario(std::move(db), puerto, {});
}

Res<std::unique_ptr<OyenteCalendario>> EscucharCalendario(std::shared_ptr<comun::Db> db, const std::string& puerto,
                                                          std::vector<Vigilado> vigilados) {
  // An empty port counts as success with a null pointer, so callers must check it before use.
  if (puerto.empty()) return std::unique_ptr<OyenteCalendario>();
  // Como TUK_PUERTO: un valor que no es un número no se repite (un .env mal pegado puede
  // traer un secreto dentro).
  if (puerto.size() > 5 || puerto.find_first_not_of("0123456789") != std::string::npos) {
    return Falla("calendario: TUK_PUERTO_CALENDARIO no es un número de puerto");
  }
  // Digits only and at most five characters, so strtol cannot overflow; "99999" passes this check
  // and is rejected on the next line.
  long numero = std::strtol(puerto.c_str(), nullptr, 10);
  if (numero > 65535) return Falla(fmt::format("calendario: listen tcp :{}: puerto inválido", puerto));

  Opciones op;
  calendario::OpcionesServicio oc;
  oc.por_peticion = op.por_peticion;
  auto cal = std::make_shared<calendario::Servicio>(db, oc);
  auto salud = std::make_shared<const Chequeo>(db, std::move(vigilados));
  auto o = std::make_unique<OyenteCalendario>();
  httplib::Server& srv = o->srv_;
  srv.set_payload_max_length(op.max_cuerpo);
  // Aquí no hay más rutas: todo lo demás es 404, y otro método sobre la ruta, 405.
  srv.set_pre_routing_handler([cal, salud](const httplib::Request& req, httplib::Response& w) {
    if (calendario::Servicio::EsRuta(req)) {
      cal->Atender(req, w);
    } else if (salud->Atender(req, w)) {
      // atendida
    } else if (req.path.starts_with("/calendario/")) {
      w.status = 405;
      w.set_header("Allow", "GET, HEAD");
      w.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
    } else {
      w.status = 404;
      w.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
    // Every request is answered here, so the library's own routing never runs.
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.set_post_routing_handler(calendario::Servicio::Retocar);
  AjustarConexiones(srv, op);

  if (Enlazar(srv, "::", static_cast<int>(numero)) < 0 && Enlazar(srv, "0.0.0.0", static_cast<int>(numero)) < 0) {
    return Falla(fmt::format("calendario: listen tcp :{}: {}", puerto, std::strerror(errno)));
  }
  comun::Logf("calendario escuchando en :{}", puerto);
  OyenteCalendario* p = o.get();
  o->hilo_ = std::thread([p] {
    if (!p->srv_.listen_after_bind()) comun::Log("calendario: dejó de escuchar");
    // Lets the wait loop below end if listening fails at once, instead of waiting forever.
    p->termino_ = true;
  });
  // stop() antes de que el servidor corra no lo detiene: se espera a que corra.
  while (!srv.is_running() && !p->termino_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return o;
}

}  // namespace tuk::servidor
