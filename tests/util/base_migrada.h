// Una base con las migraciones aplicadas, para las pruebas que necesitan el esquema real.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "comun/db.h"
#include "migraciones/migraciones.h"
#include "util/temporal.h"

namespace tuk::prueba {

// El valor de un resultado que debe haber salido bien; si no, una excepción con su texto.
template <class T>
T valor(comun::Res<T> r) {
  if (!r) throw std::runtime_error("se esperaba éxito: " + r.error().Texto());
  return std::move(*r);
}

// Las migraciones se aplican una vez y el archivo se copia en cada prueba: migrar en
// cada una costaba más que la prueba. La plantilla queda en el directorio temporal con el
// hash de las migraciones en el nombre, así la comparten los procesos de ctest y una
// migración cambiada hace otra.
inline const std::string& PlantillaMigrada() {
  static const std::string ruta = [] {
    auto arbol = migraciones::ArbolEmbebido();
    if (!arbol) throw std::runtime_error(arbol.error().Texto());
    std::string todo;
    for (const auto& n : valor((*arbol)->Listar())) todo += n + '\0' + valor((*arbol)->Leer(n)) + '\0';
    const auto tmp = std::filesystem::temp_directory_path();
    const std::string final =
        (tmp / ("tuk_plantilla_" + std::to_string(std::hash<std::string>{}(todo)) + ".db")).string();
    if (std::filesystem::exists(final)) return final;
    CarpetaTemporal dir;
    std::string r = dir.Archivo("plantilla.db");
    {
      auto db = comun::Db::Abrir(r);
      if (!db) throw std::runtime_error(db.error().Texto());
      auto n = migraciones::Run(comun::Ctx::Fondo(), **db, **arbol);
      if (!n) throw std::runtime_error(n.error().Texto());
      // Todo al archivo principal, para que copiarlo baste.
      valor((*db)->Ejecutar(comun::Ctx::Fondo(), "PRAGMA wal_checkpoint(TRUNCATE)"));
      (*db)->Cerrar();
    }
    // Copia a un nombre propio y renombrado atómico: dos procesos a la vez no se pisan.
    const std::string mio = final + "." + std::to_string(::getpid());
    std::filesystem::copy_file(r, mio, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(mio, final);
    return final;
  }();
  return ruta;
}

inline std::shared_ptr<comun::Db> BaseMigrada(const std::string& ruta, int conexiones = 16) {
  std::filesystem::copy_file(PlantillaMigrada(), ruta);
  auto db = comun::Db::Abrir(ruta, comun::Db::Opciones{.max_conexiones = conexiones});
  if (!db) throw std::runtime_error(db.error().Texto());
  auto arbol = migraciones::ArbolEmbebido();
  if (!arbol) throw std::runtime_error(arbol.error().Texto());
  const auto todas = static_cast<int64_t>(valor((*arbol)->Listar()).size());
  if (valor(db.value()->Entero(comun::Ctx::Fondo(), "SELECT COUNT(*) FROM schema_migrations")) != todas) {
    throw std::runtime_error("la plantilla no trae todas las migraciones");
  }
  return *db;
}

}  // namespace tuk::prueba
