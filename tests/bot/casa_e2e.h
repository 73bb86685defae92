// Una casa con Ana (500) y Beto (501), adultos, y el `tuk -bot` real contra el Telegram y el
// modelo falsos, con lo que hace falta para pararlo, matarlo y mirar la base entre corridas.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comun/db.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/base_migrada.h"
#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk::prueba {

// Público: las tablas de casos de las pruebas reciben la prueba misma.
class CasaE2E : public testing::Test {
 public:
  CasaE2E(std::string clave, std::string codigo) : clave_(std::move(clave)), codigo_(std::move(codigo)) {}

  void SetUp() override {
    auto db = BaseMigrada(dir_.Archivo("tuk.db"), 1);
    comun::Ctx ctx;
    ASSERT_TRUE(db->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', ?)",
                             {"2026-01-01T00:00:00Z"}));
    for (auto [id, nombre, tg] : {std::tuple{"p-ana", "Ana", "500"}, std::tuple{"p-beto", "Beto", "501"}}) {
      ASSERT_TRUE(db->Ejecutar(ctx,
                               "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, 'h1', ?, "
                               "'adulto', ?)",
                               {id, nombre, tg}));
    }
    db->Cerrar();
  }

  void TearDown() override {
    if (proc_) Parar(SIGTERM);
    msj_.Liberar();
  }

  // Cada corrida deja su propia salida (salida1.txt, salida2.txt...).
  void Arrancar() {
    using namespace std::chrono_literals;
    std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                              {"TUK_CODIGO_ALTA", codigo_},
                                              {"TUK_TELEGRAM_URL", tg_.Base()},
                                              {"TUK_PAUSA_RECIBIR", "20ms"},
                                              {"TUK_ESPERA_RECIBIR", "1s"},
                                              {"ANTHROPIC_API_KEY", clave_},
                                              {"ANTHROPIC_BASE_URL", msj_.Base()}};
    for (const auto& [k, v] : entorno_) env[k] = v;
    proc_ = std::make_unique<Proceso>(std::vector<std::string>{BinarioTuk(), "-bot", "-db", "tuk.db"}, env,
                                      dir_.Ruta().string(), dir_.Archivo("salida" + std::to_string(++corridas_) + ".txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  // Para con la señal y devuelve lo que registró esa corrida, que nunca lleva secretos ni
  // avisos de los sanitizadores.
  std::string Parar(int senal) {
    using testing::HasSubstr;
    using testing::Not;
    proc_->Senal(senal);
    int st = proc_->Esperar(std::chrono::seconds(60));
    std::string s = proc_->Salida();
    EXPECT_EQ(st, senal == SIGKILL ? 128 + SIGKILL : 0) << s;
    EXPECT_THAT(s, Not(HasSubstr(clave_)));
    EXPECT_THAT(s, Not(HasSubstr(tg_.Token())));
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
    proc_.reset();
    return s;
  }

  int64_t Contar(const std::string& sql) const { return ContarEn(dir_.Archivo("tuk.db"), sql); }

  // Espera a que la consulta dé `n`.
  bool EsperarCuenta(const std::string& sql, int64_t n, std::chrono::seconds max = std::chrono::seconds(30)) {
    auto fin = std::chrono::steady_clock::now() + max;
    while (std::chrono::steady_clock::now() < fin) {
      if (Contar(sql) == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::vector<std::string> TextosA(int64_t chat) const { return tg_.TextosA(chat); }

  // Lo que recibió el chat, tras darle un momento al bot para repetir algo que no debe.
  std::vector<std::string> TextosFinalesA(int64_t chat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return TextosA(chat);
  }

  std::string clave_, codigo_;
  std::map<std::string, std::string> entorno_;  // más variables para el ejecutable
  CarpetaTemporal dir_;
  fakes::TelegramFalso tg_;
  fakes::MensajesFalso msj_{clave_};
  std::unique_ptr<Proceso> proc_;
  int corridas_ = 0;
};

}  // namespace tuk::prueba
