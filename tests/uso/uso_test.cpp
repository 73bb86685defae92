// El libro de uso: precios por modelo y fecha, sumas por hogar desde un instante, y lo que
// /gasto lee de él.
#include "uso/uso.h"

#include <gtest/gtest.h>

#include <tuple>

#include "arranque/recepcion.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/temporal.h"

namespace tuk::uso {
namespace {

using prueba::ok;

// A UTC instant from civil fields; the time of day defaults to midnight.
absl::Time T(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), absl::UTCTimeZone());
}

// The pairs appear to be input and output prices per million tokens. Model names match
// case-sensitively, and unknown or empty names cost {0,0}. The epoch gets the launch price, and
// the half-second case shows the new price already applies right after 23:59:59, before Sep 1
// itself.
TEST(PrecioDe, TablaDePrecios) {
  struct Caso {
    const char* modelo;
    absl::Time cuando;
    Precio precio;
  } casos[] = {
      {"claude-sonnet-5", T(2026, 1, 1), {2, 10}},
      {"claude-sonnet-5", T(2026, 8, 31, 23, 59, 59), {2, 10}},
      {"claude-sonnet-5", T(2026, 8, 31, 23, 59, 59) + absl::Milliseconds(500), {3, 15}},
      {"claude-sonnet-5", T(2026, 9, 1), {3, 15}},
      {"claude-sonnet-5", absl::UnixEpoch(), {2, 10}},
      {"claude-haiku-4-5", T(2027, 1, 1), {1, 5}},
      {"claude-opus-5", T(2025, 1, 1), {5, 25}},
      {"Claude-Sonnet-5", T(2026, 1, 1), {0, 0}},
      {"", T(2026, 1, 1), {0, 0}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(precioDe(c.modelo, c.cuando), c.precio) << c.modelo << " " << absl::FormatTime(c.cuando);
  }
}

// Each test gets its own copy of the migrated database in a fresh folder, with households h1 and
// h2 inserted, and a Contador over it.
class Libro : public testing::Test {
 protected:
  void SetUp() override {
    db_ = prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    for (const char* h : {"h1", "h2"}) {
      ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO hogar (id, nombre, creado_en) VALUES (?, ?, ?)",
                                {h, h, "2026-01-01T00:00:00Z"}));
    }
    c_ = Nuevo(db_);
  }

  // Pins the counter's clock to t, then records one "conversar" call with input, output,
  // cache-written and cache-read tokens in that order.
  void En(absl::Time t, const char* hogar, const char* modelo, int64_t e, int64_t s, int64_t ce, int64_t cl) {
    c_->ahora = [t] { return t; };
    ASSERT_TRUE(c_->Registrar(ctx_, hogar, modelo, "conversar", e, s, ce, cl));
  }

  // dir_ is declared first so it is destroyed last, after db_ and c_ have let go of the file
  // inside it.
  prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<Contador> c_;
};

TEST_F(Libro, SinFilasTodoEnCero) {
  auto r = ok(c_->Resumen(ctx_, "h1", T(2026, 1, 1)));
  EXPECT_EQ(r.Llamadas, 0);
  EXPECT_EQ(r.Entrada + r.Salida + r.CacheEscrito + r.CacheLeido, 0);
  EXPECT_EQ(r.Dolares, 0);
}

TEST_F(Libro, FilaEscritaComoSeEspera) {
  // The stored creado_en drops the 900 ms, and the expected id has length 36.
  En(T(2026, 3, 4, 5, 6, 7) + absl::Milliseconds(900), "h1", "claude-sonnet-5", 1, 2, 3, 4);
  std::string fila;
  ASSERT_TRUE(db_->ConsultarFila(
      ctx_, "SELECT length(id), hogar_id, modelo, proposito, entrada, salida, cache_escrito, cache_leido, creado_en "
            "FROM uso_modelo",
      {}, [&](const comun::Fila& f) -> comun::Res<void> {
        for (int i = 0; i < 9; ++i) fila += f.Texto(i) + "|";
        return {};
      }));
  EXPECT_EQ(fila, "36|h1|claude-sonnet-5|conversar|1|2|3|4|2026-03-04T05:06:07Z|");
}

// Cache writes cost 1.25 times the input price and cache reads 0.1 times. For example, haiku at
// {1,5}: 0.4M×1 + 0.2M×5 + 0.08M×1.25 + 1M×0.1 = 0.4+1.0+0.1+0.1.
TEST_F(Libro, CostosPorFilaYPrecioPorFecha) {
  struct Caso {
    const char* nombre;
    absl::Time cuando;
    const char* modelo;
    int64_t e, s, ce, cl;
    double dolares;
  } casos[] = {
      {"millón de entrada, lanzamiento", T(2026, 8, 31, 23, 59, 59), "claude-sonnet-5", 1000000, 0, 0, 0, 2.0},
      {"millón de lecturas de caché", T(2026, 5, 1), "claude-sonnet-5", 0, 0, 0, 1000000, 0.2},
      {"millón de escrituras de caché", T(2026, 5, 1), "claude-sonnet-5", 0, 0, 1000000, 0, 2.5},
      {"millón de salida, precio nuevo", T(2026, 9, 1), "claude-sonnet-5", 0, 1000000, 0, 0, 15.0},
      {"millón de entrada, precio nuevo", T(2026, 9, 1), "claude-sonnet-5", 1000000, 0, 0, 0, 3.0},
      {"modelo sin precio", T(2026, 5, 1), "otro-modelo", 1000000, 1000000, 1000000, 1000000, 0.0},
      {"haiku mezclado", T(2026, 5, 1), "claude-haiku-4-5", 400000, 200000, 80000, 1000000, 0.4 + 1.0 + 0.1 + 0.1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Emptying the table keeps each case's summary to its single row.
    ASSERT_TRUE(db_->Ejecutar(ctx_, "DELETE FROM uso_modelo"));
    En(c.cuando, "h1", c.modelo, c.e, c.s, c.ce, c.cl);
    auto r = ok(c_->Resumen(ctx_, "h1", T(2026, 1, 1)));
    EXPECT_EQ(r.Llamadas, 1);
    EXPECT_EQ(r.Entrada, c.e);
    EXPECT_EQ(r.Salida, c.s);
    EXPECT_EQ(r.CacheEscrito, c.ce);
    EXPECT_EQ(r.CacheLeido, c.cl);
    EXPECT_NEAR(r.Dolares, c.dolares, 1e-9);
  }
}

// Expected totals are 10+5=15 input and 1+5=6 output. Only the sonnet row costs money, because
// otro-modelo has no price. The row one second before desde and h2's row are excluded.
TEST_F(Libro, SoloElHogarYDesdeElInstanteIncluido) {
  En(T(2026, 4, 30, 23, 59, 59), "h1", "claude-sonnet-5", 1000000, 0, 0, 0);  // antes
  En(T(2026, 5, 1), "h1", "claude-sonnet-5", 10, 1, 0, 0);                    // justo en desde
  En(T(2026, 5, 20), "h1", "otro-modelo", 5, 5, 5, 5);
  En(T(2026, 5, 2), "h2", "claude-sonnet-5", 1000000, 0, 0, 0);  // otro hogar
  auto r = ok(c_->Resumen(ctx_, "h1", T(2026, 5, 1)));
  EXPECT_EQ(r.Llamadas, 2);
  EXPECT_EQ(r.Entrada, 15);
  EXPECT_EQ(r.Salida, 6);
  EXPECT_NEAR(r.Dolares, (10 * 2.0 + 1 * 10.0) / 1e6, 1e-12);
}

// The unparseable date 'zzz' is still counted even with desde in 2030, and it is priced at
// sonnet's launch rate of 2.0 per million input tokens.
TEST_F(Libro, FechaIlegibleTomaElPrecioDeAntes) {
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO uso_modelo (id, hogar_id, modelo, proposito, entrada, salida, cache_escrito, "
                            "cache_leido, creado_en) VALUES ('x', 'h1', 'claude-sonnet-5', 'conversar', 1000000, 0, 0, "
                            "0, 'zzz')",
                            {}));
  auto r = ok(c_->Resumen(ctx_, "h1", T(2030, 1, 1)));
  EXPECT_EQ(r.Llamadas, 1);
  EXPECT_NEAR(r.Dolares, 2.0, 1e-9);
}

// With the database closed, each method fails with its own prefix on the error.
TEST_F(Libro, FallasEnvueltas) {
  db_->Cerrar();
  auto r = c_->Registrar(ctx_, "h1", "m", "conversar", 1, 1, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("registrar uso: ")) << r.error().Texto();
  auto s = c_->Resumen(ctx_, "h1", T(2026, 1, 1));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Texto().starts_with("leer uso: ")) << s.error().Texto();
}

// Only the May 3 and May 4 notes of h1 count: 90+30=120 seconds and 0.006×120/60=0.012 dollars.
// The Apr 30 note and h2's note fall outside.
TEST_F(Libro, LaVozVaAparteDelModelo) {
  En(T(2026, 5, 3), "h1", "claude-sonnet-5", 1000000, 0, 0, 0);
  for (auto [t, hogar, seg] : {std::tuple{T(2026, 5, 3), "h1", 90}, std::tuple{T(2026, 5, 4), "h1", 30},
                               std::tuple{T(2026, 4, 30), "h1", 600}, std::tuple{T(2026, 5, 4), "h2", 60}}) {
    c_->ahora = [t] { return t; };
    ASSERT_TRUE(c_->RegistrarVoz(ctx_, hogar, "whisper-1", seg, 0.006 * seg / 60.0));
  }
  auto r = ok(c_->Resumen(ctx_, "h1", T(2026, 5, 1)));
  EXPECT_EQ(r.Llamadas, 1) << "una nota de voz no es una llamada al modelo";
  EXPECT_NEAR(r.Dolares, 2.0, 1e-9);
  EXPECT_EQ(r.Notas, 2);
  EXPECT_EQ(r.SegundosVoz, 120);
  EXPECT_NEAR(r.DolaresVoz, 0.012, 1e-12);
  db_->Cerrar();
  auto f = c_->RegistrarVoz(ctx_, "h1", "whisper-1", 1, 0);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Texto().starts_with("registrar voz: ")) << f.error().Texto();
}

TEST_F(Libro, GastosDeLaRecepcionLeeElLibro) {
  En(T(2026, 5, 3), "h1", "claude-sonnet-5", 100, 20, 30, 40);
  // Reads the same ledger through the reception adapter. The expected cost is (200 + 75 + 8 +
  // 200)/1e6 at sonnet's {2,10}.
  auto g = arranque::GastosDeContador(c_);
  auto r = ok(g->Resumen(ctx_, "h1", T(2026, 5, 1)));
  EXPECT_EQ(r.Llamadas, 1);
  EXPECT_EQ(r.Entrada, 100);
  EXPECT_EQ(r.Salida, 20);
  EXPECT_EQ(r.CacheEscrito, 30);
  EXPECT_EQ(r.CacheLeido, 40);
  EXPECT_NEAR(r.Dolares, (100 * 2 + 30 * 2 * 1.25 + 40 * 2 * 0.1 + 20 * 10) / 1e6, 1e-12);
}

}  // namespace
}  // namespace tuk::uso
