/*
 * Turns a small Markdown subset (headings, "-", "*" or "+" bullets, bold with ** or __, italic
 * with * or _, backslash escapes) into plain text plus Telegram entities whose offsets and lengths
 * are in UTF-16 units. DeMarkdown walks the input line by line and sends inline text to enLinea,
 * which recurses into each marked span. Formateado::Agregar joins the pieces, shifting the child's
 * entity offsets by the text already collected. EntidadesJSON serializes the entities.
 */
#include "telegram/formato.h"

#include <nlohmann/json.hpp>

#include "telegram/partir.h"

namespace tuk::telegram {

namespace {

bool esBlanco(char c) { return c == ' ' || c == '\t'; }
// Letra o dígito ASCII, o parte de un carácter UTF-8 largo (letra con tilde, emoji).
bool dePalabra(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// La pareja de la marca `m` que abre en `i`, en la misma línea; npos si no hay. El
// contenido no empieza ni termina en blanco; un "_" solo cuenta fuera de una palabra.
size_t cierre(std::string_view s, size_t i, std::string_view m) {
  size_t ini = i + m.size();
  if (ini >= s.size() || esBlanco(s[ini])) return std::string_view::npos;
  // An "_" right after a letter or digit never opens, so snake_case words stay plain.
  if (m[0] == '_' && i > 0 && dePalabra(s[i - 1])) return std::string_view::npos;
  // Starting at ini + 1 forces at least one character of content between the markers.
  for (size_t j = ini + 1; j + m.size() <= s.size(); ++j) {
    if (s[j - 1] == '\\') continue;
    if (s.compare(j, m.size(), m) != 0) continue;
    if (esBlanco(s[j - 1])) continue;
    // "**" no cierra una cursiva de "*".
    if (m.size() == 1 && j + 1 < s.size() && s[j + 1] == m[0]) {
      ++j;
      continue;
    }
    // A closing "_" followed by a word character is part of a word, not a closer.
    if (m[0] == '_' && j + m.size() < s.size() && dePalabra(s[j + m.size()])) continue;
    return j;
  }
  return std::string_view::npos;
}

// Una línea con marcas en línea. Dentro de una negrita (`enNegrita`) no se abre otra:
// Telegram no quiere entidades iguales una dentro de otra.
Formateado enLinea(std::string_view s, bool enNegrita, bool enCursiva) {
  Formateado f;
  std::string plano;
  auto volcar = [&] {
    f.Agregar(plano);
    plano.clear();
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // Only these four characters can be escaped. Any other backslash stays literal.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '*' || s[i + 1] == '_' || s[i + 1] == '#' || s[i + 1] == '\\')) {
      plano += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '*' || c == '_') {
      std::string_view doble = c == '*' ? "**" : "__";
      // A "**" or "__" with no closer falls through to the plain-character branch. Only its first
      // character is emitted there, and the next one can still open an italic.
      if (s.compare(i, 2, doble) == 0) {
        size_t j = cierre(s, i, doble);
        if (j != std::string_view::npos) {
          volcar();
          // Passing true makes nested bold spans contribute just their content.
          Formateado dentro = enLinea(s.substr(i + 2, j - i - 2), true, enCursiva);
          Formateado envuelto;
          if (!enNegrita) {
            envuelto.Agregar(dentro);
            if (!dentro.texto.empty()) {
              // The bold entity goes first, so it precedes the entities of the spans inside it.
              envuelto.entidades.insert(envuelto.entidades.begin(),
                                        Entidad{"bold", 0, UnidadesUTF16(dentro.texto)});
            }
            f.Agregar(envuelto);
          } else {
            f.Agregar(dentro);
          }
          i = j + 2;
          continue;
        }
      } else {
        std::string_view una(&s[i], 1);
        size_t j = cierre(s, i, una);
        if (j != std::string_view::npos) {
          volcar();
          Formateado dentro = enLinea(s.substr(i + 1, j - i - 1), enNegrita, true);
          // Inside an italic no second italic entity is made. An empty result gets no entity at
          // all.
          if (!enCursiva && !dentro.texto.empty()) {
            Formateado envuelto;
            envuelto.Agregar(dentro);
            envuelto.entidades.insert(envuelto.entidades.begin(), Entidad{"italic", 0, UnidadesUTF16(dentro.texto)});
            f.Agregar(envuelto);
          } else {
            f.Agregar(dentro);
          }
          i = j + 1;
          continue;
        }
      }
    }
    plano += c;
    ++i;
  }
  volcar();
  return f;
}

}  // namespace

void Formateado::Agregar(std::string_view plano, std::string_view tipo) {
  // An empty piece adds neither text nor an entity.
  if (plano.empty()) return;
  // The entity starts at the current UTF-16 length, measured before the text is appended.
  if (!tipo.empty()) entidades.push_back(Entidad{std::string(tipo), UnidadesUTF16(texto), UnidadesUTF16(plano)});
  texto += plano;
}

void Formateado::Agregar(const Formateado& otro) {
  // If the existing text is "hola" (4 units), a child entity at offset 0 becomes offset 4.
  size_t base = UnidadesUTF16(texto);
  for (Entidad e : otro.entidades) {
    e.desde += base;
    entidades.push_back(std::move(e));
  }
  texto += otro.texto;
}

Formateado DeMarkdown(std::string_view md) {
  Formateado f;
  bool primera = true;
  while (true) {
    size_t fin = md.find('\n');
    std::string_view l = md.substr(0, fin);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // A "\n" goes between lines, never after the last one.
    if (!primera) f.Agregar("\n");
    primera = false;

    size_t sangria = 0;
    while (sangria < l.size() && esBlanco(l[sangria])) ++sangria;
    std::string_view resto = l.substr(sangria);
    size_t almohadillas = 0;
    while (almohadillas < resto.size() && resto[almohadillas] == '#') ++almohadillas;
    // One to six "#" followed by a blank or the line's end. "#x" and "####### x" stay plain text.
    if (almohadillas >= 1 && almohadillas <= 6 && (almohadillas == resto.size() || esBlanco(resto[almohadillas]))) {
      // Un título: todo en negrita, sin las almohadillas.
      std::string_view t = resto.substr(almohadillas);
      while (!t.empty() && esBlanco(t.front())) t.remove_prefix(1);
      while (!t.empty() && (esBlanco(t.back()) || t.back() == '#')) t.remove_suffix(1);
      Formateado dentro = enLinea(t, true, false);
      // The heading's bold entity is pushed before the content's own entities. enLinea is told it
      // is already bold, so no nested bold appears.
      if (!dentro.texto.empty()) f.entidades.push_back(Entidad{"bold", UnidadesUTF16(f.texto), UnidadesUTF16(dentro.texto)});
      f.Agregar(dentro);
    } else if (resto.size() >= 2 && (resto[0] == '-' || resto[0] == '*' || resto[0] == '+') && esBlanco(resto[1])) {
      // The indentation is kept, each blank turned into one space, and the list marker is replaced
      // by a bullet.
      f.Agregar(std::string(sangria, ' ') + "\u2022 ");
      std::string_view t = resto.substr(2);
      while (!t.empty() && esBlanco(t.front())) t.remove_prefix(1);
      f.Agregar(enLinea(t, false, false));
    } else {
      // Ordinary lines keep their leading blanks.
      f.Agregar(enLinea(l, false, false));
    }
    if (fin == std::string_view::npos) break;
    md.remove_prefix(fin + 1);
  }
  return f;
}

std::string EntidadesJSON(const std::vector<Entidad>& es) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  // ordered_json keeps the keys in the order type, offset, length.
  for (const auto& e : es) a.push_back({{"type", e.tipo}, {"offset", e.desde}, {"length", e.largo}});
  return a.dump();
}

}  // namespace tuk::telegram
