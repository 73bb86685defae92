/*
 * These tests check what the layer sends back and how it handles profiles. Recibo must serialise
 * to JSON in a fixed key order with empty fields left out, and eco must render an item as one line
 * for each shape of time. Profile tests use the BaseCapa fixture: they cover listing the household
 * context, versioned profile writes with a novelty row per write, and the fallbacks for names and
 * time zones.
 */
#include "base.h"
#include "tools/hogar.h"

namespace tuk::tools::prueba {
namespace {

// A question without options leaves out the opciones key. Fields are written in the order ok,
// mensaje, item, perfil, token_deshacer, and empty ones are dropped, so a default Recibo prints
// only ok false.
TEST(Recibo, ClavesYOmisiones) {
  EXPECT_EQ(Problema("falta el título").Texto(), R"({"ok":false,"mensaje":"falta el título"})");
  EXPECT_EQ(Pregunta("¿cuándo?", {"hoy", "mañana"}).Texto(),
            R"({"ok":false,"ambiguo":true,"pregunta":"¿cuándo?","opciones":["hoy","mañana"]})");
  EXPECT_EQ(Pregunta("¿cuándo?").Texto(), R"({"ok":false,"ambiguo":true,"pregunta":"¿cuándo?"})");
  Recibo r;
  r.OK = true;
  r.TokenDeshacer = "tok";
  r.Perfil = "p";
  r.Mensaje = "m";
  almacen::Item it;
  it.ID = "i";
  it.HogarID = "h";
  it.Titulo = "Pan";
  it.Tipo = "tarea";
  it.Lista = "";
  it.CreadoPor = "a";
  it.Origen = "o";
  // The item's instant is serialised in UTC with a trailing Z, here 18:00:00Z, whatever the
  // household's zone; the empty Lista still appears as "lista":"".
  it.CreadoEn = absl::FromUnixSeconds(1772733600);
  r.Item = it;
  EXPECT_EQ(r.Texto(),
            R"({"ok":true,"mensaje":"m","item":{"id":"i","hogar_id":"h","titulo":"Pan","tipo":"tarea","lista":"",)"
            R"("creado_por":"a","origen":"o","creado_en":"2026-03-05T18:00:00Z"},"perfil":"p","token_deshacer":"tok"})");
  EXPECT_EQ(Recibo{}.Texto(), R"({"ok":false})");
}

// Parts are joined with " · ", and the owner part always comes last: "sin dueño" without
// AsignadoA, "de: <id>" with one, and "hecho" instead when completed with no owner.
TEST(Eco, Tabla) {
  absl::TimeZone z = tiempo::CargarZona("America/Santo_Domingo");
  auto base = [] {
    almacen::Item it;
    it.Titulo = "Dentista";
    it.Tipo = "evento";
    return it;
  };
  struct Caso {
    const char* que;
    almacen::Item it;
    std::string esperado;
  };
  std::vector<Caso> casos;
  {
    auto it = base();
    casos.push_back({"sin nada", it, "Dentista · sin dueño"});
  }
  {
    auto it = base();
    it.Inicio = En(z, 2026, 3, 5, 15);
    it.Fin = En(z, 2026, 3, 5, 17);
    casos.push_back({"mismo día", it, "Dentista · 2026-03-05 15:00–17:00 · sin dueño"});
  }
  {
    auto it = base();
    it.Inicio = En(z, 2026, 3, 5, 22);
    it.Fin = En(z, 2026, 3, 6, 1);
    casos.push_back({"cruza medianoche", it, "Dentista · 2026-03-05 22:00 → 2026-03-06 01:00 · sin dueño"});
  }
  {
    auto it = base();
    it.Inicio = En(z, 2026, 3, 5, 9);
    it.Fin = En(z, 2026, 3, 5, 10);
    it.Estimado = true;
    // An estimated item shows only its date plus the pending note, so the 09:00–10:00 range is
    // dropped even though Fin is set.
    casos.push_back({"estimado con fin", it, "Dentista · estimado para 2026-03-05 (falta agendar) · sin dueño"});
  }
  {
    auto it = base();
    it.Inicio = En(z, 2026, 3, 5);
    it.Fin = En(z, 2026, 3, 7);
    it.TodoElDia = true;
    casos.push_back({"días enteros", it, "Dentista · del 2026-03-05 al 2026-03-07 · sin dueño"});
  }
  {
    auto it = base();
    it.Inicio = En(z, 2026, 3, 5);
    it.TodoElDia = true;
    it.Lista = "casa";
    it.AsignadoA = "p-1";
    casos.push_back({"día entero con lista y dueño", it, "Dentista · 2026-03-05 · lista: casa · de: p-1"});
  }
  {
    auto it = base();
    // 23:30 UTC prints as 19:30 because eco formats the time in z, four hours behind UTC, instead
    // of in the zone the instant was built in.
    it.Inicio = absl::FromCivil(absl::CivilSecond(2026, 3, 5, 23, 30, 0), absl::UTCTimeZone());
    it.CompletadoEn = it.Inicio;
    casos.push_back({"hecho sin dueño, hora leída en la zona", it, "Dentista · 2026-03-05 19:30 · hecho"});
  }
  for (const auto& c : casos) EXPECT_EQ(eco(z, c.it), c.esperado) << c.que;
}

class Perfiles : public BaseCapa {};

// Members come in name order, and one without a profile gets the placeholder text; asking about an
// unknown household still succeeds, but with no perfil key.
TEST_F(Perfiles, ContextoDeDosMiembrosEnOrdenDeNombre) {
  ASSERT_TRUE(perf_->Escribir(ctx_, casa_, beto_, "Le gusta el béisbol.", ana_));
  auto r = ok(capa_->ContextoHogar(ctx_, casa_));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Perfil, fmt::format("## Ana (adulto, id: {})\n\n_sin perfil todavía_\n\n"
                                  "## Beto (menor, id: {})\n\nLe gusta el béisbol.\n\n",
                                  ana_, beto_));
  EXPECT_EQ(ok(capa_->ContextoHogar(ctx_, "no-existe")).Texto(), R"({"ok":true})");
}

// Each write raises the version, 1 then 2. A novelty row is stored only when an author is given,
// so the count stays at 1 after the authorless write. Zoe belongs to another household, so writing
// her profile is refused and nothing is stored.
TEST_F(Perfiles, ActualizarContextoCuentaLaNovedadSoloConAutor) {
  auto r = ok(capa_->ActualizarContexto(ctx_, casa_, beto_, "Alérgico al maní.", ana_));
  EXPECT_EQ(r.Texto(),
            R"({"ok":true,"mensaje":"perfil actualizado a la versión 1","perfil":"Alérgico al maní."})");
  EXPECT_EQ(texto("SELECT texto FROM novedad WHERE autor_id = ?", {ana_}), "actualizó el perfil de Beto");
  auto sin_autor = ok(capa_->ActualizarContexto(ctx_, casa_, beto_, "v2", ""));
  EXPECT_EQ(sin_autor.Mensaje, "perfil actualizado a la versión 2");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 1);
  auto ajena = ok(capa_->ActualizarContexto(ctx_, casa_, zoe_, "x", ana_));
  EXPECT_EQ(ajena.Texto(), std::string(R"({"ok":false,"mensaje":")") + kNoEncuentroPersona + "\"}");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM perfil WHERE persona_id = ?", {zoe_}), 0);
}

// The novelty insert fails on its foreign key, yet the result is still OK; the failure only goes
// to stderr, with the "registrar novedad" context written twice.
TEST_F(Perfiles, NovedadQueNoSePuedeGuardarSoloSeRegistra) {
  // Un autor inexistente choca con la clave foránea de novedad: la herramienta sigue bien.
  testing::internal::CaptureStderr();
  auto r = ok(capa_->ActualizarContexto(ctx_, casa_, beto_, "x", "fantasma"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.OK);
  EXPECT_NE(log.find("tools: registrar novedad: registrar novedad: FOREIGN KEY constraint failed"), std::string::npos)
      << log;
}

// nombreDe uses a generic phrase for someone outside the household. zonaDeHogar falls back to UTC
// when the stored zone name cannot be loaded, but returns ErrHogarNoEncontrado for a household
// that does not exist.
TEST_F(Perfiles, NombreYZona) {
  EXPECT_EQ(nombreDe(*alm_, ctx_, casa_, beto_), "Beto");
  EXPECT_EQ(nombreDe(*alm_, ctx_, casa_, zoe_), "alguien de la casa");
  ASSERT_TRUE(db_->Ejecutar(ctx_, "UPDATE hogar SET zona = 'Marte/Olimpo' WHERE id = ?", {otra_}));
  auto z = zonaDeHogar(*alm_, ctx_, otra_);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->name(), "UTC");
  auto nada = zonaDeHogar(*alm_, ctx_, "no-existe");
  ASSERT_FALSE(nada);
  EXPECT_TRUE(comun::es(nada.error(), almacen::ErrHogarNoEncontrado));
}

}  // namespace
}  // namespace tuk::tools::prueba
