// Lo que vuelve en los datos de un botón, los argumentos de /silencio y los botones que el
// bot arma con textos de personas (/lista, «¿de quién?» de /sueno). Cada renglón de la
// entrada es un ítem «lista:título» y un nombre; la entrada entera, unos datos y un
// argumento.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bot/bot.h"
#include "bot/botones.h"
#include "comun/texto.h"
#include "comun/acortar.h"
#include "dibujo/dibujo.h"
#include "fuzz/exigir.h"
#include "recordatorio/botones.h"
#include "telegram/partir.h"

namespace {

using namespace tuk;

// El \s de RE2: espacio, \t, \n, \f y \r.
bool blancoRE2(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// La forma "H:MM-H:MM" (horas de una o dos cifras), leída a mano.
std::optional<recordatorio::Silencio> silencioOraculo(std::string_view s) {
  size_t i = 0;
  auto blancos = [&] {
    while (i < s.size() && blancoRE2(s[i])) ++i;
  };
  // Hasta `max` cifras ASCII: su valor y cuántas eran.
  auto cifras = [&](size_t max) {
    size_t j = i;
    int v = 0;
    while (j < s.size() && j - i < max && s[j] >= '0' && s[j] <= '9') v = v * 10 + (s[j++] - '0');
    std::pair<int, size_t> r{v, j - i};
    i = j;
    return r;
  };
  auto hora = [&]() -> std::optional<int> {
    auto [h, kh] = cifras(2);
    if (kh < 1 || i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    auto [m, km] = cifras(2);
    if (km != 2 || h > 23 || m > 59) return std::nullopt;
    return h * 60 + m;
  };
  blancos();
  auto a = hora();
  if (!a) return std::nullopt;
  blancos();
  if (i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  blancos();
  auto b = hora();
  if (!b) return std::nullopt;
  blancos();
  if (i != s.size() || *a == *b) return std::nullopt;
  return recordatorio::Silencio{*a, *b};
}

std::vector<std::string> renglones(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i <= s.size();) {
    size_t f = s.find('\n', i);
    if (f == std::string_view::npos) f = s.size();
    out.emplace_back(s.substr(i, f - i));
    i = f + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  const auto texto = fuzz::Texto(datos, n);

  // Datos de un botón: lo que se lee tiene una sola lectura, la que se escribe igual.
  if (auto p = recordatorio::LeerDatos(texto)) {
    fuzz::Exigir(texto.size() <= 64, "datos de a lo sumo 64 bytes");
    fuzz::Exigir(recordatorio::Datos(p->accion, p->arg) == texto, "Datos(LeerDatos(d)) == d");
  }

  // /silencio: se entiende exactamente la forma H:MM-H:MM, con horas y minutos de verdad.
  auto s = bot::Botonera::LeerSilencio(texto);
  auto o = silencioOraculo(texto);
  fuzz::Exigir(s.has_value() == o.has_value() && (!s || *s == *o), "LeerSilencio lee la forma H:MM-H:MM");

  auto lineas = renglones(texto);
  // /lista: cabe en una edición, cada botón lleva datos que se leen, y lo que no se muestra
  // se cuenta.
  std::vector<almacen::Item> items;
  for (size_t i = 0; i < lineas.size(); ++i) {
    almacen::Item it;
    it.ID = fmt::format("0190a1b2-c3d4-7e5f-8a9b-{:012d}", i);
    size_t dos = lineas[i].find(':');
    it.Lista = dos == std::string::npos ? "" : lineas[i].substr(0, dos);
    it.Titulo = dos == std::string::npos ? lineas[i] : lineas[i].substr(dos + 1);
    if (i % 3 == 1) it.CompletadoEn = absl::UnixEpoch();
    items.push_back(std::move(it));
  }
  auto [t, k] = bot::Botonera::DibujarLista(items);
  fuzz::Exigir(telegram::UnidadesUTF16(t) <= telegram::kMaxUnidadesMensaje, "la lista cabe en una edición");
  size_t botones = 0;
  for (const auto& fila : k) {
    for (const auto& b : fila) {
      fuzz::Exigir(b.Datos.size() <= 64, "datos de botón de a lo sumo 64 bytes");
      auto p = recordatorio::LeerDatos(b.Datos);
      fuzz::Exigir(p.has_value(), "los datos de cada botón se leen");
      // «☐» marca y «☑» desmarca: los dos son ítems mostrados.
      if (p->accion == recordatorio::Accion::Marcar || p->accion == recordatorio::Accion::Desmarcar) ++botones;
    }
  }
  fuzz::Exigir(botones <= bot::kTopeLista, "a lo sumo el tope de botones");
  if (botones < items.size()) {
    fuzz::Exigir(t.ends_with(fmt::format("y {} más", items.size() - botones)), "lo que no se muestra se cuenta");
  }

  // «¿De quién?»: un botón por niño, con datos que no llevan el nombre y caben.
  std::vector<almacen::Persona> ninos;
  for (size_t i = 0; i < lineas.size() && i < 20; ++i) {
    almacen::Persona p;
    p.ID = fmt::format("0190a1b2-c3d4-7e5f-8a9b-{:012d}", i);
    p.Nombre = lineas[i];
    ninos.push_back(std::move(p));
  }
  auto quien = bot::TecladoDeQuien(ninos);
  fuzz::Exigir(quien.size() == ninos.size(), "un botón por niño");
  for (size_t i = 0; i < quien.size(); ++i) {
    fuzz::Exigir(quien[i].size() == 1, "un botón por fila");
    const auto& b = quien[i][0];
    fuzz::Exigir(b.Datos == std::string(bot::kDatosSueno) + ninos[i].ID, "los datos son el id del niño");
    fuzz::Exigir(b.Datos.size() <= 64, "datos de a lo sumo 64 bytes");
    fuzz::Exigir(comun::EsUTF8Valido(b.Texto), "texto del botón en UTF-8");
    fuzz::Exigir(b.Texto == comun::Acortar(ninos[i].Nombre, dibujo::kLargoNombre), "el nombre va acortado");
  }
  return 0;
}
