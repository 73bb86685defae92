#include "servidor/escritor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tuk::servidor {
namespace {

TEST(Escritor, SoloCorreEnElHiloDeQuienLlama) {
  // Una conexión sola no debe pagar un cambio de hilo por escritura.
  Escritor e;
  for (int i = 0; i < 3; ++i) {
    std::thread::id donde;
    e.Hacer([&] { donde = std::this_thread::get_id(); });
    EXPECT_EQ(donde, std::this_thread::get_id());
  }
}

TEST(Escritor, DeAUnaYCadaTareaUnaVezBajoConcurrencia) {
  constexpr int kHilos = 8, kTareas = 150;
  Escritor e;
  std::atomic<int> adentro{0}, max_adentro{0};
  long contador = 0;  // sin atómico a propósito: solo la exclusión lo protege
  std::vector<std::thread> hs;
  for (int h = 0; h < kHilos; ++h) {
    hs.emplace_back([&] {
      for (int i = 0; i < kTareas; ++i) {
        e.Hacer([&] {
          int n = ++adentro;
          int m = max_adentro.load();
          while (n > m && !max_adentro.compare_exchange_weak(m, n)) {
          }
          ++contador;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          --adentro;
        });
      }
    });
  }
  for (auto& t : hs) t.join();
  EXPECT_EQ(contador, kHilos * kTareas);
  EXPECT_EQ(max_adentro.load(), 1);
}

TEST(Escritor, LoQueLlegaMientrasOtroEscribeLoCorreElHiloEscritorEnOrden) {
  constexpr int kHilos = 8;
  Escritor e;
  std::atomic<bool> empezo{false};
  std::thread larga([&] {
    e.Hacer([&] {
      empezo = true;
      // Ocupa el escritor hasta que las ocho esperan en la cola.
      while (e.EnCola() < static_cast<size_t>(kHilos)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!empezo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mutex mu;
  std::vector<int> orden;
  std::set<std::thread::id> donde;
  std::vector<std::thread> hs;
  for (int h = 0; h < kHilos; ++h) {
    // De a una: cada hilo entra a la cola antes de lanzar el siguiente.
    hs.emplace_back([&, h] {
      const auto yo = std::this_thread::get_id();
      e.Hacer([&, h, yo] {
        std::lock_guard lk(mu);
        orden.push_back(h);
        if (std::this_thread::get_id() != yo) donde.insert(std::this_thread::get_id());
      });
    });
    // La cola solo crece hasta que entra la octava (entonces la larga suelta y se vacía).
    if (h + 1 < kHilos) {
      while (e.EnCola() < static_cast<size_t>(h + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (auto& t : hs) t.join();
  larga.join();
  EXPECT_EQ(orden, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Todas corrieron en otro hilo, y en uno solo: el escritor.
  EXPECT_EQ(donde.size(), 1u);
  EXPECT_EQ(e.EnCola(), 0u);
}

TEST(Escritor, LaExcepcionLlegaAQuienLlamaYElEscritorSigue) {
  Escritor e;
  // Directa: nadie más escribe.
  EXPECT_THROW(e.Hacer([] { throw std::runtime_error("directa"); }), std::runtime_error);

  // Encolada: mientras una tarea larga ocupa el escritor, la que falla espera en la cola.
  std::atomic<bool> empezo{false}, soltar{false};
  std::thread larga([&] {
    e.Hacer([&] {
      empezo = true;
      while (!soltar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!empezo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread::id donde;
  std::thread soltador([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    soltar = true;
  });
  try {
    e.Hacer([&] {
      donde = std::this_thread::get_id();
      throw std::logic_error("encolada");
    });
    ADD_FAILURE() << "la excepción no llegó";
  } catch (const std::logic_error& ex) {
    EXPECT_STREQ(ex.what(), "encolada");
  }
  EXPECT_NE(donde, std::this_thread::get_id());
  larga.join();
  soltador.join();

  int n = 0;
  e.Hacer([&] { ++n; });
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace tuk::servidor
