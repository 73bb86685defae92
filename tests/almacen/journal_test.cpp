#include "almacen/journal.h"

#include "almacen/almacen.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

class Diario : public BaseAlmacen {
 protected:
  const std::string crear_{kAccionCrear}, actualizar_{kAccionActualizar}, completar_{kAccionCompletar},
      descompletar_{kAccionDescompletar};

  // Crea y anota como lo hacen las herramientas.
  std::pair<Item, std::string> CrearAnotado(Item it) {
    Item creado = Crear(it);
    return {creado, ok(alm_->Registrar(ctx_, hogarA_, crear_, creado.ID, std::nullopt, creado, std::nullopt))};
  }
  std::string Actualizar(const Item& antes, const Cambios& c) {
    Item despues = ok(alm_->Actualizar(ctx_, hogarA_, antes.ID, c));
    return ok(alm_->Registrar(ctx_, hogarA_, actualizar_, antes.ID, antes, despues, std::nullopt));
  }
  std::pair<ResultadoCompletar, std::string> Completar(const std::string& id) {
    Item antes = Leer(id);
    auto r = ok(alm_->CompletarCon(ctx_, hogarA_, id, {}));
    return {r, ok(alm_->Registrar(ctx_, hogarA_, completar_, id, antes, r.item, std::nullopt))};
  }
  std::pair<ResultadoDescompletar, std::string> Reabrir(const std::string& id) {
    Item antes = Leer(id);
    auto r = ok(alm_->Descompletar(ctx_, hogarA_, id, {}));
    std::optional<std::string> hijo;
    if (r.cerrado) hijo = r.cerrado->ID;
    return {r, ok(alm_->Registrar(ctx_, hogarA_, descompletar_, id, antes, r.item, hijo))};
  }
  Item Recurrente(const std::string& titulo) {
    Item it = Nueva(titulo);
    it.Cadencia = "1 semana";
    return Leer(Crear(it).ID);  // releído: sin la fracción del reloj
  }
  // Un rechazo: el centinela y nada cambiado.
  void EsperarRechazo(const std::string& hogar, const std::string& token, const comun::Error& centinela) {
    const std::string antes = Volcado();
    auto r = alm_->Deshacer(ctx_, hogar, token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(comun::es(r.error(), centinela)) << r.error().Texto();
    EXPECT_EQ(r.error().Texto(), centinela.Texto());
    EXPECT_EQ(Volcado(), antes);
  }
};

TEST_F(Diario, RegistrarValidaAntesDeEscribir) {
  Item it = Crear(Nueva("Pan"));
  struct Caso {
    const char* nombre;
    std::string accion;
    std::optional<Item> despues;
    std::optional<std::string> hijo;
    const char* error;
  } casos[] = {
      {"sin después", crear_, std::nullopt, std::nullopt, "registrar: despues es obligatorio"},
      {"completar con hijo", completar_, it, "l1", "registrar: solo «descompletar» lleva hijo cerrado, no \"completar\""},
      {"actualizar con hijo vacío", actualizar_, it, "",
       "registrar: solo «descompletar» lleva hijo cerrado, no \"actualizar\""},
  };
  for (const auto& c : casos) {
    auto r = alm_->Registrar(ctx_, hogarA_, c.accion, it.ID, it, c.despues, c.hijo);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error().Texto(), c.error) << c.nombre;
  }
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura"), 0);
}

TEST_F(Diario, RegistrarGuardaLaFilaConSusFormasJSON) {
  auto [it, token] = CrearAnotado(Nueva("Pan"));
  EXPECT_EQ(token.size(), 36u);
  std::vector<std::optional<std::string>> fila;
  ok(db_->ConsultarFila(ctx_,
                        "SELECT hogar_id, accion, item_id, antes, despues, creado_en, deshecho_en, hijo_id "
                        "FROM escritura WHERE token = ?",
                        {token}, [&](const comun::Fila& f) -> comun::Res<void> {
                          for (int i = 0; i < 8; ++i) fila.push_back(f.TextoNulo(i));
                          return {};
                        }));
  ASSERT_EQ(fila.size(), 8u);
  EXPECT_EQ(fila[0], hogarA_);
  EXPECT_EQ(fila[1], "crear");
  EXPECT_EQ(fila[2], it.ID);
  EXPECT_EQ(fila[3], std::nullopt);
  EXPECT_EQ(fila[4], AJSON(it).dump());
  EXPECT_EQ(fila[5], "2026-03-05T15:22:10Z");
  EXPECT_EQ(fila[6], std::nullopt);
  EXPECT_EQ(fila[7], std::nullopt);

  auto [r, tok] = Reabrir(Completar(Recurrente("Regar").ID).first.item.ID);
  ASSERT_TRUE(r.cerrado);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE token = ? AND hijo_id = ?", {tok, r.cerrado->ID}), 1);
}

TEST_F(Diario, DeshacerUnaCreacionLaCompletaYSoloUnaVez) {
  auto [it, token] = CrearAnotado(Nueva("Pan"));
  reloj_ += absl::Minutes(1);
  Item r = ok(alm_->Deshacer(ctx_, hogarA_, token));
  EXPECT_EQ(r.ID, it.ID);
  EXPECT_EQ(r.CompletadoEn, UTC(2026, 3, 5, 15, 23, 10));
  EXPECT_EQ(r, Leer(it.ID));  // sigue en la tabla
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE deshecho_en = '2026-03-05T15:23:10Z'"), 1);
  EsperarRechazo(hogarA_, token, ErrTokenInvalido);
}

TEST_F(Diario, DeshacerUnaCreacionRecurrenteNoSiembra) {
  Item it = Nueva("Regar");
  it.Cadencia = "3 días";
  auto [creado, token] = CrearAnotado(it);
  ok(alm_->Deshacer(ctx_, hogarA_, token));
  EXPECT_TRUE(Leer(creado.ID).CompletadoEn);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = ?", {creado.ID}), 0);
}

TEST_F(Diario, TokenDesconocidoODeOtroHogar) {
  auto [it, token] = CrearAnotado(Nueva("Pan"));
  EsperarRechazo(hogarB_, token, ErrTokenInvalido);
  EsperarRechazo(hogarA_, "no-es-un-token", ErrTokenInvalido);
  EXPECT_FALSE(Leer(it.ID).CompletadoEn);
}

TEST_F(Diario, DeshacerEnOrdenInversoVuelveAlPrincipio) {
  Item original = Leer(Crear(Nueva("Pan")).ID);
  Cambios a;
  a.Titulo = "Pan dulce";
  a.Lista = "";
  const std::string tokenA = Actualizar(original, a);
  Item trasA = Leer(original.ID);
  Cambios b;
  b.AsignadoA = beto_;
  b.Inicio = UTC(2026, 3, 9, 7);
  const std::string tokenB = Actualizar(trasA, b);

  EsperarRechazo(hogarA_, tokenA, ErrCambiosPosteriores);
  EXPECT_EQ(ok(alm_->Deshacer(ctx_, hogarA_, tokenB)), trasA);
  EXPECT_EQ(ok(alm_->Deshacer(ctx_, hogarA_, tokenA)), original);
  EXPECT_EQ(Leer(original.ID), original);
}

TEST_F(Diario, DeshacerUnaCompletadaCierraElEslabonSembrado) {
  Item it = Recurrente("Regar");
  auto [c, token] = Completar(it.ID);
  ASSERT_TRUE(c.eslabon);
  Item r = ok(alm_->Deshacer(ctx_, hogarA_, token));
  EXPECT_FALSE(r.CompletadoEn);
  EXPECT_EQ(r, it);
  EXPECT_TRUE(Leer(c.eslabon->ID).CompletadoEn);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = ? AND completado_en IS NULL", {it.ID}), 0);
}

TEST_F(Diario, DeshacerUnaReaperturaReabreJustoEseEslabon) {
  Item it = Recurrente("Regar");
  auto [c, tc] = Completar(it.ID);
  reloj_ += absl::Minutes(1);
  auto [d, td] = Reabrir(it.ID);
  ASSERT_TRUE(d.cerrado);
  ASSERT_EQ(d.cerrado->ID, c.eslabon->ID);
  // Otra vuelta deja un eslabón cerrado más viejo en el mismo padre.
  reloj_ += absl::Minutes(1);
  auto [c2, tc2] = Completar(it.ID);
  auto [d2, td2] = Reabrir(it.ID);
  ASSERT_TRUE(d2.cerrado);

  Item r = ok(alm_->Deshacer(ctx_, hogarA_, td2));
  EXPECT_TRUE(r.CompletadoEn);
  EXPECT_FALSE(Leer(d2.cerrado->ID).CompletadoEn);  // justo ese
  EXPECT_TRUE(Leer(d.cerrado->ID).CompletadoEn);    // el viejo sigue cerrado
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = ?", {it.ID}), 2);  // nada sembrado
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = ? AND completado_en IS NULL", {it.ID}), 1);
}

TEST_F(Diario, NoReviveUnEslabonSiElPadreSeReabrio) {
  Item p = Recurrente("Regar");
  auto [cp, tp] = Completar(p.ID);
  ASSERT_TRUE(cp.eslabon);
  auto [cl, tl] = Completar(cp.eslabon->ID);  // completar L se anota
  Reabrir(p.ID);
  EsperarRechazo(hogarA_, tl, ErrCadenaMovida);
}

TEST_F(Diario, NoReviveUnEslabonSiElPadreYaTieneOtroVivo) {
  Item p = Recurrente("Regar");
  auto [c1, t1] = Completar(p.ID);
  Item l1 = *c1.eslabon;
  Cambios titulo;
  titulo.Titulo = "Regar matas";
  const std::string tt = Actualizar(l1, titulo);
  Reabrir(p.ID);  // cierra L1
  auto [c2, t2] = Completar(p.ID);
  ASSERT_TRUE(c2.eslabon);
  ASSERT_NE(c2.eslabon->ID, l1.ID);
  EsperarRechazo(hogarA_, tt, ErrCadenaMovida);
}

TEST_F(Diario, RevivirPasaSiElEslabonEsElVivoOElPadreNoTieneOtro) {
  // L1 cerrado por la reapertura del padre y el padre completado de nuevo sin sembrar
  // (su cadencia ya no se entiende): restaurar L1 abierto no deja dos vivos.
  Item p = Recurrente("Regar");
  auto [c1, t1] = Completar(p.ID);
  Item l1 = *c1.eslabon;
  Cambios titulo;
  titulo.Titulo = "Regar matas";
  const std::string tt = Actualizar(l1, titulo);
  Reabrir(p.ID);
  ok(db_->Ejecutar(ctx_, "UPDATE item SET cadencia = 'nunca' WHERE id = ?", {p.ID}));
  EXPECT_FALSE(Completar(p.ID).first.eslabon);
  Item r = ok(alm_->Deshacer(ctx_, hogarA_, tt));
  EXPECT_EQ(r.Titulo, "Regar");
  EXPECT_FALSE(r.CompletadoEn);
}

TEST_F(Diario, AntesIlegibleFallaSinCambiarNada) {
  Item it = Crear(Nueva("Pan"));
  ok(db_->Ejecutar(ctx_,
                   "INSERT INTO escritura (token, hogar_id, accion, item_id, antes, despues, creado_en) "
                   "VALUES ('t-malo', ?, 'actualizar', ?, '{no es json', '{}', '2026-03-05T00:00:00Z')",
                   {hogarA_, it.ID}));
  const std::string antes = Volcado();
  auto r = alm_->Deshacer(ctx_, hogarA_, "t-malo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Texto().starts_with("deserializar estado previo: ")) << r.error().Texto();
  EXPECT_EQ(Volcado(), antes);
}

TEST_F(Diario, ElDiarioDeOtroHogarNoLlegaAEsteItem) {
  // Una fila del hogar B que nombra un ítem del hogar A: deshacerla no lo encuentra.
  Item it = Crear(Nueva("Pan"));
  Item it2 = Crear(Nueva("Leche"));
  Item otro = it;
  otro.Titulo = "Robado";
  ok(db_->Ejecutar(ctx_,
                   "INSERT INTO escritura (token, hogar_id, accion, item_id, antes, despues, creado_en) "
                   "VALUES ('t-b', ?, 'actualizar', ?, ?, ?, '2026-03-05T00:00:00Z')",
                   {hogarB_, it.ID, AJSON(otro).dump(), AJSON(it).dump()}));
  ok(db_->Ejecutar(ctx_,
                   "INSERT INTO escritura (token, hogar_id, accion, item_id, despues, creado_en) "
                   "VALUES ('t-b-crear', ?, 'crear', ?, ?, '2026-03-05T00:00:00Z')",
                   {hogarB_, it2.ID, AJSON(it2).dump()}));
  for (const char* token : {"t-b", "t-b-crear"}) {
    const std::string antes = Volcado();
    auto r = alm_->Deshacer(ctx_, hogarB_, token);
    ASSERT_FALSE(r) << token;
    EXPECT_TRUE(comun::es(r.error(), ErrItemNoEncontrado)) << token << ": " << r.error().Texto();
    EXPECT_EQ(Volcado(), antes) << token;
  }
  EXPECT_EQ(Leer(it.ID).Titulo, "Pan");
  EXPECT_FALSE(Leer(it2.ID).CompletadoEn);
}

}  // namespace
}  // namespace tuk::almacen::prueba
