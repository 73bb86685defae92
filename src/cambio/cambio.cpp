/*
 * Fetches and stores daily reference exchange rates. Refrescar lists the currencies members are
 * paid in, skips those that already hold today's UTC rate, calls Traer for the rest and saves each
 * result with Guardar. Traer builds the request from a validated three-letter code, parses the
 * JSON reply and turns the DOP rate into integer centavos. Rates are keyed by upper-cased currency
 * and day, so differences in case do not create separate rows.
 */
#include "cambio/cambio.h"

#include <cmath>

#include <absl/strings/ascii.h>
#include <nlohmann/json.hpp>

#include "comun/citar.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/tiempo_texto.h"

namespace tuk::cambio {

using comun::Ctx;
using comun::Envuelta;
using comun::Falla;
using comun::Fila;
using comun::Res;

std::string CodigoMoneda(std::string_view texto) {
  // Example: "usd" becomes "USD", while "US1", "US" or "" give an empty string, which Traer
  // rejects.
  if (texto.size() != 3) return "";
  for (char c : texto)
    if (!absl::ascii_isalpha(static_cast<unsigned char>(c))) return "";
  return absl::AsciiStrToUpper(std::string(texto));
}

std::string BaseDelEntorno() {
  std::string base = comun::Entorno("TUK_TASAS_URL");
  if (base.empty()) base = kBasePorDefecto;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v6/latest/";
}

Res<int64_t> Traer(const Ctx& ctx, const comun::http::HacerHTTP& cliente, const std::string& base,
                   const std::string& moneda) {
  // El código va pegado a la dirección: solo tres letras, nunca una ruta ni una consulta.
  const std::string codigo = CodigoMoneda(moneda);
  if (codigo.empty()) return Falla(comun::errorf("armar consulta de tasa: moneda inválida {}", comun::citar(moneda)));
  comun::http::Peticion p;
  p.metodo = "GET";
  p.url = base + codigo;
  p.conexion = kTiempoConsulta;
  p.total = kTiempoConsulta;
  p.max_respuesta = kTopeRespuesta;
  // An injected client replaces the real call; without one, comun::http::Hacer runs with the
  // limits set above.
  auto r = cliente ? cliente(ctx, p) : comun::http::Hacer(ctx, p);
  if (!r) return Envuelta("consultar tasa", r.error());
  if (r->estado != 200) return Falla(comun::errorf("consultar tasa: HTTP {}", r->estado));

  std::string result;
  double dop = 0;
  bool hayDOP = false;
  try {
    auto j = nlohmann::json::parse(r->cuerpo);
    if (!j.is_object()) return Falla(std::string("leer tasa: la respuesta no es un objeto JSON"));
    // A non-string "result" or a non-number DOP throws a JSON exception. It is caught below and
    // returned as a read error.
    if (auto it = j.find("result"); it != j.end() && !it->is_null()) result = it->get<std::string>();
    if (auto it = j.find("rates"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return Falla(std::string("leer tasa: rates no es un objeto"));
      if (auto d = it->find("DOP"); d != it->end()) {
        dop = d->get<double>();
        hayDOP = true;
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Falla(comun::errorf("leer tasa: {}", e.what()));
  }
  // A missing "result" leaves the string empty, which also fails this check.
  if (result != "success") return Falla(comun::errorf("la fuente contestó {}", comun::citar(result)));
  if (!hayDOP || !(dop > 0)) return Falla(comun::errorf("la fuente no trae {}\u2192DOP", moneda));
  // Un valor que no cabe en centavos de 64 bits no es una tasa.
  if (!std::isfinite(dop) || dop >= 9e16) return Falla(std::string("leer tasa: DOP fuera de rango"));
  // Menos de medio centavo redondearía a una tasa cero, que convertiría todo a nada.
  int64_t centavos = static_cast<int64_t>(dop * 100 + 0.5);
  if (centavos < 1) return Falla(std::string("leer tasa: DOP fuera de rango"));
  return centavos;
}

Res<void> Repo::Guardar(const Ctx& ctx, const std::string& moneda, const std::string& dia, int64_t centavos) const {
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO tasa_cambio (moneda, dia, centavos, creado_en) VALUES (?, ?, ?, ?) "
                         "ON CONFLICT (moneda, dia) DO UPDATE SET centavos = excluded.centavos",
                         {absl::AsciiStrToUpper(moneda), dia, centavos, comun::TextoUTC(absl::Now())});
  if (!r) return Envuelta("guardar tasa", r.error());
  return {};
}

Res<Repo::UltimaTasa> Repo::Ultima(const Ctx& ctx, const std::string& moneda) const {
  UltimaTasa u;
  auto r = db_->ConsultarFila(ctx, "SELECT centavos, dia FROM tasa_cambio WHERE moneda = ? ORDER BY dia DESC LIMIT 1",
                              {absl::AsciiStrToUpper(moneda)}, [&](const Fila& f) -> Res<void> {
                                u = UltimaTasa{f.Entero(0), f.Texto(1), true};
                                return {};
                              });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return UltimaTasa{};
    return Envuelta("leer tasa", r.error());
  }
  return u;
}

Res<std::vector<std::string>> Repo::Monedas(const Ctx& ctx) const {
  std::vector<std::string> out;
  auto r = db_->Consultar(ctx, "SELECT DISTINCT moneda FROM persona WHERE moneda IS NOT NULL AND moneda <> ''", {},
                          [&](const Fila& f) -> Res<void> {
                            out.push_back(f.Texto(0));
                            return {};
                          });
  if (!r) return Envuelta("monedas en uso", r.error());
  return out;
}

namespace {
// Un código raro que alguien dejó en la base sale entre comillas y escapado: nunca parte la línea.
std::string paraRegistro(const std::string& m) {
  std::string q = comun::citar(m);
  // Plain codes are printed bare. Only codes that citar had to escape keep their quotes.
  return q == "\"" + m + "\"" ? m : q;
}
}  // namespace

Res<void> Repo::Refrescar(const Ctx& ctx, const comun::http::HacerHTTP& cliente, const std::string& base,
                          absl::Time ahora) const {
  auto monedas = Monedas(ctx);
  if (!monedas) return Falla(monedas.error());
  const std::string hoy = absl::FormatTime("%Y-%m-%d", ahora, absl::UTCTimeZone());
  for (const auto& m : *monedas) {
    // Stops between currencies once the context is done, and still returns success.
    if (ctx.Hecho()) break;
    auto u = Ultima(ctx, m);
    // If reading the last rate fails, the currency is fetched anyway instead of skipped.
    if (u && u->Hay && u->Dia == hoy) continue;
    auto c = Traer(ctx, cliente, base, m);
    if (!c) {
      comun::Logf("cambio: {}: {}", paraRegistro(m), c.error());
      continue;
    }
    // A failed save is logged and the loop moves on, the same as a failed fetch.
    if (auto g = Guardar(ctx, m, hoy, *c); !g) comun::Logf("cambio: guardar {}: {}", m, g.error());
  }
  return {};
}

}  // namespace tuk::cambio
