#include "comun/respaldo.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include <absl/time/time.h>

namespace tuk::comun {

namespace {

namespace fs = std::filesystem;

std::string errnoTexto(const std::string& que, int e) { return fmt::format("{}: {}", que, std::strerror(e)); }

// Sincroniza un archivo o una carpeta ya escritos.
Res<void> sincronizar(const std::string& ruta, bool carpeta) {
  int fd = ::open(ruta.c_str(), (carpeta ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Falla(errnoTexto("abrir " + ruta, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return Falla(errnoTexto("sincronizar " + ruta, e));
  return {};
}

void borrarRastros(const std::string& tmp) {
  for (const char* s : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + s).c_str());
}

struct Cerrar {
  sqlite3* h = nullptr;
  ~Cerrar() {
    if (h) sqlite3_close_v2(h);
  }
};

std::string textoDe(sqlite3* h, int rc) {
  std::string t = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  return t.empty() ? sqlite3_errstr(rc) : t;
}

// Lo que dice si la base cambió mientras se copiaba sin candados: tamaño, hora e inodo.
struct Huella {
  bool existe = false;
  off_t tam = 0;
  int64_t mtime_ns = 0;
  ino_t inodo = 0;
  bool operator==(const Huella&) const = default;
};

Huella huella(const std::string& ruta) {
  struct stat st {};
  Huella h;
  if (::stat(ruta.c_str(), &st) != 0) return h;
  h.existe = true;
  h.tam = st.st_size;
  h.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  h.inodo = st.st_ino;
  return h;
}

// URI de SQLite para una ruta: solo %, ? y # cambian de sentido dentro de ella.
std::string uri(const std::string& ruta, const char* parametros) {
  std::string u = "file:";
  for (char c : ruta) {
    if (c == '%' || c == '?' || c == '#') {
      u += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      u += c;
    }
  }
  return u + "?" + parametros;
}

// Abre la base de solo lectura y lee su esquema. En WAL, el lector tiene que poder crear el
// -shm; con el servicio parado no lo hay, y el respaldo corre con la carpeta de datos de solo
// lectura. Si además no hay -wal, todo está en el archivo de la base: se lee inmutable, sin
// -shm ni candados, y `inmutable` queda en true para que quien copia revise después que
// nadie la tocó mientras tanto.
Res<void> abrirOrigen(const std::string& origen, Cerrar& src, bool& inmutable) {
  inmutable = false;
  auto leerEsquema = [&]() { return sqlite3_exec(src.h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr); };
  int rc = sqlite3_open_v2(origen.c_str(), &src.h, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(src.h, 5000);
    rc = leerEsquema();
    if (rc == SQLITE_OK) return {};
  }
  const int primera = rc;
  const std::string texto = textoDe(src.h, rc);
  const bool sinIndice = (primera & 0xff) == SQLITE_CANTOPEN || (primera & 0xff) == SQLITE_READONLY;
  if (!sinIndice || huella(origen + "-wal").existe || huella(origen + "-shm").existe || !huella(origen).existe) {
    return Falla(fmt::format("abrir {}: {}", origen, texto));
  }
  sqlite3_close_v2(src.h);
  src.h = nullptr;
  rc = sqlite3_open_v2(uri(origen, "immutable=1").c_str(), &src.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK) rc = leerEsquema();
  if (rc != SQLITE_OK) return Falla(fmt::format("abrir {}: {}", origen, textoDe(src.h, rc)));
  inmutable = true;
  return {};
}

// El trabajo de SQLite sobre el temporal ya creado: copiar, pasar a journal de rollback (la
// copia sola, sin -wal al lado, se abre hasta de solo lectura) y revisar.
Res<void> copiarEn(const Ctx& ctx, const std::string& origen, const std::string& tmp) {
  Cerrar src, dst;
  // Solo lectura: el respaldo nunca escribe la base, ni siquiera un checkpoint al cerrar.
  const Huella antes = huella(origen);
  bool inmutable = false;
  if (auto r = abrirOrigen(origen, src, inmutable); !r) return r;
  int rc = sqlite3_open_v2(tmp.c_str(), &dst.h, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) return Falla(fmt::format("abrir la copia: {}", textoDe(dst.h, rc)));

  sqlite3_backup* b = sqlite3_backup_init(dst.h, "main", src.h, "main");
  if (!b) return Falla(fmt::format("empezar la copia: {}", textoDe(dst.h, sqlite3_errcode(dst.h))));
  // De un solo paso: una sola instantánea de lectura. Por pasos, cada escritura de otro
  // proceso haría empezar de nuevo, y con el servicio escribiendo no terminaría nunca.
  for (;;) {
    rc = sqlite3_backup_step(b, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (auto e = ctx.Esperar(absl::Milliseconds(50))) {
      sqlite3_backup_finish(b);
      return Falla(*e);
    }
  }
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return Falla(fmt::format("copiar: {}", sqlite3_errstr(rc)));
  if (fin != SQLITE_OK) return Falla(fmt::format("copiar: {}", textoDe(dst.h, fin)));
  // Sin candados nada frena a un tuk que arranque a mitad de la copia: si la base o su -wal
  // cambiaron, la copia puede mezclar dos estados y no se guarda.
  if (inmutable && (huella(origen) != antes || huella(origen + "-wal").existe)) {
    return Falla(fmt::format("{} cambió mientras la copiaba (¿arrancó tuk?): vuelve a respaldar", origen));
  }

  char* err = nullptr;
  rc = sqlite3_exec(dst.h, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err);
  std::string texto = err ? err : "";
  sqlite3_free(err);
  if (rc != SQLITE_OK) return Falla(fmt::format("preparar la copia: {}", texto.empty() ? sqlite3_errstr(rc) : texto));

  std::vector<std::string> filas;
  rc = sqlite3_exec(
      dst.h, "PRAGMA integrity_check",
      [](void* p, int n, char** v, char**) {
        if (n > 0) static_cast<std::vector<std::string>*>(p)->push_back(v[0] ? v[0] : "");
        return 0;
      },
      &filas, &err);
  texto = err ? err : "";
  sqlite3_free(err);
  if (rc != SQLITE_OK) return Falla(fmt::format("revisar la copia: {}", texto.empty() ? sqlite3_errstr(rc) : texto));
  if (filas.size() != 1 || filas[0] != "ok") {
    // El informe trae saltos de línea: el error va en una sola.
    std::string primera = filas.empty() ? "sin respuesta" : filas[0];
    std::replace(primera.begin(), primera.end(), '\n', ' ');
    return Falla(fmt::format("la copia no pasó integrity_check: {}", primera));
  }
  rc = sqlite3_close(dst.h);
  dst.h = nullptr;
  if (rc != SQLITE_OK) return Falla(fmt::format("cerrar la copia: {}", sqlite3_errstr(rc)));
  return {};
}

bool esNombreDeRespaldo(const std::string& n) {
  // tuk-AAAAMMDD-HHMMSS.db
  if (n.size() != 22 || !n.starts_with("tuk-") || n[12] != '-' || !n.ends_with(".db")) return false;
  for (size_t i = 4; i < 19; ++i) {
    if (i == 12) continue;
    if (n[i] < '0' || n[i] > '9') return false;
  }
  return true;
}

}  // namespace

Res<void> CopiarBase(const Ctx& ctx, const std::string& origen, const std::string& destino, bool reemplazar) {
  fs::path d(destino);
  std::string carpeta = d.has_parent_path() ? d.parent_path().string() : ".";
  // Oculto y con el pid: nunca se confunde con un respaldo ni choca con otra corrida.
  std::string tmp = (fs::path(carpeta) / ("." + d.filename().string() + ".parcial-" + std::to_string(::getpid())))
                        .string();
  borrarRastros(tmp);
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Falla(errnoTexto("no puedo escribir en " + carpeta, errno));
  // El modo no depende de la umask de quien corre.
  (void)::fchmod(fd, 0600);
  ::close(fd);

  auto hecho = [&]() -> Res<void> {
    if (auto r = copiarEn(ctx, origen, tmp); !r) return r;
    if (auto r = sincronizar(tmp, false); !r) return r;
    if (reemplazar) {
      if (::rename(tmp.c_str(), destino.c_str()) != 0) return Falla(errnoTexto("nombrar " + destino, errno));
    } else {
      // link falla si el nombre ya existe: un respaldo nunca pisa a otro.
      if (::link(tmp.c_str(), destino.c_str()) != 0) return Falla(errnoTexto("nombrar " + destino, errno));
      ::unlink(tmp.c_str());
    }
    return sincronizar(carpeta, true);
  }();
  borrarRastros(tmp);
  return hecho;
}

std::string NombreRespaldo(absl::Time ahora) { return absl::FormatTime("tuk-%Y%m%d-%H%M%S.db", ahora, absl::UTCTimeZone()); }

Res<std::string> Respaldar(const Ctx& ctx, const std::string& base, const std::string& dir, absl::Time ahora) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Falla(errnoTexto("la carpeta " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return Falla(fmt::format("{} no es una carpeta", dir));
  if (::access(base.c_str(), F_OK) != 0) return Falla(errnoTexto("la base " + base, errno));
  std::string destino = (fs::path(dir) / NombreRespaldo(ahora)).string();
  if (auto r = CopiarBase(ctx, base, destino, false); !r) return Falla(r.error());
  return destino;
}

Res<std::vector<std::string>> PodarRespaldos(const std::string& dir, int guardar) {
  std::vector<std::string> nombres;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // Solo archivos comunes con el nombre exacto: un enlace u otra cosa con ese nombre no
    // la puso este comando.
    if (esNombreDeRespaldo(n) && it->is_regular_file() && !it->is_symlink()) nombres.push_back(n);
  }
  if (ec) return Falla(fmt::format("leer {}: {}", dir, ec.message()));
  // El nombre lleva la fecha: el orden de texto es el del tiempo.
  std::sort(nombres.begin(), nombres.end(), std::greater<>());
  std::vector<std::string> borrados;
  for (size_t i = static_cast<size_t>(std::max(guardar, 0)); i < nombres.size(); ++i) {
    std::string ruta = (fs::path(dir) / nombres[i]).string();
    if (::unlink(ruta.c_str()) != 0) return Falla(errnoTexto("borrar " + ruta, errno));
    borrados.push_back(ruta);
  }
  return borrados;
}

}  // namespace tuk::comun
