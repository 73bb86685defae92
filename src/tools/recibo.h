// El recibo con que contesta toda herramienta y los mensajes fijos que comparten. Tres
// clases de desenlace: éxito (ok true), un problema que el miembro o el modelo pueden
// arreglar o una pregunta (ok false, sin error), y todo lo demás, que es un error con recibo
// vacío.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "almacen/almacen.h"
#include "comun/json.h"

namespace tuk::tools {

// Recibo de toda herramienta. En JSON se omiten los campos vacíos, salvo `ok`.
struct Recibo {
  bool OK = false;
  std::string Mensaje;
  std::optional<almacen::Item> Item;
  std::vector<almacen::Item> Items;
  std::string Perfil;
  std::string TokenDeshacer;
  bool Ambiguo = false;
  std::string Pregunta;
  std::vector<std::string> Opciones;

  nlohmann::ordered_json AJSON() const;
  // El JSON del recibo, byte a byte igual a `comun::Volcar(AJSON())`, escrito directo al
  // final de `out` (sin árbol: una búsqueda de 200 ítems no arma miles de nodos).
  void Escribir(std::string& out) const;
  std::string Texto() const {
    std::string s;
    Escribir(s);
    return s;
  }
};

// Recibos hechos: un éxito con su mensaje, un problema arreglable y una pregunta.
Recibo Hecho(std::string mensaje);
Recibo Problema(std::string mensaje);
Recibo Pregunta(std::string pregunta, std::vector<std::string> opciones = {});

// Los mensajes fijos que comparten varias herramientas.
inline constexpr const char* kNoEncuentroPersona =
    "no encuentro esa persona; llama a contexto_hogar y usa el id que sale ahí";
inline constexpr const char* kSinCuentas = "todavía no llevo cuentas de dinero";
inline constexpr const char* kSinSueno = "todavía no llevo el sueño de nadie";

}  // namespace tuk::tools
