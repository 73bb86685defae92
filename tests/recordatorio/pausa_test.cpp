// Un 429 pausa solo ese chat: los demás chats y hogares, el latido y los resúmenes siguen en
// la misma pasada; el chat en pausa recibe lo suyo una sola vez cuando la pausa termina, o se
// le descarta con su línea si la pausa pasa del plazo del mensaje. Y el limitador deja salir
// los resúmenes de muchos hogares sin un solo 429.
#include <atomic>

#include "recordatorio/base.h"
#include "telegram/limitador.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

class Pausa : public BaseRecordador {
 protected:
  void SetUp() override {
    BaseRecordador::SetUp();
    darTodo(beto_);  // un destinatario más de todo
  }
  // Cliente con un limitador cuyo reloj es el monótono más un salto que mueve la prueba: así
  // una pausa de minutos termina sin esperarla.
  void conSalto() {
    auto ritmo = std::make_shared<telegram::Limitador>(telegram::Limitador::Opciones{
        telegram::Reglas{}, [this] {
          return absl::UnixEpoch() + absl::FromChrono(std::chrono::steady_clock::now().time_since_epoch()) +
                 absl::Seconds(salto_.load());
        }});
    cli_ = std::make_shared<telegram::Cliente>(fakes::TelegramFalso::kTokenPorDefecto, comun::http::HacerHTTP{},
                                               ritmo);
    cli_->BaseURL = tg_.Base();
    cli_->Limites.llamada = absl::Seconds(2);
    rec_ = nuevo();
  }
  std::string pasar() {
    testing::internal::CaptureStderr();
    rec_->Pasar(ctx_);
    rec_->EsperarLatido();
    return testing::internal::GetCapturedStderr();
  }
  int64_t sinMarca(const std::string& titulo) {
    return contar("SELECT COUNT(*) FROM item WHERE titulo = ? AND recordado_en IS NULL", {titulo});
  }
  // Lía se despertó a las 08:00 tras tres ratos de 2 h: su ventana cierra a las 10:00.
  void liaDespierta() {
    auto lia = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
    for (auto [tipo, h] : {std::pair{"desperto", 0}, {"durmio", 2}, {"desperto", 4}, {"durmio", 6}, {"desperto", 8}}) {
      ok(suenos_->Apuntar(ctx_, lia, tipo, hoy(h)));
    }
    for (auto [tipo, h] : {std::pair{"desperto", 20}, {"durmio", 22}}) {
      ok(suenos_->Apuntar(ctx_, lia, tipo, hoy(h) - absl::Hours(24)));
    }
  }

  void descarta(absl::Time t, const std::function<comun::Res<void>()>& paso, const std::string& que);

  std::atomic<int64_t> salto_{0};
};

TEST_F(Pausa, UnChatEnPausaNoFrenaANadieMas) {
  tg_.FallarChat(101, FalloTelegram::Limite(600));  // Ana: siempre 429
  crear(item("Cena", hoy(10), ana_));
  crear(item("Vuelo", hoy(10, 5), std::nullopt, otra_));
  reloj_ = hoy(9, 47);
  ok(alm_->RegistrarNovedad(ctx_, casa_, caro_, "apuntó «Cena»"));

  reloj_ = hoy(9, 50);
  std::string log = pasar();
  EXPECT_THAT(log, HasSubstr("telegram: el chat 101 queda en pausa hasta "));
  EXPECT_THAT(log, HasSubstr(" (Telegram pidió esperar 600 s)\n"));
  EXPECT_THAT(log, Not(HasSubstr("fallaron")));
  EXPECT_THAT(log, Not(HasSubstr("novedades:")));
  // El 429 fue lo primero de la pasada; lo demás siguió igual.
  ASSERT_FALSE(tg_.Llamadas("sendMessage").empty());
  EXPECT_EQ(tg_.Llamadas("sendMessage")[0].params.at("chat_id"), "101");
  EXPECT_EQ(latidos_.Llegados(), 1) << "el latido sigue";
  auto zoe = de(201);
  ASSERT_EQ(zoe.size(), 2u);
  EXPECT_EQ(zoe[0], "Ojo: «Vuelo» es a las 14:05.");
  EXPECT_THAT(zoe[1], StartsWith("Buenos días. Hoy es jueves 20 de agosto de 2026."));
  auto beto = de(102);
  ASSERT_EQ(beto.size(), 2u);
  EXPECT_THAT(beto[0], StartsWith("Buenos días."));
  EXPECT_EQ(beto[1], "Alguien apuntó «Cena».");
  EXPECT_THAT(de(101), IsEmpty());
  // Lo de Ana queda sin marca; lo de los demás, marcado.
  EXPECT_EQ(sinMarca("Cena"), 1);
  EXPECT_EQ(sinMarca("Vuelo"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"), 1);

  // La pasada siguiente ni intenta al chat en pausa, ni repite nada a los demás.
  reloj_ = hoy(9, 51);
  std::string log2 = pasar();
  EXPECT_EQ(log2, "");
  EXPECT_EQ(llamadasA(101), 1u);
  EXPECT_EQ(latidos_.Llegados(), 2);
  EXPECT_EQ(de(102).size(), 2u);
  EXPECT_EQ(de(201).size(), 2u);
}

TEST_F(Pausa, AlTerminarLaPausaRecibeLoSuyoUnaSolaVez) {
  conSalto();
  // 300 s: menos de lo que le queda a cada mensaje (el aviso de sueño, 10 minutos).
  tg_.FallarChat(101, FalloTelegram::Limite(300), 1);
  crear(item("Cena", hoy(10)));
  liaDespierta();
  reloj_ = hoy(9, 47);
  ok(alm_->RegistrarNovedad(ctx_, casa_, caro_, "apuntó «Cena»"));

  reloj_ = hoy(9, 50);
  pasar();
  const std::string resumen =
      "Buenos días. Hoy es jueves 20 de agosto de 2026.\n\nHoy:\n\u00b7 Cena \u2014 10:00 (de la casa)";
  const std::string ojo = "Ojo: «Cena» es a las 10:00.";
  EXPECT_THAT(de(102), ElementsAre(ojo, resumen, "Alguien apuntó «Cena».",
                                   "A Lía se le cierra la ventana a las 10:00 \u2014 quedan 10 minutos."));
  EXPECT_THAT(de(101), IsEmpty());
  reloj_ = hoy(9, 51);
  pasar();
  EXPECT_EQ(llamadasA(101), 1u);
  EXPECT_EQ(latidos_.Llegados(), 2);

  // Pasan los 300 s: la pasada siguiente le manda todo lo que le debía, todavía a tiempo.
  salto_ = 301;
  reloj_ = hoy(9, 52);
  std::string log = pasar();
  EXPECT_EQ(log, "");
  EXPECT_THAT(de(101), ElementsAre(ojo, resumen, "Alguien apuntó «Cena».",
                                   "A Lía se le cierra la ventana a las 10:00 \u2014 quedan 8 minutos."));
  reloj_ = hoy(9, 53);
  pasar();
  EXPECT_EQ(de(101).size(), 4u);
  EXPECT_EQ(de(102).size(), 4u);
  EXPECT_EQ(sinMarca("Cena"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM novedad WHERE avisado_en IS NULL"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sueno WHERE avisado_en IS NOT NULL"), 1);
  EXPECT_EQ(latidos_.Llegados(), 4);
}

// Telegram pide esperar 600 s y al mensaje le queda menos: se descarta con su línea, cuenta
// como hecho y la pasada siguiente no lo vuelve a intentar.
void Pausa::descarta(absl::Time t, const std::function<comun::Res<void>()>& paso, const std::string& que) {
  tg_.FallarChat(101, FalloTelegram::Limite(600));
  reloj_ = t;
  auto [r, log] = conRegistro(paso);
  EXPECT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("recordatorio: descarto " + que));
  EXPECT_THAT(log, HasSubstr(" para " + ana_ + ": Telegram pidió esperar 600 s y el mensaje solo servía "));
  EXPECT_EQ(llamadasA(101), 1u);
  reloj_ += absl::Seconds(10);
  ok(paso());
  rec_->EsperarLatido();
  EXPECT_EQ(llamadasA(101), 1u);
}

TEST_F(Pausa, UnRecordatorioAMedioMinutoDeSuFinSeDescarta) {
  auto it = crear(item("Dentista", hoy(10), ana_));
  descarta(hoy(10, 29, 30), [&] { return rec_->Latir(ctx_); }, "el recordatorio de " + it.ID);
  EXPECT_EQ(sinMarca("Dentista"), 0);
  EXPECT_EQ(latidos_.Llegados(), 2);
}

TEST_F(Pausa, UnResumenADosMinutosDeMedianocheSeDescarta) {
  crear(tarea("Pagar luz", hoy(9), ana_));
  descarta(hoy(23, 58), [&] { return rec_->Digestir(ctx_); }, "el resumen diario del 2026-08-20 de " + casa_);
  EXPECT_EQ(de(102).size(), 1u);
}

TEST_F(Pausa, ElResumenQueNoAlcanzaSuDiaSeDescarta) {
  tg_.FallarChat(101, FalloTelegram::Limite(300), 1);
  crear(tarea("Pagar luz", hoy(9), ana_));
  reloj_ = hoy(23, 50);
  ok(rec_->Digestir(ctx_));
  EXPECT_EQ(de(102).size(), 1u);
  EXPECT_EQ(llamadasA(101), 1u);
  // Al otro día, con la pausa todavía puesta, el de ayer ya no sale; el de hoy sí lo intenta.
  reloj_ = a(2026, 8, 21, 0, 0, 30);
  auto [r, log] = conRegistro([&] { return rec_->Digestir(ctx_); });
  EXPECT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("recordatorio: descarto el resumen diario del 2026-08-20 de " + casa_ +
                             " para 1 miembros en pausa: se acabó su día\n"));
  EXPECT_EQ(llamadasA(101), 1u);
  EXPECT_THAT(de(101), IsEmpty());
}

TEST_F(Pausa, DoscientosResumenesAlRitmoDeTelegramSinUn429) {
  tg_.ExigirRitmo({30, true, 20, 1});
  std::vector<int64_t> chats;
  for (int i = 0; i < 200; ++i) {
    auto h = ok(alm_->CrearHogar(ctx_, fmt::format("Hogar {}", i), "America/Santo_Domingo")).ID;
    chats.push_back(5000 + i);
    auto p = ok(alm_->CrearPersona(ctx_, h, "Miembro", "adulto", std::to_string(chats.back()))).ID;
    auto it = item(fmt::format("Cita {}", i), hoy(15), std::nullopt, h);
    it.CreadoPor = p;
    crear(it);
  }
  reloj_ = hoy(7);
  ok(rec_->Digestir(ctx_));
  EXPECT_EQ(tg_.Respuestas429(), 0u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_THAT(de(chats[i]), ElementsAre("Buenos días. Hoy es jueves 20 de agosto de 2026.\n\nHoy:\n\u00b7 Cita " +
                                          std::to_string(i) + " \u2014 15:00 (de la casa)"))
        << i;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM hogar WHERE digest_en = '2026-08-20'"), 202);
}

TEST(Plazos, DeCadaDifusion) {
  absl::TimeZone sd = absl::FixedTimeZone(-4 * 3600);
  auto en = [&](int d, int h, int m) { return absl::FromCivil(absl::CivilSecond(2026, 8, d, h, m, 0), sd); };
  almacen::Item cita;
  cita.Inicio = en(20, 10, 0);
  EXPECT_EQ(VenceRecordatorio(cita, absl::Minutes(30)), en(20, 10, 30));
  struct Caso {
    absl::Time ahora;
    absl::Time vence;
  };
  for (const auto& c : {Caso{en(20, 7, 0), en(21, 0, 0)}, Caso{en(20, 23, 59), en(21, 0, 0)},
                        Caso{en(21, 0, 0), en(22, 0, 0)}}) {
    EXPECT_EQ(VenceResumen(c.ahora, sd), c.vence);
  }
  std::vector<almacen::Novedad> ns(2);
  ns[0].CreadoEn = en(20, 9, 0);
  ns[1].CreadoEn = en(20, 9, 40);
  EXPECT_EQ(VenceNovedades(ns), en(20, 10, 40)) << "lo que dura la más nueva";
  sueno::Aviso av;
  av.LeToca = en(20, 16, 0);
  EXPECT_EQ(VenceAviso(av), en(20, 16, 0));
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
