/*
 * Tests the profile repository: each write adds a new numbered version row for one person, and a
 * read returns the highest version, but only when the person belongs to the given household. The
 * fixture builds a migrated database with two households. `espiar` replaces the repo's `esperar`
 * and `intento` hooks so that a test can count attempts and record backoff waits while the real
 * `escribirTx` still runs. The tests cover versioning, household isolation and timestamp parsing.
 * They also cover concurrent writers, retries after lock or version conflicts, failures inside the
 * transaction, cancellation and the `reintentable` classifier.
 */
#include "perfil/perfil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <absl/time/clock.h>

#include "comun/tiempo_texto.h"
#include "migraciones/migraciones.h"
#include "util/base_migrada.h"
#include "util/temporal.h"

namespace tuk::perfil {
namespace {

using comun::Ctx;
using comun::Error;
using comun::Res;
using testing::ElementsAre;
using testing::IsEmpty;

// Dos hogares: en "h1" están ana y beto; en "h2" está carla, que ya tiene perfil.
class PerfilTest : public testing::Test {
 protected:
  // Seeds ana and beto in h1 with no profile, and carla in h2 with one version-1 profile at a
  // fixed UTC time; several tests compare against exactly these rows.
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("t.db"));
    sql("INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', '2026-01-01T00:00:00Z'), "
        "('h2', 'Otra', '2026-01-01T00:00:00Z')");
    sql("INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('ana', 'h1', 'Ana', 'adulto'), "
        "('beto', 'h1', 'Beto', 'menor'), ('carla', 'h2', 'Carla', 'adulto')");
    sql("INSERT INTO perfil (id, persona_id, contenido, version, actualizado_en, actualizado_por) "
        "VALUES ('p-carla', 'carla', '# Carla', 1, '2026-02-01T10:00:00Z', 'carla')");
  }

  // Runs a raw statement and reports the statement together with the error text if it fails.
  void sql(const std::string& s) {
    auto r = db_->Ejecutar(ctx_, s);
    ASSERT_TRUE(r) << s << ": " << r.error().Texto();
  }

  // Counts every stored version row for the person in any household, so after n successful writes
  // it equals n.
  int64_t filas(const std::string& persona) {
    return *db_->Entero(ctx_, "SELECT COUNT(*) FROM perfil WHERE persona_id = ?", {persona});
  }

  // Anota las esperas y cuenta los intentos sin cambiar lo que hace escribirTx.
  void espiar(Repo& r) {
    // Each requested wait is only recorded and returns at once, so retries cost no real time and
    // their durations can be checked.
    r.esperar = [this](absl::Duration d) { esperas_.push_back(d); };
    // Counts one per attempt and then runs the real transaction; it captures `r` by reference, so
    // the repo must outlive these hooks.
    r.intento = [this, &r](const Ctx& c, const std::string& h, const std::string& p, const std::string& co,
                           const std::string& a) {
      ++intentos_;
      return r.escribirTx(c, h, p, co, a);
    };
  }

  // Declared before `db_`, so members are destroyed in reverse order and the database handle goes
  // away before the temporary folder.
  prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  Ctx ctx_;
  // Both accumulate across calls; tests that loop over cases reset them each time.
  std::vector<absl::Duration> esperas_;
  int intentos_ = 0;
};

TEST_F(PerfilTest, VersionesSucesivasYLeerDaLaUltima) {
  Repo repo = Nuevo(db_);
  auto nada = repo.Leer(ctx_, "h1", "ana");
  ASSERT_FALSE(nada);
  EXPECT_EQ(nada.error().Texto(), "la persona no tiene perfil");

  // `antes` and `despues` bracket both writes so the returned timestamp can be checked to fall
  // inside that window.
  absl::Time antes = absl::Now();
  auto v1 = repo.Escribir(ctx_, "h1", "ana", "# Ana\n- le gusta el café", "ana");
  ASSERT_TRUE(v1) << v1.error().Texto();
  EXPECT_EQ(v1->Version, 1);
  // El autor es quien hablaba, no el dueño del perfil.
  auto v2 = repo.Escribir(ctx_, "h1", "ana", "# Ana\n- le gusta el té", "beto");
  ASSERT_TRUE(v2) << v2.error().Texto();
  absl::Time despues = absl::Now();
  EXPECT_EQ(v2->Version, 2);
  EXPECT_EQ(v2->PersonaID, "ana");
  EXPECT_EQ(v2->ActualizadoPor, "beto");
  EXPECT_GE(v2->ActualizadoEn, antes);
  EXPECT_LE(v2->ActualizadoEn, despues);

  auto l = repo.Leer(ctx_, "h1", "ana");
  ASSERT_TRUE(l) << l.error().Texto();
  EXPECT_EQ(l->PersonaID, "ana");
  EXPECT_EQ(l->Contenido, "# Ana\n- le gusta el té");
  EXPECT_EQ(l->Version, 2);
  EXPECT_EQ(l->ActualizadoPor, "beto");
  // Lo guardado tiene segundos enteros; lo devuelto al escribir, la precisión completa.
  EXPECT_EQ(comun::TextoUTC(l->ActualizadoEn), comun::TextoUTC(v2->ActualizadoEn));
  // A remainder of zero nanoseconds within the second shows the stored value was read back with no
  // fractional part.
  EXPECT_EQ(absl::ToUnixNanos(l->ActualizadoEn) % 1000000000, 0);

  // La versión anterior queda intacta.
  std::vector<std::string> contenidos;
  // Reads the rows directly, ordered by version, to show that the second write added a row instead
  // of overwriting the first.
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT contenido FROM perfil WHERE persona_id = 'ana' ORDER BY version", {},
                             [&](const comun::Fila& f) -> Res<void> {
                               contenidos.push_back(f.Texto(0));
                               return {};
                             }));
  EXPECT_THAT(contenidos, ElementsAre("# Ana\n- le gusta el café", "# Ana\n- le gusta el té"));
  // Otro miembro del mismo hogar sigue sin perfil.
  auto beto = repo.Leer(ctx_, "h1", "beto");
  ASSERT_FALSE(beto);
  // Checks the error's identity with `comun::es`, not its text.
  EXPECT_TRUE(comun::es(beto.error(), ErrSinPerfil));
}

// Each case asks for a person outside the given household or one that does not exist. Both reads
// and writes must give ErrSinPerfil after exactly one attempt and no wait, so this error is never
// retried.
TEST_F(PerfilTest, FueraDelHogarNiSeLeeNiSeEscribe) {
  Repo repo = Nuevo(db_);
  espiar(repo);
  struct Caso {
    const char* nombre;
    const char* hogar;
    const char* persona;
  };
  const Caso casos[] = {
      {"miembro de otro hogar con perfil", "h1", "carla"},
      {"miembro sin perfil pedido desde otro hogar", "h2", "ana"},
      {"persona que no existe", "h1", "nadie"},
      {"hogar que no existe", "h9", "ana"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Reset per case because the hooks installed by `espiar` keep adding up.
    intentos_ = 0;
    esperas_.clear();
    auto l = repo.Leer(ctx_, c.hogar, c.persona);
    ASSERT_FALSE(l);
    EXPECT_TRUE(comun::es(l.error(), ErrSinPerfil));

    auto e = repo.Escribir(ctx_, c.hogar, c.persona, "intruso", "ana");
    ASSERT_FALSE(e);
    EXPECT_TRUE(comun::es(e.error(), ErrSinPerfil));
    EXPECT_EQ(e.error().Texto(), "la persona no tiene perfil");
    // Sin reintentos: un solo intento y ninguna espera.
    EXPECT_EQ(intentos_, 1);
    EXPECT_THAT(esperas_, IsEmpty());
  }
  EXPECT_EQ(filas("ana"), 0);
  EXPECT_EQ(filas("nadie"), 0);
  // El perfil de carla sigue siendo el suyo y su hogar lo ve.
  EXPECT_EQ(filas("carla"), 1);
  auto l = repo.Leer(ctx_, "h2", "carla");
  ASSERT_TRUE(l) << l.error().Texto();
  EXPECT_EQ(l->Contenido, "# Carla");
  // The seeded text '2026-02-01T10:00:00Z' must read back as exactly that civil second in UTC.
  EXPECT_EQ(l->ActualizadoEn, absl::FromCivil(absl::CivilSecond(2026, 2, 1, 10, 0, 0), absl::UTCTimeZone()));
}

// Stored as 10:00 at offset -04:00, the time must come back as 14:00 UTC.
TEST_F(PerfilTest, ActualizadoEnSeLeeConCualquierDesplazamiento) {
  Repo repo = Nuevo(db_);
  sql("INSERT INTO perfil (id, persona_id, contenido, version, actualizado_en, actualizado_por) "
      "VALUES ('p1', 'ana', 'v1', 1, '2026-03-05T10:00:00-04:00', 'ana')");
  auto l = repo.Leer(ctx_, "h1", "ana");
  ASSERT_TRUE(l) << l.error().Texto();
  EXPECT_EQ(comun::TextoUTC(l->ActualizadoEn), "2026-03-05T14:00:00Z");

  // Una versión nueva con fecha ilegible: el error lo dice y conserva la causa.
  sql("INSERT INTO perfil (id, persona_id, contenido, version, actualizado_en, actualizado_por) "
      "VALUES ('p2', 'ana', 'v2', 2, 'ayer por la tarde', 'ana')");
  // Version 2 is now the latest, so Leer parses its unreadable date and fails, even though version
  // 1 is still readable.
  auto mal = repo.Leer(ctx_, "h1", "ana");
  ASSERT_FALSE(mal);
  EXPECT_THAT(mal.error().Texto(), testing::StartsWith("parsear actualizado_en: "));
  ASSERT_NE(mal.error().Causa(), nullptr);
  EXPECT_FALSE(comun::es(mal.error(), ErrSinPerfil));
}

// Four threads write five times each for beto through one shared repo. No write may fail, and the
// sorted versions must be exactly 1 through 20, with no gap or repeat.
TEST_F(PerfilTest, EscriturasConcurrentesDanVersionesConsecutivas) {
  Repo repo = Nuevo(db_);
  constexpr int kHilos = 4;
  constexpr int kPorHilo = 5;
  std::mutex mu;
  std::vector<int64_t> versiones;
  std::vector<std::string> errores;
  {
    // The threads live in this inner block; a jthread joins when destroyed, so every write has
    // finished before the checks below.
    std::vector<std::jthread> hilos;
    for (int h = 0; h < kHilos; ++h) {
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kPorHilo; ++i) {
          auto r = repo.Escribir(ctx_, "h1", "beto", fmt::format("hilo {} escritura {}", h, i), "ana");
          // The lock protects only the shared result vectors, not the repo call.
          std::lock_guard lk(mu);
          if (r) {
            versiones.push_back(r->Version);
          } else {
            errores.push_back(r.error().Texto());
          }
        }
      });
    }
  }
  EXPECT_THAT(errores, IsEmpty());
  std::sort(versiones.begin(), versiones.end());
  std::vector<int64_t> esperadas(kHilos * kPorHilo);
  // `esperadas` becomes 1, 2, …, 20.
  std::iota(esperadas.begin(), esperadas.end(), 1);
  EXPECT_EQ(versiones, esperadas);
  EXPECT_EQ(filas("beto"), kHilos * kPorHilo);
  auto l = repo.Leer(ctx_, "h1", "beto");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Version, kHilos * kPorHilo);
}

TEST_F(PerfilTest, DosEscriturasALaVezParaUnMiembro) {
  Repo repo = Nuevo(db_);
  // Both start as failures, so a thread that never assigned its result would show up as "sin
  // correr".
  Res<Perfil> a = comun::Falla(Error("sin correr"));
  Res<Perfil> b = comun::Falla(Error("sin correr"));
  {
    std::jthread ta([&] { a = repo.Escribir(ctx_, "h1", "ana", "desde a", "ana"); });
    // Leaving the block joins both threads.
    std::jthread tb([&] { b = repo.Escribir(ctx_, "h1", "ana", "desde b", "beto"); });
  }
  ASSERT_TRUE(a) << a.error().Texto();
  ASSERT_TRUE(b) << b.error().Texto();
  EXPECT_THAT((std::vector<int64_t>{std::min(a->Version, b->Version), std::max(a->Version, b->Version)}),
              ElementsAre(1, 2));
  // The version-2 result must match what a later read returns.
  const Perfil& ultima = a->Version == 2 ? *a : *b;
  auto l = repo.Leer(ctx_, "h1", "ana");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Contenido, ultima.Contenido);
  EXPECT_EQ(l->ActualizadoPor, ultima.ActualizadoPor);
}

// Cinco fallas reintentables seguidas: cuatro esperas crecientes con su azar y el error
// final envuelve la última falla.
TEST_F(PerfilTest, CincoFallasReintentablesTerminanTrasCuatroEsperas) {
  // Both failure texts count as retryable: a locked database and a clash on the unique
  // person/version index.
  struct Caso {
    const char* nombre;
    const char* falla;
  };
  const Caso casos[] = {
      {"base ocupada", "database is locked"},
      {"carrera de versión", "UNIQUE constraint failed: perfil.persona_id, perfil.version"},
  };
  int conAzar = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A fresh repo per case, so the hooks capture only this iteration's locals.
    Repo repo = Nuevo(db_);
    std::vector<absl::Duration> esperas;
    int intentos = 0;
    repo.esperar = [&](absl::Duration d) { esperas.push_back(d); };
    // Never touches the database; each failure carries its attempt number, so the final error can
    // be shown to come from the fifth attempt.
    repo.intento = [&](const Ctx&, const std::string&, const std::string&, const std::string&,
                       const std::string&) -> Res<Perfil> {
      ++intentos;
      return comun::Falla(Error(fmt::format("{} (intento {})", c.falla, intentos)));
    };
    auto r = repo.Escribir(ctx_, "h1", "ana", "x", "ana");
    ASSERT_FALSE(r);
    EXPECT_EQ(intentos, 5);
    // The version-race prefix appears even when the failure was a locked database; the cause keeps
    // the raw fifth failure.
    EXPECT_EQ(r.error().Texto(),
              fmt::format("Escribir: demasiados reintentos por carrera de versión: {} (intento 5)", c.falla));
    ASSERT_NE(r.error().Causa(), nullptr);
    EXPECT_EQ(r.error().Causa()->Texto(), fmt::format("{} (intento 5)", c.falla));
    ASSERT_EQ(esperas.size(), 4u);
    for (size_t i = 0; i < esperas.size(); ++i) {
      // Wait i lies in [2^i ms, 2·2^i ms); for example, i = 3 gives a base of 8 ms and a wait from
      // 8 up to, but not including, 16 ms.
      absl::Duration base = absl::Milliseconds(1 << i);
      EXPECT_GE(esperas[i], base) << i;
      EXPECT_LT(esperas[i], 2 * base) << i;
      // Counts waits strictly above their base, across both cases, which is eight waits in all.
      if (esperas[i] > base) ++conAzar;
    }
  }
  // Que ocho extras al azar de un millón de valores salgan todos cero no pasa por suerte.
  EXPECT_GT(conAzar, 0);
}

// La falla llega desde la propia transacción: un disparador imita la falla de SQLite al
// insertar, así que el camino real de escribirTx decide si se reintenta.
TEST_F(PerfilTest, FallasDeLaTransaccion) {
  // `romper` damages the schema, `error` is the exact expected text, `intentos` is the expected
  // number of attempts, and there is one fewer wait than attempts.
  struct Caso {
    const char* nombre;
    const char* romper;
    const char* error;
    int intentos;
    const char* reparar;  // nulo: no hay vuelta atrás
  };
  // Only the unique-index failure is retried, up to five times, and gets the race prefix. Any
  // other insert failure comes back raw after one attempt. Schema failures carry the prefix of the
  // step that hit them.
  const Caso casos[] = {
      {"choque de versión en el insert",
       "CREATE TRIGGER choque BEFORE INSERT ON perfil BEGIN "
       "SELECT RAISE(ABORT, 'UNIQUE constraint failed: perfil.persona_id, perfil.version'); END",
       "Escribir: demasiados reintentos por carrera de versión: "
       "UNIQUE constraint failed: perfil.persona_id, perfil.version",
       5, "DROP TRIGGER choque"},
      {"otra falla del insert llega sin prefijo", "CREATE TRIGGER lleno BEFORE INSERT ON perfil BEGIN "
                                                  "SELECT RAISE(ABORT, 'disco lleno'); END",
       "disco lleno", 1, "DROP TRIGGER lleno"},
      {"sin tabla persona", "ALTER TABLE persona RENAME TO gente", "verificar persona: no such table: persona", 1,
       "ALTER TABLE gente RENAME TO persona"},
      {"sin tabla perfil", "DROP TABLE perfil", "calcular versión: no such table: perfil", 1, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Cada caso rompe el esquema a su manera: base propia.
    prueba::CarpetaTemporal dir;
    // Each case gets its own database because it breaks the schema.
    auto db = *comun::Db::Abrir(dir.Archivo("c.db"));
    ASSERT_TRUE(migraciones::Run(ctx_, *db, **migraciones::ArbolEmbebido()));
    ASSERT_TRUE(db->Ejecutar(ctx_, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', 'x')"));
    ASSERT_TRUE(db->Ejecutar(ctx_, "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('ana', 'h1', 'A', 'adulto')"));
    ASSERT_TRUE(db->Ejecutar(ctx_, c.romper));

    Repo repo = Nuevo(db);
    espiar(repo);
    intentos_ = 0;
    esperas_.clear();
    auto r = repo.Escribir(ctx_, "h1", "ana", "x", "ana");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), c.error);
    EXPECT_EQ(intentos_, c.intentos);
    EXPECT_EQ(static_cast<int>(esperas_.size()), c.intentos - 1);
    // A dropped perfil table cannot be repaired, so that case stops here.
    if (!c.reparar) continue;
    // Toda falla deshace: reparado el esquema, nada quedó a medias y la primera versión es la 1.
    ASSERT_TRUE(db->Ejecutar(ctx_, c.reparar));
    // After the repair the first write gets version 1, which shows that the failed attempts left
    // no row behind.
    auto bien = repo.Escribir(ctx_, "h1", "ana", "x", "ana");
    ASSERT_TRUE(bien) << bien.error().Texto();
    EXPECT_EQ(bien->Version, 1);
  }
}

// On the first attempt another writer really takes version 1, and then a conflict is reported. One
// wait of 1–2 ms follows, and the retry gets version 2.
TEST_F(PerfilTest, UnChoqueSeReintentaYLaEscrituraLlega) {
  Repo repo = Nuevo(db_);
  espiar(repo);
  // El primer intento pierde la carrera frente a otro escritor que tomó la versión 1.
  repo.intento = [&](const Ctx& c, const std::string& h, const std::string& p, const std::string& co,
                     const std::string& a) -> Res<Perfil> {
    if (++intentos_ == 1) {
      // A competing write through the real transaction, with beto as author.
      auto otro = repo.escribirTx(c, h, p, "del otro", "beto");
      if (!otro) return comun::Falla(otro.error());
      return comun::Falla(Error("UNIQUE constraint failed: perfil.persona_id, perfil.version"));
    }
    return repo.escribirTx(c, h, p, co, a);
  };
  auto r = repo.Escribir(ctx_, "h1", "ana", "mío", "ana");
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->Version, 2);
  EXPECT_EQ(intentos_, 2);
  ASSERT_EQ(esperas_.size(), 1u);
  EXPECT_GE(esperas_[0], absl::Milliseconds(1));
  EXPECT_LT(esperas_[0], absl::Milliseconds(2));
  auto l = repo.Leer(ctx_, "h1", "ana");
  ASSERT_TRUE(l) << l.error().Texto();
  // The retry's content is what a read returns because it holds the higher version.
  EXPECT_EQ(l->Contenido, "mío");
}

// The context is cancelled before the write. The failure appears when the transaction starts, is
// identified as ErrCancelado, is not retried and writes nothing.
TEST_F(PerfilTest, ContextoCanceladoNoSeReintenta) {
  Repo repo = Nuevo(db_);
  espiar(repo);
  auto c = ctx_.ConCancelar();
  c.Cancelar();
  auto r = repo.Escribir(c.ctx, "h1", "ana", "x", "ana");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto(), "iniciar transacción: contexto cancelado");
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado));
  EXPECT_EQ(intentos_, 1);
  EXPECT_EQ(filas("ana"), 0);
}

// An empty optional, ErrSinPerfil in any wrapping and cancellation are not retryable. A
// unique-index clash, a locked database (also when wrapped) and SQLITE_BUSY text are retryable. A
// missing table and other constraints are not.
TEST(Reintentable, SegunLaFalla) {
  struct Caso {
    const char* nombre;
    std::optional<Error> err;
    bool esperado;
  };
  const Caso casos[] = {
      {"sin falla", std::nullopt, false},
      {"sin perfil", ErrSinPerfil, false},
      {"sin perfil envuelto", comun::envolver("leer", ErrSinPerfil), false},
      // La identidad manda sobre el texto.
      {"sin perfil tras una base bloqueada", comun::envolver("tras database is locked", ErrSinPerfil), false},
      {"choque de índice único", Error("UNIQUE constraint failed: perfil.persona_id, perfil.version"), true},
      {"base bloqueada envuelta", comun::envolver("iniciar transacción", Error("database is locked")), true},
      {"código busy en el texto", Error("step: SQLITE_BUSY"), true},
      {"tabla ausente", Error("no such table: perfil"), false},
      {"otra restricción", Error("FOREIGN KEY constraint failed"), false},
      {"cancelado", comun::ErrCancelado, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(reintentable(c.err), c.esperado) << c.nombre;
  }
}

}  // namespace
}  // namespace tuk::perfil
