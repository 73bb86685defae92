#include "cerebro/cerebro.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include <absl/time/clock.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <utility>

#include "cerebro/prompt.h"
#include "cerebro/recibos.h"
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

// La respuesta con los recibos de la última vuelta, si bastan (recibos.h). Si el modelo
// escribió junto a sus llamadas una pregunta o botones, esa la hace él en la llamada que sigue.
std::optional<std::string> conRecibos(const Mensajes& ms, const Quien& quien, absl::Time ahora) {
  if (ms.size() < 2) return std::nullopt;
  const Mensaje& pedido = ms[ms.size() - 2];
  const Mensaje& resultados = ms.back();
  if (pedido.rol != "assistant" || resultados.rol != "user") return std::nullopt;
  std::vector<Llamada> ls;
  for (const auto& b : pedido.contenido) {
    if (const auto* t = std::get_if<anthropic::Texto>(&b)) {
      const std::string& x = t->texto;
      if (x.find('?') != std::string::npos || x.find("[[") != std::string::npos) return std::nullopt;
    } else if (const auto* u = std::get_if<anthropic::UsoHerramienta>(&b)) {
      const anthropic::ResultadoHerramienta* r = nullptr;
      for (const auto& c : resultados.contenido)
        if (const auto* x = std::get_if<anthropic::ResultadoHerramienta>(&c); x && x->id_uso == u->id) r = x;
      if (!r) return std::nullopt;
      ls.push_back(Llamada{u->nombre, u->entrada, r->texto, r->es_error});
    }
  }
  return respuestaDeRecibos(ls, quien, ahora);
}

}  // namespace

std::string tipoDeFoto(const std::string& f) {
  if (f.size() > 2 && static_cast<unsigned char>(f[0]) == 0xFF && static_cast<unsigned char>(f[1]) == 0xD8 &&
      static_cast<unsigned char>(f[2]) == 0xFF) {
    return "image/jpeg";
  }
  static const std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
  if (f.size() > 7 && std::string_view(f).substr(0, 8) == kPNG) return "image/png";
  if (f.size() > 11 && f.starts_with("RIFF") && f.compare(8, 4, "WEBP") == 0) return "image/webp";
  return "";
}

bool esPDF(const std::string& datos) { return datos.starts_with("%PDF-"); }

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
      if (std::holds_alternative<anthropic::Imagen>(b)) {
        b = anthropic::Texto{kMarcaFoto};
      } else if (std::holds_alternative<anthropic::Documento>(b)) {
        b = anthropic::Texto{kMarcaPDF};
      }
  return out;
}

namespace {

// Un mensaje por donde puede empezar un hilo: de la persona, con algo suyo (texto o imagen).
// Si empieza con los resultados de la vuelta anterior (contestada con sus recibos), al cortar
// ahí se le quitan (desdeInicio): sus llamadas quedaron del otro lado del corte.
bool esInicio(const Mensaje& m) {
  if (m.rol != "user") return false;
  for (const auto& b : m.contenido)
    if (!std::holds_alternative<anthropic::ResultadoHerramienta>(b)) return true;
  return false;
}

// El hilo desde el mensaje `i` (un inicio), sin resultados huérfanos al comienzo.
Mensajes desdeInicio(Mensajes& ms, size_t i) {
  Mensajes out(std::make_move_iterator(ms.begin() + static_cast<long>(i)), std::make_move_iterator(ms.end()));
  if (!out.empty()) {
    auto& c = out.front().contenido;
    c.erase(std::remove_if(c.begin(), c.end(),
                           [](const Bloque& b) { return std::holds_alternative<anthropic::ResultadoHerramienta>(b); }),
            c.end());
  }
  return out;
}

void juntarIDs(const nlohmann::ordered_json& j, std::vector<std::string>& ids) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "id" && it->is_string()) {
        auto id = it->get<std::string>();
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
      } else {
        juntarIDs(*it, ids);
      }
    }
  } else if (j.is_array()) {
    for (const auto& e : j) juntarIDs(e, ids);
  }
}

// El comienzo de un texto sin cortar un carácter UTF-8 a la mitad.
std::string comienzo(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "…";
}

}  // namespace

Mensajes recortar(Mensajes ms, int max) { return recortar(std::move(ms), max, max); }

Mensajes recortar(Mensajes ms, int max, int min) {
  if (max < 0) max = 0;
  if (ms.size() <= static_cast<size_t>(max)) return ms;
  if (min < max && min > 0) {
    // Hacia atrás: el modelo sigue viendo al menos los últimos `min`.
    size_t i = ms.size() - static_cast<size_t>(min);
    while (i > 0 && !esInicio(ms[i])) --i;
    if (esInicio(ms[i])) return desdeInicio(ms, i);
  }
  size_t i = ms.size() - static_cast<size_t>(std::min(max, std::max(min, 0)));
  while (i < ms.size() && !esInicio(ms[i])) ++i;
  return desdeInicio(ms, i);
}

Mensajes alMenos(Mensajes ms, int min) {
  if (min < 1 || ms.size() <= static_cast<size_t>(min)) return ms;
  size_t i = ms.size() - static_cast<size_t>(min);
  while (i > 0 && !esInicio(ms[i])) --i;
  if (!esInicio(ms[i])) return ms;
  return desdeInicio(ms, i);
}

std::string acortar(const std::string& resultado) {
  if (resultado.size() <= kMaxResultadoGuardado) return resultado;
  auto j = nlohmann::ordered_json::parse(resultado, nullptr, false);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::vector<std::string> ids;
  if (j.is_object()) {
    if (auto ok = j.find("ok"); ok != j.end() && ok->is_boolean()) out["ok"] = *ok;
    if (auto m = j.find("mensaje"); m != j.end() && m->is_string()) out["mensaje"] = comienzo(m->get<std::string>(), 512);
    // El token de deshacer sirve en un mensaje siguiente («no, deshaz eso»).
    if (auto t = j.find("token_deshacer"); t != j.end() && t->is_string()) out["token_deshacer"] = *t;
    juntarIDs(j, ids);
  } else {
    out["mensaje"] = comienzo(resultado, 512);
  }
  if (!ids.empty()) out["ids"] = ids;
  out["nota"] = kNotaAcortado;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool resultadoLargo(const Mensaje& m) {
  for (const auto& b : m.contenido)
    if (const auto* r = std::get_if<anthropic::ResultadoHerramienta>(&b); r && r->texto.size() > kMaxResultadoGuardado)
      return true;
  return false;
}

Mensajes acortarResultados(const Mensajes& ms) {
  Mensajes out = ms;
  for (auto& m : out)
    for (auto& b : m.contenido)
      if (auto* r = std::get_if<anthropic::ResultadoHerramienta>(&b)) r->texto = acortar(r->texto);
  return out;
}

std::string conGuia(const std::string& herramienta, std::string resultado) {
  if (herramienta != "definir_presupuesto" &&
      resultado.find("no tiene presupuesto configurado") == std::string::npos) {
    return resultado;
  }
  auto j = nlohmann::ordered_json::parse(resultado, nullptr, false);
  if (!j.is_object()) return resultado;
  j["guia"] = kGuiaPresupuesto;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string lineaDeContexto(absl::Time ahora, const Quien& quien) {
  std::string l = fmt::format("Hoy es {}. Te habla {}. Zona de la casa: {}.", tiempo::EnEspanol(ahora, quien.Zona),
                              quien.Nombre, quien.Zona.name());
  if (!quien.Grupo.empty()) l += fmt::format(" Escribe en el grupo «{}»: ahí lo leen todos.", quien.Grupo);
  return l;
}

Cerebro::Cerebro(std::shared_ptr<const tools::Capa> capa, std::string clave, anthropic::Opciones op)
    : cli_(anthropic::Nuevo(std::move(clave), std::move(op))), capa_(std::move(capa)) {}

std::shared_ptr<Cerebro> Nuevo(std::shared_ptr<const tools::Capa> capa, std::string clave, anthropic::Opciones op) {
  return std::make_shared<Cerebro>(std::move(capa), std::move(clave), std::move(op));
}

void Cerebro::Olvidar(const std::string& personaID) {
  std::lock_guard l(mu_);
  if (auto it = historial_.find(personaID); it != historial_.end()) historial_.erase(it);
}

bool Cerebro::hiloFrio(const std::string& personaID, absl::Time ahora) const {
  std::lock_guard l(mu_);
  auto it = ultimaLlamada_.find(personaID);
  return it == ultimaLlamada_.end() || ahora - it->second > kVidaCache;
}

void Cerebro::llamado(const std::string& personaID) {
  // Se anota al terminar la llamada: el servicio renovó la caché antes, así que pasado
  // kVidaCache desde aquí seguro que venció.
  std::lock_guard l(mu_);
  ultimaLlamada_[personaID] = absl::Now();
}

Mensajes Cerebro::Historial(const std::string& personaID) const {
  std::string texto;
  {
    std::lock_guard l(mu_);
    auto it = historial_.find(personaID);
    if (it == historial_.end()) return {};
    texto.assign(it->second);
  }
  auto j = nlohmann::ordered_json::parse(texto, nullptr, false);
  Mensajes ms;
  if (!j.is_array()) {
    comun::Logf("cerebro: el hilo guardado de {} no se pudo leer; empieza de cero", personaID);
    return {};
  }
  for (const auto& mj : j) {
    auto m = anthropic::MensajeDeJSON(mj);
    if (!m) {
      comun::Logf("cerebro: el hilo guardado de {} no se pudo leer; empieza de cero: {}", personaID, m.error());
      return {};
    }
    ms.push_back(std::move(*m));
  }
  return ms;
}

void Cerebro::anotar(const Ctx& ctx, const std::string& hogarID, const anthropic::Uso& u) const {
  if (!Contador) return;
  auto r = Contador->Registrar(ctx, hogarID, Modelo, "conversar", u.entrada, u.salida, u.cache_escrito, u.cache_leido);
  if (!r) comun::Logf("uso: {}", r.error());
}

void Cerebro::recordar(const std::string& personaID, const Mensajes& ms) {
  // Los resultados largos se acortan solo aquí: dentro de su propio mensaje el modelo los vio enteros.
  Mensajes guardar = recortar(acortarResultados(sinImagenes(ms)), MaxTurnos, MinTurnos);
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& m : guardar) {
    auto mj = anthropic::MensajeAJSON(m);
    if (!mj) {
      // Un hilo que no se puede guardar entero no se guarda a medias: se olvida.
      comun::Logf("cerebro: no pude guardar el hilo de {}; empieza de cero: {}", personaID, mj.error());
      Olvidar(personaID);
      return;
    }
    lista.push_back(std::move(*mj));
  }
  std::string texto = lista.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard l(mu_);
  auto it = historial_.find(personaID);
  if (it == historial_.end()) {
    historial_.emplace(personaID, texto);
  } else {
    // Un texto nuevo y no `assign`: que el bloque sea del tamaño justo, sin la capacidad
    // sobrante de un hilo anterior más largo.
    it->second = std::pmr::string(texto, &reserva_);
  }
}

Res<std::string> EscribirHecho(const Hecho& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& m : h.mensajes) {
    auto mj = anthropic::MensajeAJSON(m);
    if (!mj) return comun::Envuelta("escribir lo hecho", mj.error());
    lista.push_back(std::move(*mj));
  }
  j["mensajes"] = std::move(lista);
  if (h.resultados) {
    auto rj = anthropic::MensajeAJSON(*h.resultados);
    if (!rj) return comun::Envuelta("escribir lo hecho", rj.error());
    j["resultados"] = std::move(*rj);
  }
  if (!h.en_curso.empty()) j["en_curso"] = h.en_curso;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Res<Hecho> LeerHecho(const std::string& texto) {
  auto j = nlohmann::ordered_json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return comun::Falla("lo hecho no es un objeto JSON");
  auto lista = j.find("mensajes");
  if (lista == j.end() || !lista->is_array()) return comun::Falla("lo hecho no trae mensajes");
  Hecho h;
  for (const auto& mj : *lista) {
    auto m = anthropic::MensajeDeJSON(mj);
    if (!m) return comun::Envuelta("leer lo hecho", m.error());
    h.mensajes.push_back(std::move(*m));
  }
  if (auto r = j.find("resultados"); r != j.end()) {
    auto m = anthropic::MensajeDeJSON(*r);
    if (!m) return comun::Envuelta("leer lo hecho", m.error());
    h.resultados = std::move(*m);
  }
  if (auto e = j.find("en_curso"); e != j.end() && e->is_string()) h.en_curso = e->get<std::string>();
  // Un intercambio sano alterna assistant y user empezando por assistant; una vuelta a
  // medias solo cabe detrás de un assistant.
  for (size_t i = 0; i < h.mensajes.size(); ++i) {
    if (h.mensajes[i].rol != (i % 2 == 0 ? "assistant" : "user")) return comun::Falla("lo hecho no alterna los roles");
  }
  if (h.resultados && (h.mensajes.empty() || h.mensajes.back().rol != "assistant")) {
    return comun::Falla("resultados sueltos en lo hecho");
  }
  return h;
}

Res<std::string> Cerebro::Responder(const Ctx& ctx, const Quien& quien, const std::string& texto,
                                    const std::string& foto) {
  return conversar(ctx, quien, texto, foto, nullptr);
}

Res<std::string> Cerebro::Reanudar(const Ctx& ctx, const Quien& quien, const std::string& texto,
                                   const std::string& foto, Avance& avance) {
  return conversar(ctx, quien, texto, foto, &avance);
}

Res<std::string> Cerebro::conversar(const Ctx& ctx, const Quien& quien, const std::string& texto,
                                    const std::string& foto, Avance* avance) {
  // Lo que cambia en cada mensaje (el momento, quién habla, la zona) va en el turno nuevo,
  // después del hilo guardado: herramientas, instrucciones e hilo quedan byte a byte como en
  // la petición anterior de este miembro, y la caché los sirve en vez de escribirlos otra vez.
  const absl::Time ahora = absl::Now();
  Mensaje nuevo{"user", {}};
  if (esPDF(foto)) {
    nuevo.contenido.emplace_back(anthropic::Documento{"application/pdf", base64(foto)});
  } else if (!foto.empty()) {
    std::string tipo = tipoDeFoto(foto);
    if (tipo.empty()) {
      comun::Logf("cerebro: {} mandó {} bytes que no son una imagen", quien.PersonaID, foto.size());
      return std::string(kFotoIlegible);
    }
    nuevo.contenido.emplace_back(anthropic::Imagen{tipo, base64(foto)});
  }
  if (!quien.Nota.empty() && (!texto.empty() || !nuevo.contenido.empty())) {
    nuevo.contenido.emplace_back(anthropic::Texto{quien.Nota});
  }
  if (!texto.empty()) nuevo.contenido.emplace_back(anthropic::Texto{texto});
  if (nuevo.contenido.empty()) return std::string();
  nuevo.contenido.insert(nuevo.contenido.begin(), anthropic::Texto{lineaDeContexto(ahora, quien)});

  Mensajes ms = Historial(quien.PersonaID);
  // Con la caché de este miembro ya vencida, el hilo entero se escribe de nuevo: se manda
  // solo lo mínimo que el modelo siempre ve (MinTurnos), no lo que quedaba hasta la marca
  // alta. Los mensajes siguientes crecen desde ahí con el mismo comienzo.
  if (hiloFrio(quien.PersonaID, ahora)) ms = alMenos(std::move(ms), MinFrio);
  if (!ms.empty() && ms.back().rol == "user" && tieneResultados(ms.back())) {
    // El mensaje anterior se contestó con sus recibos y el hilo termina en sus resultados:
    // el turno nuevo va en ese mismo mensaje "user", detrás de ellos.
    for (auto& b : nuevo.contenido) ms.back().contenido.push_back(std::move(b));
  } else {
    ms.push_back(std::move(nuevo));
  }
  // Desde aquí, lo que este mensaje agrega: es lo que se guarda como avance.
  const size_t desde = ms.size();

  int vuelta = 0;
  std::optional<Mensaje> pendientes;  // resultados de una vuelta que quedó a medias
  std::string en_curso;
  if (avance && !avance->previo.empty()) {
    auto h = LeerHecho(avance->previo);
    if (!h) {
      comun::Logf("cerebro: no pude leer lo ya hecho con {}: {}; empiezo de cero", quien.PersonaID, h.error());
    } else {
      for (auto& m : h->mensajes) {
        if (m.rol == "assistant") ++vuelta;
        ms.push_back(std::move(m));
      }
      pendientes = std::move(h->resultados);
      en_curso = std::move(h->en_curso);
      comun::Logf("cerebro: retomo lo ya hecho con {}: {} llamadas al modelo{}", quien.PersonaID, vuelta,
                  pendientes ? ", una vuelta de herramientas a medias" : "");
    }
  }
  // El avance se guarda con un contexto propio: lo que ya se escribió tiene que quedar
  // anotado aunque la parada llegue justo ahora.
  auto guardar = [&](const Hecho& h) {
    if (!avance || !avance->guardar) return;
    auto t = EscribirHecho(h);
    if (!t) {
      comun::Logf("cerebro: guardar lo hecho: {}", t.error());
      return;
    }
    if (auto r = avance->guardar(*t); !r) comun::Logf("cerebro: guardar lo hecho: {}", r.error());
  };
  auto hechoHasta = [&](size_t fin) { return Mensajes(ms.begin() + static_cast<long>(desde), ms.begin() + static_cast<long>(fin)); };

  anthropic::Peticion p;
  p.modelo = Modelo;
  p.max_tokens = 4096;
  // Dos marcas de caché, donde pagan: al final de las instrucciones (herramientas e
  // instrucciones son iguales para toda la casa y todo miembro, así que las sirve la caché
  // aunque el hilo de este miembro ya haya vencido; juntas pasan del largo mínimo que cada
  // modelo guarda, 4096 tokens en Haiku) y al final del último mensaje (la
  // llamada siguiente, sea una vuelta de herramientas o el próximo mensaje, lee todo lo ya
  // enviado). Una marca al final del hilo guardado no agregaría nada: ese prefijo ya lo
  // escribió la marca del final en la petición anterior.
  p.sistema = {anthropic::Sistema{std::string(promptSistema()), true}};
  p.catalogo = catalogo();
  p.cache_ultimo = true;

  std::optional<anthropic::Respuesta> ultima;
  for (;;) {
    std::vector<anthropic::UsoHerramienta> usos;
    Mensaje resultados{"user", {}};
    if (pendientes) {
      // La vuelta que quedó a medias: sus llamadas ya están en el último mensaje.
      for (const auto& b : ms.back().contenido)
        if (const auto* u = std::get_if<anthropic::UsoHerramienta>(&b)) usos.push_back(*u);
      resultados = std::move(*pendientes);
      pendientes.reset();
    } else {
      if (UnaVuelta && vuelta > 0) {
        if (auto r = conRecibos(ms, quien, absl::Now())) {
          recordar(quien.PersonaID, ms);
          return std::move(*r);
        }
      }
      if (vuelta >= MaxVueltas) {
        recordar(quien.PersonaID, ms);
        return std::string(kEnredado);
      }
      // Resultados largos recién llegados van sin marca: el hilo guardado los lleva acortados,
      // así que el mensaje siguiente no los leería de la caché y escribirlos cuesta 1,25 veces
      // lo que cuesta mandarlos. La marca queda en el mensaje anterior (el pedido de la
      // herramienta), y todo lo de antes se sigue leyendo.
      p.cache_atras = ms.size() > 1 && resultadoLargo(ms.back()) ? 1 : 0;
      p.mensajes = ms;
      auto r = cli_.Crear(ctx, p);
      if (!r) return comun::Envuelta("llamar al modelo", r.error());
      llamado(quien.PersonaID);
      ++vuelta;
      anotar(ctx, quien.HogarID, r->uso);
      ultima = std::move(*r);

      if (ultima->razon_fin == "tool_use") {
        for (const auto& b : ultima->contenido)
          if (const auto* u = std::get_if<anthropic::UsoHerramienta>(&b)) usos.push_back(*u);
      }
      if (auto m = asistente(*ultima, !usos.empty())) ms.push_back(std::move(*m));
      if (usos.empty()) break;
    }

    for (const auto& u : usos) {
      bool hecho = false;
      for (const auto& b : resultados.contenido) {
        const auto* r = std::get_if<anthropic::ResultadoHerramienta>(&b);
        if (r && r->id_uso == u.id) hecho = true;
      }
      if (hecho) continue;
      if (!en_curso.empty() && u.id == en_curso) {
        comun::Logf("cerebro: {} quedó a medias en un intento anterior; no la repito a ciegas (persona {})", u.nombre,
                    quien.PersonaID);
        resultados.contenido.emplace_back(anthropic::ResultadoHerramienta{u.id, kPasoIncierto, true});
        en_curso.clear();
        continue;
      }
      // Con la parada encima no se empieza nada, y lo que falló por ella no es un resultado
      // que el modelo deba ver al retomar: el avance queda como estaba.
      if (auto e = ctx.Err()) return comun::Falla(*e);
      // Antes de correrla queda anotado que empezó.
      guardar(Hecho{hechoHasta(ms.size()), resultados, u.id});
      Resultado res = ejecutar(*capa_, ctx, u.nombre, u.entrada, quien, absl::Now());
      if (auto e = ctx.Err()) return comun::Falla(*e);
      comun::Logf("cerebro: {}[{}] → {} (persona {})", u.nombre, fmt::join(camposDe(u.entrada), " "),
                  res.error ? "error" : "ok", quien.PersonaID);
      res.texto = conGuia(u.nombre, std::move(res.texto));
      // El servicio no acepta un bloque de texto vacío.
      if (res.texto.empty()) res.texto = "(vacío)";
      resultados.contenido.emplace_back(anthropic::ResultadoHerramienta{u.id, std::move(res.texto), res.error});
    }
    ms.push_back(std::move(resultados));
    guardar(Hecho{hechoHasta(ms.size()), std::nullopt, ""});
  }
  recordar(quien.PersonaID, ms);
  return textoDe(*ultima);
}

}  // namespace tuk::cerebro
