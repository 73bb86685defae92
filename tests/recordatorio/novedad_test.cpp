/*
 * Checks how Avisar batches and sends news about what members wrote. News wait about two minutes
 * before going out, are grouped per author into one message per recipient, and are never sent to
 * their own author. They are marked even when nobody receives them. The last test calls texto
 * directly to pin the exact layout of lines and blocks.
 */
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Novedades : public BaseRecordador {
 protected:
  void novedad(const std::string& hogar, const std::string& autor, const std::string& texto) {
    ok(alm_->RegistrarNovedad(ctx_, hogar, autor, texto));
  }
  // Counts news whose avisado_en is still NULL, meaning not yet handled.
  int64_t pendientes() { return contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"); }
};

TEST_F(Novedades, ReposanDosMinutosYSalenJuntas) {
  reloj_ = hoy(10);
  novedad(casa_, ana_, "apuntó «Dentista»");
  reloj_ = hoy(10, 0, 30);
  novedad(casa_, ana_, "apuntó «Compras»");
  reloj_ = hoy(10, 1, 30);
  ok(rec_->Avisar(ctx_));
  EXPECT_THAT(de(102), IsEmpty());
  reloj_ = hoy(10, 2, 30);
  ok(rec_->Avisar(ctx_));
  // Beto es menor: las novedades de los mayores no le llegan, salvo que tenga todo.
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_EQ(pendientes(), 0);
  darTodo(beto_);
  reloj_ = hoy(10, 5);
  novedad(casa_, ana_, "apuntó «Dentista»");
  reloj_ = hoy(10, 5, 30);
  novedad(casa_, ana_, "apuntó «Compras»");
  reloj_ = hoy(10, 6, 30);
  // At 10:06:30 neither news is two minutes old. By 10:07:30 the newer one is, and both leave
  // together in one message to Beto.
  ok(rec_->Avisar(ctx_));
  EXPECT_THAT(de(102), IsEmpty()) << "todavía reposan";
  reloj_ = hoy(10, 7, 30);
  ok(rec_->Avisar(ctx_));
  EXPECT_THAT(de(102), ElementsAre("Ana:\n\u00b7 apuntó «Dentista»\n\u00b7 apuntó «Compras»"));
  EXPECT_EQ(pendientes(), 0);
  reloj_ = hoy(10, 10);
  // A later pass finds them marked and sends nothing more.
  ok(rec_->Avisar(ctx_));
  EXPECT_EQ(de(102).size(), 1u);
}

TEST_F(Novedades, AgrupadasPorAutorUnMensajePorMiembro) {
  auto dani = ok(alm_->CrearPersona(ctx_, casa_, "Dani", "adulto", "103")).ID;
  (void)dani;
  reloj_ = hoy(10);
  for (auto [autor, t] : {std::pair{ana_, "apuntó «Dentista»"}, {beto_, "apuntó «Fútbol»"},
                          {ana_, "apuntó «Compras»"}, {caro_, "anotó un gasto"}}) {
    novedad(casa_, autor, t);
    reloj_ += absl::Seconds(1);
  }
  reloj_ = hoy(10, 3);
  ok(rec_->Avisar(ctx_));
  // Ana is an author, so she sees only the others' news. A lone news per author becomes one line,
  // and Caro's shows as «Alguien».
  EXPECT_THAT(de(101), ElementsAre("Beto apuntó «Fútbol».\nAlguien anotó un gasto."));
  EXPECT_THAT(de(102), IsEmpty()) << "Beto es menor";
  // Dani sees everything. Ana's two news form a bulleted block followed by a blank line, then come
  // the one-line entries.
  EXPECT_THAT(de(103), ElementsAre("Ana:\n\u00b7 apuntó «Dentista»\n\u00b7 apuntó «Compras»\n\nBeto apuntó «Fútbol».\n"
                                   "Alguien anotó un gasto."));
  EXPECT_EQ(pendientes(), 0);
}

TEST_F(Novedades, ElUnicoDestinatarioEsElAutor) {
  reloj_ = hoy(10);
  // Zoe is the only member of the other household, so the only candidate is the author, who is
  // skipped; the news is still marked.
  novedad(otra_, zoe_, "apuntó «Viaje»");
  reloj_ = hoy(10, 2);
  ok(rec_->Avisar(ctx_));
  EXPECT_THAT(tg_.Enviados(), IsEmpty());
  EXPECT_EQ(pendientes(), 0);
}

// A lone news renders as «Name text.» and several from one author as «Name:» plus one bullet each.
// Names come from the second map.
TEST(TextoNovedades, UnaLineaSeguidaDeUnBloque) {
  auto n = [](const char* autor, const char* t, const char* id = "") {
    // Builds a news with the given id, household h and the current time.
    return almacen::Novedad{id, "h", autor, t, absl::Now()};
  };
  EXPECT_EQ(texto({n("a", "x"), n("b", "y"), n("b", "z")}, {{"a", "Ana"}, {"b", "Beto"}}),
            "Ana x.\nBeto:\n\u00b7 y\n\u00b7 z");
  // Títulos iguales en un bloque: cada uno con su día y hora; los distintos, tal cual.
  EXPECT_EQ(texto({n("a", "apuntó «Sacar la basura»", "n1"), n("a", "apuntó «Pan»", "n2"),
                   n("a", "apuntó «Sacar la basura»", "n3")},
                  {{"a", "Ana"}}, {{"n1", "lunes 20:00"}, {"n2", "martes"}, {"n3", "jueves 20:00"}}),
            "Ana:\n\u00b7 apuntó «Sacar la basura» (lunes 20:00)\n\u00b7 apuntó «Pan»\n"
            "\u00b7 apuntó «Sacar la basura» (jueves 20:00)");
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
