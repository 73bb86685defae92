#include "tools/capa.h"

#include "comun/log.h"
#include "tiempo/tiempo.h"

namespace tuk::tools {

using comun::Ctx;
using comun::Falla;
using comun::Res;

nlohmann::ordered_json Recibo::AJSON() const {
  nlohmann::ordered_json j;
  j["ok"] = OK;
  if (!Mensaje.empty()) j["mensaje"] = Mensaje;
  if (Item) j["item"] = almacen::AJSON(*Item);
  if (!Items.empty()) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& it : Items) a.push_back(almacen::AJSON(it));
    j["items"] = std::move(a);
  }
  if (!Perfil.empty()) j["perfil"] = Perfil;
  if (!TokenDeshacer.empty()) j["token_deshacer"] = TokenDeshacer;
  if (Ambiguo) j["ambiguo"] = true;
  if (!Pregunta.empty()) j["pregunta"] = Pregunta;
  if (!Opciones.empty()) j["opciones"] = Opciones;
  return j;
}

void Recibo::Escribir(std::string& out) const {
  auto texto = [&](std::string_view clave, std::string_view v) {
    out += clave;
    comun::AgregarTextoJSON(out, v);
  };
  // Un ítem ocupa unos 400 bytes: reservar evita copiar el búfer varias veces al crecer.
  out.reserve(out.size() + 128 + 450 * (Items.size() + (Item ? 1 : 0)) + Mensaje.size() + Perfil.size());
  out += OK ? "{\"ok\":true" : "{\"ok\":false";
  if (!Mensaje.empty()) texto(",\"mensaje\":", Mensaje);
  if (Item) {
    out += ",\"item\":";
    almacen::EscribirJSON(out, *Item);
  }
  if (!Items.empty()) {
    out += ",\"items\":[";
    for (size_t i = 0; i < Items.size(); ++i) {
      if (i > 0) out += ',';
      almacen::EscribirJSON(out, Items[i]);
    }
    out += ']';
  }
  if (!Perfil.empty()) texto(",\"perfil\":", Perfil);
  if (!TokenDeshacer.empty()) texto(",\"token_deshacer\":", TokenDeshacer);
  if (Ambiguo) out += ",\"ambiguo\":true";
  if (!Pregunta.empty()) texto(",\"pregunta\":", Pregunta);
  if (!Opciones.empty()) {
    out += ",\"opciones\":[";
    for (size_t i = 0; i < Opciones.size(); ++i) {
      if (i > 0) out += ',';
      comun::AgregarTextoJSON(out, Opciones[i]);
    }
    out += ']';
  }
  out += '}';
}

Recibo Problema(std::string mensaje) {
  Recibo r;
  r.Mensaje = std::move(mensaje);
  return r;
}

Recibo Pregunta(std::string pregunta, std::vector<std::string> opciones) {
  Recibo r;
  r.Ambiguo = true;
  r.Pregunta = std::move(pregunta);
  r.Opciones = std::move(opciones);
  return r;
}

Res<absl::TimeZone> Capa::zonaDeHogar(const Ctx& ctx, const std::string& hogarID) const {
  auto h = alm->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  return tiempo::CargarZona(h->Zona);
}

std::string Capa::nombreDe(const Ctx& ctx, const std::string& hogarID, const std::string& personaID) const {
  auto ps = alm->Personas(ctx, hogarID);
  if (ps) {
    for (const auto& p : *ps)
      if (p.ID == personaID) return p.Nombre;
  }
  return "alguien de la casa";
}

void Capa::contar(const Ctx& ctx, const std::string& hogarID, const std::string& autorID,
                  const std::string& texto) const {
  if (autorID.empty()) return;
  if (auto r = alm->RegistrarNovedad(ctx, hogarID, autorID, texto); !r) {
    comun::Logf("tools: registrar novedad: {}", r.error());
  }
}

Res<Recibo> Capa::ContextoHogar(const Ctx& ctx, const std::string& hogarID) const {
  auto ps = alm->Personas(ctx, hogarID);
  if (!ps) return Falla(ps.error());
  std::string texto;
  for (const auto& p : *ps) {
    texto += fmt::format("## {} ({}, id: {})\n\n", p.Nombre, p.Rol, p.ID);
    auto pf = perf->Leer(ctx, hogarID, p.ID);
    if (!pf) {
      if (!comun::es(pf.error(), perfil::ErrSinPerfil)) return Falla(pf.error());
      texto += "_sin perfil todavía_\n\n";
    } else {
      texto += pf->Contenido + "\n\n";
    }
  }
  Recibo r;
  r.OK = true;
  r.Perfil = std::move(texto);
  return r;
}

Res<Recibo> Capa::ActualizarContexto(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                     const std::string& contenido, const std::string& porQuien) const {
  auto p = perf->Escribir(ctx, hogarID, personaID, contenido, porQuien);
  if (!p) {
    if (comun::es(p.error(), perfil::ErrSinPerfil)) return Problema(kNoEncuentroPersona);
    return Falla(p.error());
  }
  contar(ctx, hogarID, porQuien, fmt::format("actualizó el perfil de {}", nombreDe(ctx, hogarID, personaID)));
  Recibo r;
  r.OK = true;
  r.Perfil = p->Contenido;
  r.Mensaje = fmt::format("perfil actualizado a la versión {}", p->Version);
  return r;
}

std::string eco(absl::TimeZone zona, const almacen::Item& it) {
  static constexpr const char* kSep = " \u00b7 ";
  auto dia = [&](absl::Time t) { return absl::FormatTime("%Y-%m-%d", t, zona); };
  auto diaHora = [&](absl::Time t) { return absl::FormatTime("%Y-%m-%d %H:%M", t, zona); };
  std::string s = it.Titulo;
  if (it.Inicio) {
    absl::Time ini = *it.Inicio;
    s += kSep;
    if (it.Estimado) {
      s += "estimado para " + dia(ini) + " (falta agendar)";
    } else if (it.Fin && it.TodoElDia) {
      s += "del " + dia(ini) + " al " + dia(*it.Fin);
    } else if (it.Fin && dia(ini) == dia(*it.Fin)) {
      s += diaHora(ini) + "\u2013" + absl::FormatTime("%H:%M", *it.Fin, zona);
    } else if (it.Fin) {
      s += diaHora(ini) + " \u2192 " + diaHora(*it.Fin);
    } else if (it.TodoElDia) {
      s += dia(ini);
    } else {
      s += diaHora(ini);
    }
  }
  if (it.Lista) s += std::string(kSep) + "lista: " + *it.Lista;
  if (it.AsignadoA) {
    s += std::string(kSep) + "de: " + *it.AsignadoA;
  } else if (!it.CompletadoEn) {
    s += std::string(kSep) + "sin dueño";
  }
  if (it.CompletadoEn) s += std::string(kSep) + "hecho";
  return s;
}

}  // namespace tuk::tools
