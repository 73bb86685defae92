// Base de las pruebas de punta a punta del recordador: el ejecutable real en modo bot, con
// el recordador cada 200 ms, contra la Bot API falsa y un sumidero de latidos.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/telegram_falso.h"
#include "recordatorio/base.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk::recordatorio::prueba {

class BaseE2E : public testing::Test {
 protected:
  void TearDown() override {
    latidos_.Soltar();
    tg_.Soltar();
  }

  // Arranca el bot sobre dir_/tuk.db; `extra` se suma al entorno de siempre.
  void Lanzar(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                           {"TUK_CODIGO_ALTA", "codigo-e2e"},
                                           {"TUK_TELEGRAM_URL", tg_.Base()},
                                           {"TUK_LATIDO", latidos_.URL()},
                                           {"TUK_PERIODO_RECORDADOR", "200ms"}};
    for (const auto& [k, v] : extra) env[k] = v;
    proc_ = std::make_unique<tuk::prueba::Proceso>(
        std::vector<std::string>{tuk::prueba::BinarioTuk(), "-bot", "-db", "tuk.db"}, env, dir_.Ruta().string(),
        dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", std::chrono::seconds(30))) << proc_->Salida();
  }

  // Para con SIGTERM: sale con 0, sin avisos de los sanitizadores y sin el token.
  void Terminar() {
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(std::chrono::seconds(20)), 0) << proc_->Salida();
    std::string s = proc_->Salida();
    EXPECT_THAT(s, testing::Not(testing::HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, testing::Not(testing::HasSubstr("runtime error")));
    EXPECT_THAT(s, testing::Not(testing::HasSubstr(tg_.Token())));
  }

  // Los textos que le llegaron a `chat`, en orden.
  std::vector<std::string> de(int64_t chat) const { return tg_.TextosA(chat); }
  // Los sendMessage a `chat`, aceptados o no.
  std::vector<fakes::LlamadaTelegram> llamadasA(int64_t chat) const {
    std::vector<fakes::LlamadaTelegram> v;
    for (const auto& l : tg_.Llamadas("sendMessage"))
      if (l.params.count("chat_id") && l.params.at("chat_id") == std::to_string(chat)) v.push_back(l);
    return v;
  }
  template <class F>
  bool hasta(F cond, std::chrono::seconds max = std::chrono::seconds(30)) {
    auto fin = std::chrono::steady_clock::now() + max;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  tuk::prueba::CarpetaTemporal dir_;
  fakes::TelegramFalso tg_;
  Latidos latidos_;
  std::unique_ptr<tuk::prueba::Proceso> proc_;
};

}  // namespace tuk::recordatorio::prueba
