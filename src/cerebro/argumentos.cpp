/*
 * Decodes the model's tool-call JSON into Argumentos through a single table. Each entry pairs a
 * JSON key with a pointer to the field it fills, and the variant alternative tells decodificar
 * which JSON type to require: string, plain bool or optional bool. decodificar walks the table in
 * order, skips absent or null keys and stops at the first type mismatch. Keys not in the table are
 * never read.
 */
#include "cerebro/argumentos.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "comun/citar.h"

namespace tuk::cerebro {

namespace {

using Json = nlohmann::json;
using Campo = std::variant<std::string Argumentos::*, bool Argumentos::*, std::optional<bool> Argumentos::*>;

// nombre must match the JSON key exactly. A field added to Argumentos without a row here is never
// filled.
struct Clave {
  const char* nombre;
  Campo campo;
};

// En el orden del registro.
const Clave kClaves[] = {
    {"persona_id", &Argumentos::persona_id},
    {"contenido", &Argumentos::contenido},
    {"tipo", &Argumentos::tipo},
    {"lista", &Argumentos::lista},
    {"asignado_a", &Argumentos::asignado_a},
    {"sin_dueno", &Argumentos::sin_dueno},
    {"completado", &Argumentos::completado},
    {"estimado", &Argumentos::estimado},
    {"desde", &Argumentos::desde},
    {"hasta", &Argumentos::hasta},
    {"titulo", &Argumentos::titulo},
    {"cuando_texto", &Argumentos::cuando_texto},
    {"cadencia_texto", &Argumentos::cadencia_texto},
    {"id", &Argumentos::id},
    {"cadencia", &Argumentos::cadencia},
    {"completar", &Argumentos::completar},
    {"token", &Argumentos::token},
    {"monto", &Argumentos::monto},
    {"concepto", &Argumentos::concepto},
    {"bolsa", &Argumentos::bolsa},
    {"ciclo", &Argumentos::ciclo},
    {"ingreso", &Argumentos::ingreso},
    {"variables", &Argumentos::variables},
    {"imprevistos", &Argumentos::imprevistos},
    {"ahorro", &Argumentos::ahorro},
    {"tarjeta", &Argumentos::tarjeta},
    {"moneda", &Argumentos::moneda},
    {"tasa", &Argumentos::tasa},
    {"recibido", &Argumentos::recibido},
    {"dia_corte", &Argumentos::dia_corte},
    {"dia_pago", &Argumentos::dia_pago},
    {"fijo", &Argumentos::fijo},
    {"nombre", &Argumentos::nombre},
    {"fecha", &Argumentos::fecha},
    {"dia", &Argumentos::dia},
    {"quitar_fijo", &Argumentos::quitar_fijo},
};

// Integer, unsigned and float all read as "número", so error messages do not depend on how the
// number was written.
const char* tipoJSON(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "texto";
    case Json::value_t::boolean: return "booleano";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "número";
    case Json::value_t::array: return "lista";
    case Json::value_t::object: return "objeto";
    default: return "otro";
  }
}

comun::Error tipoEquivocado(const char* clave, const Json& v, const char* quiere) {
  return comun::Error(fmt::format("{} trae un {} y debe ser {}", comun::citar(clave), tipoJSON(v), quiere));
}

}  // namespace

comun::Res<Argumentos> decodificar(std::string_view entrada) {
  Argumentos a;
  // With exceptions disabled, bad JSON comes back as a discarded value instead of throwing.
  Json j = Json::parse(entrada, nullptr, false);
  if (j.is_discarded()) return comun::Falla("la entrada no es JSON");
  if (!j.is_object()) return comun::Falla(fmt::format("la entrada es un {} y debe ser un objeto", tipoJSON(j)));
  // Table order decides which key is reported when several are wrong. If both "tipo" and "id" are
  // numbers, the error names "tipo".
  for (const auto& c : kClaves) {
    auto it = j.find(c.nombre);
    // null deja el campo como si no viniera, igual que la ausencia.
    if (it == j.end() || it->is_null()) continue;
    const Json& v = *it;
    if (auto* s = std::get_if<std::string Argumentos::*>(&c.campo)) {
      if (!v.is_string()) return comun::Falla(tipoEquivocado(c.nombre, v, "texto"));
      a.*(*s) = v.get<std::string>();
    } else if (auto* b = std::get_if<bool Argumentos::*>(&c.campo)) {
      if (!v.is_boolean()) return comun::Falla(tipoEquivocado(c.nombre, v, "booleano"));
      a.*(*b) = v.get<bool>();
    } else {
      // This is the last alternative. get cannot fail here because the other two were ruled out
      // above.
      auto ob = std::get<std::optional<bool> Argumentos::*>(c.campo);
      if (!v.is_boolean()) return comun::Falla(tipoEquivocado(c.nombre, v, "booleano"));
      // Assignment sets the optional even for false, so an explicit false is kept apart from
      // absence.
      a.*ob = v.get<bool>();
    }
  }
  return a;
}

}  // namespace tuk::cerebro
