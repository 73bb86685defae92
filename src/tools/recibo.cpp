// El recibo de toda herramienta, en JSON y escrito directo.
#include "tools/recibo.h"

namespace tuk::tools {

// Builds the tree with keys in a fixed order, which ordered_json keeps on output. Only ok is
// always present; every other key appears only when its field is non-empty or set, so a plain
// Problema yields just ok and mensaje.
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

// Must stay in step with AJSON: the same keys, in the same order, under the same conditions.
// Otherwise Texto would no longer match the dumped tree byte for byte.
void Recibo::Escribir(std::string& out) const {
  auto texto = [&](std::string_view clave, std::string_view v) {
    out += clave;
    comun::AgregarTextoJSON(out, v);
  };
  // Un ítem ocupa unos 400 bytes: reservar evita copiar el búfer varias veces al crecer.
  out.reserve(out.size() + 128 + 450 * (Items.size() + (Item ? 1 : 0)) + Mensaje.size() + Perfil.size());
  // The object is left open here and closed by the final brace, so every later field starts with
  // its own leading comma.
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

Recibo Hecho(std::string mensaje) {
  Recibo r;
  r.OK = true;
  r.Mensaje = std::move(mensaje);
  return r;
}

// OK keeps its default false, marking a fixable problem rather than an error.
Recibo Problema(std::string mensaje) {
  Recibo r;
  r.Mensaje = std::move(mensaje);
  return r;
}

// OK stays false, and Ambiguo is set so the receipt carries the question and its options.
Recibo Pregunta(std::string pregunta, std::vector<std::string> opciones) {
  Recibo r;
  r.Ambiguo = true;
  r.Pregunta = std::move(pregunta);
  r.Opciones = std::move(opciones);
  return r;
}

}  // namespace tuk::tools
