// Lo que uno apunta para sí («recuérdame …») no es novedad para los demás, y quien le pide
// un recordatorio a otro que estará en silencio lo sabe por el recibo.
#include "tools/base.h"

namespace tuk::tools::prueba {
namespace {

class ParaSi : public BaseCapa {
 protected:
  almacen::Item directo(const std::string& titulo, absl::Time inicio) {
    almacen::Item it;
    it.HogarID = casa_;
    it.Titulo = titulo;
    it.Tipo = "evento";
    it.Inicio = inicio;
    it.CreadoPor = ana_;
    it.Origen = "prueba";
    return ok(alm_->crearCon(ctx_, *db_, it));
  }
  int64_t novedades() { return contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"); }
};

TEST_F(ParaSi, LoQueSeTomaQuienLoApuntoNoSeCuenta) {
  auto tarjeta = ok(capa_->CrearItem(ctx_, entrada("Pagar la tarjeta")));
  auto pan = ok(capa_->CrearItem(ctx_, entrada("Comprar pan")));
  auto luz = ok(capa_->CrearItem(ctx_, entrada("Pagar la luz")));
  ASSERT_EQ(novedades(), 3);
  // Ana toma lo suyo enseguida: era para ella.
  EXPECT_TRUE(ok(capa_->TomarItem(ctx_, casa_, tarjeta.Item->ID, ana_)).OK);
  // Beto toma el pan: Ana sí lo apuntó para la casa.
  EXPECT_TRUE(ok(capa_->TomarItem(ctx_, casa_, pan.Item->ID, beto_)).OK);
  EXPECT_EQ(novedades(), 2);
  EXPECT_EQ(texto("SELECT group_concat(texto, '|') FROM (SELECT texto FROM novedad ORDER BY texto)"),
            "apuntó «Comprar pan»|apuntó «Pagar la luz»");
  // Ya contada, tomarla después no la borra: ya salió.
  ok(db_->Ejecutar(ctx_, "UPDATE novedad SET avisado_en = creado_en"));
  EXPECT_TRUE(ok(capa_->TomarItem(ctx_, casa_, luz.Item->ID, ana_)).OK);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad"), 2);
}

TEST_F(ParaSi, LaNovedadLlevaSuDiaYHora) {
  auto e = entrada("Sacar la basura");
  e.CadenciaTexto = "todos los martes";
  e.Ahora = En(zona_, 2026, 3, 10, 10, 30);
  ok(capa_->CrearItem(ctx_, e));
  EXPECT_EQ(texto("SELECT cuando FROM novedad"), "martes");
}

TEST_F(ParaSi, ElReciboDiceElSilencioDelOtro) {
  alm_->ahora = [&] { return En(zona_, 2026, 3, 10, 20, 0); };
  ok(db_->Ejecutar(ctx_, "INSERT INTO preferencia_aviso (persona_id, silencio_desde, silencio_hasta) VALUES (?, ?, ?)",
                   {beto_, 22 * 60, 6 * 60 + 30}));
  struct Caso {
    std::string titulo;
    absl::Time inicio;
    bool silencio;
  } casos[] = {
      {"Bus temprano", En(zona_, 2026, 3, 11, 6, 0), true},       // sale a las 05:45
      {"Bus a tiempo", En(zona_, 2026, 3, 11, 6, 45), false},     // sale a las 06:30, ya sin silencio
      {"Llamar a abuela", En(zona_, 2026, 3, 10, 21, 0), false},  // sale a las 20:45
      {"Tarea temprano", En(zona_, 2026, 3, 10, 22, 10), false},  // sale a las 21:55
      {"Tarea tarde", En(zona_, 2026, 3, 10, 22, 20), true},      // sale a las 22:05
  };
  for (const auto& c : casos) {
    auto it = directo(c.titulo, c.inicio);
    almacen::Cambios cb;
    cb.AsignadoA = beto_;
    auto r = ok(capa_->ActualizarItem(ctx_, casa_, it.ID, cb));
    ASSERT_TRUE(r.OK) << r.Texto();
    EXPECT_EQ(r.Mensaje.ends_with("; Beto tiene silencio hasta las 06:30; le llega al terminar"), c.silencio)
        << c.titulo << ": " << r.Mensaje;
  }
  // Quien lo toma para sí ya sabe su silencio: el recibo no se lo repite.
  auto bus = directo("Bus del jueves", En(zona_, 2026, 3, 12, 6, 0));
  auto r = ok(capa_->TomarItem(ctx_, casa_, bus.ID, beto_));
  EXPECT_EQ(r.Mensaje.find("silencio"), std::string::npos) << r.Mensaje;
  // Sin silencio, nada.
  auto ana = directo("Bus de Ana", En(zona_, 2026, 3, 11, 6, 0));
  almacen::Cambios cb;
  cb.AsignadoA = ana_;
  EXPECT_EQ(ok(capa_->ActualizarItem(ctx_, casa_, ana.ID, cb)).Mensaje.find("silencio"), std::string::npos);
}

}  // namespace
}  // namespace tuk::tools::prueba
