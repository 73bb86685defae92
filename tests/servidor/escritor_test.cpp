#include "servidor/escritor.h"

#include <gtest/gtest.h>

#include <atomic>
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
  std::atomic<int> en_otro_hilo{0};
  std::vector<std::thread> hs;
  for (int h = 0; h < kHilos; ++h) {
    hs.emplace_back([&] {
      for (int i = 0; i < kTareas; ++i) {
        const auto yo = std::this_thread::get_id();
        e.Hacer([&] {
          int n = ++adentro;
          int m = max_adentro.load();
          while (n > m && !max_adentro.compare_exchange_weak(m, n)) {
          }
          if (std::this_thread::get_id() != yo) ++en_otro_hilo;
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
  // Con ocho hilos compitiendo, parte del trabajo tuvo que pasar por la cola del escritor.
  EXPECT_GT(en_otro_hilo.load(), 0);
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
