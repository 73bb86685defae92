// Los plazos de las difusiones y los textos sueltos del recordador.
#include <charconv>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "comun/citar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/recordatorio.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

// A missing Inicio gives InfinitePast, so the deadline has already passed. With Inicio at 10:00
// and gracia of 30 minutes, the deadline is 10:30.
absl::Time VenceRecordatorio(const almacen::Item& it, absl::Duration gracia) {
  return it.Inicio ? *it.Inicio + gracia : absl::InfinitePast();
}

// The deadline is the start of the next local day in `zona`. A summary at Monday 22:00 local stays
// valid until Tuesday 00:00 in that zone.
absl::Time VenceResumen(absl::Time ahora, absl::TimeZone zona) {
  return comun::InicioDelDia(comun::DiaLocal(ahora, zona) + 1, zona);
}

// The deadline is the newest CreadoEn plus kVidaNovedad. For an empty list, InfinitePast plus one
// hour stays InfinitePast.
absl::Time VenceNovedades(const std::vector<almacen::Novedad>& novedades) {
  absl::Time mas = absl::InfinitePast();
  for (const auto& n : novedades) mas = std::max(mas, n.CreadoEn);
  return mas + kVidaNovedad;
}

absl::Time VenceAviso(const sueno::Aviso& a) { return a.LeToca; }

std::string TextoVentana(const std::string& nombre, absl::Time leToca, absl::Time ahora, absl::TimeZone zona) {
  std::string hora = absl::FormatTime("%H:%M", leToca, zona);
  // Only a strictly earlier leToca counts as closed. When leToca equals ahora, the text takes the
  // "quedan" branch with the rounded minutes of a zero duration.
  if (leToca < ahora) return fmt::format("A {} se le cerró la ventana a las {}.", nombre, hora);
  return fmt::format("A {} se le cierra la ventana a las {} \u2014 quedan {} minutos.", nombre, hora,
                     sueno::MinutosRedondeados(leToca - ahora));
}

Res<int64_t> chatDe(const almacen::Destinatario& d) {
  std::string_view s = d.Telegram;
  // Only one leading '+' is dropped. from_chars still accepts a '-' of its own.
  std::string_view digitos = s.starts_with('+') ? s.substr(1) : s;
  int64_t n = 0;
  auto [fin, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
  std::optional<Error> causa;
  // Comparing the two '-' checks rejects "+-5", since the sign would come after the '+'. A plain
  // "-5" still parses. An empty string or trailing characters such as "12a" count as not a number.
  // Overflow gets its own message.
  if (digitos.empty() || digitos.starts_with('-') != s.starts_with('-') || ec == std::errc::invalid_argument ||
      fin != digitos.data() + digitos.size()) {
    causa = Error(fmt::format("{} no es un número", comun::citar(s)));
  } else if (ec == std::errc::result_out_of_range) {
    causa = Error(fmt::format("{} se sale de rango", comun::citar(s)));
  }
  if (causa) return comun::Envuelta(fmt::format("telegram_id raro en {}", d.PersonaID), *causa);
  return n;
}

std::string diaCorto(absl::Time t, absl::TimeZone zona) {
  switch (absl::GetWeekday(absl::ToCivilDay(t, zona))) {
    case absl::Weekday::sunday: return "dom";
    case absl::Weekday::monday: return "lun";
    case absl::Weekday::tuesday: return "mar";
    case absl::Weekday::wednesday: return "mié";
    case absl::Weekday::thursday: return "jue";
    case absl::Weekday::friday: return "vie";
    case absl::Weekday::saturday: return "sáb";
  }
  return "";
}

std::string linea(absl::TimeZone zona, bool conDia, const almacen::Item& it,
                  const std::map<std::string, std::string>& nombres) {
  std::string s = it.Titulo;
  if (it.Inicio) {
    absl::Time t = *it.Inicio;
    // The day and hour come from the civil time in `zona`, not UTC, so a late-night UTC start can
    // show the next local day.
    int dia = absl::ToCivilDay(t, zona).day();
    std::string hora = absl::FormatTime("%H:%M", t, zona);
    // Timed items always show the hour, plus the day when conDia. All-day items show only the day,
    // and only with conDia.
    if (!it.TodoElDia) {
      s += conDia ? fmt::format(" \u2014 {} {}, {}", diaCorto(t, zona), dia, hora) : fmt::format(" \u2014 {}", hora);
    } else if (conDia) {
      s += fmt::format(" \u2014 {} {}", diaCorto(t, zona), dia);
    }
  }
  // An owner missing from `nombres` adds nothing. An unowned item that is already completed also
  // gets no suffix.
  if (it.AsignadoA) {
    auto n = nombres.find(*it.AsignadoA);
    if (n != nombres.end()) s += fmt::format(" \u2014 {}", n->second);
  } else if (!it.CompletadoEn) {
    s += " (de la casa)";
  }
  return s;
}

std::string texto(const std::vector<almacen::Novedad>& novedades, const std::map<std::string, std::string>& nombres,
                  const std::map<std::string, std::string>& cuando) {
  // Autores en el orden de su primera novedad.
  std::vector<std::string> autores;
  // These map values point into `novedades`, so they are valid only during this call.
  std::map<std::string, std::vector<const almacen::Novedad*>> de;
  for (const auto& n : novedades) {
    auto& lista = de[n.AutorID];
    if (lista.empty()) autores.push_back(n.AutorID);
    lista.push_back(&n);
  }
  std::string s;
  for (size_t i = 0; i < autores.size(); ++i) {
    if (i > 0) s += '\n';
    auto it = nombres.find(autores[i]);
    const std::string nombre = it == nombres.end() ? "Alguien" : it->second;
    const auto& lista = de[autores[i]];
    // A single novelty goes inline as "Nombre texto.". Several go as bullet lines under "Nombre:".
    if (lista.size() == 1) {
      s += fmt::format("{} {}.", nombre, lista[0]->Texto);
    } else {
      // Dos iguales («Sacar la basura» el lunes y el jueves) se apartan con su día y hora.
      std::map<std::string, int> veces;
      for (const auto* n : lista) ++veces[n->Texto];
      s += fmt::format("{}:\n", nombre);
      for (const auto* n : lista) {
        auto c = cuando.find(n->ID);
        // The day and hour are added only for repeated titles, and only when `cuando` has a
        // non-empty entry for that id.
        if (veces[n->Texto] > 1 && c != cuando.end() && !c->second.empty()) {
          s += fmt::format("\u00b7 {} ({})\n", n->Texto, c->second);
        } else {
          s += fmt::format("\u00b7 {}\n", n->Texto);
        }
      }
    }
  }
  // Trimming removes the newline left after the last bullet line.
  return std::string(comun::RecortarEspacios(s));
}

}  // namespace tuk::recordatorio
