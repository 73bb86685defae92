/*
 * Builds the /salud answer from a database read with a time limit plus a freshness check for each
 * watched loop. Atender only claims /salud and answers 405 to any method other than GET or HEAD.
 */
#include "servidor/salud.h"

#include <nlohmann/json.hpp>

namespace tuk::servidor {

Salud Chequeo::Revisar(absl::Time ahora) const {
  // Una lectura de verdad del archivo, con tope: una base trabada también es una falla.
  comun::Ctx ctx = comun::Ctx::Fondo().ConTimeout(absl::Seconds(2));
  // A null db or a failed query both count as down.
  bool ok = db_ && db_->Entero(ctx, "SELECT count(*) FROM schema_migrations").has_value();
  nlohmann::ordered_json j;
  j["ok"] = ok;
  for (const auto& v : vigilados_) {
    absl::Time ultimo = v.pulso ? v.pulso->Ultimo().value_or(desde_) : desde_;
    // With tope 5 min and the last pulse 7 min ago, this is false and the answer is 503.
    bool vivo = ahora - ultimo <= v.tope;
    j[v.nombre] = vivo;
    ok = ok && vivo;
  }
  // Set again because the loop may have turned it false.
  j["ok"] = ok;
  return Salud{ok ? 200 : 503, j.dump() + "\n"};
}

bool Chequeo::Atender(const httplib::Request& req, httplib::Response& w) const {
  if (req.path != "/salud") return false;
  if (req.method != "GET" && req.method != "HEAD") {
    w.status = 405;
    w.set_header("Allow", "GET, HEAD");
    w.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
    return true;
  }
  Salud s = Revisar();
  w.status = s.estado;
  w.set_header("Cache-Control", "no-store");
  w.set_content(s.cuerpo, "application/json");
  return true;
}

}  // namespace tuk::servidor
