// El limitador con un reloj que mueve la prueba: qué sale al momento y qué tendría que
// esperar, quién pasa primero entre los que esperan, y que la espera respeta el contexto.
#include "telegram/limitador.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tuk::telegram {
namespace {

using comun::Ctx;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

const absl::Time kT0 = absl::FromUnixSeconds(1'800'000'000);

// Un reloj que solo avanza cuando la prueba lo dice; se lee desde otros hilos.
class RelojFalso {
 public:
  absl::Time Ahora() const { return kT0 + absl::Nanoseconds(ns_.load()); }
  void Ir(absl::Duration desde0) { ns_.store(absl::ToInt64Nanoseconds(desde0)); }
  std::function<absl::Time()> Funcion() {
    return [this] { return Ahora(); };
  }

 private:
  std::atomic<int64_t> ns_{0};
};

// Espera (con tope generoso) a que se cumpla `cond`.
template <class F>
bool hasta(F cond) {
  auto fin = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

enum class Quiere { Sale, Vencido, EnPausa };

std::string nombre(Quiere q) {
  switch (q) {
    case Quiere::Sale: return "sale";
    case Quiere::Vencido: return "vencido";
    case Quiere::EnPausa: return "en pausa";
  }
  return "";
}

// Cada paso pide turno en `en` (desde kT0) con plazo `en + margen`: sin margen, todo lo que
// tendría que esperar vuelve vencido al momento, así que nada espera de verdad.
struct Paso {
  absl::Duration en;
  int64_t chat;
  Quiere quiere;
  bool abierto = false;  // el envío queda en vuelo
  absl::Duration margen = absl::ZeroDuration();
  absl::Duration esperaChat = absl::InfiniteDuration();
};

struct Caso {
  const char* nombre;
  Reglas reglas;
  std::vector<std::pair<int64_t, absl::Duration>> pausas;  // chat y hasta cuándo desde kT0
  std::vector<Paso> pasos;
};

TEST(Limitador, QueSaleYQueEspera) {
  const Reglas chicas{3, absl::Seconds(1), 2};
  const absl::Duration s = absl::Seconds(1);
  const absl::Duration ms = absl::Milliseconds(1);
  std::vector<Caso> casos = {
      {"privado: uno por segundo",
       chicas,
       {},
       {{0 * s, 5, Quiere::Sale}, {500 * ms, 5, Quiere::Vencido}, {999 * ms, 5, Quiere::Vencido}, {1 * s, 5, Quiere::Sale}}},
      {"otro chat privado no espera", chicas, {}, {{0 * s, 5, Quiere::Sale}, {0 * s, 6, Quiere::Sale}}},
      {"grupo: dos por minuto (reglas chicas)",
       chicas,
       {},
       {{0 * s, -7, Quiere::Sale},
        {1 * s, -7, Quiere::Sale},
        {30 * s, -7, Quiere::Vencido},
        {60 * s, -7, Quiere::Sale},
        {60 * s, -7, Quiere::Vencido},
        {61 * s, -7, Quiere::Sale}}},
      {"todo el bot: tres por segundo",
       chicas,
       {},
       {{0 * s, 1, Quiere::Sale},
        {0 * s, 2, Quiere::Sale},
        {0 * s, 3, Quiere::Sale},
        {0 * s, 4, Quiere::Vencido},
        {999 * ms, -4, Quiere::Vencido},
        {1 * s, 4, Quiere::Sale}}},
      {"lo que está en vuelo ocupa su lugar",
       chicas,
       {},
       {{0 * s, 5, Quiere::Sale, true},
        {10 * s, 5, Quiere::Vencido},
        {10 * s, 6, Quiere::Sale, true},
        {10 * s, 7, Quiere::Sale, true},
        {20 * s, 8, Quiere::Vencido}}},
      {"pausa: espera corta no alcanza, plazo corto vence, al terminar sale",
       chicas,
       {{5, 10 * s}},
       {{0 * s, 6, Quiere::Sale},
        {0 * s, 5, Quiere::EnPausa, false, absl::Hours(1), 2 * s},
        {0 * s, 5, Quiere::Vencido, false, 9 * s},
        {9 * s, 5, Quiere::EnPausa, false, absl::Hours(1), 500 * ms},
        {10 * s, 5, Quiere::Sale}}},
      {"reglas de Telegram: 30 por segundo entre chats distintos", Reglas{}, {}, {}},
  };
  for (int c = 1; c <= 30; ++c) casos.back().pasos.push_back({0 * s, c, Quiere::Sale});
  casos.back().pasos.push_back({0 * s, 31, Quiere::Vencido});
  casos.back().pasos.push_back({0 * s, -31, Quiere::Vencido});
  casos.back().pasos.push_back({1 * s, 31, Quiere::Sale});

  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    RelojFalso reloj;
    Limitador lim(Limitador::Opciones{caso.reglas, reloj.Funcion()});
    for (const auto& [chat, fin] : caso.pausas) lim.Pausar(chat, kT0 + fin);
    std::vector<Limitador::Turno> abiertos;
    for (size_t i = 0; i < caso.pasos.size(); ++i) {
      const Paso& p = caso.pasos[i];
      SCOPED_TRACE(testing::Message() << "paso " << i << " chat " << p.chat);
      reloj.Ir(p.en);
      auto t = lim.Pedir(Ctx::Fondo(), {p.chat, Prioridad::Difusion, reloj.Ahora() + p.margen, p.esperaChat});
      Quiere obtuvo = t ? Quiere::Sale : comun::es(t.error(), ErrEnPausa) ? Quiere::EnPausa : Quiere::Vencido;
      if (!t) {
        EXPECT_TRUE(comun::es(t.error(), ErrEnPausa) || comun::es(t.error(), ErrVencido)) << t.error().Texto();
      }
      EXPECT_EQ(nombre(obtuvo), nombre(p.quiere));
      if (t && p.abierto) abiertos.push_back(std::move(*t));
    }
    EXPECT_EQ(lim.EnEspera(), 0u);
  }
}

TEST(Limitador, ReglasDeUnTexto) {
  struct Caso {
    const char* texto;
    std::optional<Reglas> quiere;
  };
  const Caso casos[] = {
      {"30,1s,20", Reglas{30, absl::Seconds(1), 20}},
      {"1000,0s,1000", Reglas{1000, absl::ZeroDuration(), 1000}},
      {"5,250ms,3", Reglas{5, absl::Milliseconds(250), 3}},
      {"", std::nullopt},
      {"30,1s", std::nullopt},
      {"30,1,20", std::nullopt},
      {"0,1s,20", std::nullopt},
      {"30,-1s,20", std::nullopt},
      {"30,1s,x", std::nullopt},
      {"30,1s,20,4", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto r = ReglasDe(c.texto);
    ASSERT_EQ(r.has_value(), c.quiere.has_value());
    if (!r) continue;
    EXPECT_EQ(r->porSegundo, c.quiere->porSegundo);
    EXPECT_EQ(r->entrePrivados, c.quiere->entrePrivados);
    EXPECT_EQ(r->porMinutoGrupo, c.quiere->porMinutoGrupo);
  }
}

TEST(Limitador, ElErrorDiceElChatYHastaCuando) {
  RelojFalso reloj;
  Limitador lim(Limitador::Opciones{Reglas{}, reloj.Funcion()});
  lim.Pausar(42, kT0 + absl::Minutes(10));
  EXPECT_EQ(lim.PausaDe(42), kT0 + absl::Minutes(10));
  EXPECT_EQ(lim.PausaDe(43), absl::InfinitePast());
  auto pausa = lim.Pedir(Ctx::Fondo(), {42, Prioridad::Difusion, kT0 + absl::Hours(1), absl::Seconds(2)});
  ASSERT_FALSE(pausa);
  EXPECT_THAT(pausa.error().Texto(), testing::StartsWith("el chat 42 está en pausa hasta "));
  auto vencido = lim.Pedir(Ctx::Fondo(), {42, Prioridad::Respuesta, kT0 + absl::Minutes(5)});
  ASSERT_FALSE(vencido);
  EXPECT_THAT(vencido.error().Texto(), testing::StartsWith("el chat 42 no se libera hasta "));
  EXPECT_TRUE(comun::es(vencido.error(), ErrVencido));
  // Una pausa más corta no acorta la que ya está.
  lim.Pausar(42, kT0 + absl::Minutes(1));
  EXPECT_EQ(lim.PausaDe(42), kT0 + absl::Minutes(10));
  reloj.Ir(absl::Minutes(10));
  EXPECT_EQ(lim.PausaDe(42), absl::InfinitePast());
}

// Quien pidió y en qué orden le tocó.
class Registro {
 public:
  void Anotar(const std::string& quien) {
    std::lock_guard lk(mu_);
    v_.push_back(quien);
  }
  std::vector<std::string> Lista() const {
    std::lock_guard lk(mu_);
    return v_;
  }
  size_t Cuantos() const { return Lista().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> v_;
};

TEST(Limitador, LasRespuestasPasanAntesQueLasDifusiones) {
  RelojFalso reloj;
  Limitador lim(Limitador::Opciones{Reglas{3, absl::Seconds(1), 20}, reloj.Funcion()});
  // Tres envíos terminados a los 0, 100 y 200 ms llenan el segundo; cada uno libera su
  // lugar al cumplir un segundo.
  for (int i = 0; i < 3; ++i) {
    reloj.Ir(absl::Milliseconds(100 * i));
    auto t = lim.Pedir(Ctx::Fondo(), {100 + i, Prioridad::Difusion});
    ASSERT_TRUE(t);
  }
  Registro reg;
  auto pedir = [&](std::string quien, int64_t chat, Prioridad p) {
    return std::async(std::launch::async, [&lim, &reg, quien, chat, p] {
      auto t = lim.Pedir(Ctx::Fondo(), {chat, p});
      if (t) reg.Anotar(quien);
      return t.has_value();
    });
  };
  // Llegan en este orden: dos difusiones y después una respuesta.
  auto d1 = pedir("difusión 1", 1, Prioridad::Difusion);
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 1; }));
  auto d2 = pedir("difusión 2", 2, Prioridad::Difusion);
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 2; }));
  auto r = pedir("respuesta", 3, Prioridad::Respuesta);
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 3; }));

  // Se libera un lugar: es de la respuesta, aunque llegó última.
  reloj.Ir(absl::Milliseconds(1050));
  ASSERT_TRUE(hasta([&] { return reg.Cuantos() == 1; }));
  EXPECT_EQ(lim.EnEspera(), 2u);
  // Otro: la primera difusión; y el último, la segunda.
  reloj.Ir(absl::Milliseconds(1150));
  ASSERT_TRUE(hasta([&] { return reg.Cuantos() == 2; }));
  reloj.Ir(absl::Milliseconds(1250));
  ASSERT_TRUE(hasta([&] { return reg.Cuantos() == 3; }));
  EXPECT_TRUE(d1.get() && d2.get() && r.get());
  EXPECT_THAT(reg.Lista(), ElementsAre("respuesta", "difusión 1", "difusión 2"));
}

TEST(Limitador, EnUnMismoChatTambienPasaPrimeroLaRespuesta) {
  RelojFalso reloj;
  Limitador lim(Limitador::Opciones{Reglas{}, reloj.Funcion()});
  ASSERT_TRUE(lim.Pedir(Ctx::Fondo(), {5, Prioridad::Difusion}));  // terminado en kT0
  Registro reg;
  auto pedir = [&](std::string quien, Prioridad p) {
    return std::async(std::launch::async, [&lim, &reg, quien, p] {
      auto t = lim.Pedir(Ctx::Fondo(), {5, p});
      if (t) reg.Anotar(quien);
      return t.has_value();
    });
  };
  auto d = pedir("difusión", Prioridad::Difusion);
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 1; }));
  auto r = pedir("respuesta", Prioridad::Respuesta);
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 2; }));
  reloj.Ir(absl::Seconds(1));
  ASSERT_TRUE(hasta([&] { return reg.Cuantos() == 1; }));
  EXPECT_EQ(lim.EnEspera(), 1u) << "el chat privado no deja salir dos en el mismo segundo";
  reloj.Ir(absl::Seconds(2));
  ASSERT_TRUE(hasta([&] { return reg.Cuantos() == 2; }));
  EXPECT_TRUE(d.get() && r.get());
  EXPECT_THAT(reg.Lista(), ElementsAre("respuesta", "difusión"));
}

TEST(Limitador, LaEsperaTerminaConElContexto) {
  // Con el reloj de verdad: un envío en vuelo ocupa el único lugar por segundo para siempre.
  Limitador::Opciones op;
  op.reglas = Reglas{1, absl::Seconds(1), 20};
  Limitador lim(op);
  auto ocupa = lim.Pedir(Ctx::Fondo(), {1, Prioridad::Respuesta});
  ASSERT_TRUE(ocupa);

  std::stop_source parar;
  Ctx cancelable(parar.get_token());
  auto cancelado = std::async(std::launch::async, [&] { return lim.Pedir(cancelable, {2, Prioridad::Respuesta}); });
  ASSERT_TRUE(hasta([&] { return lim.EnEspera() == 1; }));
  parar.request_stop();
  auto r1 = cancelado.get();
  ASSERT_FALSE(r1);
  EXPECT_TRUE(comun::es(r1.error(), comun::ErrCancelado));

  auto r2 = lim.Pedir(Ctx::Fondo().ConTimeout(absl::Milliseconds(50)), {3, Prioridad::Respuesta});
  ASSERT_FALSE(r2);
  EXPECT_TRUE(comun::es(r2.error(), comun::ErrPlazoVencido)) << r2.error().Texto();
  EXPECT_EQ(lim.EnEspera(), 0u);

  // Al terminar el que estaba en vuelo, el lugar se libera un segundo después.
  ocupa->Terminar();
  auto r3 = lim.Pedir(Ctx::Fondo().ConTimeout(absl::Seconds(30)), {4, Prioridad::Respuesta});
  EXPECT_TRUE(r3) << r3.error().Texto();
}

// Un grupo tiene las dos ventanas: uno por segundo y su tope por minuto. Los trozos de una
// respuesta larga no le llegan de golpe.
TEST(Limitador, UnGrupoVaDeAUnoPorSegundoYSinPasarDeSuTopePorMinuto) {
  const absl::Duration s = absl::Seconds(1);
  const absl::Duration ms = absl::Milliseconds(1);
  struct PasoGrupo {
    absl::Duration en;
    int64_t chat;
    Quiere quiere;
  };
  std::vector<PasoGrupo> pasos = {
      {0 * s, -7, Quiere::Sale},       {0 * s, -7, Quiere::Vencido},    {999 * ms, -7, Quiere::Vencido},
      {1 * s, -7, Quiere::Sale},       {1 * s, -8, Quiere::Sale},       {1500 * ms, -8, Quiere::Vencido},
      {2 * s, -7, Quiere::Sale},       {3 * s, -7, Quiere::Vencido},    {60 * s, -7, Quiere::Sale},
      {60500 * ms, -7, Quiere::Vencido}, {61 * s, -7, Quiere::Sale},
  };
  RelojFalso reloj;
  // Tres por minuto por grupo: el cuarto a -7 espera al minuto aunque pase el segundo.
  Limitador lim(Limitador::Opciones{Reglas{30, absl::Seconds(1), 3}, reloj.Funcion()});
  for (size_t i = 0; i < pasos.size(); ++i) {
    const PasoGrupo& p = pasos[i];
    SCOPED_TRACE(testing::Message() << "paso " << i << " chat " << p.chat);
    reloj.Ir(p.en);
    auto t = lim.Pedir(Ctx::Fondo(), {p.chat, Prioridad::Respuesta, reloj.Ahora()});
    EXPECT_EQ(nombre(t ? Quiere::Sale : Quiere::Vencido), nombre(p.quiere));
  }
  EXPECT_EQ(lim.EnEspera(), 0u);
}

}  // namespace
}  // namespace tuk::telegram
