/*
 * Text helpers built on utf8proc: Unicode blanks, trimming, word splitting, lowercasing, case and
 * accent folding, UTF-8 repair and cutting to a number of graphemes. They all walk the input with
 * `recorrer`, which turns each undecodable byte into a one-byte U+FFFD so the walk always moves
 * forward, and they write code points back with `agregar`. `mapear`, `Acortar` and `RepararUTF8`
 * repair the text first, so what they return is valid UTF-8.
 */
#include "comun/texto.h"

#include "comun/acortar.h"

#include <cstdlib>

#include <utf8proc.h>

namespace tuk::comun {

namespace {

// The replacement character that stands for every byte utf8proc cannot decode.
constexpr int32_t kReemplazo = 0xFFFD;

// Recorre `s` punto de código por punto de código; un byte inválido cuenta como U+FFFD de un byte.
template <class F>
void recorrer(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(s.size());
  utf8proc_ssize_t i = 0;
  while (i < n) {
    utf8proc_int32_t cp = 0;
    // utf8proc_iterate gives the byte length of the code point at p+i, or a negative error;
    // forcing a length of 1 on error keeps the loop moving on broken input.
    utf8proc_ssize_t largo = utf8proc_iterate(p + i, n - i, &cp);
    if (largo <= 0) {
      cp = kReemplazo;
      largo = 1;
    }
    // i and largo are byte offsets into s, which callers use to slice the original bytes.
    f(cp, static_cast<size_t>(i), static_cast<size_t>(largo));
    i += largo;
  }
}

void agregar(std::string& out, int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// utf8proc_map con las opciones dadas sobre un texto ya reparado.
std::string mapear(std::string_view s, int opciones) {
  // Repair first: utf8proc_map returns a negative error for invalid UTF-8.
  std::string limpio = RepararUTF8(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(limpio.data()),
                                    static_cast<utf8proc_ssize_t>(limpio.size()), &out,
                                    static_cast<utf8proc_option_t>(opciones));
  // If mapping fails the text still comes out lowercased rather than empty; on success out was
  // allocated by utf8proc, hence std::free.
  if (n < 0 || out == nullptr) return Minusculas(limpio);
  std::string r(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

}  // namespace

bool EsEspacio(int32_t cp) {
  switch (cp) {
    // U+0085 is a control character, not in Zs, Zl or Zp, so only this list makes it a blank.
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // Every other ASCII code point is not a blank, which skips the category lookup.
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string RecortarEspacios(std::string_view s) {
  // ini starts at s.size() to mean no non-blank seen yet, and fin stays 0 if all are blanks, so
  // ini >= fin gives an empty result. Example: "  ab " gives ini 2, fin 4, "ab".
  size_t ini = s.size(), fin = 0;
  recorrer(s, [&](int32_t cp, size_t i, size_t largo) {
    if (EsEspacio(cp)) return;
    if (ini == s.size()) ini = i;
    fin = i + largo;
  });
  if (ini >= fin) return {};
  return std::string(s.substr(ini, fin - ini));
}

std::vector<std::string> Palabras(std::string_view s) {
  std::vector<std::string> out;
  size_t ini = 0;
  bool dentro = false;
  // Runs of blanks close the current word once, so "a  b" gives "a" and "b" with no empty pieces.
  recorrer(s, [&](int32_t cp, size_t i, size_t) {
    if (EsEspacio(cp)) {
      if (dentro) out.emplace_back(s.substr(ini, i - ini));
      dentro = false;
    } else if (!dentro) {
      dentro = true;
      ini = i;
    }
  });
  // Last word when the text does not end in a blank.
  if (dentro) out.emplace_back(s.substr(ini));
  return out;
}

std::string Minusculas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  recorrer(s, [&](int32_t cp, size_t, size_t) { agregar(out, utf8proc_tolower(cp)); });
  return out;
}

std::string PlegarMayusculas(std::string_view s) { return mapear(s, UTF8PROC_CASEFOLD | UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

std::string PlegarAcentos(std::string_view s) {
  return mapear(s, UTF8PROC_CASEFOLD | UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_STRIPMARK);
}

std::string RepararUTF8(std::string_view s) {
  if (EsUTF8Valido(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  recorrer(s, [&](int32_t cp, size_t i, size_t largo) {
    // A real U+FFFD is three bytes long, so a one-byte one can only be an invalid byte; everything
    // else is copied byte for byte.
    if (cp == kReemplazo && largo == 1) {
      agregar(out, kReemplazo);
    } else {
      out.append(s.substr(i, largo));
    }
  });
  return out;
}

std::string Acortar(std::string_view s, size_t max) {
  std::string limpio = RepararUTF8(s);
  // A limit of 0 gives an empty string, without an ellipsis.
  if (max == 0) return {};
  // Dónde empieza cada grafema, hasta saber si hay más de `max`.
  size_t grafemas = 0, corte = limpio.size();
  bool sobra = false;
  int32_t previo = -1;
  utf8proc_int32_t estado = 0;
  recorrer(limpio, [&](int32_t cp, size_t i, size_t) {
    if (sobra) return;
    // A grapheme starts at the first code point or where utf8proc reports a break, with its state
    // carried in estado. corte is the start of grapheme number max; seeing grapheme max+1 sets
    // sobra. Example: "abcdef" with max 4 cuts at byte 3 and returns "abc…", four visible
    // characters.
    if (previo < 0 || utf8proc_grapheme_break_stateful(previo, cp, &estado)) {
      if (grafemas == max - 1) corte = i;
      if (grafemas == max) sobra = true;
      ++grafemas;
    }
    previo = cp;
  });
  // Up to max graphemes fit whole, with no ellipsis.
  if (!sobra) return limpio;
  limpio.resize(corte);
  return limpio + "\u2026";
}

bool EsUTF8Valido(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(s.size());
  utf8proc_ssize_t i = 0;
  while (i < n) {
    // ASCII bytes skip the decoder; an empty string counts as valid.
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t largo = utf8proc_iterate(p + i, n - i, &cp);
    if (largo <= 0) return false;
    i += largo;
  }
  return true;
}

}  // namespace tuk::comun
