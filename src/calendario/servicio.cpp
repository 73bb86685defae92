/*
 * Serves the secret-authenticated .ics feed. Atender checks the route and the shape of the secret,
 * resolves the owner through Secretos, and then computes ETag and Last-Modified from the
 * household's write counter and the current day before reading any item. Matching conditional
 * headers end in a 304 with no body. Otherwise Lectura supplies the names and the events for the
 * day's window, and Construir renders the calendar. Retocar runs after routing and strips the
 * Content-Length that the library adds to bodyless 304s.
 */
#include "calendario/servicio.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "comun/log.h"
#include "comun/texto.h"
#include "comun/zona.h"

namespace tuk::calendario {

using comun::Ctx;

namespace {

constexpr std::string_view kPrefijo = "/calendario/";
constexpr std::string_view kSufijo = ".ics";

void noEncontrado(httplib::Response& w) {
  w.status = 404;
  w.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// La causa va al registro (nunca lleva el secreto: se busca por su hash); al cliente, nada.
void fallaInterna(httplib::Response& w, const comun::Error& e) {
  comun::Logf("calendario: {}", e);
  w.headers.clear();
  w.status = 500;
  w.set_content("error interno\n", "text/plain; charset=utf-8");
}

std::string etiqueta(const Suscriptor& s, bool mios, absl::CivilDay hoy) {
  // The tag changes when the format version, the owner, the "mios" filter, the write count or the
  // local day changes. Only the first 16 digest bytes are used, which gives 32 hex digits inside
  // quotes.
  std::string base = fmt::format("{}|{}|{}|{}|{}", kVersionFormato, s.PersonaID, mios ? 1 : 0, s.Escrituras,
                                 absl::FormatCivilTime(hoy));
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  EVP_Digest(base.data(), base.size(), md.data(), &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned int i = 0; i < 16 && i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out + "\"";
}

// If-None-Match: una lista de etiquetas o "*"; la comparación es débil (ignora "W/").
bool coincide(std::string_view cabecera, std::string_view etag) {
  size_t i = 0;
  // Splits on commas and trims each entry, and the <= lets the segment after the last comma be
  // checked. Example: `W/"ab", "cd"` against `"cd"`: the first entry fails after W/ is stripped,
  // and the second matches. An empty header yields one empty entry and returns false.
  while (i <= cabecera.size()) {
    size_t coma = cabecera.find(',', i);
    if (coma == std::string_view::npos) coma = cabecera.size();
    std::string e = comun::RecortarEspacios(cabecera.substr(i, coma - i));
    if (e == "*") return true;
    std::string_view v = e;
    if (v.starts_with("W/")) v.remove_prefix(2);
    if (v == etag) return true;
    i = coma + 1;
  }
  return false;
}

}  // namespace

std::string FechaHTTP(absl::Time t) { return absl::FormatTime("%a, %d %b %Y %H:%M:%S GMT", t, absl::UTCTimeZone()); }

std::optional<absl::Time> LeerFechaHTTP(std::string_view s) {
  static constexpr std::array<const char*, 3> kFormas = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                                         "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kFormas) {
    absl::Time t;
    std::string err;
    if (absl::ParseTime(f, std::string(s), absl::UTCTimeZone(), &t, &err)) return t;
  }
  return std::nullopt;
}

Servicio::Servicio(std::shared_ptr<comun::Db> db, OpcionesServicio op)
    : secretos_(db), lectura_(db), op_(std::move(op)) {
  if (!op_.reloj) op_.reloj = [] { return absl::Now(); };
}

bool Servicio::EsRuta(const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  std::string_view p = req.path;
  // The strict > rejects "/calendario/.ics", which has nothing between the prefix and the suffix.
  return p.size() > kPrefijo.size() + kSufijo.size() && p.starts_with(kPrefijo) && p.ends_with(kSufijo);
}

void Servicio::Retocar(const httplib::Request& req, httplib::Response& w) {
  if (w.status == 304 && EsRuta(req)) w.headers.erase("Content-Length");
}

void Servicio::Atender(const httplib::Request& req, httplib::Response& w) const {
  std::string_view p = req.path;
  if (!EsRuta(req)) return noEncontrado(w);
  // The shape is checked before any database call, so a malformed secret costs no query.
  std::string_view secreto = p.substr(kPrefijo.size(), p.size() - kPrefijo.size() - kSufijo.size());
  if (!FormaDeSecreto(secreto)) return noEncontrado(w);

  Ctx ctx = Ctx::Fondo().ConTimeout(op_.por_peticion);
  auto sus = secretos_.Buscar(ctx, secreto);
  if (!sus) return fallaInterna(w, sus.error());
  if (!*sus) return noEncontrado(w);
  const Suscriptor& s = **sus;
  // Any value other than exactly "1" gives the whole household's feed.
  const bool mios = req.get_param_value("mios") == "1";

  const absl::Time ahora = op_.reloj();
  const absl::TimeZone tz = comun::CargarZona(s.Zona);
  // The day is taken in the household's own zone, so the tag and the window roll over at its local
  // midnight.
  const absl::CivilDay hoy = absl::ToCivilDay(ahora, tz);
  const std::string etag = etiqueta(s, mios, hoy);
  // La ventana corre a medianoche: eso también es una modificación.
  absl::Time modificado = comun::InicioDelDia(hoy, tz);
  // Last-Modified is the later of local midnight and the last write. A write at 09:15 today makes
  // it 09:15, while one from yesterday leaves it at midnight.
  if (s.EscritoEn && *s.EscritoEn > modificado) modificado = *s.EscritoEn;
  // Last-Modified solo cuando su segundo ya pasó entero: si no, otra escritura en el mismo
  // segundo tendría la misma fecha y un If-Modified-Since se la perdería.
  const bool conFecha = absl::ToUnixSeconds(ahora) > absl::ToUnixSeconds(modificado);

  w.set_header("ETag", etag);
  if (conFecha) w.set_header("Last-Modified", FechaHTTP(modificado));
  w.set_header("Cache-Control", "private, max-age=300");

  bool igual = false;
  if (req.has_header("If-None-Match")) {
    // Con If-None-Match, If-Modified-Since no cuenta.
    igual = coincide(req.get_header_value("If-None-Match"), etag);
  } else if (conFecha && req.has_header("If-Modified-Since")) {
    auto desde = LeerFechaHTTP(req.get_header_value("If-Modified-Since"));
    // Una fecha del futuro no vale: el reloj de quien pregunta no manda.
    igual = desde && *desde <= ahora && modificado <= *desde;
  }
  if (igual) {
    w.status = 304;
    return;
  }

  Entrada e;
  e.calendario = mios ? fmt::format("{} ({})", s.Hogar, s.Nombre) : s.Hogar;
  e.zona = s.Zona;
  e.hoy = hoy;
  auto nombres = lectura_.Nombres(ctx, s.HogarID);
  if (!nombres) return fallaInterna(w, nombres.error());
  auto eventos = lectura_.Eventos(ctx, s.HogarID, VentanaDe(hoy, tz),
                                  mios ? std::optional<std::string>(s.PersonaID) : std::nullopt);
  if (!eventos) return fallaInterna(w, eventos.error());
  e.nombres = std::move(*nombres);
  e.eventos = std::move(*eventos);
  w.status = 200;
  w.set_content(Construir(e), "text/calendar; charset=utf-8");
}

}  // namespace tuk::calendario
