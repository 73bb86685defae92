#include "comun/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "util/temporal.h"

namespace tuk::comun {
namespace {

class DbTest : public testing::Test {
 protected:
  void SetUp() override {
    auto d = Db::Abrir(dir_.Archivo("t.db"), Db::Opciones{.max_conexiones = 4});
    ASSERT_TRUE(d) << d.error().Texto();
    db_ = *d;
    ASSERT_TRUE(db_->Ejecutar(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  }
  prueba::CarpetaTemporal dir_;
  std::shared_ptr<Db> db_;
  Ctx ctx_;
};

TEST_F(DbTest, CadaConexionDelPoolTieneLosTresAjustes) {
  std::vector<Reserva> reservas;
  for (int i = 0; i < 4; ++i) {
    auto r = db_->Reservar(ctx_);
    ASSERT_TRUE(r);
    reservas.push_back(std::move(*r));
  }
  for (auto& r : reservas) {
    EXPECT_EQ(*r.Entero(ctx_, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(*r.Entero(ctx_, "PRAGMA busy_timeout"), 5000);
    std::string modo;
    ASSERT_TRUE(r.ConsultarFila(ctx_, "PRAGMA journal_mode", {}, [&](const Fila& f) -> Res<void> {
      modo = f.Texto(0);
      return {};
    }));
    EXPECT_EQ(modo, "wal");
  }
}

TEST_F(DbTest, ParametrosNulosYFilas) {
  ASSERT_EQ(*db_->Ejecutar(ctx_, "INSERT INTO t (id, v) VALUES (?, ?), (?, ?)",
                           {1, std::optional<std::string>{}, 2, std::string("dos")}),
            2);
  std::vector<std::optional<std::string>> vs;
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT v FROM t ORDER BY id", {}, [&](const Fila& f) -> Res<void> {
    vs.push_back(f.TextoNulo(0));
    return {};
  }));
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_FALSE(vs[0].has_value());
  EXPECT_EQ(vs[1], "dos");
  auto nada = db_->ConsultarFila(ctx_, "SELECT v FROM t WHERE id = ?", {99}, [](const Fila&) -> Res<void> { return {}; });
  ASSERT_FALSE(nada);
  EXPECT_TRUE(es(nada.error(), ErrSinFilas));
  // Un error de la función corta el recorrido y llega tal cual.
  int vistas = 0;
  auto corte = db_->Consultar(ctx_, "SELECT id FROM t", {}, [&](const Fila&) -> Res<void> {
    ++vistas;
    return Falla(Error("basta"));
  });
  ASSERT_FALSE(corte);
  EXPECT_EQ(corte.error().Texto(), "basta");
  EXPECT_EQ(vistas, 1);
  // Dos sentencias en una llamada: la segunda no se pierde en silencio.
  auto dos = db_->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (10); INSERT INTO t (id) VALUES (11)");
  ASSERT_FALSE(dos);
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t WHERE id >= 10"), 0);
  // Cantidad de parámetros equivocada: error, no un valor inventado.
  EXPECT_FALSE(db_->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (?)", {}));
}

TEST_F(DbTest, TxSinConfirmarSeDeshaceYConfirmadaQueda) {
  {
    auto tx = db_->Comenzar(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (id, v) VALUES (1, 'x')"));
  }
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = db_->Comenzar(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (id, v) VALUES (1, 'x')"));
    ASSERT_TRUE(tx->Confirmar());
    EXPECT_FALSE(tx->Ejecutar(ctx_, "INSERT INTO t (id, v) VALUES (2, 'x')")) << "cerrada tras confirmar";
  }
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DbTest, TxTomaElCandadoDeEscrituraDeEntrada) {
  auto tx = db_->Comenzar(ctx_);
  ASSERT_TRUE(tx);
  // Otra conexión intentando escribir espera y, con un plazo corto, no entra.
  auto otra = Conexion::Abrir(dir_.Archivo("t.db"));
  ASSERT_TRUE(otra);
  auto r = (*otra)->Ejecutar(ctx_.ConTimeout(absl::Milliseconds(50)), "BEGIN IMMEDIATE");
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrPlazoVencido)) << r.error().Texto();
}

TEST_F(DbTest, ElContextoInterrumpeUnaConsultaLarga) {
  Ctx corto = ctx_.ConTimeout(absl::Milliseconds(50));
  absl::Time ini = absl::Now();
  auto r = db_->Entero(corto,
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
                       "SELECT COUNT(*) FROM c");
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrPlazoVencido)) << r.error().Texto();
  EXPECT_LT(absl::Now() - ini, absl::Seconds(5));
  // La conexión sigue sirviendo después.
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT 7"), 7);

  std::stop_source s;
  s.request_stop();
  auto c = db_->Entero(Ctx(s.get_token()), "SELECT 1");
  ASSERT_FALSE(c);
  EXPECT_TRUE(es(c.error(), ErrCancelado));
}

TEST_F(DbTest, PoolLlenoEsperaHastaQueVuelvaUnaConexion) {
  std::vector<Reserva> reservas;
  for (int i = 0; i < 4; ++i) reservas.push_back(std::move(*db_->Reservar(ctx_)));
  auto r = db_->Reservar(ctx_.ConTimeout(absl::Milliseconds(30)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrPlazoVencido));
  std::atomic<bool> listo{false};
  std::jthread t([&] {
    auto r2 = db_->Reservar(ctx_.ConTimeout(absl::Seconds(10)));
    listo = r2.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reservas.pop_back();
  t.join();
  EXPECT_TRUE(listo);
}

TEST_F(DbTest, PodarCierraLasOciosasSalvoUnaYElPoolVuelveACrecer) {
  uint64_t primera = UINT64_MAX;
  {
    std::vector<Reserva> reservas;
    for (int i = 0; i < 4; ++i) {
      reservas.push_back(std::move(*db_->Reservar(ctx_)));
      primera = std::min(primera, reservas.back().Con().Serie());
      ASSERT_TRUE(reservas.back().Ejecutar(ctx_, "INSERT INTO t (id) VALUES (?)", {int64_t{100 + i}}));
    }
  }
  EXPECT_EQ(db_->Podar(std::chrono::hours(1)), 0) << "recién devueltas no están ociosas";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    // La que se usa ahora no cuenta como ociosa aunque las otras sí.
    auto en_uso = db_->Reservar(ctx_);
    ASSERT_TRUE(en_uso);
    EXPECT_EQ(db_->Podar(std::chrono::milliseconds(10)), 2) << "de tres libres queda una";
  }
  EXPECT_EQ(db_->Podar(std::chrono::milliseconds(0)), 1) << "la devuelta recién y la que quedaba: cierra una";
  EXPECT_EQ(db_->Podar(std::chrono::milliseconds(0)), 0) << "la última siempre queda";
  {
    // La que queda es la abierta primero, y sin las sentencias que preparó.
    auto queda = db_->Reservar(ctx_);
    ASSERT_TRUE(queda);
    EXPECT_EQ(queda->Con().Serie(), primera);
    EXPECT_EQ(sqlite3_next_stmt(queda->Con().Crudo(), nullptr), nullptr);
  }
  // Cerradas, el tope vuelve a estar disponible entero.
  std::vector<Reserva> reservas;
  for (int i = 0; i < 4; ++i) {
    auto r = db_->Reservar(ctx_.ConTimeout(absl::Seconds(1)));
    ASSERT_TRUE(r) << i;
    reservas.push_back(std::move(*r));
  }
  ASSERT_TRUE(reservas[3].Ejecutar(ctx_, "INSERT INTO t (id) VALUES (7)"));
}

TEST_F(DbTest, LaAbiertaPrimeroSePrestaYNoSePoda) {
  // Tras una ráfaga, la que sigue trabajando en calma y la que queda al podar es la de
  // antes de la ráfaga, no una abierta en ella.
  std::optional<Reserva> a, b;
  a.emplace(std::move(*db_->Reservar(ctx_)));
  b.emplace(std::move(*db_->Reservar(ctx_)));
  const uint64_t primera = a->Con().Serie();
  ASSERT_LT(primera, b->Con().Serie());
  a.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  b.reset();
  EXPECT_EQ(db_->Podar(std::chrono::milliseconds(20)), 0) << "la ociosa es la primera: queda";
  {
    auto r = db_->Reservar(ctx_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Con().Serie(), primera) << "se presta la abierta primero, no la devuelta última";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(db_->Podar(std::chrono::milliseconds(20)), 1) << "todas ociosas: se cierra la otra";
  auto queda = db_->Reservar(ctx_);
  ASSERT_TRUE(queda);
  EXPECT_EQ(queda->Con().Serie(), primera);
}

TEST_F(DbTest, UnaConexionVuelveAlPoolSinTransaccionAbierta) {
  {
    auto r = db_->Reservar(ctx_);
    ASSERT_TRUE(r->Ejecutar(ctx_, "BEGIN"));
    ASSERT_TRUE(r->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (5)"));
  }
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t"), 0);
  auto tx = db_->Comenzar(ctx_.ConTimeout(absl::Seconds(1)));
  EXPECT_TRUE(tx) << "nadie quedó con el candado";
}

TEST(DbAbrir, RutaImposibleFallaAlAbrirSinDejarArchivo) {
  prueba::CarpetaTemporal dir;
  std::string ruta = dir.Archivo("no/existe/x.db");
  auto d = Db::Abrir(ruta);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().Texto().find("unable to open database file"), std::string::npos) << d.error().Texto();
  EXPECT_FALSE(std::filesystem::exists(ruta));
  auto basura = dir.Archivo("basura.db");
  { std::ofstream(basura) << std::string(4096, 'z'); }
  auto b = Db::Abrir(basura);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().Texto().find("not a database"), std::string::npos) << b.error().Texto();
}

}  // namespace
}  // namespace tuk::comun

namespace tuk::comun {
namespace {

// El turno de escritura ordena a los escritores del pool sin trabar a un hilo consigo
// mismo: una escritura suelta hecha mientras el mismo hilo tiene una transacción abierta
// no se queda esperando el turno (SQLite la rechaza por su cuenta), y otro hilo que
// escribe mientras tanto entra apenas se confirma.
TEST_F(DbTest, TurnoDeEscrituraSinAutobloqueo) {
  auto tx = db_->Comenzar(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (1)"));
  std::atomic<bool> escrito{false};
  std::jthread otro([&] {
    auto r = db_->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (2)");
    escrito = r.has_value();
  });
  // El mismo hilo, con un plazo corto: no espera 5 s por un turno que ya tiene.
  absl::Time ini = absl::Now();
  auto propio = db_->Ejecutar(ctx_.ConTimeout(absl::Milliseconds(300)), "INSERT INTO t (id) VALUES (3)");
  ASSERT_FALSE(propio) << "la transacción abierta tiene el candado de SQLite";
  EXPECT_TRUE(es(propio.error(), ErrPlazoVencido)) << propio.error().Texto();
  EXPECT_LT(absl::Now() - ini, absl::Seconds(4)) << "el plazo corta también la espera del candado";
  EXPECT_FALSE(escrito) << "el otro hilo espera su turno";
  ASSERT_TRUE(tx->Confirmar());
  otro.join();
  EXPECT_TRUE(escrito);
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DbTest, ElTurnoNoSeSaltaYSuEsperaRespetaElContexto) {
  auto tx = db_->Comenzar(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (id) VALUES (1)"));
  // Otro hilo con plazo: falla por su plazo, sin llegar a escribir por fuera del turno.
  std::optional<Error> otra;
  std::jthread([&] {
    auto r = db_->Comenzar(ctx_.ConTimeout(absl::Milliseconds(200)));
    if (!r) otra = r.error();
  }).join();
  ASSERT_TRUE(otra) << "no debió entrar";
  EXPECT_TRUE(es(*otra, ErrPlazoVencido)) << otra->Texto();
  // Cancelado mientras espera: sale con la cancelación.
  std::stop_source fuente;
  Res<int64_t> suelta = Falla("sin correr");
  std::jthread t([&] { suelta = db_->Ejecutar(Ctx(fuente.get_token()), "INSERT INTO t (id) VALUES (9)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fuente.request_stop();
  t.join();
  ASSERT_FALSE(suelta);
  EXPECT_TRUE(es(suelta.error(), ErrCancelado)) << suelta.error().Texto();
  ASSERT_TRUE(tx->Confirmar());
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DbTest, OtraSentenciaDesdeElCallbackDeUnaFila) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO t (id, v) VALUES (?, ?)", {i, "x"}));
  auto tx = db_->Comenzar(ctx_);
  ASSERT_TRUE(tx);
  // La misma SQL por dentro de su propio recorrido: no reinicia la de afuera.
  const char* sql = "SELECT id FROM t WHERE id >= ? ORDER BY id";
  std::vector<std::pair<int64_t, int64_t>> vistos;
  auto r = tx->Consultar(ctx_, sql, {1}, [&](const Fila& f) -> Res<void> {
    int64_t id = f.Entero(0);
    int64_t n = 0;
    auto c = tx->Consultar(ctx_, sql, {id}, [&](const Fila&) -> Res<void> {
      ++n;
      return {};
    });
    if (!c) return c;
    vistos.emplace_back(id, n);
    auto u = tx->Ejecutar(ctx_, "UPDATE t SET v = 'y' WHERE id = ?", {id});
    if (!u) return Falla(u.error());
    return {};
  });
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(vistos, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 2}, {3, 1}}));
  ASSERT_TRUE(tx->Confirmar());
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM t WHERE v = 'y'"), 3);
}

}  // namespace
}  // namespace tuk::comun
