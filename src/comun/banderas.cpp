/*
 * Parses command-line flags the way Go's flag package does and builds the matching usage text.
 * ParsearBanderas scans the arguments left to right, accepting one or two dashes and an optional
 * "=value". It stops at the first non-flag or at "--", and returns at once on help or on the first
 * error. After the scan it checks that -guardar comes with -respaldo.
 */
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
      "  -guardar int\n"
      "    \tCon -respaldo: dejar solo los N respaldos más nuevos de la carpeta\n"
      "  -migrate-only\n"
      "    \tAplicar migraciones y salir\n"
      "  -respaldo string\n"
      "    \tCopiar la base en caliente a esta carpeta y salir (sin migrar)\n",
      programa);
}

ResultadoBanderas ParsearBanderas(const std::vector<std::string>& args) {
  ResultadoBanderas r;
  // Returns a copy of `r` with the error set, so every failure is a single `return error(...)`.
  auto error = [&](std::string e) {
    r.estado = ResultadoBanderas::kError;
    r.error = std::move(e);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Como en Go: el primer argumento que no es bandera, o "--", termina las banderas.
    if (a.size() < 2 || a[0] != '-') break;
    // For example, "-db=x.db" gives one dash, then nombre "db" and valor "x.db".
    size_t guiones = a[1] == '-' ? 2 : 1;
    if (guiones == 2 && a.size() == 2) break;
    std::string nombre = a.substr(guiones);
    // Rejects forms like "---x" or "-=x".
    if (nombre.empty() || nombre[0] == '-' || nombre[0] == '=') return error(fmt::format("bad flag syntax: {}", a));
    std::optional<std::string> valor;
    if (auto eq = nombre.find('='); eq != std::string::npos) {
      valor = nombre.substr(eq + 1);
      nombre = nombre.substr(0, eq);
    }
    // Help wins right away, ignoring any later arguments or errors.
    if (nombre == "h" || nombre == "help") {
      r.estado = ResultadoBanderas::kAyuda;
      return r;
    }
    // Boolean flags take a value only with "=". So "-bot false" sets bot to true, and the scan
    // then stops at "false" as a non-flag.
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
    if (nombre == "db" || nombre == "respaldo" || nombre == "guardar") {
      if (!valor) {
        // A value flag given last, with no "=", has nothing to consume.
        if (i + 1 >= args.size()) return error(fmt::format("flag needs an argument: -{}", nombre));
        valor = args[++i];
      }
      if (nombre == "db") {
        r.banderas.db = *valor;
      } else if (nombre == "respaldo") {
        if (valor->empty()) return error("-respaldo necesita una carpeta");
        r.banderas.respaldo = *valor;
      } else {
        const std::string& s = *valor;
        // One to six digits keep stoi from throwing or overflowing. "0", "-3", "abc" or "1234567"
        // give n < 1 and an error.
        bool digitos = !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789") == std::string::npos;
        int n = digitos ? std::stoi(s) : 0;
        if (n < 1) return error(fmt::format("invalid value \"{}\" for flag -guardar: debe ser un entero de 1 en adelante", s));
        r.banderas.guardar = n;
      }
      continue;
    }
    return error(fmt::format("flag provided but not defined: -{}", nombre));
  }
  // Checked after the scan, so the flag order does not matter.
  if (r.banderas.guardar > 0 && r.banderas.respaldo.empty()) return error("-guardar va con -respaldo CARPETA");
  return r;
}

}  // namespace tuk::comun
