// Carreras de verdad: varios hilos, cada uno con su propio pool sobre el mismo archivo,
// arrancan juntos la misma operación.
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "almacen/almacen.h"
#include "almacen/journal.h"
#include "base.h"

namespace tuk::almacen::prueba {
namespace {

// Each round races kHilos threads. kRondas rounds repeat the race; the first three tests use a
// fresh item each round, while the last reuses one item.
constexpr int kHilos = 4;
constexpr int kRondas = 6;

class Concurrencia : public BaseAlmacen {
 protected:
  // Each extra Almacen opens its own Db on the same file, so the threads contend through SQLite's
  // file locking rather than one pool. These stores use the real clock, not the fixture's reloj_.
  void SetUp() override {
    BaseAlmacen::SetUp();
    for (int i = 0; i < kHilos; ++i) {
      auto alm = Nuevo(ok(comun::Db::Abrir(dir_.Archivo("tuk.db"))));
      alm->ahora = [] { return absl::Now(); };
      otros_.push_back(alm);
    }
  }

  // Corre `op(i)` en kHilos hilos que salen a la vez; devuelve lo que dio cada uno.
  template <class T>
  std::vector<comun::Res<T>> Juntos(const std::function<comun::Res<T>(Almacen&)>& op) {
    // Every slot starts as a 'no corrió' failure, so a thread that never stored its result shows
    // up as an error.
    std::vector<comun::Res<T>> res(kHilos, comun::Falla(comun::Error("no corrió")));
    // The latch lets no thread go until all kHilos have arrived, so the operations start as close
    // together as possible.
    std::latch salida(kHilos);
    std::vector<std::jthread> hilos;
    for (int i = 0; i < kHilos; ++i) {
      // Each thread writes only its own slot. The captured res, salida and op outlive the threads
      // because the jthreads are joined before the function returns.
      hilos.emplace_back([&, i] {
        salida.arrive_and_wait();
        res[static_cast<size_t>(i)] = op(*otros_[static_cast<size_t>(i)]);
      });
    }
    hilos.clear();  // join
    return res;
  }

  std::vector<std::shared_ptr<Almacen>> otros_;
};

// Exactly one thread may see a fresh completion. The rest get yaCompletado but the same live link,
// and the database holds a single child.
TEST_F(Concurrencia, CompletarALaVezSiembraUnSoloEslabon) {
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    Item it = Nueva("Regar " + std::to_string(ronda));
    it.Cadencia = "3 días";
    it = Crear(it);
    auto res = Juntos<ResultadoCompletar>(
        [&](Almacen& a) { return a.CompletarCon(ctx_, hogarA_, it.ID, {}); });
    int primeros = 0;
    std::set<std::string> eslabones;
    for (const auto& r : res) {
      ASSERT_TRUE(r) << r.error().Texto();
      if (!r->yaCompletado) ++primeros;
      ASSERT_TRUE(r->eslabon);
      eslabones.insert(r->eslabon->ID);
    }
    EXPECT_EQ(primeros, 1) << "ronda " << ronda;
    EXPECT_EQ(eslabones.size(), 1u) << "ronda " << ronda;
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = ?", {it.ID}), 1) << "ronda " << ronda;
  }
}

TEST_F(Concurrencia, CrearLoMismoALaVezDaUnSoloItem) {
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    const std::string titulo = "Comprar pan " + std::to_string(ronda);
    // Every thread builds an identical item with a ten-minute window. One creates it; the rest see
    // yaExistia with the same ID, and only one row has the title.
    auto res = Juntos<ResultadoCrear>([&](Almacen& a) {
      Item it = Nueva(titulo);
      it.Inicio = UTC(2026, 3, 7, 10);
      return a.CrearIdempotente(ctx_, absl::Minutes(10), it);
    });
    int nuevos = 0;
    std::set<std::string> ids;
    for (const auto& r : res) {
      ASSERT_TRUE(r) << r.error().Texto();
      if (!r->yaExistia) ++nuevos;
      ids.insert(r->item.ID);
    }
    EXPECT_EQ(nuevos, 1) << "ronda " << ronda;
    EXPECT_EQ(ids.size(), 1u) << "ronda " << ronda;
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE titulo = ?", {titulo}), 1) << "ronda " << ronda;
  }
}

// Records an undo token for the title change. Four concurrent undos must restore the old title
// once, while the other three fail with ErrTokenInvalido, and exactly one escritura row gets
// deshecho_en.
TEST_F(Concurrencia, DeshacerElMismoTokenALaVezValeUnaVez) {
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    Item it = Crear(Nueva("Pan " + std::to_string(ronda)));
    Item antes = Leer(it.ID);
    Cambios c;
    c.Titulo = "Pan dulce";
    Item despues = ok(alm_->Actualizar(ctx_, hogarA_, it.ID, c));
    auto token = ok(alm_->Registrar(ctx_, hogarA_, std::string(kAccionActualizar), it.ID, antes, despues,
                                    std::nullopt));
    auto res = Juntos<Item>([&](Almacen& a) { return a.Deshacer(ctx_, hogarA_, token); });
    int bien = 0, invalidos = 0;
    for (const auto& r : res) {
      if (r) {
        ++bien;
        EXPECT_EQ(r->Titulo, it.Titulo);
      } else if (comun::es(r.error(), ErrTokenInvalido)) {
        ++invalidos;
      } else {
        ADD_FAILURE() << r.error().Texto();
      }
    }
    EXPECT_EQ(bien, 1) << "ronda " << ronda;
    EXPECT_EQ(invalidos, kHilos - 1) << "ronda " << ronda;
    EXPECT_EQ(Leer(it.ID).Titulo, it.Titulo);
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM escritura WHERE token = ? AND deshecho_en IS NOT NULL", {token}), 1);
  }
}

TEST_F(Concurrencia, ReabrirYCompletarCruzadosNuncaDejanDosVivos) {
  // Mitad de los hilos reabren y mitad completan, varias veces: el eslabón vivo es siempre uno o ninguno.
  Item it = Nueva("Regar");
  it.Cadencia = "1 semana";
  it = Crear(it);
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    auto res = Juntos<bool>([&](Almacen& a) -> comun::Res<bool> {
      // Cada hilo elige por su dirección: dos completan, dos reabren.
      bool completa = (&a == otros_[0].get() || &a == otros_[2].get());
      if (completa) {
        auto r = a.CompletarCon(ctx_, hogarA_, it.ID, {});
        if (!r) return comun::Falla(r.error());
        return true;
      }
      auto r = a.Descompletar(ctx_, hogarA_, it.ID, {});
      if (!r) return comun::Falla(r.error());
      return false;
    });
    for (const auto& r : res) ASSERT_TRUE(r) << r.error().Texto();
    // After each round the item is either completed with one open recurrence link or open with
    // none, whatever order the four threads ran in.
    const int64_t vivos = Contar(
        "SELECT COUNT(*) FROM item WHERE generado_por = ? AND origen = 'recurrencia' AND completado_en IS NULL",
        {it.ID});
    const bool completado = Leer(it.ID).CompletadoEn.has_value();
    // Completado: un vivo. Abierto: ninguno.
    EXPECT_EQ(vivos, completado ? 1 : 0) << "ronda " << ronda;
  }
}

}  // namespace
}  // namespace tuk::almacen::prueba
