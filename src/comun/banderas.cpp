#include "comun/banderas.h"

#include <optional>

#include <fmt/format.h>

namespace tuk::comun {

std::string TextoUso(const std::string& programa) {
  return fmt::format(
      "Usage of {}:\n"
      "  -bot\n"
      "    \tAtender Telegram por long polling en vez de servir HTTP\n"
      "  -db string\n"
      "    \tRuta del archivo SQLite (default \"tuk.db\")\n"
      "  -migrate-only\n"
      "    \tAplicar migraciones y salir\n",
      programa);
}

ResultadoBanderas ParsearBanderas(const std::vector<std::string>& args) {
  ResultadoBanderas r;
  auto error = [&](std::string e) {
    r.estado = ResultadoBanderas::kError;
    r.error = std::move(e);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Como en Go: el primer argumento que no es bandera, o "--", termina las banderas.
    if (a.size() < 2 || a[0] != '-') break;
    size_t guiones = a[1] == '-' ? 2 : 1;
    if (guiones == 2 && a.size() == 2) break;
    std::string nombre = a.substr(guiones);
    if (nombre.empty() || nombre[0] == '-' || nombre[0] == '=') return error(fmt::format("bad flag syntax: {}", a));
    std::optional<std::string> valor;
    if (auto eq = nombre.find('='); eq != std::string::npos) {
      valor = nombre.substr(eq + 1);
      nombre = nombre.substr(0, eq);
    }
    if (nombre == "h" || nombre == "help") {
      r.estado = ResultadoBanderas::kAyuda;
      return r;
    }
    if (nombre == "migrate-only" || nombre == "bot") {
      bool v = true;
      if (valor) {
        const std::string& s = *valor;
        if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
          v = true;
        } else if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
          v = false;
        } else {
          return error(fmt::format("invalid boolean value \"{}\" for -{}: parse error", s, nombre));
        }
      }
      (nombre == "bot" ? r.banderas.bot : r.banderas.migrate_only) = v;
      continue;
    }
    if (nombre == "db") {
      if (!valor) {
        if (i + 1 >= args.size()) return error("flag needs an argument: -db");
        valor = args[++i];
      }
      r.banderas.db = *valor;
      continue;
    }
    return error(fmt::format("flag provided but not defined: -{}", nombre));
  }
  return r;
}

}  // namespace tuk::comun
