// Libro de uso del modelo: una fila por llamada en `uso_modelo`, con los tokens crudos, y
// una por nota de voz transcrita en `uso_voz`.
// El dinero se calcula al leer, porque los precios cambian y así la historia no se reescribe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"

namespace tuk::uso {

// Suma de las llamadas de un hogar desde un instante.
struct Resumen {
  int64_t Llamadas = 0;
  int64_t Entrada = 0;
  int64_t Salida = 0;
  int64_t CacheEscrito = 0;
  int64_t CacheLeido = 0;
  double Dolares = 0;
  // Las notas de voz transcritas, aparte del modelo.
  int64_t Notas = 0;
  int64_t SegundosVoz = 0;
  double DolaresVoz = 0;
};

// Dólares por millón de tokens de entrada y de salida.
struct Precio {
  double Entrada = 0;
  double Salida = 0;
  bool operator==(const Precio&) const = default;
};

// Tabla de precios por id exacto de modelo; uno desconocido cuesta 0.
Precio precioDe(const std::string& modelo, absl::Time cuando);
// Si la tabla de precios conoce ese id.
bool PrecioConocido(const std::string& modelo);

// Sin estado propio: cualquier tarea puede registrar o leer.
class Contador {
 public:
  explicit Contador(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

  // Falla: "registrar uso: %w".
  comun::Res<void> Registrar(const comun::Ctx& ctx, const std::string& hogarID, const std::string& modelo,
                             const std::string& proposito, int64_t entrada, int64_t salida, int64_t cacheEscrito,
                             int64_t cacheLeido) const;

  // Una nota de voz transcrita: sus segundos y lo que costó. Falla: "registrar voz: %w".
  comun::Res<void> RegistrarVoz(const comun::Ctx& ctx, const std::string& hogarID, const std::string& modelo,
                                int64_t segundos, double dolares) const;

  // Las filas del hogar con creado_en >= desde (las del modelo y las de voz). Fallas: "leer uso: %w", "leer fila de uso: %w".
  comun::Res<uso::Resumen> Resumen(const comun::Ctx& ctx, const std::string& hogarID, absl::Time desde) const;

  // Costura de pruebas: el reloj del registro (vacío = la hora de verdad).
  std::function<absl::Time()> ahora;

 private:
  std::shared_ptr<comun::Db> db_;
};

std::shared_ptr<Contador> Nuevo(std::shared_ptr<comun::Db> db);

}  // namespace tuk::uso
