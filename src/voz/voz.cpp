/*
 * Reads the voice service settings from the TUK_VOZ_* variables, normalizes the service address
 * and sends audio as a multipart POST, returning the trimmed text field of the JSON reply.
 * Transcribir loops over attempts. Transport failures and 429 or 5xx answers are retried with
 * growing random waits while the attempt count and retry window allow. Any other non-2xx status,
 * or a reply without text, ends at once with ErrServicio, and cancellation of ctx ends it with the
 * context's error. The key is blanked out of every error text built from the service's answer.
 */
#include "voz/voz.h"

#include <cmath>
#include <random>
#include <utility>

#include <absl/strings/numbers.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "comun/citar.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/texto.h"

namespace tuk::voz {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

// 429 and any 5xx count as passing; other statuses, such as 400 or 401, end the call without
// retry.
bool pasajero(long estado) { return estado == 429 || estado >= 500; }

std::string tachar(std::string s, const std::string& secreto) {
  if (secreto.empty()) return s;
  for (size_t i; (i = s.find(secreto)) != std::string::npos;) s.replace(i, secreto.size(), "[oculto]");
  return s;
}

// El comienzo del cuerpo de un error, para reconocerlo sin volcarlo entero.
std::string comienzo(const std::string& s) {
  // Control bytes become spaces so a multi-line body stays on one log line.
  std::string c = s.substr(0, 200);
  for (char& ch : c) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  return c;
}

// Espera exponencial con azar en (mitad, entera], como la del modelo.
absl::Duration espera(absl::Duration base, int intento) {
  thread_local std::mt19937_64 azar{std::random_device{}()};
  std::uniform_real_distribution<double> factor(0.5, 1.0);
  // Base times 2 to the attempt, scaled by a factor from 0.5 to 1. With a one-second base, attempt
  // 0 waits 0.5 to 1 s and attempt 1 waits 1 to 2 s.
  return base * std::ldexp(1.0, intento) * factor(azar);
}

}  // namespace

std::optional<Opciones> DelEntorno() {
  Opciones op;
  op.url = comun::RecortarEspacios(comun::Entorno("TUK_VOZ_URL"));
  if (op.url.empty()) return std::nullopt;
  op.clave = comun::Entorno("TUK_VOZ_CLAVE");
  op.modelo = comun::Entorno("TUK_VOZ_MODELO");
  if (op.modelo.empty()) op.modelo = kModeloPorDefecto;
  std::string precio = comun::RecortarEspacios(comun::Entorno("TUK_VOZ_PRECIO"));
  // The negated comparison also rejects NaN, which fails every comparison, and isfinite rejects
  // infinity.
  if (!precio.empty() && (!absl::SimpleAtod(precio, &op.precio) || !(op.precio >= 0) || !std::isfinite(op.precio))) {
    comun::Logf("TUK_VOZ_PRECIO {} no es un número de dólares por minuto; cuento las notas de voz como $0",
                comun::citar(precio));
    op.precio = 0;
  }
  // Solo para las pruebas, como TUK_PLAZO_MODELO: un servicio colgado se ve sin esperar 120 s.
  absl::Duration tope;
  if (absl::ParseDuration(comun::Entorno("TUK_PLAZO_VOZ"), &tope) && tope > absl::ZeroDuration()) {
    // Can only shorten the default total, never lengthen it; an unparsable or non-positive value
    // is ignored.
    op.total = std::min(op.total, tope);
  }
  return op;
}

std::string Direccion(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  if (url.ends_with("/audio/transcriptions")) return url;
  return url + kRuta;
}

Cliente::Cliente(Opciones op) : op_(std::move(op)) {
  op_.url = Direccion(std::move(op_.url));
  // Also applies the default model for options built in code rather than by DelEntorno.
  if (op_.modelo.empty()) op_.modelo = kModeloPorDefecto;
}

Res<std::string> Cliente::Transcribir(const Ctx& ctx, const std::string& audio, const std::string& nombre,
                                      const std::string& tipo) const {
  comun::http::Peticion p;
  p.metodo = "POST";
  p.url = op_.url;
  if (!op_.clave.empty()) p.cabeceras = {{"Authorization", "Bearer " + op_.clave}};
  p.partes = {{"file", audio, nombre, tipo},
              {"model", op_.modelo, "", ""},
              {"language", "es", "", ""},
              {"response_format", "json", "", ""}};
  p.conexion = op_.conexion;
  p.total = op_.total;
  p.max_respuesta = 1u << 20;
  p.secretos = {op_.clave};

  const absl::Time inicio = absl::Now();
  for (int intento = 0;; ++intento) {
    auto r = op_.hacer ? op_.hacer(ctx, p) : comun::http::Hacer(ctx, p);
    // Checked before the result, so a cancelled or expired ctx wins over whatever the request
    // returned.
    if (auto e = ctx.Err()) return comun::Envuelta("transcribir", *e);
    std::optional<Error> falla;
    if (!r) {
      falla = Error(tachar(r.error().Texto(), op_.clave));
    } else if (r->estado < 200 || r->estado >= 300) {
      falla = Error(fmt::format("HTTP {}: {}", r->estado, tachar(comienzo(r->cuerpo), op_.clave)));
      if (!pasajero(r->estado)) return comun::Envuelta("transcribir: " + falla->Texto(), ErrServicio);
    } else {
      auto j = nlohmann::json::parse(r->cuerpo, nullptr, false);
      auto t = j.is_object() ? j.find("text") : j.end();
      if (!j.is_object() || t == j.end() || !t->is_string()) {
        return comun::Envuelta("transcribir: la respuesta no trae el texto", ErrServicio);
      }
      return comun::RecortarEspacios(t->get<std::string>());
    }
    absl::Duration e = espera(op_.espera_reintento, intento);
    // With the default of 2 retries there are at most three attempts. A wait that would end past
    // the retry window stops early with the last failure.
    if (intento >= op_.reintentos || absl::Now() + e > inicio + op_.ventana_reintentos) {
      return comun::Envuelta("transcribir: " + falla->Texto(), ErrServicio);
    }
    comun::Logf("el servicio de voz falló ({}); reintento {} de {} en {}", falla->Texto(), intento + 1,
                op_.reintentos, absl::FormatDuration(absl::Trunc(e, absl::Milliseconds(1))));
    if (auto fin = ctx.Esperar(e)) return comun::Envuelta("transcribir", *fin);
  }
}

}  // namespace tuk::voz
