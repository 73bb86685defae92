/*
 * Builds and reads the short strings that come back when one of our buttons is pressed. Datos
 * joins the "t1:" prefix, the action's two-letter code from kCodigos and, if given, ":" plus an
 * argument. LeerDatos undoes that and returns nullopt for anything else: wrong prefix, over 64
 * bytes, unknown code, a bad argument, or an argument present when the action takes none (or
 * missing when it needs one). TecladoRecordatorio uses Datos to build the three reminder buttons,
 * each carrying the item id.
 */
#include "recordatorio/botones.h"

#include <array>
#include <utility>

namespace tuk::recordatorio {

namespace {

constexpr std::string_view kPrefijo = "t1:";
constexpr std::array<std::pair<Accion, std::string_view>, 10> kCodigos = {{
    {Accion::Listo, "rl"},
    {Accion::EnDiez, "rp"},
    {Accion::Manana, "rm"},
    {Accion::Alternar, "lm"},
    {Accion::Redibujar, "lr"},
    {Accion::Novedades, "an"},
    {Accion::Silenciar, "as"},
    {Accion::Marcar, "l1"},
    {Accion::Desmarcar, "l0"},
    {Accion::Interruptor, "ai"},
}};

// Ids y opciones: letras, dígitos y guiones, nada más. Lo demás es ajeno.
bool argValido(std::string_view a) {
  // 48 keeps the whole string within Telegram's 64: 3 for the prefix, 2 for the code, 1 for the
  // colon and 48 for the argument makes 54.
  if (a.size() > 48) return false;
  for (char c : a) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Novedades es el interruptor viejo de /avisos, que no llevaba estado.
bool llevaArg(Accion a) { return a != Accion::Redibujar && a != Accion::Novedades; }

}  // namespace

std::string Datos(Accion a, std::string_view arg) {
  std::string s(kPrefijo);
  for (const auto& [acc, cod] : kCodigos) {
    if (acc == a) s += cod;
  }
  if (!arg.empty()) {
    s += ':';
    s += arg;
  }
  return s;
}

bool EsNuestro(std::string_view datos) { return datos.starts_with(kPrefijo); }

std::optional<Pulsado> LeerDatos(std::string_view datos) {
  if (!EsNuestro(datos) || datos.size() > 64) return std::nullopt;
  datos.remove_prefix(kPrefijo.size());
  // Without a colon, find returns npos and cod takes the rest: "t1:lr" gives cod "lr", while
  // "t1:rl:abc" gives cod "rl" and arg "abc".
  std::string_view cod = datos.substr(0, datos.find(':'));
  std::string_view arg;
  if (cod.size() < datos.size()) arg = datos.substr(cod.size() + 1);
  for (const auto& [acc, c] : kCodigos) {
    if (c != cod) continue;
    // An empty argument passes argValido, so only the presence check rejects a missing id.
    if (llevaArg(acc) != !arg.empty() || !argValido(arg)) return std::nullopt;
    // Rejects a trailing colon with nothing after it: "t1:lr:" has an empty arg but cod is shorter
    // than datos.
    if (cod.size() == datos.size() || !arg.empty()) return Pulsado{acc, std::string(arg)};
    return std::nullopt;
  }
  return std::nullopt;
}

telegram::Teclado TecladoRecordatorio(const std::string& itemID) {
  return {{{kBotonListo, Datos(Accion::Listo, itemID)},
           {kBotonEnDiez, Datos(Accion::EnDiez, itemID)},
           {kBotonManana, Datos(Accion::Manana, itemID)}}};
}

}  // namespace tuk::recordatorio
