/*
 * Tests the duplicate key, the idempotent creation built on it, and the retry loop used when
 * SQLite reports busy. ClaveDedup produces a hex digest of hogar, normalized title and optional
 * start. CrearIdempotente uses that key with a time window: it returns the earlier item while the
 * dedup row is unexpired and leaves no item or key when creation fails. conReintentoPorContencion
 * repeats an operation while isSQLiteBusy matches its error and stops at a deadline read from an
 * injected clock. It returns other failures and cancellation at once.
 */
#include "almacen/dedup.h"

#include <functional>

#include "almacen/almacen.h"
#include "almacen/journal.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

// --- Clave ---

TEST(Clave, NormalizaTituloYUsaElInicioEnTextoUTC) {
  const auto inicio = UTC(2026, 3, 5, 18) + absl::Milliseconds(900);  // la fracción no cuenta
  struct Caso {
    const char* nombre;
    std::string clave;
    const char* sha;
  } casos[] = {
      {"blancos, espacio duro y mayúsculas", ClaveDedup("h1", "  Comprar\u00a0 LECHE\t", inicio),
       "d2f8dfd76593a7d0b4e9f0584e0887a8ac42c7df8fdd0287b62bc9efa72eb835"},
      {"salto de línea entre palabras", ClaveDedup("h1", "comprar\nleche", UTC(2026, 3, 5, 18)),
       "d2f8dfd76593a7d0b4e9f0584e0887a8ac42c7df8fdd0287b62bc9efa72eb835"},
      {"sin inicio", ClaveDedup("h1", "comprar leche", std::nullopt),
       "be06d95353d02f6114ec7bfc4a336da6a608b92700a063a49e2f46b82d0f424c"},
      {"minúsculas Unicode y espacio em", ClaveDedup("h1", "ÑAME\u2003Ártico", std::nullopt),
       "712058c8e96b13300bf6342090b8e5a469ced969960a02777233a793db0ca2cf"},
  };
  // The first two cases share one key. Trimming, lowercasing and collapsing blanks (non-breaking
  // space, tab, newline) reduce both titles to "comprar leche", and their starts match once the
  // 900 ms are dropped.
  for (const auto& c : casos) EXPECT_EQ(c.clave, c.sha) << c.nombre;

  const std::string base = ClaveDedup("h1", "comprar leche", std::nullopt);
  // Lo que sí distingue: hogar, palabras e inicio. Un espacio de ancho cero no separa.
  EXPECT_NE(ClaveDedup("h2", "comprar leche", std::nullopt), base);
  EXPECT_NE(ClaveDedup("h1", "comprarleche", std::nullopt), base);
  EXPECT_NE(ClaveDedup("h1", "comprar\u200bleche", std::nullopt), base);
  EXPECT_NE(ClaveDedup("h1", "comprar leche", UTC(2026, 3, 5)), base);
  // El byte cero separa los campos: mover texto de un campo a otro cambia la clave.
  EXPECT_NE(ClaveDedup("h1 comprar", "leche", std::nullopt), ClaveDedup("h1", "comprar leche", std::nullopt));
}

// --- Creación idempotente ---

class Idempotente : public BaseAlmacen {
 protected:
  // Uses a ten-minute window by default, the same window the concurrency test passes.
  ResultadoCrear CrearI(const Item& it, absl::Duration ventana = absl::Minutes(10)) {
    return ok(alm_->CrearIdempotente(ctx_, ventana, it));
  }
  Item ConInicio(const std::string& titulo, std::optional<absl::Time> inicio) {
    Item it = Nueva(titulo);
    it.Inicio = inicio;
    return it;
  }
  int64_t Items() { return Contar("SELECT COUNT(*) FROM item"); }
};

// Inside the window, a second create with the same key returns the first item as it reads now and
// inserts nothing. Another hogar, or a start one hour later, gives a new key. An item with no
// start still deduplicates by title alone.
TEST_F(Idempotente, LoMismoDentroDeLaVentanaDevuelveElPrimero) {
  const auto t = UTC(2026, 3, 7, 10);
  auto primero = CrearI(ConInicio("Comprar leche", t));
  EXPECT_FALSE(primero.yaExistia);

  // Otro tipo, lista y creador no cuentan; solo hogar, título normalizado e inicio.
  Item variante = ConInicio("  comprar   LECHE ", t);
  variante.Tipo = "evento";
  variante.Lista = "super";
  variante.CreadoPor = beto_;
  // Three minutes later is still inside the ten-minute window.
  reloj_ += absl::Minutes(3);
  auto segundo = CrearI(variante);
  EXPECT_TRUE(segundo.yaExistia);
  EXPECT_EQ(segundo.item, Leer(primero.item.ID));
  EXPECT_EQ(Items(), 1);

  Item ajeno = ConInicio("Comprar leche", t);
  ajeno.HogarID = hogarB_;
  ajeno.CreadoPor = zoe_;
  EXPECT_FALSE(CrearI(ajeno).yaExistia);
  EXPECT_FALSE(CrearI(ConInicio("Comprar leche", t + absl::Hours(1))).yaExistia);
  EXPECT_EQ(Items(), 3);

  auto sin1 = CrearI(ConInicio("Llamar", std::nullopt));
  auto sin2 = CrearI(ConInicio("llamar", std::nullopt));
  EXPECT_TRUE(sin2.yaExistia);
  EXPECT_EQ(sin2.item.ID, sin1.item.ID);
  EXPECT_EQ(Items(), 4);
}

TEST_F(Idempotente, VencidaLaVentanaCreaOtroYLaClaveApuntaAlNuevo) {
  const std::string clave = ClaveDedup(hogarA_, "Pan", std::nullopt);
  auto primero = CrearI(ConInicio("Pan", std::nullopt));
  // Justo antes del vencimiento (guardado en segundos enteros) todavía cuenta.
  reloj_ += absl::Minutes(10) - absl::Seconds(1);
  EXPECT_TRUE(CrearI(ConInicio("Pan", std::nullopt)).yaExistia);
  // Un duplicado no alarga la ventana.
  reloj_ += absl::Seconds(1);
  // Ten minutes after the first create the key no longer matches. A new item is made, and the
  // single dedup row now points at it.
  auto nuevo = CrearI(ConInicio("Pan", std::nullopt));
  EXPECT_FALSE(nuevo.yaExistia);
  EXPECT_NE(nuevo.item.ID, primero.item.ID);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM dedup WHERE clave = ? AND item_id = ?", {clave, nuevo.item.ID}), 1);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM dedup"), 1);
}

// Undoing the creation does not drop the key. The next create returns the same item, which the
// test expects to show CompletadoEn after the undo.
TEST_F(Idempotente, UnaCreacionDeshechaSigueSiendoLaExistente) {
  auto r = CrearI(ConInicio("Pan", std::nullopt));
  auto token = ok(alm_->Registrar(ctx_, hogarA_, std::string(kAccionCrear), r.item.ID, std::nullopt, r.item,
                                  std::nullopt));
  ok(alm_->Deshacer(ctx_, hogarA_, token));
  auto otra = CrearI(ConInicio("Pan", std::nullopt));
  EXPECT_TRUE(otra.yaExistia);
  EXPECT_EQ(otra.item.ID, r.item.ID);
  EXPECT_TRUE(otra.item.CompletadoEn);  // en su estado de hoy
}

// The key's item_id names an item in hogar B, so for hogar A it is treated as stale. A new item is
// created and the key is repointed, even though the row expires far in the future.
TEST_F(Idempotente, UnaClaveQueApuntaAUnItemQueNoSeEncuentraSeRetoma) {
  Item ajeno = ConInicio("Pan", std::nullopt);
  ajeno.HogarID = hogarB_;
  ajeno.CreadoPor = zoe_;
  ajeno = Crear(ajeno);
  const std::string clave = ClaveDedup(hogarA_, "Pan", std::nullopt);
  ok(db_->Ejecutar(ctx_, "INSERT INTO dedup (clave, item_id, expira_en) VALUES (?, ?, '2099-01-01T00:00:00Z')",
                   {clave, ajeno.ID}));
  auto r = CrearI(ConInicio("Pan", std::nullopt));
  EXPECT_FALSE(r.yaExistia);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM dedup WHERE clave = ? AND item_id = ?", {clave, r.item.ID}), 1);
}

// Each invalid item must fail with its sentinel text unchanged and leave the dumped tables as they
// were, so no key is left behind.
TEST_F(Idempotente, UnaCreacionFallidaNoDejaItemNiClave) {
  const std::string antes = Volcado();
  struct Caso {
    const char* nombre;
    std::function<void(Item&)> cambiar;
    const comun::Error& centinela;
  } casos[] = {
      {"tipo", [](Item& it) { it.Tipo = "cita"; }, ErrTipoInvalido},
      {"creador ajeno", [this](Item& it) { it.CreadoPor = zoe_; }, ErrPersonaNoEncontrada},
      {"hogar inexistente", [](Item& it) { it.HogarID = "nada"; }, ErrHogarNoEncontrado},
  };
  for (const auto& c : casos) {
    Item it = ConInicio("Pan", std::nullopt);
    c.cambiar(it);
    auto r = alm_->CrearIdempotente(ctx_, absl::Minutes(10), it);
    ASSERT_FALSE(r) << c.nombre;
    // El centinela llega tal cual, sin prefijo.
    EXPECT_EQ(r.error().Texto(), c.centinela.Texto()) << c.nombre;
    EXPECT_TRUE(comun::es(r.error(), c.centinela)) << c.nombre;
  }
  EXPECT_EQ(Volcado(), antes);
}

// --- Reintento por contención ---

TEST(Reintento, ReconoceElOcupadoDeSQLite) {
  struct Caso {
    comun::Error err;
    bool ocupado;
  } casos[] = {
      {comun::Error("database is locked"), true},
      {comun::envolver("crear", comun::Error("database is locked")), true},
      {comun::Error("step: SQLITE_BUSY"), true},
      {comun::Error("database table is locked"), false},
      {comun::Error("disk I/O error"), false},
      {comun::Error(""), false},
  };
  for (const auto& c : casos) EXPECT_EQ(isSQLiteBusy(c.err), c.ocupado) << c.err.Texto();
}

TEST(Reintento, ElOcupadoRealDeSQLiteSeReconoce) {
  tuk::prueba::CarpetaTemporal dir;
  auto db = BaseMigrada(dir.Archivo("b.db"));
  comun::Ctx ctx;
  // The open transaction holds the write lock. busy_timeout=0 makes the second BEGIN IMMEDIATE
  // fail at once instead of waiting.
  auto duenio = ok(db->Comenzar(ctx));  // toma el candado de escritura
  auto otra = ok(db->Reservar(ctx));
  ok(otra.Con().Guion(ctx, "PRAGMA busy_timeout=0"));
  auto r = otra.Ejecutar(ctx, "BEGIN IMMEDIATE");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isSQLiteBusy(r.error())) << r.error().Texto();
  ok(otra.Con().Guion(ctx, "PRAGMA busy_timeout=5000"));
}

// Reloj falso que solo avanza cuando corre el trabajo: el plazo se vence sin dormir.
struct RelojFalso {
  absl::Time t = UTC(2026, 3, 5);
  std::function<absl::Time()> Fn() {
    // The returned function reads t through this, so the RelojFalso must outlive the retry call
    // that uses it.
    return [this] { return t; };
  }
};

TEST(Reintento, OcupadoSiempreSeRindeAlPlazoConSuMensaje) {
  RelojFalso reloj;
  int llamadas = 0;
  auto r = conReintentoPorContencion(
      comun::Ctx::Fondo(), "crear",
      [&]() -> comun::Res<void> {
        ++llamadas;
        reloj.t += absl::Milliseconds(300);
        return comun::Falla(comun::envolver("iniciar transacción", comun::Error("database is locked")));
      },
      reloj.Fn());
  ASSERT_FALSE(r);
  // The final error keeps the operation name as a prefix and the last failure's own text after the
  // retry message.
  EXPECT_EQ(r.error().Texto(),
            "crear: demasiados reintentos por SQLITE_BUSY: iniciar transacción: database is locked");
  // 300 ms por intento: el séptimo ya llega a los 2 s.
  EXPECT_EQ(llamadas, 7);
}

// Uses the default clock. A non-busy failure returns after one call. Two busy results and then
// success make three calls. Busy followed by another error stops at that error, sentinel intact.
TEST(Reintento, OtraFallaVuelveEnseguidaYElExitoCorta) {
  const comun::Error centinela = comun::Error::Centinela("otra cosa");
  struct Caso {
    const char* nombre;
    std::vector<std::optional<comun::Error>> respuestas;  // nullopt = éxito
    int llamadas;
    std::optional<std::string> error;
  } casos[] = {
      {"falla ajena", {centinela}, 1, "otra cosa"},
      {"ocupado, ocupado, bien", {comun::Error("database is locked"), comun::Error("database is locked"), std::nullopt},
       3, std::nullopt},
      {"ocupado y luego ajena", {comun::Error("database is locked"), centinela}, 2, "otra cosa"},
  };
  for (const auto& c : casos) {
    int n = 0;
    auto r = conReintentoPorContencion(comun::Ctx::Fondo(), "op", [&]() -> comun::Res<void> {
      // Each call takes the next scripted response, so n ends equal to the number of attempts.
      const auto& resp = c.respuestas[static_cast<size_t>(n++)];
      if (resp) return comun::Falla(*resp);
      return {};
    });
    EXPECT_EQ(n, c.llamadas) << c.nombre;
    if (c.error) {
      ASSERT_FALSE(r) << c.nombre;
      EXPECT_EQ(r.error().Texto(), *c.error) << c.nombre;
      EXPECT_TRUE(comun::es(r.error(), centinela)) << c.nombre;
    } else {
      EXPECT_TRUE(r) << c.nombre;
    }
  }
}

// Cancelling inside the first attempt makes the wait before any retry return ErrCancelado itself,
// unwrapped, so only one call is made.
TEST(Reintento, ContextoCanceladoDuranteLaEsperaDevuelveSuError) {
  auto cancelable = comun::Ctx::Fondo().ConCancelar();
  int n = 0;
  auto r = conReintentoPorContencion(cancelable.ctx, "deshacer", [&]() -> comun::Res<void> {
    ++n;
    cancelable.Cancelar();
    return comun::Falla(comun::Error("database is locked"));
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrCancelado));
  EXPECT_EQ(r.error().Texto(), comun::ErrCancelado.Texto());
  EXPECT_EQ(n, 1);

  // esperar fails with ErrCancelado on a cancelled context, and succeeds for a zero argument on an
  // uncancelled one.
  EXPECT_TRUE(comun::es(esperar(cancelable.ctx, 3).error(), comun::ErrCancelado));
  EXPECT_TRUE(esperar(comun::Ctx::Fondo(), 0));
}

}  // namespace
}  // namespace tuk::almacen::prueba
