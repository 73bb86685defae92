// Los dos dibujos con nombres y montos de la entrada: un nombre (el primer renglón), un pie
// (el segundo) y montos de 8 bytes para cada día. El dibujo siempre sale, es un PNG que
// Telegram acepta como foto (ancho + alto ≤ 10000) y lo escrito es UTF-8 válido.
#include <cstring>
#include <string>

#include <absl/time/civil_time.h>

#include "comun/texto.h"
#include "dibujo/dinero.h"
#include "dibujo/sueno.h"
#include "fuzz/exigir.h"

namespace {

using namespace tuk;

void revisar(const comun::Res<dibujo::Dibujo>& d) {
  fuzz::Exigir(d.has_value(), "el dibujo sale");
  fuzz::Exigir(d->PNG.starts_with("\x89PNG\r\n\x1a\n"), "es un PNG");
  fuzz::Exigir(d->Ancho == dibujo::kAncho && d->Alto > 0, "tamaño");
  fuzz::Exigir(d->Ancho + d->Alto <= dibujo::kLadosMaximos, "ancho + alto dentro de lo que Telegram acepta");
  for (const auto& t : d->Textos) fuzz::Exigir(comun::EsUTF8Valido(t), "lo escrito es UTF-8 válido");
}

std::string rato(absl::Duration d) { return std::to_string(absl::ToInt64Minutes(d)) + " min"; }
std::string monto(int64_t c) { return std::to_string(c); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view s = fuzz::Texto(datos, n);
  auto renglon = [&] {
    size_t f = s.find('\n');
    std::string r(s.substr(0, f));
    s.remove_prefix(f == std::string_view::npos ? s.size() : f + 1);
    return r;
  };
  const std::string nombre = renglon(), pie = renglon();
  std::vector<int64_t> montos;
  while (s.size() >= 8 && montos.size() < 31) {
    int64_t v;
    std::memcpy(&v, s.data(), 8);
    s.remove_prefix(8);
    montos.push_back(v);
  }

  const absl::TimeZone ny = [] {
    absl::TimeZone z;
    absl::LoadTimeZone("America/New_York", &z);
    return z;
  }();
  const absl::Time ahora = absl::FromCivil(absl::CivilSecond(2026, 11, 3, 12, 0, 0), ny);
  dibujo::DatosSueno ds{nombre, ny, ahora, {}, {pie}, rato};
  for (size_t i = 0; i + 1 < montos.size(); i += 2) {
    // Sueños de hasta un día, en las dos semanas.
    absl::Time a = ahora - absl::Seconds(static_cast<uint64_t>(montos[i]) % (15 * 86400));
    ds.Tramos.push_back({a, a + absl::Seconds(static_cast<uint64_t>(montos[i + 1]) % 86400)});
  }
  revisar(dibujo::Sueno(ds));

  dibujo::DatosDinero dd;
  dd.Etiqueta = "Quincena";
  dd.Desde = absl::CivilDay(2026, 12, 1);
  dd.Dias = 15;
  dd.Hoy = montos.empty() ? 0 : static_cast<int>(montos[0] % 20);
  dd.Monto = monto;
  dibujo::Bolsa b{nombre, montos.size() > 1 ? montos[1] : 0, montos.size() > 2 ? montos[2] : 0, {}};
  for (size_t i = 3; i < montos.size(); ++i) b.PorDia.push_back(montos[i]);
  dd.Bolsas = {b};
  dd.Metas = {{pie, montos.size() > 3 ? montos[3] : 0, montos.size() > 4 ? montos[4] : 0, 0, 0, false, false}};
  revisar(dibujo::Dinero(dd));
  return 0;
}
