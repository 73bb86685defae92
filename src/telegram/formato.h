// Texto con formato para Telegram sin modo de marcas: el texto va plano y el formato en
// `entities`, con posiciones y largos en unidades UTF-16 como los cuenta Telegram. Así
// ningún carácter del texto (los que reservan MarkdownV2 o HTML incluidos) rompe el
// mensaje ni mete formato.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tuk::telegram {

struct Entidad {
  std::string tipo;  // "bold", "italic"
  size_t desde = 0;  // unidades UTF-16
  size_t largo = 0;
  bool operator==(const Entidad&) const = default;
};

struct Formateado {
  std::string texto;
  std::vector<Entidad> entidades;

  // Suma texto plano al final; con `tipo`, ese trozo lleva la entidad (si no es vacío).
  void Agregar(std::string_view plano, std::string_view tipo = {});
  // Suma otro formateado al final, corriendo sus entidades.
  void Agregar(const Formateado& otro);
};

// El Markdown de un perfil como texto plano con formato: "#" títulos y **negritas** en
// negrita, *cursivas* y _cursivas_ en cursiva, "- " / "* " / "+ " ítems como "• ". Una
// marca sin pareja se queda como texto; "\*" es un asterisco.
Formateado DeMarkdown(std::string_view md);

// El arreglo JSON de `entities` para sendMessage.
std::string EntidadesJSON(const std::vector<Entidad>& es);

}  // namespace tuk::telegram
