// Un hogar nunca encuentra, cambia ni deshace lo de otro, por ninguna operación.
#include <functional>

#include "almacen/almacen.h"
#include "almacen/journal.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

class Aislamiento : public BaseAlmacen {
 protected:
  // Builds a weekly recurring item in household A, completes it to get its eslabon and records
  // that completion for undo, then adds an open item. This gives every kind of target another
  // household could try to reach.
  void SetUp() override {
    BaseAlmacen::SetUp();
    Item it = Nueva("Regar");
    it.Cadencia = "1 semana";
    it.Inicio = UTC(2026, 3, 6, 9);
    padre_ = Crear(it);
    Item antes = Leer(padre_.ID);
    auto r = ok(alm_->CompletarCon(ctx_, hogarA_, padre_.ID, {}));
    eslabon_ = *r.eslabon;
    token_ = ok(alm_->Registrar(ctx_, hogarA_, std::string(kAccionCompletar), padre_.ID, antes, r.item,
                                std::nullopt));
    abierto_ = Crear(Nueva("Pan"));
  }
  Item padre_, eslabon_, abierto_;
  std::string token_;
};

// Drops the value so every case fits one std::function returning Res<void>, keeping only success
// or the error.
template <class T>
comun::Res<void> Solo(comun::Res<T> r) {
  if (!r) return comun::Falla(r.error());
  return {};
}

TEST_F(Aislamiento, NadaDeOtroHogarSeEncuentraNiCambia) {
  auto titulo = [] {
    Cambios c;
    c.Titulo = "Intruso";
    return c;
  };
  auto reabrir = [] {
    Cambios c;
    c.Completar = false;
    return c;
  };
  // Most cases act as household B on A's rows; the last three mix the two households within one
  // call.
  const std::string& B = hogarB_;
  struct Caso {
    const char* nombre;
    std::function<comun::Res<void>()> op;
    const comun::Error* centinela;  // nullptr: no es error, pero no cambia nada
  } casos[] = {
      {"Obtener", [&] { return Solo(alm_->Obtener(ctx_, B, abierto_.ID)); }, &ErrItemNoEncontrado},
      {"Actualizar", [&] { return Solo(alm_->Actualizar(ctx_, B, abierto_.ID, titulo())); }, &ErrItemNoEncontrado},
      {"Actualizar sin cambios", [&] { return Solo(alm_->Actualizar(ctx_, B, abierto_.ID, {})); },
       &ErrItemNoEncontrado},
      {"Actualizar reabriendo", [&] { return Solo(alm_->Actualizar(ctx_, B, padre_.ID, reabrir())); },
       &ErrItemNoEncontrado},
      {"CompletarCon", [&] { return Solo(alm_->CompletarCon(ctx_, B, abierto_.ID, {})); }, &ErrItemNoEncontrado},
      {"Descompletar", [&] { return Solo(alm_->Descompletar(ctx_, B, padre_.ID, {})); }, &ErrItemNoEncontrado},
      {"reemplazarCon", [&] { return Solo(alm_->reemplazarCon(ctx_, *db_, B, abierto_.ID, abierto_)); },
       &ErrItemNoEncontrado},
      {"Deshacer", [&] { return Solo(alm_->Deshacer(ctx_, B, token_)); }, &ErrTokenInvalido},
      {"cerrarEslabonCon", [&] { return alm_->cerrarEslabonCon(ctx_, *db_, B, eslabon_.ID); }, nullptr},
      {"reabrirEslabonCon", [&] { return alm_->reabrirEslabonCon(ctx_, *db_, B, padre_.ID); }, nullptr},
      {"completarEslabonSembradoCon", [&] { return alm_->completarEslabonSembradoCon(ctx_, *db_, B, padre_.ID); },
       nullptr},
      {"RenombrarPersona ajena", [&] { return alm_->RenombrarPersona(ctx_, B, ana_, "Intrusa"); },
       &ErrPersonaNoEncontrada},
      {"asignar a alguien de otro hogar",
       [&] {
         Cambios c;
         c.AsignadoA = zoe_;
         return Solo(alm_->Actualizar(ctx_, hogarA_, abierto_.ID, c));
       },
       &ErrPersonaNoEncontrada},
      {"completar asignando a alguien de otro hogar",
       [&] {
         Cambios c;
         c.AsignadoA = zoe_;
         return Solo(alm_->CompletarCon(ctx_, hogarA_, abierto_.ID, c));
       },
       &ErrPersonaNoEncontrada},
      {"crear con creador de otro hogar",
       [&] {
         Item it = Nueva("Intruso");
         it.HogarID = B;
         // Only HogarID is switched to B, so the other fields keep what Nueva gave them; per the
         // case name, the creator then belongs to another household.
         return Solo(alm_->CrearIdempotente(ctx_, absl::Minutes(10), it));
       },
       &ErrPersonaNoEncontrada},
  };
  // One dump is taken before the loop and compared after each case, so any row change is reported
  // under the name of the case that made it.
  const std::string antes = Volcado();
  for (const auto& c : casos) {
    auto r = c.op();
    // A sentinel case must fail with exactly that error, checked with comun::es rather than by its
    // text.
    if (c.centinela) {
      ASSERT_FALSE(r) << c.nombre;
      EXPECT_TRUE(comun::es(r.error(), *c.centinela)) << c.nombre << ": " << r.error().Texto();
    } else {
      EXPECT_TRUE(r) << c.nombre << ": " << r.error().Texto();
    }
    EXPECT_EQ(Volcado(), antes) << c.nombre;
  }
  // Besides the writes, reads from B must not see A's live eslabon, items, dated items, overdue
  // items or people.
  EXPECT_FALSE(ok(alm_->eslabonVivoCon(ctx_, *db_, B, padre_.ID)));
  for (const auto& it : ok(alm_->Buscar(ctx_, B, {}))) EXPECT_EQ(it.HogarID, B);
  EXPECT_TRUE(ok(alm_->EntreFechas(ctx_, B, UTC(2020, 1, 1), UTC(2030, 1, 1))).empty());
  EXPECT_TRUE(ok(alm_->Vencidos(ctx_, B, UTC(2030, 1, 1))).empty());
  // B's recipients are only its own member zoe_, none of A's.
  EXPECT_TRUE(ok(alm_->Destinatarios(ctx_, B)) == (std::vector<Destinatario>{{zoe_, "Zoe", "200"}}));
}

}  // namespace
}  // namespace tuk::almacen::prueba
