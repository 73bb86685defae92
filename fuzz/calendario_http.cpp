// Lo que un teléfono manda al feed del calendario: la ruta con el secreto, If-None-Match e
// If-Modified-Since. La entrada son tres renglones; en la ruta, "@" es el secreto de verdad.
// Solo ese secreto abre el feed, y un 304 solo sale cuando lo que el teléfono tiene es lo de
// ahora.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "almacen/almacen.h"
#include "calendario/secretos.h"
#include "calendario/servicio.h"
#include "comun/db.h"
#include "fuzz/exigir.h"
#include "migraciones/migraciones.h"

namespace {

using namespace tuk;

struct Casa {
  std::shared_ptr<comun::Db> db;
  std::string secreto;
  absl::Time ahora = absl::FromCivil(absl::CivilSecond(2026, 3, 2, 15, 0, 0), absl::UTCTimeZone());
};

Casa& casa() {
  static Casa* c = [] {
    auto* c = new Casa;
    const auto ruta = std::filesystem::temp_directory_path() / ("tuk_fuzz_calendario_" + std::to_string(getpid()));
    std::filesystem::remove_all(ruta);
    std::filesystem::create_directories(ruta);
    static std::filesystem::path borrar = ruta;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(borrar, ec);
    });
    const comun::Ctx ctx;
    auto db = comun::Db::Abrir((ruta / "t.db").string());
    fuzz::Exigir(db.has_value(), "abrir la base");
    c->db = *db;
    auto arbol = migraciones::ArbolEmbebido();
    fuzz::Exigir(arbol && migraciones::Run(ctx, *c->db, **arbol).has_value(), "migrar");
    auto al = almacen::Nuevo(c->db);
    auto h = al->CrearHogar(ctx, "Casa", "America/Santo_Domingo");
    fuzz::Exigir(h.has_value(), "hogar");
    auto p = al->CrearPersona(ctx, h->ID, "Ana", "adulto", "100");
    fuzz::Exigir(p.has_value(), "persona");
    auto s = calendario::Secretos(c->db).Emitir(ctx, p->ID);
    fuzz::Exigir(s && *s, "secreto");
    c->secreto = **s;
    fuzz::Exigir(c->db->Ejecutar(ctx, "UPDATE hogar SET escrito_en = '2026-03-01T10:00:00Z'").has_value(), "fecha");
    return c;
  }();
  return *c;
}

std::string renglon(std::string_view& s) {
  size_t f = s.find('\n');
  std::string r(s.substr(0, f));
  s.remove_prefix(f == std::string_view::npos ? s.size() : f + 1);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  Casa& c = casa();
  auto resto = fuzz::Texto(datos, n);
  std::string ruta = renglon(resto);
  const std::string inm = renglon(resto), ims = renglon(resto);
  for (size_t i = ruta.find('@'); i != std::string::npos; i = ruta.find('@', i + c.secreto.size())) {
    ruta.replace(i, 1, c.secreto);
  }
  if (ruta.empty() || ruta[0] != '/') ruta = "/calendario/" + ruta;

  // If-Modified-Since: lo que se lee se vuelve a escribir y a leer igual, en segundos enteros.
  if (auto t = calendario::LeerFechaHTTP(ims)) {
    auto otra = calendario::LeerFechaHTTP(calendario::FechaHTTP(*t));
    fuzz::Exigir(otra && *otra == *t, "LeerFechaHTTP(FechaHTTP(t)) == t");
  }

  calendario::OpcionesServicio op;
  op.reloj = [&] { return c.ahora; };
  calendario::Servicio s(c.db, op);
  httplib::Request req;
  req.method = "GET";
  req.path = ruta;
  if (!inm.empty()) req.headers.emplace("If-None-Match", inm);
  if (!ims.empty()) req.headers.emplace("If-Modified-Since", ims);
  httplib::Response w;
  s.Atender(req, w);

  const bool suyo = ruta == "/calendario/" + c.secreto + ".ics";
  fuzz::Exigir(w.status == 200 || w.status == 304 || w.status == 404, "200, 304 o 404");
  fuzz::Exigir(suyo == (w.status != 404), "solo el secreto de verdad abre el feed");
  if (w.status == 404) {
    fuzz::Exigir(!w.has_header("ETag"), "un 404 no dice nada del feed");
    return 0;
  }
  const std::string etag = w.get_header_value("ETag");
  fuzz::Exigir(etag.size() == 34, "ETag");
  if (w.status == 200) {
    fuzz::Exigir(w.body.starts_with("BEGIN:VCALENDAR\r\n") && w.body.ends_with("END:VCALENDAR\r\n"), "el feed entero");
    // Quien manda la etiqueta de ahora no recibe el feed otra vez.
    fuzz::Exigir(inm != etag, "If-None-Match igual a la etiqueta da 304");
    if (inm.empty() && ims == w.get_header_value("Last-Modified") && !ims.empty()) {
      fuzz::Exigir(false, "If-Modified-Since igual a Last-Modified da 304");
    }
    return 0;
  }
  // Un 304 solo con la etiqueta de ahora (o "*"), o sin If-None-Match, con una fecha que
  // no es anterior al último cambio.
  fuzz::Exigir(w.body.empty(), "304 sin cuerpo");
  if (!inm.empty()) {
    fuzz::Exigir(inm.find(etag.substr(1, 32)) != std::string::npos || inm.find('*') != std::string::npos,
                 "304 solo con la etiqueta de ahora");
  } else {
    auto t = calendario::LeerFechaHTTP(ims);
    auto ultimo = calendario::LeerFechaHTTP(w.get_header_value("Last-Modified"));
    fuzz::Exigir(t && ultimo && *t >= *ultimo && *t <= c.ahora, "304 solo con una fecha desde el último cambio");
  }
  return 0;
}
