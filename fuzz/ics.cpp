// El feed iCalendar escrito con ítems armados de la entrada: fechas de cualquier año,
// títulos, nombres y zonas de personas. Lo que sale lo lee un cliente estricto: líneas de a
// lo sumo 75 octetos sin partir un carácter, CRLF, valores de texto escapados, cada BEGIN
// con su END y fechas que existen, con el fin después del inicio.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calendario/feed.h"
#include "calendario/ics.h"
#include "comun/texto.h"
#include "fuzz/exigir.h"

namespace {

using namespace tuk;

// Lee de a pedazos: lo que falta es cero.
struct Lector {
  std::string_view s;
  template <class T>
  T num() {
    T v{};
    size_t k = std::min(sizeof(T), s.size());
    std::memcpy(&v, s.data(), k);
    s.remove_prefix(k);
    return v;
  }
  std::string texto() {
    size_t largo = num<uint8_t>();
    largo = std::min(largo, s.size());
    std::string r(s.substr(0, largo));
    s.remove_prefix(largo);
    return r;
  }
};

bool esCifras(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

// "YYYYMMDD" o "YYYYMMDDTHHMMSS[Z]" con una fecha que existe y año de cuatro cifras.
bool fechaValida(std::string_view v) {
  if (v.size() != 8 && v.size() != 15 && v.size() != 16) return false;
  if (!esCifras(v.substr(0, 8))) return false;
  const int y = std::stoi(std::string(v.substr(0, 4))), m = std::stoi(std::string(v.substr(4, 2))),
            d = std::stoi(std::string(v.substr(6, 2)));
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const absl::CivilDay dia(y, m, d);  // normaliza: el 30 de febrero sería otro día
  if (dia.month() != m || dia.day() != d) return false;
  if (v.size() == 8) return true;
  if (v[8] != 'T' || !esCifras(v.substr(9, 6))) return false;
  if (v.size() == 16 && v[15] != 'Z') return false;
  const int h = std::stoi(std::string(v.substr(9, 2))), mi = std::stoi(std::string(v.substr(11, 2))),
            se = std::stoi(std::string(v.substr(13, 2)));
  return h < 24 && mi < 60 && se < 60;
}

// Un valor TEXT bien escapado: sin controles, sin «,» ni «;» sueltos, y cada «\» con lo suyo.
bool textoEscapado(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f || c == ',' || c == ';') return false;
    if (c == '\\') {
      if (i + 1 >= v.size() || std::strchr("\\;,nN", v[i + 1]) == nullptr) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  Lector l{fuzz::Texto(datos, n)};
  static constexpr const char* kZonas[] = {"America/Santo_Domingo", "America/New_York", "Europe/Madrid",
                                           "Australia/Lord_Howe", "UTC", "Marte/Olimpo"};
  static constexpr const char* kCadencias[] = {"todos los martes", "2 días", "1 semana", "3 meses", "1 año", "x"};
  calendario::Entrada e;
  const uint8_t z = l.num<uint8_t>();
  e.zona = kZonas[z % 6];
  e.hoy = absl::CivilDay(2026, 3, 2) + l.num<int16_t>();
  e.calendario = l.texto();
  e.nombres["p1"] = l.texto();
  for (int k = 0; k < 4 && !l.s.empty(); ++k) {
    calendario::Evento ev;
    auto& it = ev.item;
    it.ID = "i" + std::to_string(k) + l.texto();
    it.Titulo = l.texto();
    const uint8_t banderas = l.num<uint8_t>();
    // Segundos desde 2026 en un rango que cubre del año 1 al 10000 y más allá.
    const absl::Time base = absl::FromCivil(absl::CivilSecond(2026, 1, 1, 0, 0, 0), absl::UTCTimeZone());
    it.Inicio = base + absl::Seconds(l.num<int64_t>() % (int64_t{400000} * 86400 * 365));
    if (banderas & 1) it.Fin = *it.Inicio + absl::Seconds(l.num<int64_t>() % (int64_t{400000} * 86400 * 365));
    it.TodoElDia = banderas & 2;
    it.Estimado = banderas & 4;
    if (banderas & 8) it.CompletadoEn = *it.Inicio;
    if (banderas & 16) it.Cadencia = kCadencias[(banderas >> 5) % 6];
    if (banderas & 128) it.AsignadoA = "p1";
    ev.cambios = l.num<uint8_t>();
    ev.modificado = base + absl::Seconds(l.num<int32_t>()) * 1000;
    e.eventos.push_back(std::move(ev));
  }
  const std::string f = calendario::Construir(e);

  // Líneas físicas: CRLF, a lo sumo 75 octetos, UTF-8 entero en cada una.
  fuzz::Exigir(f.ends_with("\r\n"), "termina en CRLF");
  std::vector<std::string> logicas;
  for (size_t i = 0; i < f.size();) {
    size_t fin = f.find("\r\n", i);
    fuzz::Exigir(fin != std::string::npos, "cada línea con CRLF");
    std::string_view fisica(f.data() + i, fin - i);
    fuzz::Exigir(fisica.size() <= 75, "a lo sumo 75 octetos");
    fuzz::Exigir(fisica.find('\r') == std::string_view::npos && fisica.find('\n') == std::string_view::npos,
                 "sin CR ni LF sueltos");
    fuzz::Exigir(comun::EsUTF8Valido(fisica), "el pliegue no parte un carácter");
    if (fisica.starts_with(' ')) {
      fuzz::Exigir(!logicas.empty(), "una continuación sigue a algo");
      logicas.back().append(fisica.substr(1));
    } else {
      logicas.emplace_back(fisica);
    }
    i = fin + 2;
  }

  // BEGIN y END anidados; fechas válidas; el fin después del inicio; textos escapados.
  std::vector<std::string> abiertos;
  std::string inicio, fin;
  for (const auto& lin : logicas) {
    const size_t dos = lin.find(':');
    fuzz::Exigir(dos != std::string::npos, "NOMBRE:valor");
    const std::string nombre = lin.substr(0, dos), valor = lin.substr(dos + 1);
    const std::string base = nombre.substr(0, nombre.find(';'));
    if (base == "BEGIN") abiertos.push_back(valor);
    if (base == "END") {
      fuzz::Exigir(!abiertos.empty() && abiertos.back() == valor, "cada END cierra su BEGIN");
      abiertos.pop_back();
      if (valor == "VEVENT") {
        fuzz::Exigir(!inicio.empty() && !fin.empty(), "evento con inicio y fin");
        fuzz::Exigir(inicio.size() == fin.size() && fin > inicio, "el fin después del inicio");
        inicio.clear(), fin.clear();
      }
    }
    if (base == "DTSTART" || base == "DTEND" || base == "DTSTAMP" || base == "LAST-MODIFIED") {
      fuzz::Exigir(fechaValida(valor), "fecha válida");
    }
    if (!abiertos.empty() && abiertos.back() == "VEVENT") {
      if (base == "DTSTART") inicio = valor;
      if (base == "DTEND") fin = valor;
    }
    if (base == "SUMMARY" || base == "DESCRIPTION" || base == "X-WR-CALNAME" || base == "UID") {
      fuzz::Exigir(textoEscapado(valor), "texto escapado");
    }
  }
  fuzz::Exigir(abiertos.empty(), "todo BEGIN tiene su END");
  fuzz::Exigir(logicas.front() == "BEGIN:VCALENDAR", "empieza el calendario");
  return 0;
}
