// Piezas comunes de la matriz de fallas: el ejecutable real en modo HTTP o bot sobre una
// base sembrada, consultas directas a esa base con una conexión propia, y un tmpfs chico
// en un espacio de montajes propio del proceso de prueba.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/base_migrada.h"
#include "util/latidos.h"
#include "util/proceso.h"
#include "util/servidor.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk::fallas {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Entorno = std::map<std::string, std::string>;

inline constexpr const char* kToken = "tok-fallas-5e2a";

// Ejecuta SQL con una conexión propia; devuelve el texto del error ("" si salió bien).
inline std::string Sql(const std::string& db, const std::string& s) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(h, 10000);
  char* err = nullptr;
  int rc = sqlite3_exec(h, s.c_str(), nullptr, nullptr, &err);
  std::string msg = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
  sqlite3_free(err);
  sqlite3_close(h);
  return msg;
}

// La primera columna de la primera fila como texto ("<error: ...>" si falla).
inline std::string Valor(const std::string& db, const std::string& s) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt* st = nullptr;
  std::string v = "<sin filas>";
  if (sqlite3_prepare_v2(h, s.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    v = std::string("<error: ") + sqlite3_errmsg(h) + ">";
  } else if (int rc = sqlite3_step(st); rc == SQLITE_ROW) {
    auto p = sqlite3_column_text(st, 0);
    v = p ? reinterpret_cast<const char*>(p) : "";
  } else if (rc != SQLITE_DONE) {
    v = std::string("<error: ") + sqlite3_errmsg(h) + ">";
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return v;
}

inline std::string Integridad(const std::string& db) { return Valor(db, "PRAGMA integrity_check"); }

// Una base migrada (copia de la plantilla) en `ruta` con la casa h1, Ana (Telegram 500) y
// Beto (Telegram 501).
inline void Sembrar(const std::string& ruta) {
  std::filesystem::copy_file(prueba::PlantillaMigrada(), ruta);
  std::string e = Sql(ruta,
                      "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES ('h1','Casa','UTC','2026-01-01T00:00:00Z');"
                      "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                      "('ana','h1','Ana','adulto','500'), ('beto','h1','Beto','adulto','501');");
  if (!e.empty()) throw std::runtime_error("sembrar: " + e);
}

// Monta un tmpfs de `bytes` en `dir`, en un espacio de montajes propio de este proceso (y
// de los hijos que lance): al terminar la prueba desaparece solo. Sin permiso para montar
// prueba además con un espacio de usuarios propio. Devuelve "" o por qué no se pudo.
inline std::string MontarTmpfs(const std::string& dir, size_t bytes) {
  static bool aislado = false;
  if (!aislado) {
    if (::unshare(CLONE_NEWNS) != 0) {
      uid_t uid = ::getuid();
      gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount --make-rprivate: ") + std::strerror(errno);
    aislado = true;
  }
  std::string op = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, op.c_str()) != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return "";
}

// Llena el sistema de archivos de `dir` con un archivo de relleno hasta que no quepa nada.
inline void Llenar(const std::string& archivo) {
  std::ofstream f(archivo, std::ios::binary);
  std::string bloque(4096, 'x');
  while (f.write(bloque.data(), static_cast<std::streamsize>(bloque.size())) && f.flush()) {
  }
  f.close();
  // Lo que quede por debajo de un bloque, de a un byte.
  std::ofstream g(archivo, std::ios::binary | std::ios::app);
  while (g.put('x') && g.flush()) {
  }
}

// tuk en modo HTTP sobre `db`; un cliente propio para las peticiones.
class TukHTTP {
 public:
  // Con `puerto` 0 toma uno libre.
  TukHTTP(const std::string& db, const std::string& cwd, const std::string& log, int puerto = 0) {
    puerto_ = puerto ? puerto : prueba::PuertoCerrado();
    proc_ = std::make_unique<prueba::Proceso>(
        std::vector<std::string>{prueba::BinarioTuk(), "-db", db},
        Entorno{{"TUK_TOKEN", kToken}, {"TUK_PUERTO", std::to_string(puerto_)}}, cwd, log);
  }
  // Espera a que escuche y conteste; false si no llegó a hacerlo.
  bool Listo(std::chrono::milliseconds max = 30s) {
    if (!proc_->EsperarTexto("escuchando en :" + std::to_string(puerto_), max)) return false;
    httplib::Client c("127.0.0.1", puerto_);
    c.set_connection_timeout(1, 0);
    for (int i = 0; i < 1000; ++i) {
      if (c.Get("/")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // POST a una herramienta; el estado (0 si no hubo respuesta) y el cuerpo.
  std::pair<int, std::string> Tool(const std::string& nombre, const json& cuerpo, int espera_s = 60) const {
    httplib::Client c("127.0.0.1", puerto_);
    c.set_read_timeout(espera_s, 0);
    c.set_connection_timeout(2, 0);
    auto r = c.Post(("/tools/" + nombre).c_str(), {{"Authorization", std::string("Bearer ") + kToken}}, cuerpo.dump(),
                    "application/json");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  prueba::Proceso& P() { return *proc_; }
  int Puerto() const { return puerto_; }

 private:
  int puerto_ = 0;
  std::unique_ptr<prueba::Proceso> proc_;
};

// Una creación de ítem por HTTP con título propio.
inline json Crear(const std::string& titulo) {
  return {{"hogar_id", "h1"}, {"titulo", titulo}, {"tipo", "tarea"}, {"creado_por", "ana"}};
}

// Lo que ninguna salida puede traer.
inline void RevisarSalida(const std::string& s, const std::vector<std::string>& secretos = {}) {
  EXPECT_THAT(s, testing::Not(testing::HasSubstr("AddressSanitizer")));
  EXPECT_THAT(s, testing::Not(testing::HasSubstr("runtime error")));
  EXPECT_THAT(s, testing::Not(testing::HasSubstr(kToken)));
  for (const auto& x : secretos) EXPECT_THAT(s, testing::Not(testing::HasSubstr(x))) << "un secreto en el registro";
}

using prueba::Latidos;

}  // namespace tuk::fallas
