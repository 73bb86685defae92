#include "comun/escritor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/temporal.h"

namespace tuk::comun {
namespace {

using namespace std::chrono_literals;

class EscritorTest : public testing::Test {
 protected:
  void SetUp() override {
    auto d = Db::Abrir(dir_.Archivo("t.db"));
    ASSERT_TRUE(d) << d.error().Texto();
    db_ = *d;
    ASSERT_TRUE(db_->Ejecutar(ctx_, "CREATE TABLE t (v TEXT PRIMARY KEY)"));
  }

  // Inserta `v` por el pool, como lo haría el almacén.
  void insertar(const std::string& v) { ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO t (v) VALUES (?)", {v})); }

  // Lo que ve una conexión propia, fuera del pool: solo lo confirmado.
  int64_t confirmadas(const std::string& donde = "1") {
    sqlite3* h = nullptr;
    sqlite3_open_v2(dir_.Archivo("t.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    std::string sql = "SELECT COUNT(*) FROM t WHERE " + donde;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
  }

  // Ocupa el escritor con una tarea hasta que `n` esperan en la cola; así las `n` van juntas.
  std::thread ocupar(Escritor& e, size_t n) {
    std::atomic<bool> empezo{false};
    std::thread t([&e, &empezo, n] {
      e.Hacer([&] {
        empezo = true;
        while (e.EnCola() < n) std::this_thread::sleep_for(1ms);
      });
    });
    while (!empezo) std::this_thread::sleep_for(1ms);
    return t;
  }

  prueba::CarpetaTemporal dir_;
  std::shared_ptr<Db> db_;
  Ctx ctx_;
};

TEST_F(EscritorTest, SoloCorreEnElHiloDeQuienLlamaYConfirmaAntesDeVolver) {
  // Una escritura sola no debe pagar un cambio de hilo ni esperar compañía.
  Escritor e(db_);
  for (int i = 0; i < 3; ++i) {
    std::thread::id donde;
    e.Hacer([&] {
      donde = std::this_thread::get_id();
      insertar("solo " + std::to_string(i));
    });
    EXPECT_EQ(donde, std::this_thread::get_id());
    EXPECT_EQ(confirmadas("v = 'solo " + std::to_string(i) + "'"), 1);
  }
  EXPECT_EQ(e.Lotes(), 3u);
}

TEST_F(EscritorTest, DeAUnaYCadaTareaUnaVezBajoConcurrencia) {
  constexpr int kHilos = 8, kTareas = 40;
  Escritor e(db_);
  std::atomic<int> adentro{0}, max_adentro{0};
  long contador = 0;  // sin atómico a propósito: solo la exclusión lo protege
  std::vector<std::thread> hs;
  for (int h = 0; h < kHilos; ++h) {
    hs.emplace_back([&, h] {
      for (int i = 0; i < kTareas; ++i) {
        e.Hacer([&] {
          int n = ++adentro;
          int m = max_adentro.load();
          while (n > m && !max_adentro.compare_exchange_weak(m, n)) {
          }
          ++contador;
          insertar(std::to_string(h) + "-" + std::to_string(i));
          --adentro;
        });
      }
    });
  }
  for (auto& t : hs) t.join();
  EXPECT_EQ(contador, kHilos * kTareas);
  EXPECT_EQ(max_adentro.load(), 1);
  EXPECT_EQ(confirmadas(), kHilos * kTareas);
  EXPECT_LE(e.Lotes(), static_cast<uint64_t>(kHilos * kTareas));
}

TEST_F(EscritorTest, LoQueLlegaJuntoVaEnUnSoloLoteEnOrdenEnElHiloDelEscritor) {
  constexpr int kHilos = 8;
  Escritor e(db_);
  std::thread larga = ocupar(e, kHilos);
  const uint64_t antes = e.Lotes();
  std::mutex mu;
  std::vector<int> orden;
  std::set<std::thread::id> donde;
  std::vector<std::thread> hs;
  for (int h = 0; h < kHilos; ++h) {
    // De a una: cada hilo entra a la cola antes de lanzar el siguiente.
    hs.emplace_back([&, h] {
      const auto yo = std::this_thread::get_id();
      e.Hacer([&, h, yo] {
        insertar("junta " + std::to_string(h));
        std::lock_guard lk(mu);
        orden.push_back(h);
        if (std::this_thread::get_id() != yo) donde.insert(std::this_thread::get_id());
      });
    });
    if (h + 1 < kHilos) {
      while (e.EnCola() < static_cast<size_t>(h + 1)) std::this_thread::sleep_for(1ms);
    }
  }
  for (auto& t : hs) t.join();
  larga.join();
  EXPECT_EQ(orden, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Todas en otro hilo, y en uno solo: el del escritor.
  EXPECT_EQ(donde.size(), 1u);
  // La larga (su propio lote) y las ocho en uno.
  EXPECT_EQ(e.Lotes() - antes, 2u);
  EXPECT_EQ(confirmadas("v LIKE 'junta %'"), kHilos);
  EXPECT_EQ(e.EnCola(), 0u);
}

TEST_F(EscritorTest, NadieRecibeRespuestaAntesDelCommitDeSuLote) {
  Escritor e(db_);
  std::thread larga = ocupar(e, 2);
  std::atomic<bool> volvio_a{false}, a_en_cola{false};
  bool a_volvio_antes_de_b = true;
  std::thread a([&] {
    e.Hacer([&] { insertar("a"); });
    volvio_a = true;
    EXPECT_EQ(confirmadas("v = 'a'"), 1) << "la respuesta llegó antes que el disco";
  });
  while (e.EnCola() < 1) std::this_thread::sleep_for(1ms);
  a_en_cola = true;
  std::thread b([&] {
    e.Hacer([&] {
      // A va antes en el mismo lote: no puede haber vuelto mientras B sigue en él.
      auto hasta = std::chrono::steady_clock::now() + 300ms;
      while (!volvio_a && std::chrono::steady_clock::now() < hasta) std::this_thread::sleep_for(5ms);
      a_volvio_antes_de_b = volvio_a;
      insertar("b");
    });
  });
  larga.join();
  a.join();
  b.join();
  EXPECT_FALSE(a_volvio_antes_de_b);
  EXPECT_EQ(confirmadas("v IN ('a','b')"), 2);
}

TEST_F(EscritorTest, LaExcepcionDeshaceSoloLoSuyoYLlegaAQuienLlama) {
  Escritor e(db_);
  // Directa: nadie más escribe.
  EXPECT_THROW(e.Hacer([&] {
    insertar("directa");
    throw std::runtime_error("directa");
  }),
               std::runtime_error);
  EXPECT_EQ(confirmadas("v = 'directa'"), 0);

  // En un lote con vecinos antes y después: solo la que falla pierde lo suyo.
  std::thread larga = ocupar(e, 3);
  std::thread::id donde;
  std::thread antes([&] { e.Hacer([&] { insertar("vecina antes"); }); });
  while (e.EnCola() < 1) std::this_thread::sleep_for(1ms);
  std::thread falla([&] {
    try {
      e.Hacer([&] {
        donde = std::this_thread::get_id();
        insertar("encolada");
        throw std::logic_error("encolada");
      });
      ADD_FAILURE() << "la excepción no llegó";
    } catch (const std::logic_error& ex) {
      EXPECT_STREQ(ex.what(), "encolada");
    }
  });
  while (e.EnCola() < 2) std::this_thread::sleep_for(1ms);
  std::thread despues([&] { e.Hacer([&] { insertar("vecina después"); }); });
  larga.join();
  antes.join();
  falla.join();
  despues.join();
  EXPECT_NE(donde, std::thread::id{});
  EXPECT_EQ(confirmadas("v = 'encolada'"), 0);
  EXPECT_EQ(confirmadas("v LIKE 'vecina %'"), 2);

  int n = 0;
  e.Hacer([&] { ++n; });
  EXPECT_EQ(n, 1);
}

TEST_F(EscritorTest, UnaTransaccionDentroEsUnPuntoDeGuardadoYVeLoDelLote) {
  Escritor e(db_);
  std::thread larga = ocupar(e, 2);
  bool vio_primera = false;
  std::thread primera([&] {
    e.Hacer([&] {
      // Una transacción que falla: lo suyo se deshace, lo de antes en el mismo trabajo queda.
      insertar("fuera de la tx");
      auto tx = db_->Comenzar(ctx_);
      ASSERT_TRUE(tx) << tx.error().Texto();
      ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (v) VALUES ('dentro de la tx')"));
      auto dup = tx->Ejecutar(ctx_, "INSERT INTO t (v) VALUES ('fuera de la tx')");
      ASSERT_FALSE(dup);
      tx->Deshacer();
    });
  });
  while (e.EnCola() < 1) std::this_thread::sleep_for(1ms);
  std::thread segunda([&] {
    e.Hacer([&] {
      // Lee por el pool lo que la vecina escribió en este mismo lote, aún sin confirmar.
      vio_primera = *db_->Entero(ctx_, "SELECT COUNT(*) FROM t WHERE v = 'fuera de la tx'") == 1;
      auto tx = db_->Comenzar(ctx_);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(tx->Ejecutar(ctx_, "INSERT INTO t (v) VALUES ('confirmada')"));
      ASSERT_TRUE(tx->Confirmar());
    });
  });
  larga.join();
  primera.join();
  segunda.join();
  EXPECT_TRUE(vio_primera);
  EXPECT_EQ(confirmadas("v = 'fuera de la tx'"), 1);
  EXPECT_EQ(confirmadas("v = 'dentro de la tx'"), 0);
  EXPECT_EQ(confirmadas("v = 'confirmada'"), 1);
}

TEST_F(EscritorTest, SiElLoteSeDeshaceEnteroCadaTrabajoCorreSoloYNadaQuedaSuelto) {
  Escritor e(db_);
  std::thread larga = ocupar(e, 3);
  std::atomic<int> vueltas_antes{0}, vueltas_rompe{0};
  bool suelta_rechazada = false;
  std::thread antes([&] {
    e.Hacer([&] {
      ++vueltas_antes;
      insertar("antes");
    });
  });
  while (e.EnCola() < 1) std::this_thread::sleep_for(1ms);
  std::thread rompe([&] {
    e.Hacer([&] {
      // La primera vuelta deshace la transacción del lote, como lo haría SQLite ante una
      // interrupción; lo que intente después no debe confirmarse suelto.
      if (++vueltas_rompe == 1) {
        ASSERT_TRUE(db_->Ejecutar(ctx_, "ROLLBACK"));
        auto r = db_->Ejecutar(ctx_, "INSERT INTO t (v) VALUES ('suelta')");
        suelta_rechazada = !r && es(r.error(), ErrLotePerdido);
        return;
      }
      insertar("rompe, segunda vuelta");
    });
  });
  while (e.EnCola() < 2) std::this_thread::sleep_for(1ms);
  std::thread despues([&] { e.Hacer([&] { insertar("después"); }); });
  larga.join();
  antes.join();
  rompe.join();
  despues.join();
  EXPECT_TRUE(suelta_rechazada);
  EXPECT_EQ(vueltas_antes, 2) << "lo de la vecina se perdió con el lote y debía repetirse";
  EXPECT_EQ(vueltas_rompe, 2);
  EXPECT_EQ(confirmadas("v = 'suelta'"), 0);
  EXPECT_EQ(confirmadas("v IN ('antes', 'rompe, segunda vuelta', 'después')"), 3);
}

TEST_F(EscritorTest, SinPoderAbrirElLoteCadaTrabajoCorreSolo) {
  Escritor e(db_);
  // Otro proceso (otra conexión) retiene el candado de escritura un rato: el lote no abre
  // en su espera corta y cada trabajo sigue por su cuenta, con su espera entera.
  sqlite3* h = nullptr;
  sqlite3_open_v2(dir_.Archivo("t.db").c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread soltar([&] {
    std::this_thread::sleep_for(3s);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  });
  int vueltas = 0;
  e.Hacer([&] {
    ++vueltas;
    insertar("tras el candado");
  });
  soltar.join();
  sqlite3_close(h);
  EXPECT_EQ(vueltas, 1);
  EXPECT_EQ(confirmadas("v = 'tras el candado'"), 1);
  EXPECT_EQ(e.Lotes(), 0u);
}

TEST_F(EscritorTest, ConElPoolAgrupadoLasEscriturasDeMuchosHilosCompartenLoteSinSaberlo) {
  auto e = std::make_shared<Escritor>(db_);
  db_->AgruparEscrituras(e);
  constexpr int kHilos = 6;
  std::thread larga = ocupar(*e, kHilos);
  const uint64_t antes = e->Lotes();
  std::vector<std::thread> hs;
  std::atomic<int> malas{0};
  for (int h = 0; h < kHilos; ++h) {
    hs.emplace_back([&, h] {
      if (h % 2 == 0) {
        // Una sentencia suelta por el pool, como el libro de uso.
        if (!db_->Ejecutar(ctx_, "INSERT INTO t (v) VALUES (?)", {"suelta " + std::to_string(h)})) ++malas;
        return;
      }
      // Una transacción envuelta, como el almacén; la de h == 3 falla y no deja nada.
      auto r = db_->Agrupar([&]() -> Res<int> {
        auto tx = db_->Comenzar(ctx_);
        if (!tx) return Falla(tx.error());
        if (auto i = tx->Ejecutar(ctx_, "INSERT INTO t (v) VALUES (?)", {"tx " + std::to_string(h)}); !i) {
          return Falla(i.error());
        }
        if (h == 3) return Falla(Error("a propósito"));
        if (auto c = tx->Confirmar(); !c) return Falla(c.error());
        return h;
      });
      if (h == 3 ? static_cast<bool>(r) : !r || *r != h) ++malas;
    });
    // Con la última en cola la larga termina y la cola se vacía: a esa no se la espera.
    if (h + 1 < kHilos) {
      while (e->EnCola() < static_cast<size_t>(h + 1)) std::this_thread::sleep_for(1ms);
    }
  }
  for (auto& t : hs) t.join();
  larga.join();
  EXPECT_EQ(malas, 0);
  EXPECT_EQ(e->Lotes() - antes, 2u) << "la larga y las seis juntas";
  EXPECT_EQ(confirmadas("v LIKE 'suelta %'"), 3);
  EXPECT_EQ(confirmadas("v IN ('tx 1', 'tx 5')"), 2);
  EXPECT_EQ(confirmadas("v = 'tx 3'"), 0);

  // Sola, una escritura no cambia de hilo; y un Hacer dentro de un trabajo no se traba.
  e->Hacer([&] {
    e->Hacer([&] { insertar("anidada"); });
    insertar("de afuera");
  });
  EXPECT_EQ(confirmadas("v IN ('anidada', 'de afuera')"), 2);

  // Muerto el escritor, se escribe sin él.
  larga = std::thread();
  e.reset();
  insertar("sin escritor");
  EXPECT_EQ(confirmadas("v = 'sin escritor'"), 1);
}

}  // namespace
}  // namespace tuk::comun
