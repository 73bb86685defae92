/*
 * Drives single reminder passes through Latir against the fixture clock reloj_ and checks who gets
 * each «Ojo» message, that each item is marked once, and when the heartbeat reaches latidos_.
 * Every test shares the households and people set up by BaseRecordador: chat 101 is Ana, 102 is
 * Beto and 201 is in the other household. The helpers crear, item, de and contar write and read
 * the same database the reminder uses. The closing tests check parsing of Telegram ids and that a
 * stop request arriving right after a send still leaves the item marked.
 */
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class Latir : public BaseRecordador {};

TEST_F(Latir, UnaVezAlDuenoDentroDeLaVentana) {
  crear(item("Dentista", hoy(10), ana_));
  // A 10:00 start opens a 15-minute window. At 09:44 nothing is sent; at 09:45 the item is sent
  // and recordado_en is stamped. The passes at 09:46, 10:00 and 10:30 find it already marked.
  for (auto [h, m] : {std::pair{9, 44}, {9, 45}, {9, 46}, {10, 0}, {10, 30}}) {
    reloj_ = hoy(h, m);
    ok(rec_->Latir(ctx_));
  }
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Dentista» es a las 10:00."));
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en = ?", {comun::TextoUTC(hoy(9, 45))}), 1);
}

TEST_F(Latir, SinDuenoOConDuenoSinTelegramVaATodosLosQueLoReciben) {
  // Cena has no owner and Reunión belongs to caro_, who per the test name has no Telegram, so both
  // go to everyone who receives house items.
  crear(item("Cena", hoy(10)));
  crear(item("Reunión", hoy(10, 5), caro_));
  reloj_ = hoy(9, 55);
  ok(rec_->Latir(ctx_));
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Cena» es a las 10:00.", "Ojo: «Reunión» es a las 10:05."));
  // Beto es menor: lo de la casa no es suyo.
  EXPECT_THAT(de(102), IsEmpty());
  EXPECT_THAT(de(201), IsEmpty());

  // Con todo, le llega como a un adulto.
  darTodo(beto_);
  crear(item("Merienda", hoy(10, 10)));
  reloj_ = hoy(9, 56);
  ok(rec_->Latir(ctx_));
  EXPECT_THAT(de(102), ElementsAre("Ojo: «Merienda» es a las 10:10."));
}

TEST_F(Latir, TodoElDiaEstimadoOCompletadoNunca) {
  auto dia = item("Cumpleaños", hoy(0));
  dia.TodoElDia = true;
  auto est = item("Plomero", hoy(10));
  est.Estimado = true;
  auto hecho = item("Llamar", hoy(10));
  hecho.CompletadoEn = hoy(8);
  for (auto& it : {dia, est, hecho}) crear(it);
  // Passes every five minutes from 09:30 to 10:30 cover the whole window before 10:00 and the time
  // after it, and all-day, estimated and completed items must give no message.
  for (int m = 0; m <= 60; m += 5) {
    reloj_ = hoy(9, 30) + absl::Minutes(m);
    ok(rec_->Latir(ctx_));
  }
  EXPECT_THAT(tg_.Enviados(), IsEmpty());
}

TEST_F(Latir, TrasUnReinicioDentroDeLaGraciaSiDespuesNo) {
  crear(item("Vacuna", hoy(10), ana_));
  crear(item("Misa", hoy(9, 50), ana_));
  // El proceso estuvo parado de 09:30 a 10:20: el que vuelve es otro, sin memoria.
  reloj_ = hoy(10, 20);
  // nuevo() builds a Recordador with no in-memory delivery state, so only database marks stop a
  // repeat. At 10:20, Misa at 09:50 is exactly 30 minutes past its start and Vacuna is 20 minutes
  // past, so both are inside the grace and come out in start order.
  auto otro = nuevo();
  ok(otro->Latir(ctx_));
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Misa» es a las 09:50.", "Ojo: «Vacuna» es a las 10:00."));

  crear(item("Tarde", hoy(10)));
  // At 10:31, Tarde at 10:00 is 31 minutes past its start, beyond the 30-minute grace, so nobody
  // gets it.
  reloj_ = hoy(10, 31);
  ok(nuevo()->Latir(ctx_));
  EXPECT_EQ(de(101).size(), 2u);
  EXPECT_EQ(de(102).size(), 0u);
}

TEST_F(Latir, ElLatidoSaleSoloTrasUnPasoSano) {
  reloj_ = hoy(9);
  // conRegistro returns the step's result together with what it wrote to stderr, so each stage can
  // check both.
  auto [r, log] = conRegistro([&] { return rec_->Latir(ctx_); });
  ASSERT_TRUE(r);
  EXPECT_EQ(latidos_.Llegados(), 1) << "sin nada por recordar también late";

  // Un 500 del latido no se registra ni hace fallar nada.
  latidos_.Estado(500);
  auto [r2, log2] = conRegistro([&] { return rec_->Latir(ctx_); });
  ASSERT_TRUE(r2);
  EXPECT_EQ(latidos_.Llegados(), 2);
  EXPECT_EQ(log + log2, "");

  // Uno de dos ítems falla: el otro se marca, el paso falla y no hay latido.
  // Apuntados temprano: a quien los apuntó también se le recuerdan.
  auto uno = item("Uno", hoy(9, 10), ana_), dos = item("Dos", hoy(9, 12), beto_);
  // A CreadoEn of 06:00 keeps these items out of the rule that spares whoever just wrote an item,
  // so each reaches its owner.
  uno.CreadoEn = dos.CreadoEn = hoy(6);
  crear(uno);
  crear(dos);
  // Chat 101 fails once with a 500. Uno's send fails, Dos to 102 succeeds and is marked, and the
  // failure count becomes the step's error text.
  tg_.FallarChat(101, FalloTelegram::Error500(), 1);
  auto [r3, log3] = conRegistro([&] { return rec_->Latir(ctx_); });
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().Texto(), "1 de 2 avisos fallaron");
  EXPECT_THAT(log3, HasSubstr("recordatorio: avisar de "));
  EXPECT_THAT(log3, HasSubstr(": sendMessage falló (HTTP 500): Internal Server Error\n"));
  EXPECT_EQ(latidos_.Llegados(), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en IS NOT NULL"), 1);

  // La pasada siguiente lo manda, lo marca y late.
  reloj_ += absl::Minutes(1);
  // One minute later only Uno is still unmarked, so it is sent and Dos is not repeated.
  ASSERT_TRUE(conRegistro([&] { return rec_->Latir(ctx_); }).first);
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Uno» es a las 09:10."));
  EXPECT_THAT(de(102), ElementsAre("Ojo: «Dos» es a las 09:12."));
  EXPECT_EQ(latidos_.Llegados(), 3);
}

TEST_F(Latir, LatidoVacioMaloOColgado) {
  reloj_ = hoy(9);
  // An empty heartbeat URL skips the ping and is not an error.
  rec_->Latido = "";
  ASSERT_TRUE(conRegistro([&] { return rec_->Latir(ctx_); }).first);
  EXPECT_EQ(latidos_.Llegados(), 0);

  // A URL that cannot be built is logged under «armar latido», but the step still succeeds.
  rec_->Latido = "no es una dirección";
  auto [r, log] = conRegistro([&] { return rec_->Latir(ctx_); });
  EXPECT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("recordatorio: armar latido: "));

  // Un latido colgado no retiene los recordatorios de la pasada siguiente.
  rec_->Latido = latidos_.URL();
  // Colgar holds the heartbeat request open, and Esperar(1) confirms it arrived before the next
  // pass runs.
  latidos_.Colgar();
  ok(rec_->Latir(ctx_));
  ASSERT_TRUE(latidos_.Esperar(1));
  auto pediatra = item("Pediatra", hoy(9, 10), ana_);
  pediatra.CreadoEn = hoy(6);
  crear(pediatra);
  reloj_ += absl::Minutes(1);
  ok(rec_->Latir(ctx_));
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Pediatra» es a las 09:10."));
  EXPECT_EQ(latidos_.Llegados(), 1) << "el segundo latido no se lanza mientras el primero sigue";
  // Soltar releases the held request and EsperarLatido waits for it, so no heartbeat is left in
  // flight when the test ends.
  latidos_.Soltar();
  rec_->EsperarLatido();
}

TEST_F(Latir, TelegramIDRaroSeSaltaYLosDemasReciben) {
  darTodo(beto_);
  // The id 12ab cannot be read as a chat. Abel is skipped with a log line, the step still succeeds
  // and the heartbeat goes out.
  auto raro = ok(alm_->CrearPersona(ctx_, casa_, "Abel", "adulto", "12ab")).ID;
  crear(item("Cena", hoy(10)));
  reloj_ = hoy(9, 50);
  auto [r, log] = conRegistro([&] { return rec_->Latir(ctx_); });
  ASSERT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("recordatorio: telegram_id raro en " + raro + ": "));
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Cena» es a las 10:00."));
  EXPECT_THAT(de(102), ElementsAre("Ojo: «Cena» es a las 10:00."));
  EXPECT_EQ(latidos_.Llegados(), 1);
}

TEST_F(Latir, ZonaDesconocidaEsUTCConSuLinea) {
  // An unknown zone makes the household use UTC. The 14:00 UTC item is inside the window at 13:50
  // UTC, and its time is printed as 14:00.
  ok(db_->Ejecutar(ctx_, "UPDATE hogar SET zona = 'Marte/Olympus' WHERE id = ?", {casa_}));
  crear(item("Cena", absl::FromCivil(absl::CivilSecond(2026, 8, 20, 14, 0, 0), absl::UTCTimeZone()), ana_));
  reloj_ = hoy(9, 50);  // 13:50 UTC
  auto [r, log] = conRegistro([&] { return rec_->Latir(ctx_); });
  ASSERT_TRUE(r);
  EXPECT_THAT(log, HasSubstr("recordatorio: zona \"Marte/Olympus\" del hogar " + casa_ + " no existe: "));
  EXPECT_THAT(de(101), ElementsAre("Ojo: «Cena» es a las 14:00."));
}

TEST(ChatDe, Casos) {
  struct Caso {
    std::string tg;
    std::optional<int64_t> chat;
  };
  // Accepted: plain digits, a leading minus, one leading plus and INT64_MAX. Rejected: one past
  // INT64_MAX, letters, a leading space, the empty string and a sign followed by another sign.
  for (const auto& c : {Caso{"101", 101}, Caso{"-1001234", -1001234}, Caso{"+7", 7},
                        Caso{"9223372036854775807", INT64_MAX}, Caso{"9223372036854775808", {}}, Caso{"12ab", {}},
                        Caso{" 1", {}}, Caso{"", {}}, Caso{"+-1", {}}}) {
    auto r = chatDe({"p1", "Ana", c.tg});
    if (c.chat) {
      ASSERT_TRUE(r) << c.tg;
      EXPECT_EQ(*r, *c.chat);
    } else {
      ASSERT_FALSE(r) << c.tg;
      EXPECT_THAT(r.error().Texto(), testing::StartsWith("telegram_id raro en p1: ")) << c.tg;
    }
  }
}

}  // namespace
}  // namespace tuk::recordatorio::prueba

namespace tuk::recordatorio::prueba {
namespace {

TEST_F(Latir, LoQueSeAcabaDeApuntarNoSeLeRecuerdaAQuienLoApunto) {
  darTodo(beto_);
  // All four items are written at 09:50, so each counts as just written by its creator.
  reloj_ = hoy(9, 50);  // todo se apunta ahora
  crear(item("Llamar al seguro", hoy(10)));  // Ana, sin dueño
  auto farmacia = item("Farmacia", hoy(10, 2), ana_);
  farmacia.CreadoPor = beto_;
  crear(farmacia);
  crear(item("Vacuna", hoy(10, 3), ana_));  // Ana, para sí misma
  crear(item("Borde", hoy(10, 5)));         // justo la ventana antes: sí se le recuerda
  ok(rec_->Latir(ctx_));
  // Ana gets Farmacia, which is hers but written by Beto, and Beto gets the ownerless item Ana
  // wrote. Borde starts exactly 15 minutes ahead, so both get it. Vacuna, hers and written by her,
  // reaches nobody.
  EXPECT_THAT(de(101), testing::ElementsAre("Ojo: «Farmacia» es a las 10:02.", "Ojo: «Borde» es a las 10:05."));
  EXPECT_THAT(de(102), testing::ElementsAre("Ojo: «Llamar al seguro» es a las 10:00.", "Ojo: «Borde» es a las 10:05."));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en IS NOT NULL"), 4) << "a nadie se le debe nada";
  reloj_ += absl::Minutes(1);
  ok(rec_->Latir(ctx_));
  // The next pass finds all four items marked and sends nothing new.
  EXPECT_EQ(tg_.Enviados().size(), 4u);
}

}  // namespace
}  // namespace tuk::recordatorio::prueba

namespace tuk::recordatorio::prueba {
namespace {

// Manda por el de verdad y, en cuanto el aviso salió, llega la parada (SIGTERM).
class ParaTrasEnviar : public Mensajero {
 public:
  // Holds the stop_source by reference, so the source must outlive this object; the test keeps it
  // on its stack for the whole run.
  ParaTrasEnviar(std::shared_ptr<Mensajero> real, std::stop_source& parar) : real_(std::move(real)), parar_(parar) {}
  comun::Res<telegram::Salida> Enviar(const comun::Ctx& ctx, int64_t chat, std::string_view texto,
                                      absl::Duration plazo) override {
    // The real send finishes first and its result is returned unchanged. The stop request comes
    // only afterwards, which is the moment under test.
    auto r = real_->Enviar(ctx, chat, texto, plazo);
    parar_.request_stop();
    return r;
  }

 private:
  std::shared_ptr<Mensajero> real_;
  std::stop_source& parar_;
};

// Lo que ya salió queda anotado aunque la parada llegue justo después: si no, el arranque
// siguiente lo mandaría otra vez.
TEST_F(Latir, LaParadaJustoTrasEnviarNoDejaElAvisoSinMarca) {
  crear(item("Dentista", hoy(10), ana_));
  std::stop_source parar;
  Recordador r(arranque::AlmacenDelRecordador(alm_),
               std::make_shared<ParaTrasEnviar>(arranque::MensajeroDeTelegram(cli_), parar));
  // Ahora reads the fixture clock, so this instance sees the same time as rec_.
  r.Ahora = [this] { return reloj_; };
  reloj_ = hoy(9, 50);
  // The context carries the stop token, so the stop requested inside Enviar is seen by the rest of
  // this pass.
  comun::Ctx ctx(parar.get_token());
  (void)r.Latir(ctx);
  ASSERT_THAT(de(101), ElementsAre("Ojo: «Dentista» es a las 10:00."));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM item WHERE recordado_en IS NOT NULL"), 1);

  // El proceso que arranca después no lo repite.
  reloj_ += absl::Minutes(1);
  // rec_ shares no memory with r, so only the mark written before the stop keeps it from
  // resending.
  ok(rec_->Latir(ctx_));
  EXPECT_EQ(de(101).size(), 1u);
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
