/*
 * These tests drive the layer's item tools on the BaseCapa fixture and check each result against
 * the rows it leaves in item, escritura, novedad and dedup. Creation covers rejections,
 * duplicates, cadences and dates settled by the counting resolver. Updates cover moving an item
 * with words, completing and reopening recurring series, and the undo log with its refusals. A
 * final test swaps in the real resolver backed by a fake message service to count how many
 * requests reach it.
 */
#include "base.h"
#include "fakes/messages_falso.h"

namespace tuk::tools::prueba {
namespace {

class Items : public BaseCapa {
 protected:
  // Reads the undo-log action ("crear", "completar", "actualizar", "descompletar") recorded under
  // a token.
  std::string accionDe(const std::string& token) { return texto("SELECT accion FROM escritura WHERE token = ?", {token}); }
};

// Every case must fail without writing anything: no item and no undo row. Blank titles include
// non-breaking, figure and ideographic spaces, not just ASCII whitespace.
TEST_F(Items, ProblemasDeCreacion) {
  struct Caso {
    const char* que;
    EntradaCrear e;
    std::string mensaje;
  };
  // Starts from the default Pan input and applies one change, so each case differs from a valid
  // input in exactly one field.
  auto e = [&](auto f) {
    EntradaCrear x = entrada("Pan");
    f(x);
    return x;
  };
  Caso casos[] = {
      {"título en blanco", e([](EntradaCrear& x) { x.Titulo = "  \t "; }), "falta el título"},
      {"título de espacios duros", e([](EntradaCrear& x) { x.Titulo = "\u00a0\u2007\u3000"; }), "falta el título"},
      {"hogar inexistente", e([](EntradaCrear& x) { x.HogarID = "nadie"; }), "ese hogar no existe"},
      {"tipo inválido", e([](EntradaCrear& x) { x.Tipo = "cita"; }), "tipo de ítem inválido: debe ser «evento» o «tarea»"},
      {"creador de otro hogar", e([&](EntradaCrear& x) { x.CreadoPor = zoe_; }), kNoEncuentroPersona},
  };
  for (const auto& c : casos) {
    auto r = ok(capa_->CrearItem(ctx_, c.e));
    // ordered_json keeps ok before mensaje, matching the key order Recibo writes.
    EXPECT_EQ(r.Texto(), nlohmann::ordered_json({{"ok", false}, {"mensaje", c.mensaje}}).dump()) << c.que;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM escritura"), 0);
}

// Duplicate detection ignores case and collapses extra spaces, so "  comprar   PAN " matches
// "Comprar pan". The existing item is returned with a notice and no undo token, and no second
// item, novelty or undo row is written.
TEST_F(Items, CrearAnotaCuentaYDuplicadoNo) {
  auto r1 = ok(capa_->CrearItem(ctx_, entrada("Comprar pan")));
  ASSERT_TRUE(r1.OK);
  ASSERT_TRUE(r1.Item);
  EXPECT_EQ(r1.Mensaje, "Comprar pan · sin dueño");
  EXPECT_EQ(accionDe(r1.TokenDeshacer), "crear");
  EXPECT_EQ(texto("SELECT texto FROM novedad"), "apuntó «Comprar pan»");

  auto r2 = ok(capa_->CrearItem(ctx_, entrada("  comprar   PAN ")));
  EXPECT_TRUE(r2.OK);
  EXPECT_EQ(r2.Item->ID, r1.Item->ID);
  EXPECT_EQ(r2.Mensaje, "ya existía algo igual, no se duplicó: Comprar pan · sin dueño");
  EXPECT_TRUE(r2.TokenDeshacer.empty());
  EXPECT_EQ(r2.Texto().find("token_deshacer"), std::string::npos);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM escritura"), 1);
}

// A weekday cadence created on that weekday itself starts on the next one, seven days later. That
// start is local midnight and all-day, so the echo shows just the date.
TEST_F(Items, CadenciasAlCrear) {
  // Martes 10 de marzo de 2026 a media mañana en Santo Domingo.
  absl::Time martes = En(zona_, 2026, 3, 10, 10, 30);
  auto e = entrada("Sacar la basura");
  e.CadenciaTexto = "todos los martes";
  e.Ahora = martes;
  auto r = ok(capa_->CrearItem(ctx_, e));
  ASSERT_TRUE(r.OK) << r.Texto();
  EXPECT_EQ(r.Item->Inicio, En(zona_, 2026, 3, 17));
  EXPECT_TRUE(r.Item->TodoElDia);
  EXPECT_EQ(r.Item->Cadencia, "todos los martes");
  EXPECT_EQ(r.Mensaje, "Sacar la basura · 2026-03-17 · sin dueño");

  // An interval cadence with no CuandoTexto leaves Inicio empty instead of guessing a first date.
  auto e2 = entrada("Limpiar el filtro");
  e2.CadenciaTexto = "6 meses";
  auto r2 = ok(capa_->CrearItem(ctx_, e2));
  EXPECT_FALSE(r2.Item->Inicio.has_value());
  EXPECT_EQ(r2.Item->Cadencia, "6 meses");

  // "cada 2 semanas" is not an accepted form, so creation asks again before CuandoTexto is
  // resolved. At creation the prompt offers both forms, intervals and fixed weekdays.
  auto e3 = entrada("Regar");
  e3.CadenciaTexto = "cada 2 semanas";
  e3.CuandoTexto = "mañana";
  auto r3 = ok(capa_->CrearItem(ctx_, e3));
  EXPECT_EQ(r3.Texto(),
            R"({"ok":false,"ambiguo":true,"pregunta":"¿cada cuánto se repite? puede ser un intervalo —«6 meses», «3 semanas»— o un día fijo de la semana —«todos los martes»—"})");
  EXPECT_EQ(res_->llamadas, 0) << "una cadencia mala no cuesta una consulta al resolutor";
}

// A definite answer from the resolver becomes Inicio and Fin. An ambiguous one comes back as the
// question with its options and stores nothing. A resolver error is a hard failure prefixed with
// the quoted text, and a Capa with no resolver fails as soon as CuandoTexto is given.
TEST_F(Items, ElResolutorDecideLaFechaOPregunta) {
  tiempo::Resolucion cita;
  cita.Inicio = En(zona_, 2026, 3, 12, 15);
  cita.Fin = En(zona_, 2026, 3, 12, 16);
  res_->tabla.Respuestas["el jueves a las 3"] = cita;
  tiempo::Resolucion duda;
  duda.Ambiguo = true;
  duda.Pregunta = "¿cuál jueves?";
  duda.Opciones = {"este", "el próximo"};
  res_->tabla.Respuestas["el jueves"] = duda;

  auto e = entrada("Dentista", "evento");
  e.CuandoTexto = "el jueves a las 3";
  auto r = ok(capa_->CrearItem(ctx_, e));
  EXPECT_EQ(r.Mensaje, "Dentista · 2026-03-12 15:00–16:00 · sin dueño");

  e.CuandoTexto = "el jueves";
  e.Titulo = "Otra cosa";
  auto q = ok(capa_->CrearItem(ctx_, e));
  EXPECT_EQ(q.Texto(), R"({"ok":false,"ambiguo":true,"pregunta":"¿cuál jueves?","opciones":["este","el próximo"]})");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item"), 1);

  res_->falla = "servicio caído";
  auto f = capa_->CrearItem(ctx_, e);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Texto(), "resolver «el jueves»: servicio caído");

  // No Resolutor piece here, so the layer has nothing to call for "el jueves".
  Capa sin({.Almacen = alm_, .Perfiles = perf_});
  auto s = sin.CrearItem(ctx_, e);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Texto(), "no hay resolutor configurado");
}

// Mover con palabras: el mismo resolutor que al crear; la hora nueva sin fin borra el fin
// viejo, la fecha deja de ser estimada, el aviso vuelve a estar pendiente y un ítem que no
// existe no gasta una llamada.
TEST_F(Items, MoverConPalabras) {
  tiempo::Resolucion cinco;
  cinco.Inicio = En(zona_, 2026, 3, 13, 17);
  res_->tabla.Respuestas["a las 5"] = cinco;
  tiempo::Resolucion viernes;
  viernes.Inicio = En(zona_, 2026, 3, 13);
  viernes.TodoElDia = true;
  res_->tabla.Respuestas["el viernes"] = viernes;
  tiempo::Resolucion duda;
  duda.Ambiguo = true;
  duda.Pregunta = "¿qué viernes?";
  res_->tabla.Respuestas["el otro viernes"] = duda;

  almacen::Item it;
  it.HogarID = casa_;
  it.Titulo = "Pediatra";
  it.Tipo = "evento";
  it.Inicio = En(zona_, 2026, 3, 13, 16);
  it.Fin = En(zona_, 2026, 3, 13, 16, 30);
  it.CreadoPor = ana_;
  it.Origen = "recurrencia";
  it.Estimado = true;
  // crearCon writes straight to the store, skipping the layer, so the test can set an origin and
  // Estimado itself; recordado_en then marks the reminder as already sent.
  it = ok(alm_->crearCon(ctx_, *db_, it));
  ok(db_->Ejecutar(ctx_, "UPDATE item SET recordado_en = '2026-03-13T19:45:00Z' WHERE id = ?", {it.ID}));
  const absl::Time ahora = En(zona_, 2026, 3, 13, 15, 50);

  // The new 17:00 start has no end, so the old 16:00–16:30 end is cleared, Estimado turns false
  // and recordado_en goes back to NULL. The message begins with the long-form date.
  auto r = ok(capa_->ActualizarItem(ctx_, casa_, it.ID, {}, "a las 5", ahora));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Mensaje, "queda para el viernes 13 de marzo de 2026, 17:00: Pediatra · 2026-03-13 17:00 · sin dueño");
  EXPECT_FALSE(r.TokenDeshacer.empty());
  EXPECT_EQ(r.Item->Inicio, cinco.Inicio);
  EXPECT_FALSE(r.Item->Fin);
  EXPECT_FALSE(r.Item->Estimado);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE id = ? AND recordado_en IS NULL", {it.ID}), 1);

  // La misma hora otra vez no vuelve a dejarlo sin recordar.
  ok(db_->Ejecutar(ctx_, "UPDATE item SET recordado_en = '2026-03-13T20:45:00Z' WHERE id = ?", {it.ID}));
  // Resolving to the same Inicio again leaves recordado_en set, so the reminder is re-armed only
  // when the start really changes.
  ok(capa_->ActualizarItem(ctx_, casa_, it.ID, {}, "a las 5", ahora));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE id = ? AND recordado_en IS NULL", {it.ID}), 0);

  auto dia = ok(capa_->ActualizarItem(ctx_, casa_, it.ID, {}, "el viernes", ahora));
  EXPECT_EQ(dia.Mensaje, "queda para el viernes 13 de marzo de 2026: Pediatra · 2026-03-13 · sin dueño");
  EXPECT_TRUE(dia.Item->TodoElDia);

  auto q = ok(capa_->ActualizarItem(ctx_, casa_, it.ID, {}, "el otro viernes", ahora));
  EXPECT_TRUE(q.Ambiguo);
  EXPECT_EQ(q.Pregunta, "¿qué viernes?");
  EXPECT_EQ(ok(alm_->Obtener(ctx_, casa_, it.ID)).Inicio, viernes.Inicio) << "una pregunta no cambia nada";

  // The missing item is detected before the resolver is called, so the counter does not move.
  const int antes = res_->llamadas;
  EXPECT_EQ(ok(capa_->ActualizarItem(ctx_, casa_, "no-existe", {}, "a las 5", ahora)).Mensaje, "no encontré ese ítem");
  EXPECT_EQ(res_->llamadas, antes);

  // Sin palabras es la actualización de siempre, sin resolutor.
  almacen::Cambios titulo;
  titulo.Titulo = "Pediatra de Lía";
  EXPECT_EQ(ok(capa_->ActualizarItem(ctx_, casa_, it.ID, titulo, "", ahora)).Mensaje,
            "Pediatra de Lía · 2026-03-13 · sin dueño");
  EXPECT_EQ(res_->llamadas, antes);
}

// The 1-month item starts all-day on the 5th. Completing it creates the next link, which
// eslabonVivoCon finds, and the message is the echo of the done item followed by " · próximo: "
// and the echo of the next one.
TEST_F(Items, CompletarRecurrenteYYaHecho) {
  auto e = entrada("Pagar la luz");
  e.CadenciaTexto = "1 mes";
  e.CuandoTexto = "el 5";
  tiempo::Resolucion dia5;
  dia5.Inicio = En(zona_, 2026, 3, 5);
  dia5.TodoElDia = true;
  res_->tabla.Respuestas["el 5"] = dia5;
  auto creado = ok(capa_->CrearItem(ctx_, e));
  std::string id = creado.Item->ID;

  almacen::Cambios completar;
  completar.Completar = true;
  auto r = ok(capa_->ActualizarItem(ctx_, casa_, id, completar));
  ASSERT_TRUE(r.OK) << r.Texto();
  EXPECT_EQ(accionDe(r.TokenDeshacer), "completar");
  auto sig = ok(alm_->eslabonVivoCon(ctx_, *db_, casa_, id));
  ASSERT_TRUE(sig);
  EXPECT_EQ(r.Mensaje, eco(zona_, *r.Item) + " · próximo: " + eco(zona_, *sig));
  EXPECT_NE(r.Mensaje.find(" · hecho · próximo: Pagar la luz · "), std::string::npos) << r.Mensaje;

  // A second completion reports "ya estaba hecho" with no token and no new undo row.
  auto otra_vez = ok(capa_->ActualizarItem(ctx_, casa_, id, completar));
  EXPECT_EQ(otra_vez.Mensaje.rfind("ya estaba hecho: ", 0), 0u) << otra_vez.Mensaje;
  EXPECT_TRUE(otra_vez.TokenDeshacer.empty());
  // The two rows are the creation and the first completion.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM escritura"), 2);

  almacen::Cambios con_titulo = completar;
  con_titulo.Titulo = "Pagar la luz (Edesur)";
  // Completing again together with a title change keeps the "ya estaba hecho" prefix, but the
  // title change is recorded as "actualizar"; generado_por still counts one link, so no second
  // link is created.
  auto t = ok(capa_->ActualizarItem(ctx_, casa_, id, con_titulo));
  EXPECT_EQ(t.Mensaje.rfind("ya estaba hecho: Pagar la luz (Edesur)", 0), 0u) << t.Mensaje;
  EXPECT_EQ(accionDe(t.TokenDeshacer), "actualizar");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE generado_por = ?", {id}), 1) << "un solo eslabón";
}

// Reopening records "descompletar" with hijo_id pointing at the link that completion created, and
// the echo loses "hecho". Reopening an item that is already open is a plain "actualizar" with no
// hijo_id.
TEST_F(Items, ReabrirAnotaElEslabonCerrado) {
  auto e = entrada("Cortar la grama");
  e.CadenciaTexto = "2 semanas";
  std::string id = ok(capa_->CrearItem(ctx_, e)).Item->ID;
  almacen::Cambios c;
  c.Completar = true;
  ASSERT_TRUE(ok(capa_->ActualizarItem(ctx_, casa_, id, c)).OK);
  auto vivo = ok(alm_->eslabonVivoCon(ctx_, *db_, casa_, id));
  ASSERT_TRUE(vivo);

  c.Completar = false;
  auto r = ok(capa_->ActualizarItem(ctx_, casa_, id, c));
  EXPECT_EQ(accionDe(r.TokenDeshacer), "descompletar");
  EXPECT_EQ(texto("SELECT hijo_id FROM escritura WHERE token = ?", {r.TokenDeshacer}), vivo->ID);
  EXPECT_EQ(r.Mensaje, "Cortar la grama · sin dueño");

  auto abierto = ok(capa_->ActualizarItem(ctx_, casa_, id, c));
  EXPECT_EQ(accionDe(abierto.TokenDeshacer), "actualizar");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM escritura WHERE token = ? AND hijo_id IS NULL", {abierto.TokenDeshacer}), 1);
}

// Taking an item for someone from another household, or naming another household, is refused. A
// bad cadence sent along with a title only produces a question and leaves the title unchanged; at
// update time the prompt offers only interval examples.
TEST_F(Items, ProblemasDeActualizacion) {
  std::string id = ok(capa_->CrearItem(ctx_, entrada("Pan"))).Item->ID;
  auto tomar = ok(capa_->TomarItem(ctx_, casa_, id, zoe_));
  EXPECT_EQ(tomar.Mensaje, kNoEncuentroPersona);
  EXPECT_FALSE(tomar.OK);
  auto ajeno = ok(capa_->TomarItem(ctx_, otra_, id, zoe_));
  EXPECT_EQ(ajeno.Texto(), R"({"ok":false,"mensaje":"no encontré ese ítem"})");
  almacen::Cambios cad;
  cad.Cadencia = "quincenal";
  cad.Titulo = "Pan sobao";
  EXPECT_EQ(ok(capa_->ActualizarItem(ctx_, casa_, id, cad)).Texto(),
            R"({"ok":false,"ambiguo":true,"pregunta":"¿cada cuánto se repite? por ejemplo «6 meses» o «3 semanas»"})");
  EXPECT_EQ(ok(alm_->Obtener(ctx_, casa_, id)).Titulo, "Pan");

  // Taking the item succeeds, and the owner appears in the echo as "de: <id>". Updates add no
  // novelty, so the count stays at the creation's one.
  auto bien = ok(capa_->TomarItem(ctx_, casa_, id, beto_));
  EXPECT_EQ(bien.Mensaje, "Pan · de: " + beto_);
  EXPECT_EQ(accionDe(bien.TokenDeshacer), "actualizar");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 1) << "las actualizaciones no cuentan novedades";

  // Even an empty Cambios writes an undo entry and returns a token.
  almacen::Cambios nada;
  auto igual = ok(capa_->ActualizarItem(ctx_, casa_, id, nada));
  EXPECT_TRUE(igual.OK);
  EXPECT_FALSE(igual.TokenDeshacer.empty()) << "sin cambios igual se anota";
}

// The count is always followed by the plural "ítems", even for 1; with no results the items key is
// left out.
TEST_F(Items, BuscarCuentaSinSingular) {
  ok(capa_->CrearItem(ctx_, entrada("Pan")));
  almacen::Filtro f;
  auto r = ok(capa_->BuscarItems(ctx_, casa_, f));
  EXPECT_EQ(r.Mensaje, "1 ítems");
  ASSERT_EQ(r.Items.size(), 1u);
  auto vacio = ok(capa_->BuscarItems(ctx_, otra_, f));
  EXPECT_EQ(vacio.Texto(), R"({"ok":true,"mensaje":"0 ítems"})");
}

// Only the newest write on an item can be undone, so ta is refused while tb exists. A token used
// from another household is reported as unavailable. Undoing tb returns no new token, uses up tb,
// and makes ta the newest, so ta then restores "Pan".
TEST_F(Items, DeshacerYSusRechazos) {
  std::string id = ok(capa_->CrearItem(ctx_, entrada("Pan"))).Item->ID;
  almacen::Cambios a, b;
  a.Titulo = "Pan de agua";
  b.Titulo = "Pan sobao";
  auto ta = ok(capa_->ActualizarItem(ctx_, casa_, id, a)).TokenDeshacer;
  auto tb = ok(capa_->ActualizarItem(ctx_, casa_, id, b)).TokenDeshacer;
  EXPECT_EQ(ok(capa_->Deshacer(ctx_, casa_, ta)).Mensaje,
            "hay cambios más recientes sobre este ítem: deshacer esto los perdería sin aviso");
  EXPECT_EQ(ok(capa_->Deshacer(ctx_, otra_, tb)).Mensaje, "ese deshacer ya no está disponible");
  auto r = ok(capa_->Deshacer(ctx_, casa_, tb));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Mensaje, "deshecho: Pan de agua · sin dueño");
  EXPECT_TRUE(r.TokenDeshacer.empty());
  EXPECT_EQ(ok(capa_->Deshacer(ctx_, casa_, tb)).Mensaje, "ese deshacer ya no está disponible");
  EXPECT_EQ(ok(capa_->Deshacer(ctx_, casa_, ta)).Mensaje, "deshecho: Pan · sin dueño");
}

// Completing p creates l, and completing l records tl. Reopening p then moves the series on, so
// undoing tl would leave two live links in the series; the undo is refused with OK false.
TEST_F(Items, DeshacerQueReviviriaUnEslabonSeRechaza) {
  auto e = entrada("Vacuna");
  e.CadenciaTexto = "1 año";
  std::string p = ok(capa_->CrearItem(ctx_, e)).Item->ID;
  almacen::Cambios c;
  c.Completar = true;
  ASSERT_TRUE(ok(capa_->ActualizarItem(ctx_, casa_, p, c)).OK);
  std::string l = ok(alm_->eslabonVivoCon(ctx_, *db_, casa_, p))->ID;
  std::string tl = ok(capa_->ActualizarItem(ctx_, casa_, l, c)).TokenDeshacer;
  c.Completar = false;
  ASSERT_TRUE(ok(capa_->ActualizarItem(ctx_, casa_, p, c)).OK);
  auto r = ok(capa_->Deshacer(ctx_, casa_, tl));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Mensaje,
            "esa cita ya no es la próxima de su serie: la serie avanzó desde entonces y deshacer esto dejaría dos. "
            "Si la quieres de vuelta, marca o desmarca la cita original");
}

}  // namespace
}  // namespace tuk::tools::prueba

namespace tuk::tools::prueba {
namespace {

// Con el resolutor de verdad contra el servicio de mensajes falso: una cadencia mala no
// llega al modelo, y una buena con fecha sí, una sola vez.
TEST_F(Items, CadenciaMalaNoLlegaAlModelo) {
  // This uses the real resolver against the fake service, which counts the requests it receives.
  // "quincenal" is answered as ambiguous without any request being sent.
  fakes::MensajesFalso modelo("clave-prueba");
  auto claude = std::make_shared<tiempo::Claude>(tiempo::NuevoClaude("clave-prueba", anthropic::Opciones{.base = modelo.Base()}));
  Capa capa({.Almacen = alm_, .Perfiles = perf_, .Resolutor = claude});
  auto e = entrada("Regar las matas");
  e.CadenciaTexto = "quincenal";
  e.CuandoTexto = "el sábado";
  auto r = ok(capa.CrearItem(ctx_, e));
  EXPECT_TRUE(r.Ambiguo);
  EXPECT_EQ(modelo.Cuantas(), 0u);

  // One queued reply: local midnight at offset -04:00, all-day. It is used up by exactly one
  // request, and the echo shows the date only.
  modelo.Encolar(fakes::ConTexto(R"({"inicio":"2026-03-14T00:00:00-04:00","todo_el_dia":true,"ambiguo":false})"));
  e.CadenciaTexto = "todos los sábados";
  e.Ahora = En(zona_, 2026, 3, 10, 9);
  auto bien = ok(capa.CrearItem(ctx_, e));
  ASSERT_TRUE(bien.OK) << bien.Texto();
  EXPECT_EQ(modelo.Cuantas(), 1u);
  EXPECT_EQ(bien.Mensaje, "Regar las matas · 2026-03-14 · sin dueño");
}

}  // namespace
}  // namespace tuk::tools::prueba
