// El Markdown de un perfil hacia Telegram: texto plano con `entities`, y en trozos si es
// largo. Cada entidad cae dentro del texto, en límites de carácter, y no es vacía; el JSON
// se lee; ningún trozo pasa de 4096 unidades ni está en blanco.
#include <string>

#include <nlohmann/json.hpp>

#include "comun/texto.h"
#include "fuzz/exigir.h"
#include "telegram/formato.h"
#include "telegram/partir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace tuk;
  const auto md = fuzz::Texto(datos, n);
  const bool valido = comun::EsUTF8Valido(md);
  const auto f = telegram::DeMarkdown(md);
  if (valido) fuzz::Exigir(comun::EsUTF8Valido(f.texto), "de UTF-8 válido sale UTF-8 válido");

  // Dónde empieza cada carácter, en unidades UTF-16.
  const size_t total = telegram::UnidadesUTF16(f.texto);
  std::vector<bool> limite(total + 1, false);
  {
    size_t u = 0;
    for (size_t i = 0; i < f.texto.size();) {
      limite[u] = true;
      size_t b = 1;
      while (i + b < f.texto.size() && b < 4 && (static_cast<unsigned char>(f.texto[i + b]) & 0xC0) == 0x80) ++b;
      const size_t cu = telegram::UnidadesUTF16(std::string_view(f.texto).substr(i, b));
      u += cu;
      i += b;
    }
    limite[total] = true;
  }
  for (const auto& e : f.entidades) {
    fuzz::Exigir(e.tipo == "bold" || e.tipo == "italic", "tipo conocido");
    fuzz::Exigir(e.largo > 0, "entidad no vacía");
    fuzz::Exigir(e.desde + e.largo <= total, "entidad dentro del texto");
    if (valido) fuzz::Exigir(limite[e.desde] && limite[e.desde + e.largo], "entidad en límites de carácter");
  }
  auto j = nlohmann::json::parse(telegram::EntidadesJSON(f.entidades), nullptr, false);
  fuzz::Exigir(j.is_array() && j.size() == f.entidades.size(), "entities es un arreglo con todas");

  for (const auto& t : telegram::Partir(f.texto)) {
    fuzz::Exigir(telegram::UnidadesUTF16(t) <= telegram::kMaxUnidadesMensaje, "el trozo cabe");
    if (telegram::UnidadesUTF16(f.texto) > telegram::kMaxUnidadesMensaje) {
      fuzz::Exigir(!comun::RecortarEspacios(t).empty(), "ningún trozo en blanco");
    }
    if (valido) fuzz::Exigir(comun::EsUTF8Valido(t), "el trozo no parte un carácter");
  }
  return 0;
}
