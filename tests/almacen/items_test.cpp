/*
 * Tests the item side of the store and its JSON form. Contador wraps a comun::Ejecutor to count
 * statements, which shows crearCon rejecting bad input before it writes. The Busqueda and
 * Consultas fixtures seed items with chosen start times, creation times and flags, then check
 * filters, ordering, limits and the reminder, date-range and overdue queries. Two tests read
 * SQLite's EXPLAIN QUERY PLAN to prove that queries use particular partial indexes and that a page
 * of one household is not sorted in a temporary B-tree. Results are usually checked against a
 * Volcado snapshot, or against a reread through Leer or Columna, to confirm what was actually
 * stored.
 */
#include <algorithm>
#include <functional>
#include <map>

#include <gmock/gmock.h>

#include "almacen/almacen.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

// Ejecutor que cuenta las sentencias que pasan por él.
class Contador : public comun::Ejecutor {
 public:
  // Only a reference is kept, so the wrapped executor must outlive the counter.
  explicit Contador(comun::Ejecutor& base) : base_(base) {}
  // Each of the three entry points increments n before delegating, so n counts every attempted
  // statement, including ones that fail.
  comun::Res<int64_t> Ejecutar(const comun::Ctx& c, std::string_view sql, const comun::Args& a) override {
    ++n;
    return base_.Ejecutar(c, sql, a);
  }
  comun::Res<void> Consultar(const comun::Ctx& c, std::string_view sql, const comun::Args& a,
                             const comun::PorFila& fn) override {
    ++n;
    return base_.Consultar(c, sql, a, fn);
  }
  comun::Res<void> ConsultarFila(const comun::Ctx& c, std::string_view sql, const comun::Args& a,
                                 const comun::PorFila& fn) override {
    ++n;
    return base_.ConsultarFila(c, sql, a, fn);
  }
  // n is public so a test can read it after the call under test.
  int n = 0;

 private:
  comun::Ejecutor& base_;
};

// Collects titles in result order for compact comparisons of order and membership.
std::vector<std::string> Titulos(const std::vector<Item>& v) {
  std::vector<std::string> t;
  for (const auto& it : v) t.push_back(it.Titulo);
  return t;
}

// --- Forma JSON ---

TEST(ItemJSON, ClavesOrdenOmisionesYVueltaAtras) {
  // Only fields that are always written are set. Absent optional fields must be left out of the
  // JSON entirely.
  Item minimo;
  minimo.ID = "i1";
  minimo.HogarID = "h1";
  minimo.Titulo = "Pan";
  minimo.Tipo = "tarea";
  minimo.CreadoPor = "p1";
  minimo.Origen = "chat";
  minimo.CreadoEn = UTC(2026, 3, 5, 15, 22, 10);

  Item lleno = minimo;
  lleno.Tipo = "evento";
  lleno.Inicio = UTC(2026, 3, 5, 18);
  // The 250 ms fraction is written as ".25", with trailing zeros dropped.
  lleno.Fin = UTC(2026, 3, 5, 19) + absl::Milliseconds(250);
  lleno.TodoElDia = true;
  lleno.Lista = "";  // presente y vacía: se escribe
  lleno.AsignadoA = "p2";
  lleno.CompletadoEn = UTC(2026, 3, 6, 10);
  // Here 500 ms becomes ".5Z", while whole seconds carry no fraction at all.
  lleno.CreadoEn = UTC(2026, 3, 5, 15, 22, 10) + absl::Milliseconds(500);
  lleno.Estimado = true;
  lleno.Cadencia = "1 mes";
  lleno.GeneradoPor = "i0";

  struct Caso {
    const char* nombre;
    Item item;
    const char* json;
  } casos[] = {
      {"mínimo", minimo,
       R"({"id":"i1","hogar_id":"h1","titulo":"Pan","tipo":"tarea","creado_por":"p1","origen":"chat",)"
       R"("creado_en":"2026-03-05T15:22:10Z"})"},
      {"lleno", lleno,
       R"({"id":"i1","hogar_id":"h1","titulo":"Pan","tipo":"evento","inicio":"2026-03-05T18:00:00Z",)"
       R"("fin":"2026-03-05T19:00:00.25Z","todo_el_dia":true,"lista":"","asignado_a":"p2",)"
       R"("completado_en":"2026-03-06T10:00:00Z","creado_por":"p1","origen":"chat",)"
       R"("creado_en":"2026-03-05T15:22:10.5Z","estimado":true,"cadencia":"1 mes","generado_por":"i0"})"},
  };
  for (const auto& c : casos) {
    // The dump is compared as a string, so both key order and key spelling are fixed.
    EXPECT_EQ(AJSON(c.item).dump(), c.json) << c.nombre;
    auto vuelta = ItemDeJSON(c.json);
    ASSERT_TRUE(vuelta) << c.nombre << ": " << vuelta.error().Texto();
    // Parsing the exact text must give back an item equal to the original.
    EXPECT_EQ(*vuelta, c.item) << c.nombre;
    // Dentro de otro objeto (los recibos), la misma forma.
    nlohmann::ordered_json recibo;
    // Assigning an Item into ordered_json goes through its JSON conversion, which must give the
    // same text as AJSON.
    recibo["item"] = c.item;
    EXPECT_EQ(recibo["item"].dump(), c.json) << c.nombre;
  }
}

TEST(ItemJSON, LecturaAceptaDesplazamientosYRechazaTiposErroneos) {
  // The -04:00 offset is turned into UTC (14:00 + 4 h = 18:00). An explicit null means absent, and
  // the unknown key "otra" is ignored.
  auto it = ItemDeJSON(R"({"id":"x","inicio":"2026-03-05T14:00:00-04:00","lista":null,"otra":1})");
  ASSERT_TRUE(it) << it.error().Texto();
  EXPECT_EQ(it->Inicio, UTC(2026, 3, 5, 18));
  EXPECT_FALSE(it->Lista.has_value());  // null es ausente, no vacío

  const char* malos[] = {
      R"({"inicio":"mañana"})", R"({"todo_el_dia":"sí"})", R"({"titulo":3})", R"([1,2])", "no es json", "",
  };
  for (const char* m : malos) EXPECT_FALSE(ItemDeJSON(m)) << m;
  auto e = ItemDeJSON(R"({"inicio":"mañana"})");
  // The error names the key that failed.
  EXPECT_NE(e.error().Texto().find("inicio"), std::string::npos) << e.error().Texto();
}

// Los textos de los centinelas son lo que las capas de arriba comparan y muestran.
TEST(Centinelas, TextosExactosYReconocidosAunEnvueltos) {
  // The sentinel is held by reference so its address can identify it in the cross-check below.
  struct Caso {
    const comun::Error& err;
    const char* texto;
  } casos[] = {
      {ErrItemNoEncontrado, "ítem no encontrado"},
      {ErrHogarNoEncontrado, "hogar no encontrado"},
      {ErrPersonaNoEncontrada, "persona no encontrada en este hogar"},
      {ErrTipoInvalido, "tipo de ítem inválido"},
      {ErrCadenciaNoReconocida, "cadencia no reconocida"},
      {ErrTelegramRegistrado, "esa cuenta de Telegram ya está registrada"},
      {ErrRolInvalido, "rol inválido"},
      {ErrTokenInvalido, "token de deshacer inválido o ya usado"},
      {ErrCambiosPosteriores,
       "hay cambios posteriores sobre este ítem: deshacer este token los perdería en silencio"},
      {ErrCadenaMovida,
       "la cadena de recurrencia se movió después de esta escritura: deshacerla dejaría dos próximas citas de lo "
       "mismo"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.err.Texto(), c.texto);
    // A sentinel wrapped twice must still be recognised by comun::es.
    comun::Error envuelto = comun::envolver("afuera", comun::envolver("adentro", c.err));
    EXPECT_TRUE(comun::es(envuelto, c.err)) << c.texto;
    for (const auto& otro : casos) {
      // Addresses are compared because each sentinel is a distinct object, even though the texts
      // differ too.
      if (&otro.err != &c.err) {
        EXPECT_FALSE(comun::es(envuelto, otro.err)) << c.texto << " / " << otro.texto;
      }
    }
  }
  // Un error con el mismo texto no es el centinela.
  EXPECT_FALSE(comun::es(comun::Error("ítem no encontrado"), ErrItemNoEncontrado));
}

// --- crearCon ---

class Items : public BaseAlmacen {};

TEST_F(Items, CrearConRechazaAntesDeEscribir) {
  struct Caso {
    const char* nombre;
    std::function<void(Item&)> cambiar;
    const comun::Error* centinela;
    const char* texto;
    // The budgets show the order of checks. An empty hogar_id and a bad type fail before any
    // statement. Then come the household lookup (1), the creator (2) and the assignee (3). Last is
    // the insert (4), where only the foreign key catches an unknown generado_por.
    int max_sentencias;  // cuántas pudieron correr antes del rechazo
  } casos[] = {
      {"hogar vacío", [](Item& it) { it.HogarID = ""; }, nullptr, "crear: hogar_id vacío", 0},
      {"tipo desconocido", [](Item& it) { it.Tipo = "cita"; }, &ErrTipoInvalido, nullptr, 0},
      {"tipo con mayúscula", [](Item& it) { it.Tipo = "Evento"; }, &ErrTipoInvalido, nullptr, 0},
      {"hogar inexistente", [](Item& it) { it.HogarID = "no-existe"; }, &ErrHogarNoEncontrado, nullptr, 1},
      {"creador de otro hogar", [this](Item& it) { it.CreadoPor = zoe_; }, &ErrPersonaNoEncontrada, nullptr, 2},
      {"asignado de otro hogar", [this](Item& it) { it.AsignadoA = zoe_; }, &ErrPersonaNoEncontrada, nullptr, 3},
      {"asignado vacío", [](Item& it) { it.AsignadoA = ""; }, &ErrPersonaNoEncontrada, nullptr, 3},
      {"generado_por sin ítem", [](Item& it) { it.GeneradoPor = "fantasma"; }, nullptr,
       "insertar ítem: FOREIGN KEY constraint failed", 4},
  };
  const std::string antes = Volcado();
  for (const auto& c : casos) {
    Item it = Nueva("Pan");
    c.cambiar(it);
    // A new counter wraps the fixture's db for each case, so n starts at zero.
    Contador cont(*db_);
    // crearCon takes the executor as a parameter, which is what lets the counting wrapper see
    // every statement it issues.
    auto r = alm_->crearCon(ctx_, cont, it);
    ASSERT_FALSE(r) << c.nombre;
    if (c.centinela) {
      EXPECT_TRUE(comun::es(r.error(), *c.centinela)) << c.nombre << ": " << r.error().Texto();
      // The text must equal the sentinel's own text, with no prefix added on the way out.
      EXPECT_EQ(r.error().Texto(), c.centinela->Texto()) << c.nombre;
    } else {
      EXPECT_EQ(r.error().Texto(), c.texto) << c.nombre;
    }
    // This is an upper bound: a check may run fewer statements than the budget, but never more.
    EXPECT_LE(cont.n, c.max_sentencias) << c.nombre;
  }
  EXPECT_EQ(Volcado(), antes);
}

TEST_F(Items, CrearConLlenaIdYCreacionYGuardaUTCSinFraccion) {
  absl::TimeZone sd;
  // Loads a named zone from the time-zone database to build a local wall-clock time.
  ASSERT_TRUE(absl::LoadTimeZone("America/Santo_Domingo", &sd));
  Item entrada = Nueva("Dentista", "evento");
  // 14:00:00.750 en UTC−4.
  entrada.Inicio = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 14, 0, 0), sd) + absl::Milliseconds(750);
  Item creado = Crear(entrada);

  // The store generates a 36-character ID when none is given.
  EXPECT_EQ(creado.ID.size(), 36u);
  // Lo devuelto no se relee: conserva la fracción del reloj.
  EXPECT_EQ(creado.CreadoEn, reloj_);
  // 14:00:00.750 at UTC−4 is 18:00:00.750 UTC, and the column keeps only whole seconds.
  EXPECT_EQ(Columna("inicio", creado.ID), "2026-03-05T18:00:00Z");
  EXPECT_EQ(Columna("creado_en", creado.ID), "2026-03-05T15:22:10Z");
  // An absent lista is stored as NULL, which Columna reports as nullopt.
  EXPECT_EQ(Columna("lista", creado.ID), std::nullopt);

  // A reread sees the truncated values: start 18:00:00, creation 15:22:10.
  Item leido = Leer(creado.ID);
  EXPECT_EQ(leido.Inicio, UTC(2026, 3, 5, 18));
  EXPECT_EQ(leido.CreadoEn, UTC(2026, 3, 5, 15, 22, 10));
  EXPECT_EQ(AJSON(leido)["inicio"], "2026-03-05T18:00:00Z");

  // Un id y una creación dados se respetan.
  Item propio = Nueva("Con id");
  propio.ID = "mi-id";
  propio.CreadoEn = UTC(2020, 1, 1);
  Crear(propio);
  // A creation time supplied by the caller is kept instead of the clock's value.
  EXPECT_EQ(Leer("mi-id").CreadoEn, UTC(2020, 1, 1));
}

TEST_F(Items, TiemposGuardadosEnOtrasFormasSeLeenYLosInvalidosNo) {
  Item it = Crear(Nueva("Reloj"));
  // Offsets and fractions are accepted. Impossible calendar values, such as month 13 or hour 24,
  // are rejected, and so are a space instead of 'T' and an unknown zone letter.
  struct Caso {
    const char* guardado;
    std::optional<absl::Time> leido;  // nullopt: debe fallar
  } casos[] = {
      {"2026-03-05T18:00:00Z", UTC(2026, 3, 5, 18)},
      {"2026-03-05T14:00:00-04:00", UTC(2026, 3, 5, 18)},
      {"2026-03-05T18:00:00.250Z", UTC(2026, 3, 5, 18) + absl::Milliseconds(250)},
      {"2028-02-29T23:59:59Z", UTC(2028, 2, 29, 23, 59, 59)},
      {"2026-02-29T10:00:00Z", std::nullopt},  // 2026 no es bisiesto
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-03-05T24:00:00Z", std::nullopt},
      {"2026-03-05 18:00:00Z", std::nullopt},
      {"2026-03-05T18:00:00X", std::nullopt},
  };
  for (const auto& c : casos) {
    // Raw text is written into fin, bypassing the store, to test only the reading side.
    ok(db_->Ejecutar(ctx_, "UPDATE item SET fin = ? WHERE id = ?", {c.guardado, it.ID}));
    auto r = alm_->Obtener(ctx_, hogarA_, it.ID);
    if (c.leido) {
      ASSERT_TRUE(r) << c.guardado << ": " << r.error().Texto();
      EXPECT_EQ(r->Fin, c.leido) << c.guardado;
    } else {
      ASSERT_FALSE(r) << c.guardado;
      // Every bad form fails with the "parsear tiempo " prefix instead of giving a wrong time.
      EXPECT_TRUE(r.error().Texto().starts_with("parsear tiempo ")) << r.error().Texto();
    }
  }
}

TEST_F(Items, UnTiempoIlegibleEnLaBaseSeDevuelveTalCual) {
  Item it = Crear(Nueva("Roto"));
  ok(db_->Ejecutar(ctx_, "UPDATE item SET inicio = 'mañana' WHERE id = ?", {it.ID}));
  auto r = alm_->Obtener(ctx_, hogarA_, it.ID);
  ASSERT_FALSE(r);
  // The error quotes the stored text.
  EXPECT_TRUE(r.error().Texto().starts_with("parsear tiempo \"mañana\": ")) << r.error().Texto();
  // En una lista, la fila mala corta la búsqueda sin el prefijo de la consulta.
  auto b = alm_->Buscar(ctx_, hogarA_, {});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Texto().starts_with("parsear tiempo \"mañana\": ")) << b.error().Texto();
}

// --- Buscar ---

class Busqueda : public BaseAlmacen {
 protected:
  // Seeds six items in hogarA_ with creation minutes 0 to 5 in call order, plus one item in
  // hogarB_. Creation order breaks ties between equal starts.
  void SetUp() override {
    BaseAlmacen::SetUp();
    int minuto = 0;
    auto poner = [&](const char* titulo, const char* tipo, std::optional<absl::Time> inicio,
                     std::function<void(Item&)> mas = nullptr) {
      Item it = Nueva(titulo, tipo);
      it.Inicio = inicio;
      // Each call gets one more minute of creation time. So a2 (minute 0) sorts before a6 (minute
      // 5), even though both start at 10:00 on the same day.
      it.CreadoEn = UTC(2026, 3, 1, 8, minuto++);
      if (mas) mas(it);
      Crear(it);
    };
    poner("a2", "evento", UTC(2026, 3, 8, 10), [](Item& it) { it.Estimado = true; });
    poner("a1", "tarea", UTC(2026, 3, 10, 9), [this](Item& it) {
      it.Lista = "super";
      it.AsignadoA = ana_;
    });
    poner("a3", "tarea", std::nullopt, [](Item& it) { it.Lista = "super"; });
    poner("a4", "tarea", UTC(2026, 3, 9, 8), [this](Item& it) {
      it.AsignadoA = beto_;
      it.CompletadoEn = UTC(2026, 3, 9, 9);
    });
    poner("a5", "evento", std::nullopt, [this](Item& it) { it.AsignadoA = ana_; });
    poner("a6", "tarea", UTC(2026, 3, 8, 10));
    Item otro = Nueva("b1");
    otro.HogarID = hogarB_;
    otro.CreadoPor = zoe_;
    otro.Inicio = UTC(2026, 3, 8, 10);
    Crear(otro);
  }
};

TEST_F(Busqueda, FiltrosOrdenYLimite) {
  using V = std::vector<std::string>;
  // Builds a Filtro through a lambda, so each case sets only the fields it needs.
  auto f = [](std::function<void(Filtro&)> g) {
    Filtro x;
    g(x);
    return x;
  };
  // Default order is items with a start, by start: a2 and a6 (same start, a2 created first), then
  // a4, then a1. After them come items without a start, by creation: a3 (minute 2), then a5
  // (minute 4).
  struct Caso {
    const char* nombre;
    Filtro filtro;
    V titulos;
  } casos[] = {
      {"sin filtros: con inicio primero, empates por creación", {}, V{"a2", "a6", "a4", "a1", "a3", "a5"}},
      {"abiertos: los sin inicio al final", f([](Filtro& x) { x.Completado = false; }),
       V{"a2", "a6", "a1", "a3", "a5"}},
      {"completados", f([](Filtro& x) { x.Completado = true; }), V{"a4"}},
      {"sin dueño gana sobre el asignado", f([this](Filtro& x) {
         // SinDueno wins over AsignadoA: only unassigned items come back (a2, a6, a3), not Ana's.
         x.SinDueno = true;
         x.AsignadoA = ana_;
       }),
       V{"a2", "a6", "a3"}},
      {"asignado", f([this](Filtro& x) { x.AsignadoA = ana_; }), V{"a1", "a5"}},
      {"tipo", f([](Filtro& x) { x.Tipo = "evento"; }), V{"a2", "a5"}},
      {"lista", f([](Filtro& x) { x.Lista = "super"; }), V{"a1", "a3"}},
      {"estimado", f([](Filtro& x) { x.Estimado = true; }), V{"a2"}},
      {"no estimado", f([](Filtro& x) { x.Estimado = false; }), V{"a6", "a4", "a1", "a3", "a5"}},
      {"rango con ambos extremos incluidos", f([](Filtro& x) {
         // Both ends are inclusive: a2 and a6 sit on the lower bound and a4 on the upper one.
         // Items without a start are excluded.
         x.Desde = UTC(2026, 3, 8, 10);
         x.Hasta = UTC(2026, 3, 9, 8);
       }),
       V{"a2", "a6", "a4"}},
      {"abiertos desde", f([](Filtro& x) {
         // Only open items starting on or after day 9 qualify. a4 is completed, and a3 and a5 have
         // no start.
         x.Completado = false;
         x.Desde = UTC(2026, 3, 9);
       }),
       V{"a1"}},
      {"límite 3", f([](Filtro& x) { x.Limite = 3; }), V{"a2", "a6", "a4"}},
      {"límite 0 es sin límite", f([](Filtro& x) { x.Limite = 0; }), V{"a2", "a6", "a4", "a1", "a3", "a5"}},
      {"límite negativo es sin límite", f([](Filtro& x) { x.Limite = -2; }), V{"a2", "a6", "a4", "a1", "a3", "a5"}},
      {"lista que no existe", f([](Filtro& x) { x.Lista = "nada"; }), V{}},
  };
  // The limit is applied after ordering. A limit of 0 or less means no limit.
  for (const auto& c : casos) {
    auto r = alm_->Buscar(ctx_, hogarA_, c.filtro);
    ASSERT_TRUE(r) << c.nombre << ": " << r.error().Texto();
    EXPECT_EQ(Titulos(*r), c.titulos) << c.nombre;
  }
  EXPECT_EQ(Titulos(ok(alm_->Buscar(ctx_, hogarB_, {}))), V{"b1"});
  // An empty household id is rejected with an exact text.
  auto vacio = alm_->Buscar(ctx_, "", {});
  ASSERT_FALSE(vacio);
  EXPECT_EQ(vacio.error().Texto(), "buscar: hogar_id vacío");
}

// --- Actualizar ---

TEST_F(Items, ActualizarRechazosNoCambianNada) {
  Item it = Crear(Nueva("Pan"));
  // Builds a Cambios through a lambda, so each case sets only the fields it means to change.
  auto cambios = [](std::function<void(Cambios&)> g) {
    Cambios c;
    g(c);
    return c;
  };
  // The unknown id is rejected even with no changes. The bad cadence and the foreign assignee come
  // with a valid title, and the snapshot shows that the title was not applied either. An empty
  // assignee counts as a person not found, not as unassigning.
  struct Caso {
    const char* nombre;
    std::string hogar, id;
    Cambios c;
    const comun::Error& centinela;
  } casos[] = {
      {"id que no existe, sin cambios", hogarA_, "nada", {}, ErrItemNoEncontrado},
      {"id que no existe, con cambios", hogarA_, "nada", cambios([](Cambios& c) { c.Titulo = "x"; }),
       ErrItemNoEncontrado},
      {"ítem de otro hogar", hogarB_, it.ID, cambios([](Cambios& c) { c.Titulo = "x"; }), ErrItemNoEncontrado},
      {"cadencia que no se entiende, con título", hogarA_, it.ID, cambios([](Cambios& c) {
         c.Titulo = "Leche";
         c.Cadencia = "quincenal";
       }),
       ErrCadenciaNoReconocida},
      {"asignado vacío", hogarA_, it.ID, cambios([](Cambios& c) { c.AsignadoA = ""; }), ErrPersonaNoEncontrada},
      {"asignado de otro hogar", hogarA_, it.ID, cambios([this](Cambios& c) {
         c.Titulo = "Leche";
         c.AsignadoA = zoe_;
       }),
       ErrPersonaNoEncontrada},
  };
  const std::string antes = Volcado();
  for (const auto& c : casos) {
    auto r = alm_->Actualizar(ctx_, c.hogar, c.id, c.c);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_TRUE(comun::es(r.error(), c.centinela)) << c.nombre << ": " << r.error().Texto();
  }
  EXPECT_EQ(Volcado(), antes);
}

TEST_F(Items, ActualizarSinCambiosDevuelveElItemYConCambiosLosAplica) {
  Item it = Crear(Nueva("Pan"));
  // An empty Cambios returns the item exactly as stored.
  EXPECT_EQ(ok(alm_->Actualizar(ctx_, hogarA_, it.ID, {})), Leer(it.ID));

  Cambios c;
  c.Titulo = "Leche";
  // The 900 ms are dropped: the stored and returned start is 09:00:00.
  c.Inicio = UTC(2026, 3, 7, 9) + absl::Milliseconds(900);
  c.Fin = UTC(2026, 3, 7, 10);
  c.Lista = "";
  c.AsignadoA = beto_;
  // This cadence is accepted despite the capital letter and trailing space, whereas "quincenal"
  // was rejected above.
  c.Cadencia = "2 Semanas ";
  c.Estimado = true;
  Item r = ok(alm_->Actualizar(ctx_, hogarA_, it.ID, c));
  EXPECT_EQ(r.Titulo, "Leche");
  EXPECT_EQ(r.Inicio, UTC(2026, 3, 7, 9));
  EXPECT_EQ(r.Fin, UTC(2026, 3, 7, 10));
  // An empty list stays present and empty, which is different from absent.
  EXPECT_EQ(r.Lista, "");
  EXPECT_EQ(r.AsignadoA, beto_);
  EXPECT_EQ(r.Cadencia, "2 Semanas ");  // tal como llegó
  EXPECT_TRUE(r.Estimado);
  EXPECT_FALSE(r.CompletadoEn);
  EXPECT_EQ(r, Leer(it.ID));

  // Completar pone la hora del reloj, aunque ya estuviera completado.
  Cambios comp;
  comp.Completar = true;
  // The completion time comes from reloj_ (15:22:10). After one more hour, completing again
  // overwrites it with 16:22:10.
  EXPECT_EQ(ok(alm_->Actualizar(ctx_, hogarA_, it.ID, comp)).CompletadoEn, UTC(2026, 3, 5, 15, 22, 10));
  reloj_ += absl::Hours(1);
  EXPECT_EQ(ok(alm_->Actualizar(ctx_, hogarA_, it.ID, comp)).CompletadoEn, UTC(2026, 3, 5, 16, 22, 10));
  Cambios reabrir;
  reabrir.Completar = false;
  // Completar set to false clears the completion.
  EXPECT_FALSE(ok(alm_->Actualizar(ctx_, hogarA_, it.ID, reabrir)).CompletadoEn);
}

TEST_F(Items, ActualizarConCompletarFalsoCierraElEslabonVivo) {
  // La reapertura pasa por Descompletar: el eslabón sembrado deja de estar vivo.
  Item it = Nueva("Regar");
  it.Cadencia = "3 días";
  it = Crear(it);
  // Completing an item that has a cadence returns an eslabon, which is checked after the
  // reopening.
  auto hecho = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  ASSERT_TRUE(hecho.eslabon);
  Cambios reabrir;
  reabrir.Completar = false;
  ok(alm_->Actualizar(ctx_, hogarA_, it.ID, reabrir));
  // After the reopening, the eslabon carries a completion time.
  EXPECT_TRUE(Leer(hecho.eslabon->ID).CompletadoEn);
}

// The ten columns are title, type, start, end, all-day, list, assignee, completion, estimate and
// cadence.
TEST_F(Items, ReemplazarTocaSoloLasDiezColumnasCambiables) {
  Item it = Nueva("Pan");
  it.Lista = "super";
  it.AsignadoA = ana_;
  it.Cadencia = "1 mes";
  it.Inicio = UTC(2026, 3, 7, 9);
  it = Crear(it);
  // The parent exists so that a copied generado_por would pass the foreign key. Its absence in the
  // result therefore shows the field is ignored.
  Item padre = Crear(Nueva("Padre"));
  // recordado_en is set beforehand so the test can show the replacement leaves it alone.
  ok(alm_->MarcarRecordado(ctx_, it.ID, UTC(2026, 3, 7, 8, 50)));

  // nuevo differs from the stored item in every field, including ID, household, creator, origin
  // and creation, which must not be copied.
  Item nuevo;
  nuevo.ID = "otro-id";
  nuevo.HogarID = hogarB_;
  nuevo.Titulo = "Leche";
  nuevo.Tipo = "evento";
  nuevo.Fin = UTC(2026, 3, 8, 11);
  nuevo.TodoElDia = true;
  nuevo.AsignadoA = beto_;
  nuevo.CompletadoEn = UTC(2026, 3, 8, 12);
  nuevo.CreadoPor = beto_;
  nuevo.Origen = "otro";
  nuevo.CreadoEn = UTC(2000, 1, 1);
  nuevo.Estimado = true;
  nuevo.GeneradoPor = padre.ID;
  // Passes the database itself as the executor, outside any wrapper.
  Item r = ok(alm_->reemplazarCon(ctx_, *db_, hogarA_, it.ID, nuevo));

  Item esperado = Leer(it.ID);
  EXPECT_EQ(r, esperado);
  EXPECT_EQ(r.ID, it.ID);
  EXPECT_EQ(r.HogarID, hogarA_);
  EXPECT_EQ(r.Titulo, "Leche");
  EXPECT_EQ(r.Tipo, "evento");
  EXPECT_FALSE(r.Inicio);  // ausente en el nuevo: NULL
  EXPECT_EQ(r.Fin, UTC(2026, 3, 8, 11));
  EXPECT_TRUE(r.TodoElDia);
  EXPECT_FALSE(r.Lista);
  EXPECT_EQ(r.AsignadoA, beto_);
  EXPECT_EQ(r.CompletadoEn, UTC(2026, 3, 8, 12));
  EXPECT_TRUE(r.Estimado);
  EXPECT_FALSE(r.Cadencia);
  // Lo que una escritura no cambia queda como estaba.
  EXPECT_EQ(r.CreadoPor, ana_);
  EXPECT_EQ(r.Origen, "prueba");
  EXPECT_EQ(r.CreadoEn, UTC(2026, 3, 5, 15, 22, 10));
  EXPECT_FALSE(r.GeneradoPor);
  // The reminder mark written before the replacement is still there.
  EXPECT_EQ(Columna("recordado_en", it.ID), "2026-03-07T08:50:00Z");

  // The same ID looked up under another household is not found.
  auto falta = alm_->reemplazarCon(ctx_, *db_, hogarB_, it.ID, nuevo);
  ASSERT_FALSE(falta);
  EXPECT_TRUE(comun::es(falta.error(), ErrItemNoEncontrado));
}

// --- Consultas del recordatorio y los resúmenes ---

class Consultas : public BaseAlmacen {
 protected:
  // Seeds items around an 11:30–12:15 window. Each title names the case it covers, and one item in
  // hogarB_ falls inside the window.
  void SetUp() override {
    BaseAlmacen::SetUp();
    auto poner = [&](const char* titulo, std::optional<absl::Time> inicio, std::function<void(Item&)> mas = nullptr) {
      Item it = Nueva(titulo);
      it.Inicio = inicio;
      if (mas) mas(it);
      // IDs are kept by title so tests can refer to seeded items.
      ids_[titulo] = Crear(it).ID;
    };
    poner("hora", UTC(2026, 3, 5, 12));
    poner("borde-desde", UTC(2026, 3, 5, 11, 30));
    poner("borde-hasta", UTC(2026, 3, 5, 12, 15));
    poner("todo-el-dia", UTC(2026, 3, 5, 12), [](Item& it) { it.TodoElDia = true; });
    poner("estimado", UTC(2026, 3, 5, 12), [](Item& it) { it.Estimado = true; });
    poner("completado", UTC(2026, 3, 5, 12), [](Item& it) { it.CompletadoEn = UTC(2026, 3, 5, 11); });
    poner("antes", UTC(2026, 3, 5, 11, 29, 59));
    poner("despues", UTC(2026, 3, 5, 12, 15, 1));
    poner("sin-inicio", std::nullopt);
    poner("recordado", UTC(2026, 3, 5, 12, 1));
    // This item is reminded before the tests run, so PorRecordar must skip it.
    ok(alm_->MarcarRecordado(ctx_, ids_["recordado"], UTC(2026, 3, 5, 11, 45)));
    Item otro = Nueva("otro-hogar");
    otro.HogarID = hogarB_;
    otro.CreadoPor = zoe_;
    otro.Inicio = UTC(2026, 3, 5, 11, 45);
    Crear(otro);
  }
  std::map<std::string, std::string> ids_;
};

TEST_F(Consultas, PorRecordarSoloAbiertosConHoraNoEstimadosDeTodosLosHogares) {
  // Both window ends are inclusive, results are ordered by start, and all households are searched.
  // All-day, estimated, completed, already reminded, out-of-window and startless items are
  // excluded.
  auto r = ok(alm_->PorRecordar(ctx_, UTC(2026, 3, 5, 11, 30), UTC(2026, 3, 5, 12, 15)));
  EXPECT_EQ(Titulos(r), (std::vector<std::string>{"borde-desde", "otro-hogar", "hora", "borde-hasta"}));
}

TEST_F(Consultas, EntreFechasYVencidos) {
  // Unlike PorRecordar, this includes the estimated, all-day and already reminded items, but only
  // within hogarA_.
  auto entre = ok(alm_->EntreFechas(ctx_, hogarA_, UTC(2026, 3, 5, 11, 30), UTC(2026, 3, 5, 12, 15)));
  // Incluye estimados y de todo el día; no los completados ni los de otro hogar.
  for (size_t i = 1; i < entre.size(); ++i) EXPECT_LE(*entre[i - 1].Inicio, *entre[i].Inicio);
  auto t = Titulos(entre);
  std::sort(t.begin(), t.end());  // los tres de las 12:00 empatan entre sí
  EXPECT_EQ(t, (std::vector<std::string>{"borde-desde", "borde-hasta", "estimado", "hora", "recordado",
                                          "todo-el-dia"}));
  // Estrictamente antes; sin estimados.
  auto venc = ok(alm_->Vencidos(ctx_, hogarA_, UTC(2026, 3, 5, 12)));
  // With a 12:00 cutoff, 11:29:59 and 11:30 qualify, while "hora" at exactly 12:00 does not.
  EXPECT_EQ(Titulos(venc), (std::vector<std::string>{"antes", "borde-desde"}));
}

TEST_F(Consultas, MarcarRecordadoConservaLaPrimeraMarca) {
  const std::string id = ids_["hora"];
  ok(alm_->MarcarRecordado(ctx_, id, UTC(2026, 3, 5, 11, 50)));
  ok(alm_->MarcarRecordado(ctx_, id, UTC(2026, 3, 5, 11, 51)));
  // The second call, at 11:51, does not overwrite the first mark at 11:50.
  EXPECT_EQ(Columna("recordado_en", id), "2026-03-05T11:50:00Z");
  EXPECT_EQ(Columna("recordado_en", ids_["recordado"]), "2026-03-05T11:45:00Z");
  // Marking an unknown id is not an error.
  EXPECT_TRUE(alm_->MarcarRecordado(ctx_, "no-existe", UTC(2026, 3, 5)));
  auto r = ok(alm_->PorRecordar(ctx_, UTC(2026, 3, 5), UTC(2026, 3, 6)));
  // Once marked, the item drops out of PorRecordar.
  for (const auto& it : r) EXPECT_NE(it.ID, id);
}

// Las consultas de cada minuto y las del hogar usan los índices parciales: se mira el plan
// de la sentencia que el almacén de verdad ejecutó.
TEST_F(Consultas, LasConsultasUsanLosIndicesParciales) {
  // Con una sola conexión, la que espiamos es la que usa el almacén.
  auto db1 = ok(comun::Db::Abrir(dir_.Archivo("tuk.db"), comun::Db::Opciones{.max_conexiones = 1}));
  auto alm1 = Nuevo(db1);
  auto plan = [&](const std::function<void()>& op) {
    std::vector<std::string> sentencias;
    {
      // Reserves the only connection so the spy can be attached to its raw handle.
      std::optional<comun::Reserva> res(ok(db1->Reservar(ctx_)));
      Espia espia(res->Con().Crudo());
      res.reset();  // vuelve al pool con el espía puesto
      op();
      sentencias = espia.Sentencias();
    }
    // Each operation must run exactly one statement, so the captured SQL is the query under test.
    EXPECT_EQ(sentencias.size(), 1u);
    std::string sql = sentencias.empty() ? "" : sentencias.back();
    // One null per '?' lets the captured statement be bound without the original values.
    comun::Args nulos(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')));
    std::string detalle;
    ok(db1->Consultar(ctx_, "EXPLAIN QUERY PLAN " + sql, nulos, [&](const comun::Fila& f) -> comun::Res<void> {
      // Column 3 of an EXPLAIN QUERY PLAN row is the detail text, which names any index used.
      detalle += f.Texto(3) + "\n";
      return {};
    }));
    return detalle;
  };
  struct Caso {
    const char* nombre;
    std::function<void()> op;
    const char* indice;
  } casos[] = {
      {"PorRecordar", [&] { ok(alm1->PorRecordar(ctx_, UTC(2026, 3, 5), UTC(2026, 3, 6))); }, "item_por_recordar"},
      {"EntreFechas", [&] { ok(alm1->EntreFechas(ctx_, hogarA_, UTC(2026, 3, 5), UTC(2026, 3, 6))); },
       "item_hogar_inicio"},
      {"Vencidos", [&] { ok(alm1->Vencidos(ctx_, hogarA_, UTC(2026, 3, 5))); }, "item_hogar_inicio"},
      {"Buscar abiertos por rango", [&] {
         Filtro f;
         f.Completado = false;
         f.Desde = UTC(2026, 3, 5);
         f.Hasta = UTC(2026, 3, 6);
         ok(alm1->Buscar(ctx_, hogarA_, f));
       },
       "item_hogar_inicio"},
  };
  for (const auto& c : casos) {
    std::string p = plan(c.op);
    EXPECT_NE(p.find(c.indice), std::string::npos) << c.nombre << ":\n" << p;
  }
}

}  // namespace
}  // namespace tuk::almacen::prueba

namespace tuk::almacen::prueba {
namespace {

// Plan de SQLite de la búsqueda: una página de un hogar sale de un índice ya ordenado, sin
// ordenar todos sus ítems (sin "USE TEMP B-TREE FOR ORDER BY").
TEST_F(BaseAlmacen, BuscarUnaPaginaNoOrdenaTodoElHogar) {
  // 30 items. The 7 with j%4==3 have no start, the rest start on days 1 to 28 in turn, and the 10
  // with j%3==0 are completed.
  for (int j = 0; j < 30; ++j) {
    Item it = Nueva("pendiente " + std::to_string(j));
    if (j % 4 != 3) it.Inicio = UTC(2026, 3, 1 + j % 28, 9);
    if (j % 3 == 0) it.CompletadoEn = UTC(2026, 2, 1);
    Crear(it);
  }
  // Filtro con límite 200 (el de la ruta HTTP) y lo que `ajustar` cambie.
  auto filtro = [](const std::function<void(Filtro&)>& ajustar) {
    Filtro f;
    f.Limite = 200;
    ajustar(f);
    return f;
  };
  struct Caso {
    const char* que;
    Filtro f;
    const char* indice;
  } casos[] = {
      {"solo el hogar, como la ruta HTTP", filtro([](Filtro&) {}), "item_hogar_orden"},
      {"sin límite", filtro([](Filtro& f) { f.Limite = 0; }), "item_hogar_orden"},
      {"abiertos", filtro([](Filtro& f) { f.Completado = false; }), "item_hogar_abiertos_orden"},
      {"abiertos sin dueño",
       filtro([](Filtro& f) {
         f.SinDueno = true;
         f.Completado = false;
       }),
       "item_hogar_abiertos_orden"},
      {"abiertos estimados",
       filtro([](Filtro& f) {
         f.Estimado = true;
         f.Completado = false;
       }),
       "item_hogar_abiertos_orden"},
      {"hechos", filtro([](Filtro& f) { f.Completado = true; }), "item_hogar_orden"},
      {"tipo y lista",
       filtro([](Filtro& f) {
         f.Tipo = "tarea";
         f.Lista = "súper";
       }),
       "item_hogar_orden"},
      {"de un dueño", filtro([this](Filtro& f) { f.AsignadoA = ana_; }), "item_hogar_orden"},
  };
  for (const auto& c : casos) {
    // consultaBuscar gives the exact SQL and arguments Buscar would run, without running them.
    auto [sql, args] = consultaBuscar(hogarA_, c.f);
    std::string plan;
    ASSERT_TRUE(db_->Consultar(ctx_, "EXPLAIN QUERY PLAN " + sql, args, [&](const comun::Fila& f) -> comun::Res<void> {
      plan += f.Texto(3) + "\n";
      return {};
    }));
    // No temporary B-tree means the rows come out in index order, with no sort step.
    EXPECT_THAT(plan, testing::Not(testing::HasSubstr("TEMP B-TREE"))) << c.que << "\n" << plan;
    // The trailing space makes the match require the exact index name. Open-item filters expect
    // item_hogar_abiertos_orden, and all others expect item_hogar_orden.
    EXPECT_THAT(plan, testing::HasSubstr("USING INDEX " + std::string(c.indice) + " ")) << c.que << "\n" << plan;
  }
  // Y el orden sigue siendo el de siempre: con inicio primero, por inicio, luego sin inicio.
  auto todos = ok(alm_->Buscar(ctx_, hogarA_, filtro([](Filtro&) {})));
  ASSERT_EQ(todos.size(), 30u);
  for (size_t i = 1; i < todos.size(); ++i) {
    const Item &a = todos[i - 1], &b = todos[i];
    // A pair is in order if a start comes before no start, if the starts don't decrease, or if
    // neither has a start.
    bool bien = (a.Inicio && !b.Inicio) || (a.Inicio && b.Inicio && *a.Inicio <= *b.Inicio) || (!a.Inicio && !b.Inicio);
    EXPECT_TRUE(bien) << i;
  }
}

}  // namespace
}  // namespace tuk::almacen::prueba
