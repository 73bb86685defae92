// Fallas del disco y del archivo de la base con el ejecutable real: disco lleno (HTTP y
// bot), archivo movido o borrado mientras sirve, sistema de archivos de solo lectura, y
// otro proceso que retiene la base 30 s.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "fakes/telegram_falso.h"
#include "fallas/base.h"

namespace tuk::fallas {
namespace {

using fakes::TelegramFalso;
using testing::HasSubstr;

const std::string kErrorInterno = "{\"ok\":false,\"mensaje\":\"error interno\"}\n";

bool okTrue(const std::pair<int, std::string>& r) {
  auto j = json::parse(r.second, nullptr, false);
  return r.first == 200 && j.is_object() && j.value("ok", false) == true;
}

std::string idDe(const std::pair<int, std::string>& r) { return json::parse(r.second)["item"]["id"]; }

std::string listaSQL(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "'" : ",'") + id + "'";
  return s;
}

// Responde a `texto` de Ana (chat 500): la respuesta nueva que llegue, o "" si ninguna.
std::string decir(TelegramFalso& tg, const std::string& texto) {
  size_t antes = tg.Enviados().size();
  tg.EncolarTexto(500, 500, "Ana", texto);
  if (!tg.EsperarEnviados(antes + 1, 60s)) return "";
  return tg.Enviados()[antes].texto;
}

class MatrizDisco : public testing::Test {
 protected:
  void SetUp() override {
    datos_ = dir_.Archivo("datos");
    std::filesystem::create_directory(datos_);
    if (auto e = MontarTmpfs(datos_, 1u << 20); !e.empty()) GTEST_SKIP() << "no hay tmpfs propio: " << e;
    montado_ = true;
    db_ = datos_ + "/tuk.db";
    relleno_ = datos_ + "/relleno";
    Sembrar(db_);
  }
  void TearDown() override {
    if (montado_) ::umount2(datos_.c_str(), MNT_DETACH);
  }

  prueba::CarpetaTemporal dir_;
  std::string datos_, db_, relleno_;
  bool montado_ = false;
};

TEST_F(MatrizDisco, LlenoNiegaCadaEscrituraSigueLeyendoYSeRecupera) {
  TukHTTP tuk(db_, dir_.Ruta().string(), dir_.Archivo("tuk.log"));
  ASSERT_TRUE(tuk.Listo()) << tuk.P().Salida();
  std::vector<std::string> confirmados;
  for (int i = 0; i < 5; ++i) {
    auto r = tuk.Tool("crear_item", Crear("antes " + std::to_string(i)));
    ASSERT_TRUE(okTrue(r)) << r.second;
    confirmados.push_back(idDe(r));
  }

  Llenar(relleno_);
  for (int i = 0; i < 20; ++i) {
    auto r = tuk.Tool("crear_item", Crear("lleno " + std::to_string(i)));
    // Ni colgada ni confirmada: un error JSON.
    EXPECT_EQ(r.first, 500) << r.second;
    EXPECT_EQ(r.second, kErrorInterno);
    if (okTrue(r)) confirmados.push_back(idDe(r));
  }
  EXPECT_THAT(tuk.P().Salida(), HasSubstr("error de tool: "));
  EXPECT_THAT(tuk.P().Salida(), HasSubstr("database or disk is full"));
  auto leer = tuk.Tool("buscar_items", {{"hogar_id", "h1"}});
  ASSERT_EQ(leer.first, 200) << leer.second;
  EXPECT_EQ(json::parse(leer.second)["mensaje"], "5 ítems");
  EXPECT_EQ(Integridad(db_), "ok");
  EXPECT_EQ(tuk.P().Esperar(0ms), -1) << "el proceso sigue vivo";

  std::filesystem::remove(relleno_);
  auto r = tuk.Tool("crear_item", Crear("de vuelta"));
  ASSERT_TRUE(okTrue(r)) << r.second;
  confirmados.push_back(idDe(r));

  tuk.P().Senal(SIGTERM);
  EXPECT_EQ(tuk.P().Esperar(20s), 0) << tuk.P().Salida();
  RevisarSalida(tuk.P().Salida());
  EXPECT_EQ(Integridad(db_), "ok");
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id IN (" + listaSQL(confirmados) + ")"),
            static_cast<int64_t>(confirmados.size()));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE titulo LIKE 'lleno%'"), 0);
}

TEST_F(MatrizDisco, LlenoElBotContestaClaroYNoDejaMedioDato) {
  auto tg = std::make_unique<TelegramFalso>();
  prueba::Proceso tuk({prueba::BinarioTuk(), "-bot", "-db", db_},
                      {{"TUK_TELEGRAM_TOKEN", tg->Token()},
                       {"TUK_CODIGO_ALTA", "codigo-fallas"},
                       {"TUK_TELEGRAM_URL", tg->Base()},
                       {"TUK_PAUSA_RECIBIR", "50ms"}},
                      dir_.Ruta().string(), dir_.Archivo("bot.log"));
  ASSERT_TRUE(tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << tuk.Salida();

  Llenar(relleno_);
  struct Caso {
    std::string texto, lleno, despues, consulta, log;
  } casos[] = {
      {"/agregar Pepe", "No pude agregarla.", "Pepe queda en la casa.",
       "SELECT COUNT(*) FROM persona WHERE nombre = 'Pepe'", "bot: agregar persona: "},
      {"/mellamo Anita", "No pude cambiarlo.", "Hecho, Anita.", "SELECT COUNT(*) FROM persona WHERE nombre = 'Anita'",
       "bot: renombrar: "},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(decir(*tg, c.texto), c.lleno) << c.texto << "\n" << tuk.Salida();
    EXPECT_EQ(prueba::ContarEn(db_, c.consulta), 0) << c.texto;
    EXPECT_THAT(tuk.Salida(), HasSubstr(c.log));
  }
  EXPECT_THAT(tuk.Salida(), HasSubstr("database or disk is full"));
  EXPECT_EQ(decir(*tg, "/quienes"), "En la casa:\n· Ana (adulto)\n· Beto (adulto)\n") << "leer sigue andando";

  std::filesystem::remove(relleno_);
  for (const auto& c : casos) {
    EXPECT_EQ(decir(*tg, c.texto), c.despues) << c.texto;
    EXPECT_EQ(prueba::ContarEn(db_, c.consulta), 1) << c.texto;
  }
  tuk.Senal(SIGTERM);
  EXPECT_EQ(tuk.Esperar(20s), 0) << tuk.Salida();
  RevisarSalida(tuk.Salida(), {tg->Token(), "codigo-fallas"});
  EXPECT_EQ(Integridad(db_), "ok");
}

TEST_F(MatrizDisco, SoloLecturaNoArrancaConUnaLineaClaraYLuegoSigue) {
  {
    TukHTTP tuk(db_, dir_.Ruta().string(), dir_.Archivo("tuk1.log"));
    ASSERT_TRUE(tuk.Listo()) << tuk.P().Salida();
    ASSERT_TRUE(okTrue(tuk.Tool("crear_item", Crear("antes"))));
    // Con la base abierta para escribir, el núcleo no deja volver el sistema de solo lectura
    // (EBUSY): la falla solo puede encontrarse al arrancar.
    EXPECT_NE(::mount(nullptr, datos_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    tuk.P().Senal(SIGTERM);
    ASSERT_EQ(tuk.P().Esperar(20s), 0) << tuk.P().Salida();
  }
  ASSERT_EQ(::mount(nullptr, datos_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  for (const auto& modo : std::vector<std::vector<std::string>>{{}, {"-bot"}}) {
    std::vector<std::string> args{prueba::BinarioTuk(), "-db", db_};
    args.insert(args.end(), modo.begin(), modo.end());
    auto r = prueba::Correr(args, {{"TUK_TOKEN", kToken}, {"TUK_TELEGRAM_TOKEN", "x"}, {"TUK_CODIGO_ALTA", "y"}},
                            dir_.Ruta().string());
    EXPECT_EQ(r.estado, 1) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr("abrir db: ")) << r.salida;
    EXPECT_THAT(r.salida, HasSubstr("solo se puede leer")) << r.salida;
    RevisarSalida(r.salida);
  }

  ASSERT_EQ(::mount(nullptr, datos_.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  TukHTTP tuk(db_, dir_.Ruta().string(), dir_.Archivo("tuk2.log"));
  ASSERT_TRUE(tuk.Listo()) << tuk.P().Salida();
  EXPECT_TRUE(okTrue(tuk.Tool("crear_item", Crear("después"))));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item"), 2);
}

class MatrizBase : public testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.Archivo("tuk.db");
    Sembrar(db_);
  }
  prueba::CarpetaTemporal dir_;
  std::string db_;
};

TEST_F(MatrizBase, MovidaOBorradaMientrasSirveNoConfirmaEscriturasPerdidas) {
  auto tuk = std::make_unique<TukHTTP>(db_, dir_.Ruta().string(), dir_.Archivo("tuk1.log"));
  ASSERT_TRUE(tuk->Listo()) << tuk->P().Salida();
  std::vector<std::string> confirmados;
  auto crear = [&](const std::string& titulo) {
    auto r = tuk->Tool("crear_item", Crear(titulo));
    if (okTrue(r)) confirmados.push_back(idDe(r));
    return r;
  };
  ASSERT_TRUE(okTrue(crear("antes")));

  struct Caso {
    std::string que;
    std::function<void()> romper, arreglar;
  } casos[] = {
      // Movida y devuelta a su sitio: el mismo archivo vuelve a estar en la ruta.
      {"movida", [&] { std::filesystem::rename(db_, db_ + ".fuera"); },
       [&] { std::filesystem::rename(db_ + ".fuera", db_); }},
      // Reemplazada por una copia: otro archivo en la ruta, tampoco se escribe en el viejo.
      {"reemplazada",
       [&] {
         ASSERT_EQ(Sql(db_, "VACUUM INTO '" + db_ + ".copia'"), "");
         std::filesystem::rename(db_ + ".copia", db_);
       },
       nullptr},
  };
  for (const auto& c : casos) {
    c.romper();
    for (int i = 0; i < 3; ++i) {
      auto r = crear(c.que + " " + std::to_string(i));
      EXPECT_EQ(r.first, 500) << c.que << ": " << r.second;
      EXPECT_EQ(r.second, kErrorInterno) << c.que;
    }
    auto leer = tuk->Tool("buscar_items", {{"hogar_id", "h1"}});
    EXPECT_EQ(leer.first, 200) << c.que << ": " << leer.second;
    EXPECT_THAT(tuk->P().Salida(), HasSubstr("el archivo de la base ya no está en su ruta")) << c.que;
    if (c.arreglar) {
      c.arreglar();
      EXPECT_TRUE(okTrue(crear(c.que + " y de vuelta"))) << c.que;
    }
  }
  tuk->P().Senal(SIGTERM);
  EXPECT_EQ(tuk->P().Esperar(20s), 0) << tuk->P().Salida();
  RevisarSalida(tuk->P().Salida());
  EXPECT_EQ(Integridad(db_), "ok");
  // Lo confirmado antes del reemplazo está en la copia que quedó en la ruta.
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id IN (" + listaSQL(confirmados) + ")"),
            static_cast<int64_t>(confirmados.size()));

  // Borrada: se niega igual; una copia de respaldo puesta en su lugar y un reinicio, y sigue.
  tuk = std::make_unique<TukHTTP>(db_, dir_.Ruta().string(), dir_.Archivo("tuk2.log"));
  ASSERT_TRUE(tuk->Listo()) << tuk->P().Salida();
  ASSERT_TRUE(okTrue(crear("antes de borrar")));
  ASSERT_EQ(Sql(db_, "VACUUM INTO '" + db_ + ".respaldo'"), "");
  std::filesystem::remove(db_);
  for (int i = 0; i < 3; ++i) {
    auto r = tuk->Tool("crear_item", Crear("borrada " + std::to_string(i)));
    EXPECT_EQ(r.first, 500) << r.second;
    EXPECT_FALSE(okTrue(r));
  }
  EXPECT_EQ(tuk->Tool("buscar_items", {{"hogar_id", "h1"}}).first, 200);
  EXPECT_FALSE(std::filesystem::exists(db_)) << "ninguna conexión nueva crea una base vacía en su lugar";
  tuk->P().Senal(SIGTERM);
  EXPECT_EQ(tuk->P().Esperar(20s), 0) << tuk->P().Salida();
  RevisarSalida(tuk->P().Salida());
  std::filesystem::rename(db_ + ".respaldo", db_);
  tuk = std::make_unique<TukHTTP>(db_, dir_.Ruta().string(), dir_.Archivo("tuk3.log"));
  ASSERT_TRUE(tuk->Listo()) << tuk->P().Salida();
  EXPECT_TRUE(okTrue(crear("tras el respaldo")));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id IN (" + listaSQL(confirmados) + ")"),
            static_cast<int64_t>(confirmados.size()));
}

TEST_F(MatrizBase, RetenidaTreintaSegundosPorOtroProceso) {
  TukHTTP http(db_, dir_.Ruta().string(), dir_.Archivo("http.log"));
  TelegramFalso tg;
  prueba::Proceso bot({prueba::BinarioTuk(), "-bot", "-db", db_},
                      {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                       {"TUK_CODIGO_ALTA", "codigo-fallas"},
                       {"TUK_TELEGRAM_URL", tg.Base()},
                       {"TUK_PAUSA_RECIBIR", "50ms"}},
                      dir_.Ruta().string(), dir_.Archivo("bot.log"));
  ASSERT_TRUE(http.Listo()) << http.P().Salida();
  ASSERT_TRUE(bot.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << bot.Salida();

  // Otra conexión toma el candado de escritura y lo suelta a los 30 s.
  std::atomic<int> tomado{0};  // 1 tomado, 2 no se pudo
  std::atomic<bool> soltado{false};
  std::thread candado([&] {
    sqlite3* h = nullptr;
    sqlite3_open(db_.c_str(), &h);
    sqlite3_busy_timeout(h, 10000);
    tomado = sqlite3_exec(h, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK ? 1 : 2;
    tomado.notify_all();
    if (tomado == 1) std::this_thread::sleep_for(30s);
    soltado = true;
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  });
  tomado.wait(0);
  if (tomado != 1) candado.join();
  ASSERT_EQ(tomado, 1);

  // Escrituras por HTTP mientras dure: cada una espera su tope y falla con un error claro
  // (o sale bien si la espera alcanzó al final). Ninguna se queda colgada.
  std::mutex mu;
  std::vector<std::string> confirmados;
  int fallidas_con_candado = 0;
  std::vector<std::thread> escritores;
  for (int h = 0; h < 2; ++h) {
    escritores.emplace_back([&, h] {
      for (int i = 0; !soltado; ++i) {
        auto r = http.Tool("crear_item", Crear("retenida " + std::to_string(h) + " " + std::to_string(i)));
        bool seguia = !soltado;
        std::lock_guard lk(mu);
        if (okTrue(r)) {
          confirmados.push_back(idDe(r));
        } else {
          EXPECT_EQ(r.first, 500) << r.second;
          EXPECT_EQ(r.second, kErrorInterno);
          if (seguia) ++fallidas_con_candado;
        }
      }
    });
  }
  // Las lecturas siguen mientras tanto.
  for (int i = 0; i < 3; ++i) {
    auto r = http.Tool("buscar_items", {{"hogar_id", "h1"}});
    EXPECT_EQ(r.first, 200) << r.second;
    EXPECT_FALSE(soltado) << "la lectura no esperó al candado";
  }
  EXPECT_EQ(decir(tg, "/quienes"), "En la casa:\n· Ana (adulto)\n· Beto (adulto)\n");
  EXPECT_EQ(decir(tg, "/agregar Lola"), "No pude agregarla.");
  EXPECT_FALSE(soltado) << "el bot contestó antes de que se soltara";
  for (auto& t : escritores) t.join();
  candado.join();
  EXPECT_GT(fallidas_con_candado, 0);
  EXPECT_THAT(http.P().Salida(), HasSubstr("database is locked"));
  EXPECT_THAT(bot.Salida(), HasSubstr("bot: agregar persona: "));
  EXPECT_THAT(bot.Salida(), HasSubstr("database is locked"));

  // Suelto el candado, todo vuelve.
  auto r = http.Tool("crear_item", Crear("ya suelta"));
  ASSERT_TRUE(okTrue(r)) << r.second;
  confirmados.push_back(idDe(r));
  EXPECT_EQ(decir(tg, "/agregar Lola"), "Lola queda en la casa.");
  for (auto* p : {&http.P(), &bot}) {
    p->Senal(SIGTERM);
    EXPECT_EQ(p->Esperar(20s), 0) << p->Salida();
    RevisarSalida(p->Salida(), {tg.Token()});
  }
  EXPECT_EQ(Integridad(db_), "ok");
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id IN (" + listaSQL(confirmados) + ")"),
            static_cast<int64_t>(confirmados.size()));
}

}  // namespace
}  // namespace tuk::fallas
