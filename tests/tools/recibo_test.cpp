// El recibo escrito directo contra el volcado del árbol de nlohmann que reemplazó: mismos
// bytes en cada caso difícil, y el ítem del diario igual que antes.
#include <functional>

#include "base.h"

namespace tuk::tools::prueba {
namespace {

// Reference output: builds the JSON tree with AJSON and dumps it with comun::Volcar, which every
// direct writer below is compared against byte for byte.
std::string porArbol(const Recibo& r) { return comun::Volcar(r.AJSON()); }

// An item with the id, the required texts and the creation time set and every other field left at
// its default, so each case only sets what it varies.
almacen::Item itemCompleto() {
  almacen::Item it;
  it.ID = "0195b000-0000-7000-8000-000000000001";
  it.HogarID = "h";
  it.Titulo = "Pan";
  it.Tipo = "tarea";
  it.CreadoPor = "a";
  it.Origen = "telegram";
  it.CreadoEn = absl::FromUnixSeconds(1772733600);
  return it;
}

// Each case starts from a default Recibo and lets its lambda fill it. Three checks follow: Texto
// must equal the tree dump, Escribir must append those same bytes, and, when an Item is present,
// EscribirJSON of that item alone must equal its own tree dump.
TEST(ReciboDirecto, MismosBytesQueElArbolEnLosCasosDificiles) {
  const absl::Time t = absl::FromUnixSeconds(1772733600);
  struct Caso {
    const char* que;
    // Receives the default Recibo and mutates it; only the fractions case captures by reference,
    // to reach t.
    std::function<void(Recibo&)> armar;
  } casos[] = {
      {"vacío", [](Recibo&) {}},
      {"ok sin más", [](Recibo& r) { r.OK = true; }},
      {"opcionales ausentes", [](Recibo& r) { r.Item = itemCompleto(); }},
      {"opcionales presentes pero vacíos",
       [](Recibo& r) {
         // Assigning empty text to these four fields exercises present-but-empty values, unlike
         // the previous case where they are never touched.
         auto it = itemCompleto();
         it.Lista = "";
         it.AsignadoA = "";
         it.Cadencia = "";
         it.GeneradoPor = "";
         r.Item = it;
       }},
      {"todo presente, fracciones de segundo",
       [&](Recibo& r) {
         auto it = itemCompleto();
         // Sub-second parts at several scales (750 ms, 1 ns, 120 µs), so both writers must format
         // fractions the same way.
         it.Inicio = t + absl::Milliseconds(750);
         it.Fin = t + absl::Hours(1) + absl::Nanoseconds(1);
         it.TodoElDia = true;
         it.Lista = "súper";
         it.AsignadoA = "beto";
         it.CompletadoEn = t + absl::Microseconds(120);
         // A quarter nanosecond is below nanosecond precision but still held by absl::Duration, so
         // the time carries more than can be printed in nanoseconds.
         it.CreadoEn = t + absl::Nanoseconds(123456789) + absl::Nanoseconds(1) / 4;
         it.Estimado = true;
         it.Cadencia = "cada 6 meses";
         it.GeneradoPor = "padre";
         r.OK = true;
         r.Item = it;
         r.TokenDeshacer = "tok";
         r.Mensaje = "Pan · 2026-03-05 14:00 · de: beto";
       }},
      {"instante cero y años lejanos",
       [](Recibo& r) {
         auto it = itemCompleto();
         it.CreadoEn = almacen::kTiempoCero;
         // The last second of year 9999 and the first instant of year 10000 test the edge of
         // four-digit years; CreadoEn is set to kTiempoCero.
         it.Inicio = absl::FromCivil(absl::CivilSecond(9999, 12, 31, 23, 59, 59), absl::UTCTimeZone());
         it.Fin = absl::FromCivil(absl::CivilSecond(10000, 1, 1, 0, 0, 0), absl::UTCTimeZone());
         r.Items = {it};
       }},
      {"unicode, controles y comillas",
       [](Recibo& r) {
         auto it = itemCompleto();
         // Mixes non-ASCII letters, quotes and a backslash that need escaping, a four-byte emoji,
         // and control characters up to DEL.
         it.Titulo = "«Cita» con el Dr. \"Peña\" \\ niño 😀\n\t\r\b\f\x01\x1f\x7f";
         // The explicit length 10 keeps the embedded NUL; building from the literal alone would
         // stop at it.
         it.Lista = std::string("nul\0dentro", 10);
         r.OK = true;
         // The same item twice puts a separator between array elements.
         r.Items = {it, it};
         r.Mensaje = "2 ítems";
       }},
      {"UTF-8 inválido en todos los textos",
       [](Recibo& r) {
         auto it = itemCompleto();
         // Every text field gets byte sequences that are not valid UTF-8, so both paths must treat
         // them identically.
         it.ID = "\xff\xfe";
         it.Titulo = "caf\xe9 \xc3( \xe2\x82 fin\xf0\x9f\x98";
         it.Origen = "\xed\xa0\x80";
         it.AsignadoA = "\xc0\xaf";
         r.Items = {it};
         r.Mensaje = "m\x80";
         r.Perfil = "perfil \xf4\x90\x80\x80";
         r.TokenDeshacer = "\xe0\x80\x80";
         r.Pregunta = "¿\xe2\x28\xa1?";
         r.Opciones = {"\xff", "", "bien"};
         r.Ambiguo = true;
       }},
      {"pregunta con opciones vacías y texto vacío",
       [](Recibo& r) {
         r.Ambiguo = true;
         r.Pregunta = "¿cuándo?";
         // A single empty option, so the array holds one empty string rather than being empty.
         r.Opciones = {""};
       }},
      {"perfil largo con saltos",
       [](Recibo& r) {
         r.OK = true;
         r.Perfil = "## Ana (adulto, id: a)\n\n_sin perfil todavía_\n\n";
       }},
  };
  for (const auto& c : casos) {
    Recibo r;
    c.armar(r);
    // Streaming c.que labels which case failed.
    EXPECT_EQ(r.Texto(), porArbol(r)) << c.que;
    // Escribir agrega al final, sin tocar lo que ya había.
    std::string b = "prefijo";
    // The buffer already holds "prefijo", which must survive untouched before the appended bytes.
    r.Escribir(b);
    EXPECT_EQ(b, "prefijo" + porArbol(r)) << c.que;
    // Only cases that set Item check the standalone item writer.
    if (r.Item) {
      std::string s;
      almacen::EscribirJSON(s, *r.Item);
      EXPECT_EQ(s, comun::Volcar(almacen::AJSON(*r.Item))) << c.que;
    }
  }
}

TEST(ReciboDirecto, DoscientosItemsDeUnaBusquedaIgualQueElArbol) {
  Recibo r;
  r.OK = true;
  r.Mensaje = "200 ítems";
  for (int j = 0; j < 200; ++j) {
    auto it = itemCompleto();
    // Zero-padding j to 12 digits keeps every ID the same 36-character shape as the base item.
    it.ID = fmt::format("0195b000-0000-7000-8000-{:012d}", j);
    it.Titulo = fmt::format("pendiente {} «{}»", j, j % 7 == 0 ? "\xff" : "ñ");
    if (j % 4 != 3) it.Inicio = absl::FromUnixSeconds(1772712000) + absl::Minutes(53 * j);
    // Since j%8==0 implies j%4==0, every such item already has Inicio, so each one gets a one-hour
    // Fin.
    if (j % 8 == 0 && it.Inicio) it.Fin = *it.Inicio + absl::Hours(1);
    it.TodoElDia = j % 10 == 5;
    it.Estimado = j % 13 == 0;
    if (j % 5 == 0) it.Lista = "súper";
    if (j % 2 == 0) it.AsignadoA = "beto";
    r.Items.push_back(it);
  }
  EXPECT_EQ(r.Texto(), porArbol(r));
}

}  // namespace
}  // namespace tuk::tools::prueba
