#include "calendario/ics.h"

#include <fmt/format.h>

#include <algorithm>

#include "comun/texto.h"

namespace tuk::calendario {

std::string EscaparTexto(std::string_view s) {
  // Casi siempre el texto ya es UTF-8 válido: solo se repara (y se copia) cuando no.
  std::string reparado;
  std::string_view limpio = s;
  if (!comun::EsUTF8Valido(s)) limpio = reparado = comun::RepararUTF8(s);
  std::string out;
  out.reserve(limpio.size() + 8);
  // Los tramos sin nada que escapar se copian de una vez.
  size_t desde = 0;
  for (size_t i = 0; i < limpio.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(limpio[i]);
    if (c >= 0x20 && c != '\\' && c != ';' && c != ',' && c != 0x7f) continue;
    if (c == '\t') continue;
    out.append(limpio.substr(desde, i - desde));
    desde = i + 1;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        // CRLF es un solo salto; un CR suelto también cuenta como uno.
        if (i + 1 >= limpio.size() || limpio[i + 1] != '\n') out += "\\n";
        break;
      default:
        break;  // los demás controles no caben en un valor de texto
    }
  }
  out.append(limpio.substr(desde));
  return out;
}

void AgregarLinea(std::string& out, std::string_view linea) {
  // La primera línea física lleva 75 octetos; las de continuación, un blanco y 74.
  size_t tope = 75;
  bool primera = true;
  for (;;) {
    if (!primera) out += ' ';
    if (linea.size() <= tope) {
      out.append(linea);
      out += "\r\n";
      return;
    }
    size_t corte = tope;
    // No se corta dentro de un carácter: se retrocede hasta un byte que empiece uno.
    while (corte > 0 && (static_cast<unsigned char>(linea[corte]) & 0xC0) == 0x80) --corte;
    if (corte == 0) corte = tope;
    out.append(linea.substr(0, corte));
    out += "\r\n";
    linea.remove_prefix(corte);
    primera = false;
    tope = 74;
  }
}

std::string FechaHoraUTC(absl::Time t) { return FechaHoraLocal(absl::ToCivilSecond(t, absl::UTCTimeZone())) + "Z"; }

namespace {

// Cifras a mano: un feed grande escribe miles de fechas y fmt pesaba en la cuenta.
void cifras(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string FechaHoraLocal(absl::CivilSecond c) {
  // Fuera de los años de cuatro cifras no hay cómo escribirla: se pega al borde.
  c = std::clamp(c, kPrimerSegundo, kUltimoSegundo);
  std::string s(15, 'T');
  cifras(s.data(), c.year(), 4);
  cifras(s.data() + 4, c.month(), 2);
  cifras(s.data() + 6, c.day(), 2);
  cifras(s.data() + 9, c.hour(), 2);
  cifras(s.data() + 11, c.minute(), 2);
  cifras(s.data() + 13, c.second(), 2);
  return s;
}

std::string Fecha(absl::CivilDay d) { return FechaHoraLocal(absl::CivilSecond(d)).substr(0, 8); }

}  // namespace tuk::calendario
