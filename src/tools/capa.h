// Capa de herramientas: cada herramienta que el modelo puede llamar y cada ruta del
// servidor HTTP es un método de `Capa`, que contesta con un `Recibo`. Tres clases de
// desenlace: éxito (ok true), un problema que el miembro o el modelo pueden arreglar o una
// pregunta (ok false, sin error), y todo lo demás, que es un error con recibo vacío.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include "almacen/almacen.h"
#include "comun/ctx.h"
#include "comun/error.h"
#include "comun/json.h"
#include "perfil/perfil.h"
#include "tiempo/claude.h"

namespace tuk::presupuesto {
class Repo;
}
namespace tuk::sueno {
class Repo;
}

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

// Recibos hechos: un problema arreglable y una pregunta.
Recibo Problema(std::string mensaje);
Recibo Pregunta(std::string pregunta, std::vector<std::string> opciones = {});

// Entrada de crear_item.
struct EntradaCrear {
  std::string HogarID;
  std::string Titulo;
  std::string Tipo;  // "evento" o "tarea"
  std::string CreadoPor;
  std::string Origen;  // "telegram" desde la conversación; lo que mande un cliente HTTP
  std::string CuandoTexto;
  std::string CadenciaTexto;
  std::string Lista;
  absl::Time Ahora;  // referencia para resolver fechas, UTC
};

// Entrada de definir_presupuesto: quince textos, vacíos cuando no vienen.
struct EntradaDefinir {
  std::string Ciclo{}, Ingreso{}, Variables{}, Imprevistos{}, Ahorro{};
  std::string Fijo{}, Monto{}, Dia{}, QuitarFijo{};
  std::string Tarjeta{}, DiaCorte{}, DiaPago{};
  std::string Moneda{}, Tasa{}, Recibido{};
};

// Los mensajes fijos que comparten varias herramientas.
inline constexpr const char* kNoEncuentroPersona =
    "no encuentro esa persona; llama a contexto_hogar y usa el id que sale ahí";
inline constexpr const char* kSinCuentas = "todavía no llevo cuentas de dinero";
inline constexpr const char* kSinSueno = "todavía no llevo el sueño de nadie";

class Capa {
 public:
  Capa(std::shared_ptr<almacen::Almacen> alm, std::shared_ptr<perfil::Repo> perf,
       std::shared_ptr<const tiempo::Resolutor> res)
      : alm(std::move(alm)), perf(std::move(perf)), res(std::move(res)) {}

  // --- Perfiles ---
  comun::Res<Recibo> ContextoHogar(const comun::Ctx& ctx, const std::string& hogarID) const;
  comun::Res<Recibo> ActualizarContexto(const comun::Ctx& ctx, const std::string& hogarID,
                                        const std::string& personaID, const std::string& contenido,
                                        const std::string& porQuien) const;

  // --- Ítems ---
  comun::Res<Recibo> BuscarItems(const comun::Ctx& ctx, const std::string& hogarID,
                                 const almacen::Filtro& filtro) const;
  comun::Res<Recibo> CrearItem(const comun::Ctx& ctx, const EntradaCrear& e) const;
  comun::Res<Recibo> ActualizarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                                    const almacen::Cambios& cambios) const;
  // tomar_item: ActualizarItem con solo el dueño.
  comun::Res<Recibo> TomarItem(const comun::Ctx& ctx, const std::string& hogarID, const std::string& id,
                               const std::string& personaID) const;
  comun::Res<Recibo> Deshacer(const comun::Ctx& ctx, const std::string& hogarID, const std::string& token) const;

  // --- Dinero (solo el del miembro que habla) ---
  comun::Res<Recibo> VerPresupuesto(const comun::Ctx& ctx, const std::string& hogarID,
                                    const std::string& personaID) const;
  comun::Res<Recibo> ApuntarGasto(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                  const std::string& monto, const std::string& concepto, const std::string& bolsa,
                                  const std::string& tarjeta) const;
  comun::Res<Recibo> DefinirPresupuesto(const comun::Ctx& ctx, const std::string& personaID,
                                        const EntradaDefinir& e) const;
  comun::Res<Recibo> Metas(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                           const std::string& nombre, const std::string& monto, const std::string& fecha,
                           absl::Time ahora) const;

  // --- Sueño de los niños ---
  comun::Res<Recibo> Sueno(const comun::Ctx& ctx, const std::string& hogarID, const std::string& ninoID,
                           const std::string& tipo, absl::Time ahora) const;

  // --- Piezas compartidas ---
  // Zona del hogar; un nombre que la base de zonas no conoce es UTC. El centinela de hogar
  // inexistente pasa tal cual.
  comun::Res<absl::TimeZone> zonaDeHogar(const comun::Ctx& ctx, const std::string& hogarID) const;
  // Nombre del miembro, o "alguien de la casa".
  std::string nombreDe(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID) const;
  // Novedad para los demás; una falla solo se registra.
  void contar(const comun::Ctx& ctx, const std::string& hogarID, const std::string& autorID,
              const std::string& texto) const;

  std::shared_ptr<almacen::Almacen> alm;
  std::shared_ptr<perfil::Repo> perf;
  std::shared_ptr<const tiempo::Resolutor> res;  // puede faltar
  std::shared_ptr<presupuesto::Repo> Presu;      // solo en modo bot
  std::shared_ptr<sueno::Repo> Sue;              // solo en modo bot
};

// Una línea en español de un ítem, con sus instantes leídos en `zona`.
std::string eco(absl::TimeZone zona, const almacen::Item& it);

}  // namespace tuk::tools
