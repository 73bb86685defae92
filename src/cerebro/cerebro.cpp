#include "cerebro/cerebro.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include <absl/time/clock.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cerebro/prompt.h"
#include "comun/log.h"
#include "comun/texto.h"
#include "tiempo/tiempo.h"

namespace tuk::cerebro {

using anthropic::Bloque;
using anthropic::Mensaje;
using comun::Ctx;
using comun::Res;

namespace {

std::string base64(const std::string& datos) {
  std::string out(4 * ((datos.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(datos.data()), static_cast<int>(datos.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool tieneResultados(const Mensaje& m) {
  for (const auto& b : m.contenido)
    if (std::holds_alternative<anthropic::ResultadoHerramienta>(b)) return true;
  return false;
}

// El mensaje "assistant" tal como se guarda y se reenvía. El servicio rechaza después un
// bloque de texto vacío, una entrada que no es objeto y un tool_use que nadie contestó, y
// un hilo así quedaría roto para siempre: se limpian aquí.
std::optional<Mensaje> asistente(const anthropic::Respuesta& r, bool seContestan) {
  Mensaje m{"assistant", {}};
  for (const auto& b : r.contenido) {
    if (const auto* t = std::get_if<anthropic::Texto>(&b)) {
      if (!t->texto.empty()) m.contenido.push_back(b);
    } else if (const auto* u = std::get_if<anthropic::UsoHerramienta>(&b)) {
      if (!seContestan) continue;
      anthropic::UsoHerramienta c = *u;
      auto j = nlohmann::json::parse(c.entrada, nullptr, false);
      if (!j.is_object()) c.entrada = "{}";
      m.contenido.emplace_back(std::move(c));
    } else {
      m.contenido.push_back(b);
    }
  }
  if (m.contenido.empty()) return std::nullopt;
  return m;
}

}  // namespace

std::string tipoDeFoto(const std::string& f) {
  if (f.size() > 2 && static_cast<unsigned char>(f[0]) == 0xFF && static_cast<unsigned char>(f[1]) == 0xD8 &&
      static_cast<unsigned char>(f[2]) == 0xFF) {
    return "image/jpeg";
  }
  static const std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
  if (f.size() > 7 && std::string_view(f).substr(0, 8) == kPNG) return "image/png";
  return "";
}

std::string textoDe(const anthropic::Respuesta& r) {
  std::string s;
  for (const auto& b : r.contenido)
    if (const auto* t = std::get_if<anthropic::Texto>(&b)) s += t->texto;
  s = comun::RecortarEspacios(s);
  return s.empty() ? "Listo." : s;
}

Mensajes sinImagenes(const Mensajes& ms) {
  Mensajes out = ms;
  for (auto& m : out)
    for (auto& b : m.contenido)
      if (std::holds_alternative<anthropic::Imagen>(b)) b = anthropic::Texto{kMarcaFoto};
  return out;
}

Mensajes recortar(Mensajes ms, int max) {
  if (max < 0) max = 0;
  if (ms.size() <= static_cast<size_t>(max)) return ms;
  size_t i = ms.size() - static_cast<size_t>(max);
  while (i < ms.size() && (ms[i].rol != "user" || tieneResultados(ms[i]))) ++i;
  return Mensajes(std::make_move_iterator(ms.begin() + static_cast<long>(i)), std::make_move_iterator(ms.end()));
}

Cerebro::Cerebro(std::shared_ptr<const tools::Capa> capa, std::string clave, anthropic::Opciones op)
    : cli_(anthropic::Nuevo(std::move(clave), std::move(op))), capa_(std::move(capa)) {}

std::shared_ptr<Cerebro> Nuevo(std::shared_ptr<const tools::Capa> capa, std::string clave, anthropic::Opciones op) {
  return std::make_shared<Cerebro>(std::move(capa), std::move(clave), std::move(op));
}

void Cerebro::Olvidar(const std::string& personaID) {
  std::lock_guard l(mu_);
  historial_.erase(personaID);
}

Mensajes Cerebro::Historial(const std::string& personaID) const {
  std::lock_guard l(mu_);
  auto it = historial_.find(personaID);
  return it == historial_.end() ? Mensajes{} : it->second;
}

void Cerebro::anotar(const Ctx& ctx, const std::string& hogarID, const anthropic::Uso& u) const {
  if (!Contador) return;
  auto r = Contador->Registrar(ctx, hogarID, Modelo, "conversar", u.entrada, u.salida, u.cache_escrito, u.cache_leido);
  if (!r) comun::Logf("uso: {}", r.error());
}

void Cerebro::recordar(const std::string& personaID, const Mensajes& ms) {
  Mensajes guardar = recortar(sinImagenes(ms), MaxTurnos);
  std::lock_guard l(mu_);
  historial_[personaID] = std::move(guardar);
}

Res<std::string> Cerebro::Responder(const Ctx& ctx, const Quien& quien, const std::string& texto,
                                    const std::string& foto) {
  Mensaje nuevo{"user", {}};
  if (!foto.empty()) {
    std::string tipo = tipoDeFoto(foto);
    if (tipo.empty()) {
      comun::Logf("cerebro: {} mandó {} bytes que no son una imagen", quien.PersonaID, foto.size());
      return std::string(kFotoIlegible);
    }
    nuevo.contenido.emplace_back(anthropic::Imagen{tipo, base64(foto)});
  }
  if (!texto.empty()) nuevo.contenido.emplace_back(anthropic::Texto{texto});
  if (nuevo.contenido.empty()) return std::string();

  Mensajes ms = Historial(quien.PersonaID);
  ms.push_back(std::move(nuevo));

  const absl::Time ahora = absl::Now();
  anthropic::Peticion p;
  p.modelo = Modelo;
  p.max_tokens = 4096;
  p.sistema = {anthropic::Sistema{std::string(promptSistema()), true},
               anthropic::Sistema{fmt::format("Hoy es {}. Te habla {}. Zona de la casa: {}.",
                                              tiempo::EnEspanol(ahora, quien.Zona), quien.Nombre, quien.Zona.name()),
                                  false}};
  p.herramientas = herramientas();
  p.cache_ultimo = true;

  anthropic::Respuesta ultima;
  for (int vuelta = 0;; ++vuelta) {
    if (vuelta >= MaxVueltas) {
      recordar(quien.PersonaID, ms);
      return std::string(kEnredado);
    }
    p.mensajes = ms;
    auto r = cli_.Crear(ctx, p);
    if (!r) return comun::Envuelta("llamar al modelo", r.error());
    anotar(ctx, quien.HogarID, r->uso);
    ultima = std::move(*r);

    std::vector<const anthropic::UsoHerramienta*> usos;
    if (ultima.razon_fin == "tool_use") {
      for (const auto& b : ultima.contenido)
        if (const auto* u = std::get_if<anthropic::UsoHerramienta>(&b)) usos.push_back(u);
    }
    if (auto m = asistente(ultima, !usos.empty())) ms.push_back(std::move(*m));
    if (usos.empty()) break;

    Mensaje resultados{"user", {}};
    for (const auto* u : usos) {
      Resultado res = ejecutar(*capa_, ctx, u->nombre, u->entrada, quien, absl::Now());
      comun::Logf("cerebro: {}[{}] → {} (persona {})", u->nombre, fmt::join(camposDe(u->entrada), " "),
                  res.error ? "error" : "ok", quien.PersonaID);
      // El servicio no acepta un bloque de texto vacío.
      if (res.texto.empty()) res.texto = "(vacío)";
      resultados.contenido.emplace_back(anthropic::ResultadoHerramienta{u->id, std::move(res.texto), res.error});
    }
    ms.push_back(std::move(resultados));
  }
  recordar(quien.PersonaID, ms);
  return textoDe(ultima);
}

}  // namespace tuk::cerebro
