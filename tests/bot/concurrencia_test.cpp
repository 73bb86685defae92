// Varios chats a la vez: el bucle real contra el Telegram falso, con la recepción de
// verdad y un motor de conversación falso que se deja frenar desde la prueba.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "bot/runtime.h"
#include "bot/turnos.h"
#include "fakes/telegram_falso.h"
#include "bot/base.h"

namespace tuk::bot {
namespace {

using fakes::TelegramFalso;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// --- Turnos, sin Telegram ---

TEST(Turnos, UnaClaveEnOrdenYSinSolaparseClavesDistintasALaVez) {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> en_curso;
  std::map<std::string, std::vector<int>> orden;
  bool solapados = false;
  bool b_empezo = false;
  bool a_vio_a_b = false;
  {
    Turnos t(4);
    auto trabajo = [&](std::string clave, int n, bool esperar_b) {
      return [&, clave, n, esperar_b] {
        std::unique_lock l(mu);
        if (++en_curso[clave] > 1) solapados = true;
        orden[clave].push_back(n);
        if (clave == "b") b_empezo = true;
        cv.notify_all();
        // El primero de "a" no termina hasta ver empezar a "b": en serie, no lo vería nunca.
        if (esperar_b) a_vio_a_b = cv.wait_for(l, 10s, [&] { return b_empezo; });
        --en_curso[clave];
      };
    };
    t.Encolar({"a"}, trabajo("a", 1, true));
    for (int i = 2; i <= 6; ++i) t.Encolar({"a", "a"}, trabajo("a", i, false));
    t.Encolar({"b"}, trabajo("b", 1, false));
    EXPECT_TRUE(t.EsperarVacio(absl::Seconds(20)));
    EXPECT_EQ(t.Pendientes(), 0u);
  }
  EXPECT_TRUE(a_vio_a_b) << "los trabajos de claves distintas no corrieron a la vez";
  EXPECT_FALSE(solapados);
  EXPECT_EQ(orden["a"], (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(Turnos, UnTrabajoConDosClavesEsperaALasDos) {
  std::mutex mu;
  std::vector<std::string> hechos;
  std::atomic<bool> soltar{false};
  {
    Turnos t(4);
    auto anotar = [&](std::string s) {
      return [&, s] {
        if (s == "x1") {
          while (!soltar) std::this_thread::sleep_for(1ms);
        }
        std::lock_guard l(mu);
        hechos.push_back(s);
      };
    };
    t.Encolar({"chat:1"}, anotar("x1"));            // lento
    t.Encolar({"chat:2", "de:9"}, anotar("y1"));    // libre
    t.Encolar({"chat:1", "de:9"}, anotar("xy"));    // detrás de x1 y de y1
    t.Encolar({"chat:2"}, anotar("y2"));            // detrás de y1 (no de xy, que llegó antes por chat:1)
    // Mientras x1 no suelta, solo pueden terminar y1 e y2.
    for (int i = 0; i < 10000 && t.Pendientes() > 2; ++i) std::this_thread::sleep_for(1ms);
    {
      std::lock_guard l(mu);
      EXPECT_EQ(hechos, (std::vector<std::string>{"y1", "y2"}));
    }
    EXPECT_EQ(t.Pendientes(), 2u);
    soltar = true;
    EXPECT_TRUE(t.EsperarVacio(absl::Seconds(20)));
  }
  auto pos = [&](const std::string& s) { return std::find(hechos.begin(), hechos.end(), s) - hechos.begin(); };
  ASSERT_EQ(hechos.size(), 4u);
  EXPECT_LT(pos("x1"), pos("xy"));
  EXPECT_LT(pos("y1"), pos("xy"));
  EXPECT_LT(pos("y1"), pos("y2"));
}

TEST(Turnos, ElGrupoCreceHastaSuTopeYSeRetiraAlQuedarOcioso) {
  Turnos t(8, absl::Milliseconds(50));
  EXPECT_EQ(t.Hilos(), 0u) << "sin trabajo no hay hilos";
  std::mutex mu;
  std::condition_variable cv;
  int dentro = 0, maximo = 0;
  bool soltar = false;
  for (int i = 0; i < 20; ++i) {
    t.Encolar({"chat:" + std::to_string(i)}, [&] {
      std::unique_lock l(mu);
      maximo = std::max(maximo, ++dentro);
      cv.notify_all();
      cv.wait_for(l, 10s, [&] { return soltar; });
      --dentro;
    });
  }
  {
    std::unique_lock l(mu);
    EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return dentro == 8; })) << "ocho a la vez, de veinte";
  }
  EXPECT_EQ(t.Hilos(), 8u);
  {
    std::lock_guard l(mu);
    soltar = true;
  }
  cv.notify_all();
  EXPECT_TRUE(t.EsperarVacio(absl::Seconds(20)));
  EXPECT_EQ(maximo, 8);
  // Ociosos, se retiran (a lo sumo uno queda sin juntar hasta el próximo retiro).
  for (int i = 0; i < 1000 && t.Hilos() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(t.Hilos(), 0u);
  // Y vuelven a nacer cuando hace falta.
  std::atomic<bool> hecho{false};
  t.Encolar({"x"}, [&] { hecho = true; });
  EXPECT_TRUE(t.EsperarVacio(absl::Seconds(20)));
  EXPECT_TRUE(hecho);
}

// --- El bucle entero ---

// Motor falso. Por texto:
//   "esperar <otro>": no contesta hasta que empiece el mensaje <otro> (o 10 s);
//   "hasta cancelar": no contesta hasta que le cancelen el contexto (o 10 s);
//   "hasta soltar": no contesta hasta Soltar() (o 10 s);
//   cualquier otro contesta al momento.
// Anota cuándo empieza y termina cada uno, por miembro.
class MotorFalso : public cerebro::Conversador {
 public:
  void Olvidar(const std::string&) override {}

  comun::Res<std::string> Responder(const comun::Ctx& ctx, const cerebro::Quien& quien, const std::string& texto,
                                    const std::string&) override {
    if (alEmpezar) alEmpezar(texto);
    {
      std::lock_guard l(mu_);
      if (++en_curso_[quien.PersonaID] > 1) solapados_ = true;
      eventos_.push_back("+" + texto);
      empezados_.insert(texto);
    }
    cv_.notify_all();
    std::string respuesta = "eco " + texto;
    if (texto.starts_with("esperar ")) {
      std::unique_lock l(mu_);
      std::string otro = texto.substr(8);
      if (!cv_.wait_for(l, 10s, [&] { return empezados_.contains(otro); })) respuesta = "nunca vi " + otro;
    } else if (texto == "hasta cancelar") {
      cancelado_ = ctx.Esperar(absl::Seconds(10)).has_value();
    } else if (texto == "hasta soltar") {
      std::unique_lock l(mu_);
      cv_.wait_for(l, 10s, [&] { return soltado_; });
    }
    {
      std::lock_guard l(mu_);
      --en_curso_[quien.PersonaID];
      eventos_.push_back("-" + texto);
    }
    cv_.notify_all();
    if (ctx.Hecho()) return comun::Falla(*ctx.Err());
    return respuesta;
  }

  void Soltar() {
    {
      std::lock_guard l(mu_);
      soltado_ = true;
    }
    cv_.notify_all();
  }
  bool EsperarEmpezado(const std::string& texto) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 10s, [&] { return empezados_.contains(texto); });
  }
  std::vector<std::string> Eventos() {
    std::lock_guard l(mu_);
    return eventos_;
  }
  bool Solapados() {
    std::lock_guard l(mu_);
    return solapados_;
  }
  std::atomic<bool> cancelado_{false};
  // Se llama al empezar cada mensaje, sin candados tomados.
  std::function<void(const std::string& texto)> alEmpezar;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> en_curso_;
  std::vector<std::string> eventos_;
  std::set<std::string> empezados_;
  bool solapados_ = false;
  bool soltado_ = false;
};

class Concurrencia : public prueba_bot::BaseBot {
 protected:
  void SetUp() override {
    BaseBot::SetUp();
    motor_ = std::make_shared<MotorFalso>();
    bot_->Cerebro = motor_;
    cli_ = std::make_unique<telegram::Cliente>(tg_.Token());
    cli_->BaseURL = tg_.Base();
    auto h1 = real_->CrearHogar(ctx_, "Casa Uno", "America/Santo_Domingo");
    auto h2 = real_->CrearHogar(ctx_, "Casa Dos", "America/Santo_Domingo");
    ASSERT_TRUE(h1 && h2);
    ASSERT_TRUE(real_->CrearPersona(ctx_, h1->ID, "Ana", "adulto", "501"));
    ASSERT_TRUE(real_->CrearPersona(ctx_, h2->ID, "Beto", "adulto", "502"));
    op_.espera = absl::Seconds(1);
    bandeja_ = std::make_unique<Bandeja>(db_);
  }

  void TearDown() override {
    Parar();
    BaseBot::TearDown();
  }

  void Arrancar() {
    bucle_ = std::jthread([this] { fin_ = Escuchar(comun::Ctx(parada_.get_token()), *cli_, *bot_, *bandeja_, op_); });
  }
  void Parar() {
    parada_.request_stop();
    if (bucle_.joinable()) bucle_.join();
  }

  std::vector<std::string> TextosA(int64_t chat) const { return tg_.TextosA(chat); }

  // Espera (a lo sumo 10 s) a que el chat tenga `n` acciones "typing".
  bool EsperarEscribiendo(int64_t chat, size_t n) {
    for (int i = 0; i < 2000; ++i) {
      size_t k = 0;
      for (const auto& l : tg_.Llamadas("sendChatAction")) {
        if (l.params.at("chat_id") == std::to_string(chat) && l.params.at("action") == "typing") ++k;
      }
      if (k >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TelegramFalso tg_;
  std::unique_ptr<telegram::Cliente> cli_;
  std::shared_ptr<MotorFalso> motor_;
  std::unique_ptr<Bandeja> bandeja_;
  OpcionesBucle op_;
  std::stop_source parada_;
  std::jthread bucle_;
  FinBucle fin_ = FinBucle::EnPausa;
};

TEST_F(Concurrencia, DosChatsEnParaleloYLosMensajesDeUnChatEnOrden) {
  // En un mismo lote: Ana manda dos, Beto uno. El primero de Ana no termina hasta que
  // empiece el de Beto: en serie esperaría 10 s y contestaría "nunca vi b1".
  tg_.EncolarTexto(501, 501, "Ana", "esperar b1");
  tg_.EncolarTexto(501, 501, "Ana", "a2");
  tg_.EncolarTexto(502, 502, "Beto", "b1");
  // Cada mensaje tiene su "escribiendo" en su chat antes de llegar al motor: el segundo
  // de Ana espera ver el segundo indicador de su chat.
  std::atomic<bool> sin_indicador{false};
  motor_->alEmpezar = [&](const std::string& t) {
    bool visto = t == "b1" ? EsperarEscribiendo(502, 1) : EsperarEscribiendo(501, t == "a2" ? 2 : 1);
    if (!visto) sin_indicador = true;
  };
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(3));
  Parar();

  EXPECT_EQ(TextosA(501), (std::vector<std::string>{"eco esperar b1", "eco a2"}));
  EXPECT_EQ(TextosA(502), (std::vector<std::string>{"eco b1"}));
  EXPECT_FALSE(motor_->Solapados());
  auto ev = motor_->Eventos();
  auto pos = [&](const std::string& s) { return std::find(ev.begin(), ev.end(), s) - ev.begin(); };
  EXPECT_LT(pos("+b1"), pos("-esperar b1"));
  EXPECT_LT(pos("-esperar b1"), pos("+a2")) << "el segundo de Ana empezó antes de que terminara el primero";
  EXPECT_FALSE(sin_indicador) << "un mensaje llegó al motor sin su \"escribiendo\"";
  EXPECT_EQ(fin_, FinBucle::Detenido);
}

TEST_F(Concurrencia, AlPararLoQueEstaEnManoTerminaYNoSeTomaNadaMas) {
  tg_.EncolarTexto(501, 501, "Ana", "hasta soltar");
  Arrancar();
  ASSERT_TRUE(motor_->EsperarEmpezado("hasta soltar"));
  parada_.request_stop();
  // Llega otro mensaje después de la parada: nadie lo pide.
  tg_.EncolarTexto(502, 502, "Beto", "tarde");
  std::this_thread::sleep_for(100ms);
  motor_->Soltar();
  bucle_.join();

  EXPECT_EQ(fin_, FinBucle::Detenido);
  EXPECT_EQ(TextosA(501), (std::vector<std::string>{"eco hasta soltar"}));
  EXPECT_TRUE(TextosA(502).empty());
  EXPECT_EQ(tg_.Pendientes(), 1u);
  std::string reg = Registro();
  EXPECT_TRUE(reg.ends_with("bot detenido\n")) << reg;
  EXPECT_THAT(reg, Not(HasSubstr("los cancelo")));
}

TEST_F(Concurrencia, PasadaLaGraciaSeCancelaLoQueQueda) {
  op_.gracia = absl::Milliseconds(200);
  tg_.EncolarTexto(501, 501, "Ana", "hasta cancelar");
  Arrancar();
  ASSERT_TRUE(motor_->EsperarEmpezado("hasta cancelar"));
  Parar();

  EXPECT_EQ(fin_, FinBucle::Detenido);
  EXPECT_TRUE(motor_->cancelado_) << "el motor no vio cancelado su contexto";
  // Con el contexto cancelado la respuesta de reserva tampoco sale; queda registrado.
  EXPECT_TRUE(tg_.Enviados().empty());
  std::string reg = Registro();
  EXPECT_THAT(reg, HasSubstr("al parar quedaban 1 mensajes en mano; los cancelo"));
  EXPECT_THAT(reg, HasSubstr("responder a 501: contexto cancelado"));
  EXPECT_TRUE(reg.ends_with("bot detenido\n")) << reg;
}

TEST_F(Concurrencia, LoQueNoSeGuardaSeAtiendeAntesDeConfirmarlo) {
  // Sin dónde guardar (la tabla no está), el lote se atiende de punta a punta y solo
  // después se confirma a Telegram.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "ALTER TABLE bandeja RENAME TO bandeja_aparte"));
  int64_t id = tg_.EncolarTexto(501, 501, "Ana", "esperar b1");
  tg_.EncolarTexto(502, 502, "Beto", "b1");
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(2));
  ASSERT_TRUE(tg_.EsperarLlamadas("getUpdates", 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(TextosA(501), (std::vector<std::string>{"eco esperar b1"})) << "en paralelo, como siempre";
  EXPECT_EQ(TextosA(502), (std::vector<std::string>{"eco b1"}));
  // En el registro de llamadas: ningún offset que confirme el lote antes del segundo envío.
  size_t enviados = 0;
  for (const auto& l : tg_.Llamadas()) {
    if (l.metodo == "sendMessage") ++enviados;
    auto o = l.params.find("offset");
    if (l.metodo == "getUpdates" && o != l.params.end() && std::stoll(o->second) > id) {
      EXPECT_EQ(enviados, 2u) << "se confirmó antes de contestar";
    }
  }
  EXPECT_EQ(tg_.Pendientes(), 0u);
  EXPECT_THAT(Registro(), HasSubstr("no pude guardar lo recibido; lo atiendo sin bandeja y lo confirmo después: "
                                    "guardar en la bandeja: "));
  Parar();
  ASSERT_TRUE(db_->Ejecutar(ctx_, "ALTER TABLE bandeja_aparte RENAME TO bandeja"));
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja"), 0);
}

TEST_F(Concurrencia, LoPendienteDeAntesVaPrimeroYElQueTumboDemasiadasVecesSeDaPorPerdido) {
  // Dos que quedaron de una corrida anterior: uno de Ana, y uno de Beto que ya tumbó el
  // proceso tantas veces como se permite.
  for (auto [update, chat, texto, intentos] :
       {std::tuple{90, 501, "viejo", 1}, std::tuple{91, 502, "venenoso", op_.max_intentos}}) {
    ASSERT_TRUE(db_->Ejecutar(ctx_,
                              "INSERT INTO bandeja (update_id, telegram_id, chat_id, texto, nombre, foto_id, "
                              "callback_id, recibido_en, intentos) VALUES (?, ?, ?, ?, 'X', '', '', "
                              "'2026-01-01T00:00:00Z', ?)",
                              {update, std::to_string(chat), chat, texto, intentos}));
  }
  tg_.EncolarTexto(501, 501, "Ana", "nuevo");
  Arrancar();
  ASSERT_TRUE(tg_.EsperarEnviados(3));
  EXPECT_EQ(TextosA(501), (std::vector<std::string>{"eco viejo", "eco nuevo"}));
  EXPECT_EQ(TextosA(502), (std::vector<std::string>{kRespuestaDeReserva}));
  for (const auto& ev : motor_->Eventos()) EXPECT_NE(ev, "+venenoso") << "no se vuelve a intentar";
  std::string reg = Registro();
  EXPECT_THAT(reg, HasSubstr("retomo el mensaje 90 de 501, que quedó sin contestar (intento 2)"));
  EXPECT_THAT(reg, HasSubstr("el mensaje 91 de 502 no se pudo contestar en 5 intentos; lo doy por perdido"));
  for (int i = 0; i < 200 && *db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL") > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL"), 0);
}

TEST_F(Concurrencia, ElCanceladoQuedaPendienteSinRespuesta) {
  op_.gracia = absl::Milliseconds(200);
  tg_.EncolarTexto(501, 501, "Ana", "hasta cancelar");
  Arrancar();
  ASSERT_TRUE(motor_->EsperarEmpezado("hasta cancelar"));
  Parar();
  EXPECT_TRUE(tg_.Enviados().empty());
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NULL AND intentos = 1 "
                               "AND respuesta IS NULL"),
            1);
  EXPECT_THAT(Registro(), HasSubstr("de 501 queda pendiente en la bandeja: se contesta al arrancar otra vez"));
}

// El sistema no deja crear más hilos: el trabajo no se pierde ni tumba el proceso; lo toma
// uno de los que hay o, sin ninguno, el próximo que se pueda crear.
TEST(Turnos, UnHiloQueNoSePuedeCrearNoPierdeTrabajoNiTumbaNada) {
  struct Caso {
    const char* nombre;
    int permitidos;  // hilos que el sistema deja crear antes de negarse
  };
  for (const Caso& c : {Caso{"con uno vivo", 1}, Caso{"sin ninguno hasta que se pueda", 0}}) {
    SCOPED_TRACE(c.nombre);
    std::atomic<int> creados{0}, negados{0};
    std::atomic<bool> permitir{false};
    Turnos t(8, absl::Seconds(20), [&](std::function<void()> f) {
      if (creados.load() >= c.permitidos && !permitir.load()) {
        ++negados;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++creados;
      return std::jthread(std::move(f));
    });
    std::mutex mu;
    std::condition_variable cv;
    bool abierto = false;  // los trabajos esperan a que estén todos encolados
    std::vector<int> hechos;
    for (int i = 0; i < 5; ++i) {
      t.Encolar({"chat:" + std::to_string(i)}, [&, i] {
        std::unique_lock l(mu);
        cv.wait_for(l, 10s, [&] { return abierto; });
        hechos.push_back(i);
      });
    }
    {
      std::lock_guard l(mu);
      abierto = true;
    }
    cv.notify_all();
    if (c.permitidos == 0) {
      // Nadie puede tomarlos todavía; siguen encolados.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(t.Pendientes(), 5u);
      permitir = true;
      t.Despertar();
    }
    ASSERT_TRUE(t.EsperarVacio(absl::Seconds(10)));
    std::lock_guard l(mu);
    EXPECT_EQ(hechos.size(), 5u);
    EXPECT_GT(negados.load(), 0);
    EXPECT_GE(t.Hilos(), 1u);
  }
}

}  // namespace
}  // namespace tuk::bot
