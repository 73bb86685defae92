// tuk -respaldo con el ejecutable real: bajo escrituras HTTP (y la restauración tal como la
// cuenta la guía de operación), la poda de los viejos, y cada falla sin dejar nada a medias.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fallas/base.h"

namespace tuk::fallas {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Lo que queda en una carpeta, ocultos incluidos.
std::set<std::string> contenido(const std::string& dir) {
  std::set<std::string> r;
  for (const auto& e : fs::directory_iterator(dir)) r.insert(e.path().filename().string());
  return r;
}

struct Corrida {
  int estado = -1;
  std::string salida;
};

// tuk -respaldo con la salida y el error juntos, como los ve el operador.
Corrida respaldar(const prueba::CarpetaTemporal& dir, const std::string& db, std::vector<std::string> extra) {
  std::vector<std::string> args{prueba::BinarioTuk(), "-db", db};
  args.insert(args.end(), extra.begin(), extra.end());
  prueba::Proceso p(args, {}, dir.Ruta().string(), dir.Archivo("respaldo.log"));
  Corrida c;
  c.estado = p.Esperar(120s);
  c.salida = p.Salida();
  return c;
}

std::string leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool esNombreDeRespaldo(const std::string& n) {
  static const std::regex kForma(R"(tuk-\d{8}-\d{6}\.db)");
  return std::regex_match(n, kForma);
}

TEST(MatrizRespaldo, BajoEscriturasHTTPGuardaLoConfirmadoYSeRestaura) {
  prueba::CarpetaTemporal dir;
  std::string db = dir.Archivo("tuk.db"), carpeta = dir.Archivo("respaldos");
  Sembrar(db);
  fs::create_directory(carpeta);
  std::vector<std::string> confirmadosAntes;
  {
    TukHTTP tuk(db, dir.Ruta().string(), dir.Archivo("tuk.log"));
    ASSERT_TRUE(tuk.Listo()) << tuk.P().Salida();
    // Cuatro clientes escriben sin parar mientras corre el respaldo.
    std::mutex m;
    std::vector<std::string> confirmados;
    std::atomic<bool> parar{false};
    std::vector<std::thread> escritores;
    for (int w = 0; w < 4; ++w) {
      escritores.emplace_back([&, w] {
        for (int i = 0; !parar; ++i) {
          auto r = tuk.Tool("crear_item", Crear("w" + std::to_string(w) + "-" + std::to_string(i)));
          if (r.first == 200 && json::parse(r.second).value("ok", false)) {
            std::lock_guard l(m);
            confirmados.push_back(json::parse(r.second)["item"]["id"]);
          }
        }
      });
    }
    auto cuantos = [&] {
      std::lock_guard l(m);
      return confirmados.size();
    };
    while (cuantos() < 40) std::this_thread::sleep_for(10ms);
    {
      std::lock_guard l(m);
      confirmadosAntes = confirmados;
    }
    auto c = respaldar(dir, db, {"-respaldo", carpeta, "-guardar", "5"});
    size_t durante = cuantos();
    parar = true;
    for (auto& t : escritores) t.join();
    ASSERT_EQ(c.estado, 0) << c.salida;
    EXPECT_GT(cuantos(), durante) << "los escritores siguieron mientras se respaldaba";
    RevisarSalida(c.salida);

    // Una sola línea: la ruta del respaldo, con su nombre y su modo.
    ASSERT_FALSE(c.salida.empty());
    EXPECT_EQ(std::count(c.salida.begin(), c.salida.end(), '\n'), 1) << c.salida;
    std::string ruta = c.salida.substr(0, c.salida.size() - 1);
    EXPECT_EQ(fs::path(ruta).parent_path(), fs::path(carpeta));
    EXPECT_TRUE(esNombreDeRespaldo(fs::path(ruta).filename().string())) << ruta;
    EXPECT_EQ(contenido(carpeta), std::set<std::string>{fs::path(ruta).filename().string()}) << "ni temporales ni -wal";
    struct stat st {};
    ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Integridad(ruta), "ok");
    EXPECT_EQ(prueba::ContarEn(ruta, "SELECT COUNT(*) FROM item WHERE id IN (" + [&] {
                std::string s;
                for (const auto& id : confirmadosAntes) s += (s.empty() ? "'" : ",'") + id + "'";
                return s;
              }() + ")"),
              static_cast<int64_t>(confirmadosAntes.size()));

    tuk.P().Senal(SIGTERM);
    ASSERT_EQ(tuk.P().Esperar(20s), 0) << tuk.P().Salida();

    // Restaurar como dice la guía: el respaldo en lugar de la base, sin su -wal ni su -shm.
    std::string orden = "install -m 0600 '" + ruta + "' '" + db + "' && rm -f '" + db + "-wal' '" + db + "-shm'";
    ASSERT_EQ(std::system(orden.c_str()), 0);
  }
  TukHTTP otra(db, dir.Ruta().string(), dir.Archivo("tuk2.log"));
  ASSERT_TRUE(otra.Listo()) << otra.P().Salida();
  auto r = otra.Tool("buscar_items", {{"hogar_id", "h1"}});
  ASSERT_EQ(r.first, 200) << r.second;
  std::set<std::string> vistos;
  const json recibo = json::parse(r.second);
  for (const auto& it : recibo["items"]) vistos.insert(it["id"].get<std::string>());
  for (const auto& id : confirmadosAntes) EXPECT_TRUE(vistos.contains(id)) << "falta " << id;
  otra.P().Senal(SIGTERM);
  EXPECT_EQ(otra.P().Esperar(20s), 0) << otra.P().Salida();
}

TEST(MatrizRespaldo, GuardarDejaLosNMasNuevosYNadaMasSeToca) {
  prueba::CarpetaTemporal dir;
  std::string db = dir.Archivo("tuk.db"), carpeta = dir.Archivo("respaldos");
  Sembrar(db);
  fs::create_directory(carpeta);
  // Respaldos viejos, y vecinos que se parecen pero no son de este comando.
  const std::vector<std::string> viejos = {"tuk-20240101-000000.db", "tuk-20250101-000000.db",
                                           "tuk-20250601-120000.db", "tuk-20251231-235959.db"};
  const std::vector<std::string> ajenos = {"notas.txt", "tuk-20200101-000000.db.bak", "casa-20200101-000000.db",
                                           "tuk-2020-01-01.db", "tuk.db.antes-0018", ".tuk-20200101-000000.db"};
  for (const auto& n : viejos) std::ofstream(carpeta + "/" + n) << "viejo " << n;
  for (const auto& n : ajenos) std::ofstream(carpeta + "/" + n) << "ajeno " << n;
  fs::create_directory(carpeta + "/tuk-20190101-000000.db");  // una carpeta con ese nombre tampoco
  fs::create_symlink(carpeta + "/notas.txt", carpeta + "/tuk-20180101-000000.db");

  struct Caso {
    int guardar;
    std::vector<std::string> quedan;  // de los viejos
  } casos[] = {
      {5, {"tuk-20240101-000000.db", "tuk-20250101-000000.db", "tuk-20250601-120000.db", "tuk-20251231-235959.db"}},
      {3, {"tuk-20251231-235959.db"}},  // con los dos nuevos, tres
      {1, {}},
  };
  std::set<std::string> nuevos;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.guardar);
    // Dos respaldos en el mismo segundo no se pisan: el segundo falla; se espera al siguiente.
    std::this_thread::sleep_for(1100ms);
    auto r = respaldar(dir, db, {"-respaldo", carpeta, "-guardar", std::to_string(c.guardar)});
    ASSERT_EQ(r.estado, 0) << r.salida;
    std::string hecho = fs::path(r.salida.substr(0, r.salida.size() - 1)).filename().string();
    nuevos.insert(hecho);
    std::set<std::string> esperado(c.quedan.begin(), c.quedan.end());
    esperado.insert(ajenos.begin(), ajenos.end());
    esperado.insert({"tuk-20190101-000000.db", "tuk-20180101-000000.db"});
    // Los nuevos de este caso y de los anteriores que siguen entre los N más nuevos.
    std::vector<std::string> propios(nuevos.begin(), nuevos.end());
    std::sort(propios.rbegin(), propios.rend());
    for (size_t i = 0; i < propios.size() && i < static_cast<size_t>(c.guardar); ++i) esperado.insert(propios[i]);
    EXPECT_EQ(contenido(carpeta), esperado);
    for (const auto& n : ajenos) EXPECT_EQ(leer(carpeta + "/" + n), "ajeno " + n);
  }
}

// Cada falla: estado 1, una línea que dice qué pasó, y ningún archivo nuevo en la carpeta.
TEST(MatrizRespaldo, LasFallasSalenConUnoYNoDejanNadaAMedias) {
  prueba::CarpetaTemporal dir;
  std::string db = dir.Archivo("tuk.db");
  Sembrar(db);
  // Una base dañada: una página del medio pisada.
  std::string danada = dir.Archivo("danada.db");
  fs::copy_file(db, danada);
  {
    std::fstream f(danada, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 3);
    std::string basura(4096, '\xAB');
    f.write(basura.data(), static_cast<std::streamsize>(basura.size()));
  }
  std::string lleno = dir.Archivo("lleno"), soloLectura = dir.Archivo("ro");
  fs::create_directory(lleno);
  fs::create_directory(soloLectura);
  bool hayTmpfs = MontarTmpfs(lleno, 64u << 10).empty() && MontarTmpfs(soloLectura, 64u << 10).empty() &&
                  ::mount(nullptr, soloLectura.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (hayTmpfs) Llenar(lleno + "/relleno");
  fs::create_directory(dir.Archivo("sana"));

  struct Caso {
    const char* nombre;
    std::string base, carpeta;
    const char* texto;
    bool tmpfs;
  } casos[] = {
      {"carpeta que no existe", db, dir.Archivo("no-hay"), "No such file or directory", false},
      {"carpeta que es un archivo", db, danada, "no es una carpeta", false},
      {"base que no existe", dir.Archivo("otra.db"), dir.Archivo("sana"), "otra.db", false},
      {"base dañada", danada, dir.Archivo("sana"), "malformed", false},
      {"disco lleno", db, lleno, "full", true},
      {"carpeta de solo lectura", db, soloLectura, "Read-only file system", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.tmpfs && !hayTmpfs) {
      std::printf("sin tmpfs propio se salta: %s\n", c.nombre);
      continue;
    }
    auto antes = fs::is_directory(c.carpeta) ? contenido(c.carpeta) : std::set<std::string>{};
    auto r = respaldar(dir, c.base, {"-respaldo", c.carpeta, "-guardar", "2"});
    EXPECT_EQ(r.estado, 1) << r.salida;
    EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 1) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr("respaldo: "));
    EXPECT_THAT(r.salida, HasSubstr(c.texto));
    RevisarSalida(r.salida);
    if (fs::is_directory(c.carpeta)) {
      EXPECT_EQ(contenido(c.carpeta), antes);
    }
  }
  EXPECT_FALSE(fs::exists(dir.Archivo("otra.db"))) << "el respaldo no crea la base";
}

}  // namespace
}  // namespace tuk::fallas
