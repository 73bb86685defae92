// Funciones puras de la recepción: el código de /start, el plegado de nombres, la
// búsqueda por nombre, los códigos de invitación, la ayuda y los botones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comun/base32.h"

#include <set>

#include "bot/bot.h"
#include "bot/comandos.h"

namespace tuk::bot {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// Pins payloadDeStart on each row: a leading "/start" is dropped with or without a following
// space, surrounding spaces, tabs and newlines are trimmed, inner spaces survive ("A B"), and the
// prefix match is case-sensitive, so "/Start ABC" comes back whole. Input without the prefix is
// returned as given.
TEST(PayloadDeStart, Casos) {
  struct Caso {
    const char* texto;
    const char* quiere;
  } casos[] = {
      {"/start ABC", "ABC"},
      {"/startABC", "ABC"},
      {"ABC", "ABC"},
      {"/start", ""},
      {"/start   ABC  ", "ABC"},
      {"/start\tABC\n", "ABC"},
      {"/star", "/star"},  // menos de seis bytes: tal cual
      {"/Start ABC", "/Start ABC"},
      {"", ""},
      {"/start A B", "A B"},
  };
  // Streaming the input after the check labels a failing row with the text that broke it.
  for (const auto& c : casos) EXPECT_EQ(payloadDeStart(c.texto), c.quiere) << c.texto;
}

// plegar trims, including the no-break space U+00A0, and lowercases. It drops grave, acute,
// circumflex and diaeresis marks from vowels but keeps ñ, ç and tilde vowels. So "ÀÉÎÕÜ" becomes
// "aeiõu" and "João" keeps its ã.
TEST(Plegar, Casos) {
  struct Caso {
    const char* texto;
    const char* quiere;
  } casos[] = {
      {"  Maribé ", "maribe"},
      {"ÁNGEL", "angel"},
      {"àáâä èéêë ìíîï òóôö ùúûü", "aaaa eeee iiii oooo uuuu"},
      {"ÀÉÎÕÜ", "aeiõu"},  // la Õ baja a õ y se queda
      {"Ñoño", "ñoño"},
      {"João", "joão"},
      {"Çé", "çe"},
      {"teo", "teo"},
      {"\u00a0Teo\u00a0", "teo"},  // el espacio duro también se recorta
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(plegar(c.texto), c.quiere) << c.texto;
}

// Query and names are folded alike, so "MARIBÉ" and " Teo " both hit. "teo" returns id 2 (exact
// "Teo") even though "Teomar" comes first, so an exact match beats an earlier prefix match. "teom"
// and "anab" hit by prefix only. "teomaro" is longer than every name and finds nothing.
TEST(PorNombre, ExactoGanaAlPrefijoYSeRespetaElOrden) {
  auto p = [](const char* id, const char* nombre) { return almacen::Persona{id, nombre, "adulto"}; };
  std::vector<almacen::Persona> gente = {p("1", "Teomar"), p("2", "Teo"), p("3", "Maribé"), p("4", "Ana"),
                                         p("5", "Anabel")};
  struct Caso {
    const char* buscado;
    const char* quiere;  // id; "" no encontrado
  } casos[] = {
      {"maribe", "3"}, {"MARIBÉ", "3"}, {"teo", "2"}, {"teom", "1"}, {" Teo ", "2"},
      {"ana", "4"},    {"anab", "5"},   {"mar", "3"}, {"zoe", ""},   {"teomaro", ""},
  };
  for (const auto& c : casos) {
    auto r = porNombre(gente, c.buscado);
    // An empty expected id marks a row that must find nobody.
    if (*c.quiere == 0) {
      EXPECT_FALSE(r) << c.buscado;
    } else {
      // ASSERT returns from the test on a miss, so r-> below is never reached through an empty
      // result.
      ASSERT_TRUE(r) << c.buscado;
      EXPECT_EQ(r->ID, c.quiere) << c.buscado;
    }
  }
  // An empty list yields no result rather than failing.
  EXPECT_FALSE(porNombre({}, "teo"));
}

// Inputs of zero to six bytes cover every leftover length of a five-byte group. The output carries
// no '=' padding, so "f" gives just "MY".
TEST(Base32, VectoresDelEstandarSinRelleno) {
  struct Caso {
    const char* bytes;
    const char* quiere;
  } casos[] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& c : casos) EXPECT_EQ(comun::base32(c.bytes), c.quiere) << c.bytes;
  // The explicit length keeps the embedded zero byte, which the const char* constructor would stop
  // at.
  EXPECT_EQ(comun::base32(std::string("\x00\xff\x10\x80\x7f", 5)), "AD7RBAD7");
}

// Each of fifty codes must be sixteen characters from A-Z and 2-7. The set must end with fifty
// entries, so any repeat fails.
TEST(NuevoCodigo, DieciseisCaracteresDelAlfabetoYDistintos) {
  std::set<std::string> vistos;
  for (int i = 0; i < 50; ++i) {
    auto c = nuevoCodigo();
    // On failure, the error's Texto() explains why no code was made.
    ASSERT_TRUE(c) << c.error().Texto();
    EXPECT_THAT(*c, MatchesRegex("[A-Z2-7]{16}"));
    vistos.insert(*c);
  }
  EXPECT_EQ(vistos.size(), 50u);
}

// Only a final [[...|...]] block is split off. Trailing whitespace may follow it, and after
// trimming and dropping blanks it must leave at least two options. A lone option, an all-blank
// block, text after the block, "[[]]" or a third ']' all leave the text untouched. The block may
// span lines, and only the last of several is taken. Text before it is trimmed at both ends, and
// stray non-UTF-8 bytes pass through.
TEST(PartirOpciones, Casos) {
  struct Caso {
    std::string texto;
    std::string quiere;
    std::vector<std::string> opciones;
  } casos[] = {
      {"¿Cobras una vez al mes o dos? [[mensual|quincenal]]",
       "¿Cobras una vez al mes o dos?",
       {"mensual", "quincenal"}},
      {"¿Seguro? [[sí]]", "¿Seguro? [[sí]]", {}},
      {"¿Seguro? [[sí|no]] y algo más", "¿Seguro? [[sí|no]] y algo más", {}},
      {"¿Y? [[ sí |  | no ]]", "¿Y?", {"sí", "no"}},
      {"¿Y? [[ | sí | ]]", "¿Y? [[ | sí | ]]", {}},
      {"Hola\n\n[[a|b|c|d|e]]\n \t", "Hola", {"a", "b", "c", "d", "e"}},
      {"Elige [[uno\ndos|tres]]", "Elige", {"uno\ndos", "tres"}},  // el bloque cruza líneas
      {"[[x|y]] en medio y [[a|b]]", "[[x|y]] en medio y", {"a", "b"}},
      {"[[solo|botones]]", "", {"solo", "botones"}},
      {"Sin bloque", "Sin bloque", {}},
      {"Vacío [[]]", "Vacío [[]]", {}},
      {"Tres cierres [[a|b]]]", "Tres cierres [[a|b]]]", {}},
      {"  Espacios  [[a|b]]", "Espacios", {"a", "b"}},
      {"Roto \xff [[a\xfe|b]]", "Roto \xff", {"a\xfe", "b"}},
      {"", "", {}},
  };
  for (const auto& c : casos) {
    auto r = PartirOpciones(c.texto);
    EXPECT_EQ(r.texto, c.quiere) << c.texto;
    EXPECT_EQ(r.opciones, c.opciones) << c.texto;
  }
}

// A 100-character option is kept whole, so no per-option length limit applies.
TEST(PartirOpciones, SinTopeDeLargo) {
  std::string larga(100, 'x');
  auto r = PartirOpciones("¿Cuál? [[" + larga + "|corta]]");
  EXPECT_EQ(r.texto, "¿Cuál?");
  EXPECT_THAT(r.opciones, ElementsAre(larga, "corta"));
}

// The help is compared byte for byte, so any edit to a command's wording must change this string
// too.
TEST(Ayuda, TextoExactoYMenu) {
  EXPECT_EQ(TextoAyuda(),
            "Esto es lo que sé hacer con comandos:\n\n"
            "/ayuda — esta lista\n"
            "/quienes — quién está en la casa\n"
            "/perfil [Nombre] — lo que sé de alguien, o de todos\n"
            "/dinero — montar tu presupuesto, o ver cómo va tu quincena\n"
            "/agregar Nombre — sumar a alguien sin teléfono, como un bebé\n"
            "/invitar — un link para que otra persona entre a la casa\n"
            "/mellamo Nombre — cambiar cómo te llamo\n"
            "/gasto — cuánto llevo gastado en el modelo este mes\n"
            "/olvida — borrar el hilo de la conversación\n"
            "/calendario [nuevo] — lo de la casa en el calendario de tu teléfono\n"
            "/lista — la lista de compras, para marcar con un toque\n"
            "/silencio [22:00-06:30] — tus horas sin avisos del bot\n"
            "/avisos — qué avisos te llegan\n"
            "/rol Nombre adulto|menor — decir si alguien de la casa es adulto o menor\n"
            "/sueno [Nombre] — las dos últimas semanas de sueño de un niño, en un dibujo\n"
            "\nY para todo lo demás, háblame normal: apuntar citas, compras, gastos, el sueño de los niños. "
            "Mándame una foto de una receta y la leo.\n\n"
            "Si es tu primera vez con el dinero, escribe /dinero y te lo monto contigo, una pregunta a la vez.");

  std::vector<std::string> nombres, ques;
  // Collects each menu entry's name and description in the order ComandosDelMenu returns them.
  for (const auto& c : ComandosDelMenu()) {
    nombres.push_back(c.Nombre);
    ques.push_back(c.Que);
  }
  EXPECT_THAT(nombres, ElementsAre("/ayuda", "/quienes", "/perfil", "/dinero", "/agregar", "/invitar", "/mellamo",
                                   "/gasto", "/olvida", "/calendario", "/lista", "/silencio", "/avisos", "/rol",
                                   "/sueno"));
  // The menu description for /perfil leaves out the "[Nombre]" argument hint that the help text
  // shows.
  EXPECT_EQ(ques.at(2), "lo que sé de alguien, o de todos") << "la pista no se publica";
  // Every menu entry must carry a non-empty description.
  EXPECT_THAT(ques, testing::Not(testing::Contains(IsEmpty())));
}

}  // namespace
}  // namespace tuk::bot
