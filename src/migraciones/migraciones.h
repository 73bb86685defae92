// Aplicación de migraciones: cada archivo .sql pendiente, en orden de nombre, entero o
// nada, junto con su registro en schema_migrations.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "comun/ctx.h"
#include "comun/db.h"
#include "comun/error.h"
#include "migraciones/embebidas.h"

namespace tuk::migraciones {

// Árbol de archivos de solo lectura con las migraciones.
class Arbol {
 public:
  virtual ~Arbol() = default;
  virtual comun::Res<std::vector<std::string>> Listar() const = 0;
  virtual comun::Res<std::string> Leer(const std::string& nombre) const = 0;
};

// Árbol en memoria: nombre -> contenido.
class ArbolMemoria : public Arbol {
 public:
  explicit ArbolMemoria(std::map<std::string, std::string> archivos) : archivos_(std::move(archivos)) {}
  comun::Res<std::vector<std::string>> Listar() const override;
  comun::Res<std::string> Leer(const std::string& nombre) const override;

 private:
  std::map<std::string, std::string> archivos_;
};

// El árbol de las migraciones compiladas en el ejecutable.
comun::Res<std::unique_ptr<Arbol>> ArbolEmbebido();

// Aplica lo pendiente; devuelve cuántos archivos se aplicaron en esta corrida. Ante una
// falla, `aplicadas_antes` (si no es nulo) recibe cuántos se aplicaron antes de ella.
// `parar` se mira antes de cada migración: una parada pedida no corta la que está en curso,
// y la siguiente ya no empieza (ErrCancelado).
comun::Res<int> Run(const comun::Ctx& ctx, comun::Db& db, const Arbol& arbol, int* aplicadas_antes = nullptr,
                    std::stop_token parar = {});

// Lo que una base ya tiene y lo que le falta, sin crear ni escribir nada: una base nueva
// (sin schema_migrations) tiene 0 aplicadas y todo pendiente.
struct Situacion {
  int aplicadas = 0;
  std::vector<std::string> pendientes;  // en el orden en que se aplicarían
};
comun::Res<Situacion> Revisar(const comun::Ctx& ctx, comun::Db& db, const Arbol& arbol);

// Internas, expuestas para las pruebas.
comun::Res<std::set<std::string>> aplicadas(const comun::Ctx& ctx, comun::Db& db);
comun::Res<std::vector<std::string>> pendientesEn(const Arbol& arbol, const std::set<std::string>& hechas);
comun::Res<void> aplicar(const comun::Ctx& ctx, comun::Db& db, const Arbol& arbol, const std::string& nombre);

}  // namespace tuk::migraciones
