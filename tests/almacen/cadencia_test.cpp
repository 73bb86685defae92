/*
 * Tests how cadences are parsed, how the next date is computed, and the recurrence chain that
 * completing an item builds. Parsear turns text into a Cadencia, which is either a weekday anchor
 * or a years/months/days interval. Siguiente then gives the next instant in a chosen time zone.
 * The Cadenas fixture drives CompletarCon and Descompletar against a migrated database, with the
 * shared clock reloj_ moved by hand. It counts the seeded links by generado_por and origen.
 * Failing cases compare a table dump taken before and after, to prove nothing was written.
 */
#include "almacen/cadencia.h"

#include <functional>

#include "almacen/almacen.h"
#include "base.h"
#include "comun/citar.h"

namespace tuk::almacen::prueba {
namespace {

// Builds the expected weekday anchor. The cases below number the days from 0 for Sunday up to 6
// for Saturday, so "los domingos" gives 0 and "SÁBADO" gives 6.
Cadencia Ancla(int dia) {
  Cadencia c;
  c.Ancla = true;
  c.Dia = dia;
  return c;
}
// Builds the expected interval. There is no weeks field, so "2 semanas" is expected as 14 days and
// "1 semana" as 7.
Cadencia Intervalo(int64_t anios, int64_t meses, int64_t dias) {
  Cadencia c;
  c.Anios = anios;
  c.Meses = meses;
  c.Dias = dias;
  return c;
}

TEST(Cadencias, ParsearAceptaLasDosFormas) {
  struct Caso {
    const char* texto;
    Cadencia esperada;
  } casos[] = {
      {"Todos los Martes", Ancla(2)},
      {"  cada   sábado  ", Ancla(6)},
      {"cada\tsabados\n", Ancla(6)},
      {"los domingos", Ancla(0)},
      {"el miércoles", Ancla(3)},
      {"MIERCOLES", Ancla(3)},
      {"SÁBADO", Ancla(6)},
      {"lunes", Ancla(1)},
      {"todos\fLOS\rjueves", Ancla(4)},
      {"viernes\u00a0", Ancla(5)},  // los extremos se recortan con espacio Unicode
      {"2 semanas", Intervalo(0, 0, 14)},
      {"1 semana", Intervalo(0, 0, 7)},
      {"1 mes", Intervalo(0, 1, 0)},
      {"6 meses", Intervalo(0, 6, 0)},
      {"3 días", Intervalo(0, 0, 3)},
      {"1 dia", Intervalo(0, 0, 1)},
      {"1 año", Intervalo(1, 0, 0)},
      {"10 anos", Intervalo(10, 0, 0)},
      {" 007 Días ", Intervalo(0, 0, 7)},
      {"3 DÍAS", Intervalo(0, 0, 3)},
      {"1000 años", Intervalo(1000, 0, 0)},
  };
  // Each case must parse, compare equal as a whole, and agree on EsAncla with the Ancla flag set
  // by the helper.
  for (const auto& c : casos) {
    auto r = Parsear(c.texto);
    ASSERT_TRUE(r) << c.texto << ": " << r.error().Texto();
    EXPECT_EQ(*r, c.esperada) << c.texto;
    EXPECT_EQ(r->EsAncla(), c.esperada.Ancla) << c.texto;
  }
}

// There are two error messages, and each case fixes which one applies. kCantidad covers a
// well-formed count that is zero or too large: 1000 years parses but 1001 does not, and 12001
// months is rejected too. kNoReconocida covers any text whose shape does not match.
TEST(Cadencias, ParsearRechazaConSuMensaje) {
  enum Forma { kNoReconocida, kCantidad };
  struct Caso {
    const char* texto;
    Forma forma;
  } casos[] = {
      {"0 días", kCantidad},
      {"99999999999999999999 días", kCantidad},
      {"cada 2 semanas", kNoReconocida},
      {"quincenal", kNoReconocida},
      {"", kNoReconocida},
      {"2semanas", kNoReconocida},
      {"todos los martes y jueves", kNoReconocida},
      {"todoslos martes", kNoReconocida},
      // Entre palabras solo vale el espacio de ASCII: ni tab vertical ni espacio duro.
      {"cada\vsábado", kNoReconocida},
      {"todos\u00a0los martes", kNoReconocida},
      {"2\u00a0semanas", kNoReconocida},
      {"-1 días", kNoReconocida},
      {"1001 años", kCantidad},  // más de mil años no es una cadencia
      {"12001 meses", kCantidad},
  };
  for (const auto& c : casos) {
    auto r = Parsear(c.texto);
    ASSERT_FALSE(r) << c.texto;
    // The expected text quotes the input through comun::citar. The two literal checks below spell
    // that quoting out with double quotes.
    std::string esperado = c.forma == kCantidad ? "cantidad inválida en cadencia " + comun::citar(c.texto)
                                                : "cadencia no reconocida: " + comun::citar(c.texto);
    EXPECT_EQ(r.error().Texto(), esperado);
  }
  EXPECT_EQ(Parsear("quincenal").error().Texto(), "cadencia no reconocida: \"quincenal\"");
  EXPECT_EQ(Parsear("0 días").error().Texto(), "cantidad inválida en cadencia \"0 días\"");
  // La forma de intervalo sola no entiende días de la semana.
  EXPECT_FALSE(ParsearCadencia("todos los martes"));
  // ParsearCadencia returns a bare Intervalo, not a Cadencia. The braces build the expected
  // {years, months, days}, with 14 days for two weeks.
  EXPECT_EQ(ok(ParsearCadencia("2 Semanas")), (almacen::Intervalo{0, 0, 14}));
}

// Siguiente keeps the wall-clock time and steps on the civil calendar of the zone it is given. An
// anchor moves to the next matching weekday, and a full week when the start already falls on it.
// Month and year steps spill into the following month instead of clamping: January 31 plus one
// month gives March 3, or March 2 in a leap year, and February 29 plus one year gives March 1.
TEST(Cadencias, SiguienteCalendarioYZona) {
  absl::TimeZone sd;
  ASSERT_TRUE(absl::LoadTimeZone("America/Santo_Domingo", &sd));
  // Builds an instant from a civil time read in the given zone, so local and UTC expectations use
  // the same helper.
  auto en = [](absl::TimeZone z, int y, int m, int d, int h, int mi) {
    return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, 0), z);
  };
  const absl::TimeZone utc = absl::UTCTimeZone();
  struct Caso {
    const char* nombre;
    const char* cadencia;
    absl::Time t;
    absl::TimeZone zona;
    absl::Time esperado;
  } casos[] = {
      // 2026-03-10 es martes.
      {"martes desde martes: una semana", "todos los martes", en(utc, 2026, 3, 10, 9, 30), utc,
       en(utc, 2026, 3, 17, 9, 30)},
      {"martes desde lunes: al día siguiente", "todos los martes", en(utc, 2026, 3, 9, 9, 30), utc,
       en(utc, 2026, 3, 10, 9, 30)},
      {"domingo desde sábado", "los domingos", en(utc, 2026, 3, 14, 23, 0), utc, en(utc, 2026, 3, 15, 23, 0)},
      {"domingo desde domingo", "los domingos", en(utc, 2026, 3, 15, 0, 0), utc, en(utc, 2026, 3, 22, 0, 0)},
      {"31 de enero + 1 mes = 3 de marzo", "1 mes", en(utc, 2026, 1, 31, 8, 15), utc, en(utc, 2026, 3, 3, 8, 15)},
      {"en bisiesto, 2 de marzo", "1 mes", en(utc, 2028, 1, 31, 8, 15), utc, en(utc, 2028, 3, 2, 8, 15)},
      {"29 de febrero + 1 año", "1 año", en(utc, 2028, 2, 29, 7, 0), utc, en(utc, 2029, 3, 1, 7, 0)},
      {"3 días cruzando mes", "3 días", en(utc, 2026, 2, 27, 15, 22), utc, en(utc, 2026, 3, 2, 15, 22)},
      {"2 semanas", "2 semanas", en(utc, 2026, 12, 25, 6, 0), utc, en(utc, 2027, 1, 8, 6, 0)},
      // Martes 22:00 en Santo Domingo ya es miércoles en UTC: la zona decide el día.
      {"martes leído en su zona", "todos los martes", en(sd, 2026, 3, 10, 22, 0), sd, en(sd, 2026, 3, 17, 22, 0)},
      {"el mismo instante leído en UTC", "todos los martes", en(sd, 2026, 3, 10, 22, 0), utc,
       en(utc, 2026, 3, 17, 2, 0)},
      {"fin de mes en su zona", "1 mes", en(sd, 2026, 1, 31, 21, 0), sd, en(sd, 2026, 3, 3, 21, 0)},
  };
  // In the UTC case, 22:00 Tuesday in Santo Domingo is 02:00 Wednesday UTC. The next Tuesday in
  // UTC is therefore six days later at 02:00, not seven.
  for (const auto& c : casos) {
    Cadencia cad = ok(Parsear(c.cadencia));
    // On a mismatch the actual result is printed in UTC, so every case is reported in one zone.
    EXPECT_EQ(cad.Siguiente(c.t, c.zona), c.esperado)
        << c.nombre << ": " << absl::FormatTime(cad.Siguiente(c.t, c.zona), utc);
  }
  // La fracción de segundo viaja con la hora.
  Cadencia dia = ok(Parsear("1 día"));
  // 00:00:00.250 on March 5 plus one day gives 00:00:00.250 on March 6; the milliseconds are kept.
  EXPECT_EQ(dia.Siguiente(en(utc, 2026, 3, 5, 0, 0) + absl::Milliseconds(250), utc),
            en(utc, 2026, 3, 6, 0, 0) + absl::Milliseconds(250));
}

// --- Completar, reabrir y eslabones ---

class Cadenas : public BaseAlmacen {
 protected:
  // Creates a hogar A item with a cadence and returns it as stored, so its ID is available to the
  // counts below.
  Item Recurrente(const std::string& titulo, const std::string& cadencia, const std::string& tipo = "tarea") {
    Item it = Nueva(titulo, tipo);
    it.Cadencia = cadencia;
    return Crear(it);
  }
  // Los eslabones vivos del padre, contados en la base.
  int64_t Vivos(const std::string& padre) {
    // Only children with origin 'recurrencia' and no CompletadoEn count as live. A hand-made item
    // that points at the parent through generado_por is left out.
    return Contar(
        "SELECT COUNT(*) FROM item WHERE generado_por = ? AND origen = 'recurrencia' AND completado_en IS NULL",
        {padre});
  }
  // Counts every child of the parent, whether live, closed or hand-made, so it shows how many rows
  // were ever inserted.
  int64_t Hijos(const std::string& padre) { return Contar("SELECT COUNT(*) FROM item WHERE generado_por = ?", {padre}); }
};

TEST_F(Cadenas, CompletarTareaDeIntervaloSiembraDesdeLaCompletada) {
  // Sets the clock to a whole second, dropping the fixture's 500 ms, so CompletadoEn can be
  // compared exactly.
  reloj_ = UTC(2026, 3, 5, 15, 22, 10);
  Item it = Nueva("Regar", "tarea");
  it.Cadencia = "3 días";
  it.Lista = "casa";
  it.AsignadoA = beto_;
  it.Inicio = UTC(2026, 3, 1, 7);
  it.Fin = UTC(2026, 3, 1, 8);
  it.TodoElDia = true;
  it = Crear(it);

  // An empty Cambios means completing with no other edits. The result carries the item, a
  // yaCompletado flag and the seeded link, if any.
  auto r = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  EXPECT_FALSE(r.yaCompletado);
  EXPECT_EQ(r.item.CompletadoEn, UTC(2026, 3, 5, 15, 22, 10));
  ASSERT_TRUE(r.eslabon);
  const Item& l = *r.eslabon;
  // The returned link must equal a fresh read, which shows CompletarCon reports exactly what it
  // stored.
  EXPECT_EQ(l, Leer(l.ID));
  // Tres días después de completada; de todo el día, así que desde las 00:00 de ese día
  // en Santo Domingo (04:00 UTC).
  EXPECT_EQ(l.Inicio, UTC(2026, 3, 8, 4));
  // Interval links are not flagged as estimated, unlike the anchored event in the next test.
  EXPECT_FALSE(l.Estimado);
  EXPECT_EQ(l.Origen, "recurrencia");
  EXPECT_EQ(l.GeneradoPor, it.ID);
  // La tarea sigue siendo de quien la hacía y de todo el día; el fin no se copia.
  EXPECT_EQ(l.AsignadoA, beto_);
  EXPECT_FALSE(l.Fin);
  EXPECT_TRUE(l.TodoElDia);
  EXPECT_FALSE(l.CompletadoEn);
  EXPECT_EQ(l.Titulo, "Regar");
  EXPECT_EQ(l.Tipo, "tarea");
  EXPECT_EQ(l.Lista, "casa");
  EXPECT_EQ(l.CreadoPor, ana_);
  EXPECT_EQ(l.Cadencia, "3 días");
  EXPECT_NE(l.ID, it.ID);
}

TEST_F(Cadenas, CompletarEventoAncladoSiembraDesdeSuInicioYEstimado) {
  Item it = Nueva("Clase", "evento");
  it.Cadencia = "todos los martes";
  it.Inicio = UTC(2026, 3, 12, 18);  // jueves
  it = Crear(it);
  reloj_ = UTC(2026, 3, 20, 9);  // se completa mucho después: la base es el inicio
  auto r = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  ASSERT_TRUE(r.eslabon);
  // The start, Thursday March 12 at 18:00, moves to the next Tuesday, March 17 at 18:00, even
  // though the clock already reads March 20. The link is marked Estimado.
  EXPECT_EQ(r.eslabon->Inicio, UTC(2026, 3, 17, 18));
  EXPECT_TRUE(r.eslabon->Estimado);
  EXPECT_EQ(r.eslabon->Tipo, "evento");

  // Anclado sin inicio: la base es la completada.
  Item sin = Recurrente("Basura", "los lunes");
  reloj_ = UTC(2026, 3, 18, 10);  // miércoles
  // Wednesday March 18 at 10:00 moves to the next Monday, March 23, keeping the completion's
  // 10:00.
  EXPECT_EQ(ok(alm_->CompletarCon(ctx_, hogarA_, sin.ID, {})).eslabon->Inicio, UTC(2026, 3, 23, 10));
}

// Completing twice returns yaCompletado and keeps the first CompletadoEn, even though the clock
// moved an hour. It hands back the same live link instead of seeding a second one.
TEST_F(Cadenas, CompletarLoYaCompletadoNoSiembraYDevuelveElVivo) {
  Item it = Recurrente("Regar", "1 semana");
  auto primera = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  ASSERT_TRUE(primera.eslabon);
  reloj_ += absl::Hours(1);
  auto segunda = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  EXPECT_TRUE(segunda.yaCompletado);
  ASSERT_TRUE(segunda.eslabon);
  EXPECT_EQ(segunda.eslabon->ID, primera.eslabon->ID);
  EXPECT_EQ(segunda.item.CompletadoEn, primera.item.CompletadoEn);  // no se vuelve a completar
  // Hijos counts every child, so a result of 1 proves no second row was inserted.
  EXPECT_EQ(Hijos(it.ID), 1);

  // Sin cadencia: completa y no hay eslabón.
  Item simple = Crear(Nueva("Pan"));
  auto r = ok(alm_->CompletarCon(ctx_, hogarA_, simple.ID, {}));
  EXPECT_FALSE(r.eslabon);
  EXPECT_FALSE(r.yaCompletado);
  // Without a cadence, completing again still reports yaCompletado and, as before, no link.
  auto otra = ok(alm_->CompletarCon(ctx_, hogarA_, simple.ID, {}));
  EXPECT_TRUE(otra.yaCompletado);
  EXPECT_FALSE(otra.eslabon);
}

TEST_F(Cadenas, CompletarReabrirCompletarDejaUnSoloVivo) {
  Item it = Recurrente("Regar", "2 semanas");
  auto c1 = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  ASSERT_TRUE(c1.eslabon);
  reloj_ += absl::Minutes(5);
  auto d = ok(alm_->Descompletar(ctx_, hogarA_, it.ID, {}));
  EXPECT_FALSE(d.yaAbierto);
  EXPECT_FALSE(d.item.CompletadoEn);
  ASSERT_TRUE(d.cerrado);
  EXPECT_EQ(d.cerrado->ID, c1.eslabon->ID);
  EXPECT_FALSE(d.cerrado->CompletadoEn);  // tal como estaba antes de cerrarlo
  // The clock reads 15:27:10.500 here, yet the stored closing time reads back without the
  // milliseconds, so it is expected in whole seconds.
  EXPECT_EQ(Leer(c1.eslabon->ID).CompletadoEn, UTC(2026, 3, 5, 15, 27, 10));
  EXPECT_EQ(Vivos(it.ID), 0);

  reloj_ += absl::Minutes(5);
  // Completing again seeds a fresh link with a new ID. The closed link stays, leaving two children
  // and one live.
  auto c2 = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  ASSERT_TRUE(c2.eslabon);
  EXPECT_NE(c2.eslabon->ID, c1.eslabon->ID);
  EXPECT_EQ(Vivos(it.ID), 1);
  EXPECT_EQ(Hijos(it.ID), 2);
}

TEST_F(Cadenas, UnItemAbiertoConEslabonVivoNoSiembraOtro) {
  // Reabierto por debajo de Descompletar, el ítem queda abierto con su eslabón vivo:
  // completarlo devuelve ese eslabón en vez de sembrar un segundo.
  Item it = Recurrente("Regar", "1 semana");
  auto c1 = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  // A Cambios with only Completar=false reopens the item through actualizarCon. Unlike
  // Descompletar, this leaves the live link open.
  Cambios reabrir;
  reabrir.Completar = false;
  ok(alm_->actualizarCon(ctx_, *db_, hogarA_, it.ID, reabrir));
  // Completing now finds that open link and returns it. The result is not yaCompletado, yet it has
  // the same link ID and still one child.
  auto c2 = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  EXPECT_FALSE(c2.yaCompletado);
  EXPECT_TRUE(c2.item.CompletadoEn);
  ASSERT_TRUE(c2.eslabon);
  EXPECT_EQ(c2.eslabon->ID, c1.eslabon->ID);
  EXPECT_EQ(Hijos(it.ID), 1);
}

TEST_F(Cadenas, CadenciaGuardadaIlegibleCompletaSinSembrar) {
  Item it = Recurrente("Regar", "1 mes");
  // Overwrites the stored cadence with text Parsear rejects. Completion still succeeds but seeds
  // nothing.
  ok(db_->Ejecutar(ctx_, "UPDATE item SET cadencia = 'cuando se pueda' WHERE id = ?", {it.ID}));
  auto r = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, {}));
  EXPECT_TRUE(r.item.CompletadoEn);
  EXPECT_FALSE(r.eslabon);
  EXPECT_EQ(Hijos(it.ID), 0);
}

TEST_F(Cadenas, CompletarConCambiosLosAplicaEnLaMismaTransaccion) {
  Item it = Recurrente("Regar", "3 días");
  Cambios c;
  c.Titulo = "Regar matas";
  c.AsignadoA = beto_;
  // The changes are applied before the link is built, so the link copies the new title.
  auto r = ok(alm_->CompletarCon(ctx_, hogarA_, it.ID, c));
  EXPECT_EQ(r.item.Titulo, "Regar matas");
  EXPECT_EQ(r.item.AsignadoA, beto_);
  ASSERT_TRUE(r.eslabon);
  EXPECT_EQ(r.eslabon->Titulo, "Regar matas");  // el eslabón sale del ítem ya cambiado

  // Un cambio que falla deshace todo: ni completado ni eslabón.
  Item otro = Recurrente("Barrer", "3 días");
  // Snapshot taken after "Barrer" is created, so only the failed completion's effects are
  // compared.
  const std::string antes = Volcado();
  Cambios malo;
  malo.Titulo = "Barrer patio";
  // Zoe belongs to hogar B, so assigning her in hogar A fails with ErrPersonaNoEncontrada.
  malo.AsignadoA = zoe_;
  auto f = alm_->CompletarCon(ctx_, hogarA_, otro.ID, malo);
  ASSERT_FALSE(f);
  EXPECT_TRUE(comun::es(f.error(), ErrPersonaNoEncontrada));
  EXPECT_EQ(Volcado(), antes);
}

TEST_F(Cadenas, FallaAlSembrarDeshaceLaCompletada) {
  // El creador ya no es del hogar del ítem: sembrar falla y la completada no queda.
  Item it = Recurrente("Regar", "3 días");
  // SQLite enforces foreign keys per connection. Checking is switched off and on again around the
  // update on one reserved connection, so creado_por can hold an id with no persona row.
  auto res = ok(db_->Reservar(ctx_));
  ok(res.Con().Guion(ctx_, "PRAGMA foreign_keys=OFF"));
  ok(res.Ejecutar(ctx_, "UPDATE item SET creado_por = 'fantasma' WHERE id = ?", {it.ID}));
  ok(res.Con().Guion(ctx_, "PRAGMA foreign_keys=ON"));
  const std::string antes = Volcado();
  auto r = alm_->CompletarCon(ctx_, hogarA_, it.ID, {});
  ASSERT_FALSE(r);
  // The sentinel survives under the 'sembrar siguiente eslabón: ' prefix, so comun::es still
  // matches it.
  EXPECT_TRUE(r.error().Texto().starts_with("sembrar siguiente eslabón: ")) << r.error().Texto();
  EXPECT_TRUE(comun::es(r.error(), ErrPersonaNoEncontrada));
  EXPECT_EQ(Volcado(), antes);
}

// On an open item, Descompletar only applies the changes, reports yaAbierto and returns no closed
// link. An unknown id yields ErrItemNoEncontrado.
TEST_F(Cadenas, DescompletarLoAbiertoSoloAplicaCambios) {
  Item it = Recurrente("Regar", "3 días");
  Cambios c;
  c.Titulo = "Regar ya";
  auto d = ok(alm_->Descompletar(ctx_, hogarA_, it.ID, c));
  EXPECT_TRUE(d.yaAbierto);
  EXPECT_FALSE(d.cerrado);
  EXPECT_EQ(d.item.Titulo, "Regar ya");
  auto falta = alm_->Descompletar(ctx_, hogarA_, "nada", {});
  ASSERT_FALSE(falta);
  EXPECT_TRUE(comun::es(falta.error(), ErrItemNoEncontrado));
}

TEST_F(Cadenas, UnItemHechoAManoConGeneradoPorNoEsEslabonVivo) {
  Item padre = Recurrente("Regar", "3 días");
  Item mano = Nueva("Regar a mano");
  mano.GeneradoPor = padre.ID;  // origen "prueba", no "recurrencia"
  Crear(mano);
  // eslabonVivoCon reports no link although a child points at the parent, so the hand-made item is
  // not treated as live.
  EXPECT_FALSE(ok(alm_->eslabonVivoCon(ctx_, *db_, hogarA_, padre.ID)));
  // Y no impide sembrar.
  EXPECT_TRUE(ok(alm_->CompletarCon(ctx_, hogarA_, padre.ID, {})).eslabon);
  EXPECT_TRUE(ok(alm_->eslabonVivoCon(ctx_, *db_, hogarA_, padre.ID)));
  // Cerrar un id que no existe no es error ni toca nada.
  const std::string antes = Volcado();
  ok(alm_->cerrarEslabonCon(ctx_, *db_, hogarA_, "nada"));
  ok(alm_->completarEslabonSembradoCon(ctx_, *db_, hogarA_, "nada"));
  EXPECT_EQ(Volcado(), antes);
}

}  // namespace
}  // namespace tuk::almacen::prueba
