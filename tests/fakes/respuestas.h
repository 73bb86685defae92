// Lo que el bot de verdad le contesta al Telegram falso, update por update: para las pruebas
// de punta a punta que le hablan al ejecutable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/telegram_falso.h"

namespace tuk::fakes {

class Respuestas {
 public:
  // `salida` da el registro del bot, que acompaña cada falla.
  Respuestas(const TelegramFalso& tg, std::function<std::string()> salida) : tg_(tg), salida_(std::move(salida)) {}

  // Cierto cuando el bot ya pidió updates con un offset posterior a `id`: tomó el lote que
  // lo traía (los mensajes se atienden aparte, así que eso no dice que terminaron).
  bool Procesado(int64_t id, std::chrono::milliseconds max = std::chrono::seconds(30)) const {
    auto fin = std::chrono::steady_clock::now() + max;
    for (;;) {
      auto ll = tg_.Llamadas("getUpdates");
      for (const auto& l : ll) {
        auto it = l.params.find("offset");
        if (it != l.params.end() && std::stoll(it->second) > id) return true;
      }
      auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (resto <= std::chrono::milliseconds(0)) return false;
      tg_.EsperarLlamadas("getUpdates", ll.size() + 1, resto);
    }
  }

  // Lo enviado mientras se atendía el update `id` y no leído todavía: el bot ya lo tomó y,
  // como los mensajes se atienden en paralelo, se espera a que lleguen `esperados` envíos;
  // sin ninguno esperado, se da un momento para que uno de más se deje ver.
  std::vector<EnviadoTelegram> Tras(int64_t id, size_t esperados = 0) {
    if (!Procesado(id)) {
      ADD_FAILURE() << "el bot no atendió el update " << id << "\n" << salida_();
      return {};
    }
    if (esperados > 0) {
      tg_.EsperarEnviados(vistos_ + esperados, std::chrono::seconds(30));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto e = tg_.Enviados();
    std::vector<EnviadoTelegram> nuevos(e.begin() + static_cast<long>(std::min(vistos_, e.size())), e.end());
    vistos_ = e.size();
    return nuevos;
  }

  // La única respuesta al update `id`, y en el chat `chat` si se dice.
  EnviadoTelegram Respuesta(int64_t id, std::optional<int64_t> chat = std::nullopt) {
    auto r = Tras(id, 1);
    if (r.size() != 1) {
      ADD_FAILURE() << "se esperaba una respuesta y hubo " << r.size() << "\n" << salida_();
      return {};
    }
    if (chat) {
      EXPECT_EQ(r[0].chat, *chat);
    }
    return r[0];
  }

  // Cuántos envíos ya se leyeron; los que se lean por fuera se suman con Leidos.
  size_t Vistos() const { return vistos_; }
  void Leidos(size_t n) { vistos_ += n; }

 private:
  const TelegramFalso& tg_;
  std::function<std::string()> salida_;
  size_t vistos_ = 0;
};

}  // namespace tuk::fakes
