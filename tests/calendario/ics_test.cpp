#include "calendario/ics.h"

#include <gtest/gtest.h>

#include <string>

namespace tuk::calendario {
namespace {

TEST(EscaparTexto, Tabla) {
  struct Caso {
    std::string entra, sale;
  } casos[] = {
      {"Pan, leche; huevos", "Pan\\, leche\\; huevos"},
      {"C:\\fotos\\nuevo", "C:\\\\fotos\\\\nuevo"},
      {"una\ndos", "una\\ndos"},
      {"una\r\ndos", "una\\ndos"},
      {"una\rdos", "una\\ndos"},
      {"campana\x07 y nulo", "campana y nulo"},
      {"tab\tqueda", "tab\tqueda"},
      {"Ñoño 💉 café", "Ñoño 💉 café"},
      {"roto \xff fin", "roto \xef\xbf\xbd fin"},
      {"dos:puntos \"comillas\"", "dos:puntos \"comillas\""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(EscaparTexto(c.entra), c.sale) << c.entra;
}

// Las líneas físicas de `s` (sin su CRLF), comprobando que todas terminan en CRLF.
std::vector<std::string> lineas(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t f = s.find("\r\n", i);
    EXPECT_NE(f, std::string::npos) << "línea sin CRLF";
    if (f == std::string::npos) break;
    out.push_back(s.substr(i, f - i));
    i = f + 2;
  }
  return out;
}

std::string desplegar(const std::vector<std::string>& ls) {
  std::string s;
  for (size_t i = 0; i < ls.size(); ++i) s += i == 0 ? ls[i] : ls[i].substr(1);
  return s;
}

std::string repetir(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AgregarLinea, PliegaA75OctetosSinPartirCaracteres) {
  struct Caso {
    const char* que;
    std::string linea;
    size_t fisicas;
  } casos[] = {
      {"corta", "SUMMARY:hola", 1},
      {"justo 75", "SUMMARY:" + repetir("a", 67), 1},
      {"76", "SUMMARY:" + repetir("a", 68), 2},
      {"larga ascii", "DESCRIPTION:" + repetir("x", 300), 5},
      // Con 66 'a' delante, el octeto 75 es la mitad de una ñ: la línea se corta antes.
      {"ñ en el borde", "SUMMARY:" + repetir("a", 66) + repetir("ñ", 10), 2},
      {"emoji cruzando el corte", "SUMMARY:" + repetir("a", 65) + repetir("💉", 10), 2},
      {"solo acentos", "SUMMARY:" + repetir("é", 100), 3},
  };
  for (const auto& c : casos) {
    std::string out;
    AgregarLinea(out, c.linea);
    auto ls = lineas(out);
    EXPECT_EQ(ls.size(), c.fisicas) << c.que;
    for (size_t i = 0; i < ls.size(); ++i) {
      EXPECT_LE(ls[i].size(), 75u) << c.que << " línea " << i;
      if (i > 0) {
        EXPECT_EQ(ls[i][0], ' ') << c.que;
      }
      // Tras el blanco, ninguna línea física empieza con un byte de continuación UTF-8.
      size_t ini = i == 0 ? 0 : 1;
      if (ls[i].size() > ini) {
        EXPECT_NE(static_cast<unsigned char>(ls[i][ini]) & 0xC0, 0x80) << c.que;
      }
    }
    EXPECT_EQ(desplegar(ls), c.linea) << c.que;
  }
  // El corte exacto de la ñ: 66 'a' + "SUMMARY:" son 74 octetos, la ñ no cabe entera.
  std::string out;
  AgregarLinea(out, "SUMMARY:" + repetir("a", 66) + "ñb");
  EXPECT_EQ(out, "SUMMARY:" + repetir("a", 66) + "\r\n ñb\r\n");
}

TEST(Fechas, Formas) {
  absl::Time t =
      absl::FromCivil(absl::CivilSecond(2026, 3, 5, 20, 4, 9), absl::UTCTimeZone()) + absl::Milliseconds(750);
  EXPECT_EQ(FechaHoraUTC(t), "20260305T200409Z");
  EXPECT_EQ(FechaHoraLocal(absl::CivilSecond(2026, 11, 1, 1, 30, 0)), "20261101T013000");
  EXPECT_EQ(Fecha(absl::CivilDay(2027, 1, 9)), "20270109");
  // Lo que no cabe en cuatro cifras se pega al borde.
  EXPECT_EQ(Fecha(absl::CivilDay(10000, 1, 1)), "99991231");
  EXPECT_EQ(FechaHoraLocal(absl::CivilSecond(-5, 3, 1, 10, 0, 0)), "00010101T000000");
  EXPECT_EQ(FechaHoraUTC(absl::InfiniteFuture()), "99991231T235959Z");
}

}  // namespace
}  // namespace tuk::calendario
