// Un respaldo con el servicio parado, como lo corre tuk-respaldo.service: la carpeta de datos
// de solo lectura y, tras una parada limpia, sin -wal ni -shm (el lector de WAL no puede crear
// su índice). En un espacio de montajes propio, con un tmpfs que se vuelve de solo lectura.
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "comun/respaldo.h"
#include "util/temporal.h"

namespace tuk::comun {
namespace {

namespace fs = std::filesystem;

std::set<std::string> contenido(const std::string& dir) {
  std::set<std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) r.insert(e.path().filename().string());
  return r;
}

// Ejecuta `sql` en `db` y devuelve el primer valor de la última fila, o el error.
std::string sql(const std::string& db, const std::string& s, int banderas) {
  sqlite3* h = nullptr;
  std::string r;
  if (sqlite3_open_v2(db.c_str(), &h, banderas, nullptr) == SQLITE_OK) {
    char* err = nullptr;
    sqlite3_exec(
        h, s.c_str(),
        [](void* p, int n, char** v, char**) {
          if (n > 0) *static_cast<std::string*>(p) = v[0] ? v[0] : "";
          return 0;
        },
        &r, &err);
    if (err) r = std::string("error: ") + err;
    sqlite3_free(err);
  } else {
    r = std::string("error: ") + sqlite3_errmsg(h);
  }
  sqlite3_close_v2(h);
  return r;
}

TEST(Respaldar, ConElServicioParadoYLaCarpetaDeDatosDeSoloLectura) {
  prueba::CarpetaTemporal dir;
  const std::string datos = dir.Archivo("datos"), carpeta = dir.Archivo("respaldos");
  fs::create_directory(datos);
  fs::create_directory(carpeta);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", datos.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
    GTEST_SKIP() << "no hay espacio de montajes propio: " << std::strerror(errno);
  }
  const std::string db = datos + "/tuk.db";
  ASSERT_EQ(sql(db,
                "PRAGMA journal_mode=WAL; CREATE TABLE item (titulo TEXT);"
                "INSERT INTO item VALUES ('a'), ('b'), ('c'); SELECT COUNT(*) FROM item",
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
            "3");
  // Cerrada la última conexión, la base queda sola: así la deja tuk al parar limpio.
  ASSERT_EQ(contenido(datos), std::set<std::string>{"tuk.db"});
  ASSERT_EQ(::mount(nullptr, datos.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  // Lo que ve un lector común en esa carpeta: no puede crear el -shm.
  EXPECT_NE(sql(db, "SELECT COUNT(*) FROM item", SQLITE_OPEN_READONLY).rfind("error: ", 0), std::string::npos);

  auto r = Respaldar(Ctx::Fondo(), db, carpeta, absl::FromUnixSeconds(1'780'000'000));
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(*r, carpeta + "/" + NombreRespaldo(absl::FromUnixSeconds(1'780'000'000)));
  EXPECT_EQ(sql(*r, "SELECT group_concat(titulo, ',') FROM item", SQLITE_OPEN_READONLY), "a,b,c");
  EXPECT_EQ(sql(*r, "PRAGMA integrity_check", SQLITE_OPEN_READONLY), "ok");
  EXPECT_EQ(contenido(datos), std::set<std::string>{"tuk.db"}) << "la carpeta de datos no se toca";
  EXPECT_EQ(contenido(carpeta).size(), 1u);

  ::umount2(datos.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tuk::comun
