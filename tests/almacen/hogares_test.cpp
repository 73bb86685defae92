/*
 * Tests the household side of the store: creating and reading households, creating, listing,
 * renaming and looking up people, the digest marks, and the queue of pending news. Every test runs
 * on the BaseAlmacen fixture. Its households, people (Ana and Beto in hogarA_, Zoe in hogarB_) and
 * settable clock reloj_ supply the data the cases rely on. Rejections are checked either by
 * sentinel identity through comun::es or by exact text. Several tests compare a Volcado snapshot
 * of the database before and after, to prove that failed calls wrote nothing.
 */
#include <functional>

#include "almacen/almacen.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

class Hogares : public BaseAlmacen {};

// An empty zone is stored as America/Santo_Domingo. Any other zone must match a known name
// exactly, so a lowercase spelling, an absolute path and a relative path into zoneinfo are all
// rejected.
TEST_F(Hogares, CrearHogarValidaNombreYZona) {
  struct Caso {
    const char* nombre;
    const char* zona;
    const char* zona_guardada;  // nullptr: debe fallar con `error`
    const char* error;
  } casos[] = {
      {"Casa", "", "America/Santo_Domingo", nullptr},
      {"Casa", "America/New_York", "America/New_York", nullptr},
      {"Casa", "UTC", "UTC", nullptr},
      {"", "UTC", nullptr, "el hogar necesita nombre"},
      {"Casa", "Marte/Olympus", nullptr, "zona horaria desconocida \"Marte/Olympus\": "},
      {"Casa", "america/santo_domingo", nullptr, "zona horaria desconocida \"america/santo_domingo\": "},
      {"Casa", "/etc/localtime", nullptr, "zona horaria desconocida \"/etc/localtime\": "},
      {"Casa", "../zoneinfo/UTC", nullptr, "zona horaria desconocida \"../zoneinfo/UTC\": "},
  };
  for (const auto& c : casos) {
    // The row count is taken inside the loop, so each rejected case is shown to have inserted no
    // household.
    const int64_t antes = Contar("SELECT COUNT(*) FROM hogar");
    auto r = alm_->CrearHogar(ctx_, c.nombre, c.zona);
    if (c.zona_guardada) {
      ASSERT_TRUE(r) << c.zona << ": " << r.error().Texto();
      EXPECT_EQ(r->Zona, c.zona_guardada);
      EXPECT_EQ(r->Nombre, c.nombre);
      // Rereading by ID must return a value equal to the one CrearHogar returned.
      EXPECT_EQ(ok(alm_->Hogar(ctx_, r->ID)), *r);
    } else {
      ASSERT_FALSE(r) << c.zona;
      // Only the prefix is compared, because the unknown-zone message carries further detail after
      // the quoted name.
      EXPECT_TRUE(r.error().Texto().starts_with(c.error)) << r.error().Texto();
      EXPECT_EQ(Contar("SELECT COUNT(*) FROM hogar"), antes) << c.zona;
    }
  }
}

TEST_F(Hogares, LecturaDeHogares) {
  auto falta = alm_->Hogar(ctx_, "no-existe");
  ASSERT_FALSE(falta);
  // comun::es checks the sentinel itself, not just matching text.
  EXPECT_TRUE(comun::es(falta.error(), ErrHogarNoEncontrado));
  EXPECT_TRUE(ok(alm_->HayHogares(ctx_)));

  // A freshly migrated, empty file reports no households, while the fixture's database reports
  // some.
  auto vacia = BaseMigrada(dir_.Archivo("vacia.db"));
  EXPECT_FALSE(ok(Nuevo(vacia)->HayHogares(ctx_)));
}

TEST_F(Hogares, CrearPersonaValidaYRespetaTelegramUnico) {
  struct Caso {
    const char* nombre;
    std::string hogar, persona, rol, telegram;
    // Exactly one of centinela and error is set per case. A sentinel is compared by identity, and
    // text is compared exactly.
    const comun::Error* centinela;
    const char* error;
  } casos[] = {
      {"rol con mayúscula", hogarA_, "Caro", "Adulto", "", &ErrRolInvalido, nullptr},
      {"rol desconocido", hogarA_, "Caro", "niño", "", &ErrRolInvalido, nullptr},
      {"sin nombre", hogarA_, "", "adulto", "", nullptr, "la persona necesita hogar y nombre"},
      {"sin hogar", "", "Caro", "adulto", "", nullptr, "la persona necesita hogar y nombre"},
      {"hogar inexistente", "no-existe", "Caro", "adulto", "", &ErrHogarNoEncontrado, nullptr},
      {"telegram ya usado en el mismo hogar", hogarA_, "Caro", "adulto", "100", &ErrTelegramRegistrado, nullptr},
      {"telegram ya usado en otro hogar", hogarA_, "Caro", "adulto", "200", &ErrTelegramRegistrado, nullptr},
  };
  // The role check is case-sensitive. Telegram "100" already belongs to someone in hogarA_ and
  // "200" to someone in hogarB_, so uniqueness holds across households.
  const std::string antes = Volcado();
  for (const auto& c : casos) {
    auto r = alm_->CrearPersona(ctx_, c.hogar, c.persona, c.rol, c.telegram);
    ASSERT_FALSE(r) << c.nombre;
    if (c.centinela) {
      EXPECT_TRUE(comun::es(r.error(), *c.centinela)) << c.nombre << ": " << r.error().Texto();
    } else {
      EXPECT_EQ(r.error().Texto(), c.error) << c.nombre;
    }
  }
  EXPECT_EQ(Volcado(), antes);

  // Sin Telegram pueden ser muchos: se guarda NULL, no "".
  auto p1 = ok(alm_->CrearPersona(ctx_, hogarA_, "Caro", "menor", ""));
  auto p2 = ok(alm_->CrearPersona(ctx_, hogarA_, "Dani", "menor", ""));
  EXPECT_EQ(p1.Rol, "menor");
  // Counting with IS NULL on both new ids confirms that empty input was turned into NULL.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM persona WHERE telegram_id IS NULL AND id IN (?, ?)", {p1.ID, p2.ID}), 2);
}

TEST_F(Hogares, PersonasPorNombreByteAByteYPorTelegram) {
  ok(alm_->CrearPersona(ctx_, hogarA_, "ana", "adulto", ""));
  ok(alm_->CrearPersona(ctx_, hogarA_, "Álvaro", "adulto", ""));
  std::vector<std::string> nombres;
  for (const auto& p : ok(alm_->Personas(ctx_, hogarA_))) nombres.push_back(p.Nombre);
  // Names sort byte by byte. Uppercase ASCII comes before lowercase, and the two-byte UTF-8 "Á"
  // comes after all ASCII, so "Álvaro" is last.
  EXPECT_EQ(nombres, (std::vector<std::string>{"Ana", "Beto", "ana", "Álvaro"}));
  // An unknown household gives an empty list, not an error.
  EXPECT_TRUE(ok(alm_->Personas(ctx_, "no-existe")).empty());

  auto quien = ok(alm_->PorTelegram(ctx_, "200"));
  EXPECT_EQ(quien.persona, (Persona{zoe_, "Zoe", "adulto"}));
  EXPECT_EQ(quien.hogar, hogarB_);
  // Neither an unknown id nor the empty string matches any person.
  for (const char* tg : {"999", ""}) {
    auto r = alm_->PorTelegram(ctx_, tg);
    ASSERT_FALSE(r) << tg;
    EXPECT_TRUE(comun::es(r.error(), ErrPersonaNoEncontrada)) << tg;
  }
}

TEST_F(Hogares, RenombrarPersona) {
  // Surrounding spaces and tabs are trimmed. Index 1 is Beto's slot, after Ana.
  ok(alm_->RenombrarPersona(ctx_, hogarA_, beto_, "  Roberto\t"));
  EXPECT_EQ(ok(alm_->Personas(ctx_, hogarA_))[1].Nombre, "Roberto");

  const std::string antes = Volcado();
  // Whitespace-only names count as empty, including a no-break space (U+00A0).
  for (const char* vacio : {"", "   ", "\t\n", "\u00a0 "}) {
    auto r = alm_->RenombrarPersona(ctx_, hogarA_, beto_, vacio);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Texto(), "el nombre no puede quedar vacío");
  }
  // Un miembro de otro hogar no se encuentra desde este.
  auto ajeno = alm_->RenombrarPersona(ctx_, hogarA_, zoe_, "Intrusa");
  ASSERT_FALSE(ajeno);
  EXPECT_TRUE(comun::es(ajeno.error(), ErrPersonaNoEncontrada));
  // The snapshot covers both loops: the empty names and the member of another household changed
  // nothing.
  EXPECT_EQ(Volcado(), antes);
}

TEST_F(Hogares, DestinatariosSoloConTelegram) {
  auto vacia = ok(alm_->CrearPersona(ctx_, hogarA_, "Caro", "adulto", ""));
  // '' is written directly because CrearPersona would store NULL. Destinatarios must skip both
  // forms.
  ok(db_->Ejecutar(ctx_, "UPDATE persona SET telegram_id = '' WHERE id = ?", {vacia.ID}));
  auto aaron = ok(alm_->CrearPersona(ctx_, hogarA_, "Aaron", "menor", "300"));
  // Only people with a Telegram id are listed, sorted by name, so "Aaron" comes before "Ana". Caro
  // and Beto are absent.
  EXPECT_EQ(ok(alm_->Destinatarios(ctx_, hogarA_)),
            (std::vector<Destinatario>{{aaron.ID, "Aaron", "300"}, {ana_, "Ana", "100"}}));
}

TEST_F(Hogares, MarcasDeResumen) {
  // The results are keyed by ID so the assertions don't depend on return order.
  auto digest = [&] {
    std::map<std::string, HogarParaDigest> m;
    for (auto& h : ok(alm_->HogaresParaDigest(ctx_))) m[h.ID] = h;
    return m;
  };
  auto m = digest();
  ASSERT_EQ(m.size(), 2u);
  // A new household starts with hour 7 and two empty date marks.
  EXPECT_EQ(m[hogarA_], (HogarParaDigest{hogarA_, "America/Santo_Domingo", 7, "", ""}));

  ok(alm_->MarcarDigest(ctx_, hogarA_, "2026-03-05", false));
  // The boolean chooses which mark is written: false fills the fourth field and true fills the
  // fifth.
  ok(alm_->MarcarDigest(ctx_, hogarA_, "2026-03-02", true));
  // Marking an unknown household is not an error.
  ok(alm_->MarcarDigest(ctx_, "no-existe", "2026-03-05", false));
  // The hour is changed through SQL because no store method here sets it.
  ok(db_->Ejecutar(ctx_, "UPDATE hogar SET digest_hora = 21 WHERE id = ?", {hogarB_}));
  m = digest();
  EXPECT_EQ(m[hogarA_], (HogarParaDigest{hogarA_, "America/Santo_Domingo", 7, "2026-03-05", "2026-03-02"}));
  EXPECT_EQ(m[hogarB_], (HogarParaDigest{hogarB_, "UTC", 21, "", ""}));
}

TEST_F(Hogares, NovedadesReposanHastaElCorteYSeMarcanJuntas) {
  const absl::Time t0 = UTC(2026, 3, 5, 12);
  reloj_ = t0;
  // The household B entry is registered before the A entries, so the household ordering checked
  // below comes from the query and not from insertion order.
  ok(alm_->RegistrarNovedad(ctx_, hogarB_, zoe_, "apuntó «b»"));
  ok(alm_->RegistrarNovedad(ctx_, hogarA_, ana_, "apuntó «a1»"));
  reloj_ = t0 + absl::Seconds(30);
  ok(alm_->RegistrarNovedad(ctx_, hogarA_, beto_, "apuntó «a2»"));

  auto textos = [&](absl::Time corte) {
    std::vector<std::string> v;
    for (const auto& n : ok(alm_->NovedadesPendientes(ctx_, corte))) v.push_back(n.Texto);
    return v;
  };
  using V = std::vector<std::string>;
  // A cutoff one second before t0 gives nothing.
  EXPECT_EQ(textos(t0 - absl::Seconds(1)), V{});
  // Al segundo exacto de su creación ya cuenta.
  auto exactas = ok(alm_->NovedadesPendientes(ctx_, t0));
  ASSERT_EQ(exactas.size(), 2u);
  EXPECT_LT(exactas[0].HogarID, exactas[1].HogarID);  // por hogar
  EXPECT_EQ(exactas[0].CreadoEn, t0);
  auto todas = ok(alm_->NovedadesPendientes(ctx_, t0 + absl::Minutes(1)));
  ASSERT_EQ(todas.size(), 3u);
  // Dentro de un hogar, las más viejas primero.
  for (size_t i = 1; i < todas.size(); ++i) {
    if (todas[i - 1].HogarID == todas[i].HogarID) {
      EXPECT_LE(todas[i - 1].CreadoEn, todas[i].CreadoEn);
    }
  }

  // The first and third entries are marked, so only todas[1] stays pending.
  ok(alm_->MarcarNovedadesAvisadas(ctx_, {todas[0].ID, todas[2].ID}, t0 + absl::Minutes(2)));
  EXPECT_EQ(textos(t0 + absl::Minutes(5)), V{todas[1].Texto});
  // avisado_en is stored as UTC text to the second: t0 plus 2 minutes gives 12:02:00Z.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM novedad WHERE avisado_en = '2026-03-05T12:02:00Z'"), 2);

  auto mala = alm_->RegistrarNovedad(ctx_, hogarA_, "nadie", "x");
  ASSERT_FALSE(mala);
  // An unknown person fails the foreign key, and the error carries the "registrar novedad: "
  // prefix.
  EXPECT_EQ(mala.error().Texto(), "registrar novedad: FOREIGN KEY constraint failed");
}

TEST_F(Hogares, NovedadConFechaIlegibleCortaLaLectura) {
  ok(alm_->RegistrarNovedad(ctx_, hogarA_, ana_, "x"));
  // The text has a space instead of 'T' and no seconds, so it can't be parsed as a stored time.
  ok(db_->Ejecutar(ctx_, "UPDATE novedad SET creado_en = '2026-03-05 12:00'"));
  // The cutoff is far enough ahead that the row qualifies, and one unreadable row fails the whole
  // read.
  auto r = alm_->NovedadesPendientes(ctx_, UTC(2030, 1, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("parsear creado_en de novedad: ")) << r.error().Texto();
}

TEST_F(Hogares, MarcarNovedadesSinIdsNoEjecutaNada) {
  // Con la base cerrada cualquier sentencia fallaría: si no falla, no corrió ninguna.
  db_->Cerrar();
  // An empty id list returns success even with the database closed. A non-empty list reaches the
  // database and gets ErrDbCerrada.
  EXPECT_TRUE(alm_->MarcarNovedadesAvisadas(ctx_, {}, UTC(2026, 3, 5)));
  auto r = alm_->MarcarNovedadesAvisadas(ctx_, {"x"}, UTC(2026, 3, 5));
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), comun::ErrDbCerrada));
}

}  // namespace
}  // namespace tuk::almacen::prueba
