/*
 * Table-driven checks of ParsearBanderas and of the usage text. Each case gives an argument list
 * and the expected state: ok, help or error. Fields are compared only when the state is ok; for
 * errors, a fragment of the message is searched for. The cases cover single and double dashes, the
 * "-name value" and "-name=value" forms, boolean values, and parsing stopping at the first
 * argument that is not a flag.
 */
#include "comun/banderas.h"

#include <gtest/gtest.h>

namespace tuk::comun {
namespace {

TEST(Banderas, Tabla) {
  using E = ResultadoBanderas::Estado;
  // The first case shows the defaults: migrate_only and bot off, and db "tuk.db".
  struct Caso {
    std::vector<std::string> args;
    E estado;
    bool migrar, bot;
    std::string db;
  } casos[] = {
      {{}, E::kOk, false, false, "tuk.db"},
      {{"-migrate-only"}, E::kOk, true, false, "tuk.db"},
      {{"--bot", "-db", "/tmp/x.db"}, E::kOk, false, true, "/tmp/x.db"},
      {{"-db=otra.db", "-bot=false"}, E::kOk, false, false, "otra.db"},
      {{"-migrate-only", "-bot"}, E::kOk, true, true, "tuk.db"},
      {{"-h"}, E::kAyuda, false, false, "tuk.db"},
      {{"-help"}, E::kAyuda, false, false, "tuk.db"},
      {{"-x"}, E::kError, false, false, "tuk.db"},
      {{"-db"}, E::kError, false, false, "tuk.db"},
      {{"-bot=quizas"}, E::kError, false, false, "tuk.db"},
      {{"---bot"}, E::kError, false, false, "tuk.db"},
      {{"resto", "-bot"}, E::kOk, false, false, "tuk.db"},
  };
  for (const auto& c : casos) {
    auto r = ParsearBanderas(c.args);
    std::string nombre = c.args.empty() ? "(nada)" : c.args[0];
    EXPECT_EQ(r.estado, c.estado) << nombre;
    // The fields of a help or error result are not checked.
    if (c.estado != E::kOk) continue;
    EXPECT_EQ(r.banderas.migrate_only, c.migrar) << nombre;
    EXPECT_EQ(r.banderas.bot, c.bot) << nombre;
    EXPECT_EQ(r.banderas.db, c.db) << nombre;
  }
}

// The usage text must name each flag with its help line, with -db shown with its type and quoted
// default.
TEST(Banderas, UsoNombraLasTresConSuAyuda) {
  std::string u = TextoUso("tuk");
  for (const char* s : {"-migrate-only", "Aplicar migraciones y salir", "-bot",
                        "Atender Telegram por long polling en vez de servir HTTP", "-db string",
                        "Ruta del archivo SQLite (default \"tuk.db\")"}) {
    EXPECT_NE(u.find(s), std::string::npos) << s;
  }
}

TEST(Banderas, RespaldoYGuardar) {
  using E = ResultadoBanderas::Estado;
  // -guardar must be a positive number within range and is only allowed with -respaldo. An empty
  // value after "-respaldo=" is its own error.
  struct Caso {
    std::vector<std::string> args;
    E estado;
    std::string respaldo;
    int guardar;
    std::string error;  // parte del texto cuando es kError
  } casos[] = {
      {{"-respaldo", "/var/r"}, E::kOk, "/var/r", 0, ""},
      {{"-db", "x.db", "-respaldo=/var/r", "-guardar", "14"}, E::kOk, "/var/r", 14, ""},
      {{"--guardar=1", "-respaldo", "r"}, E::kOk, "r", 1, ""},
      {{"-respaldo"}, E::kError, "", 0, "flag needs an argument: -respaldo"},
      {{"-respaldo="}, E::kError, "", 0, "-respaldo necesita una carpeta"},
      {{"-respaldo", "r", "-guardar", "0"}, E::kError, "", 0, "for flag -guardar"},
      {{"-respaldo", "r", "-guardar", "-3"}, E::kError, "", 0, "for flag -guardar"},
      {{"-respaldo", "r", "-guardar", "dos"}, E::kError, "", 0, "for flag -guardar"},
      {{"-respaldo", "r", "-guardar", "99999999"}, E::kError, "", 0, "for flag -guardar"},
      {{"-guardar", "3"}, E::kError, "", 0, "-guardar va con -respaldo"},
  };
  for (const auto& c : casos) {
    std::string nombre;
    // All arguments are joined to name the case, because several cases share the same first
    // argument.
    for (const auto& a : c.args) nombre += a + " ";
    auto r = ParsearBanderas(c.args);
    EXPECT_EQ(r.estado, c.estado) << nombre;
    if (c.estado == E::kOk) {
      EXPECT_EQ(r.banderas.respaldo, c.respaldo) << nombre;
      EXPECT_EQ(r.banderas.guardar, c.guardar) << nombre;
    } else {
      // Errors are matched by substring, so the wording around the fragment may change.
      EXPECT_NE(r.error.find(c.error), std::string::npos) << nombre << ": " << r.error;
    }
  }
  std::string u = TextoUso("tuk");
  // The usage text must show both new flags with their value types.
  for (const char* s : {"-respaldo string", "-guardar int"}) EXPECT_NE(u.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace tuk::comun
