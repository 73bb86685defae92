// La recepción con desconocidos: el alta con el código, las invitaciones y las fallas del
// almacén durante el alta.
#include <regex>

#include "bot/base.h"
#include "bot/esperados.h"
#include "comun/error.h"

namespace tuk::bot::prueba_bot {
namespace {

using testing::HasSubstr;
using testing::Not;

using esperado::Bienvenida;
using esperado::kBienvenido;
using esperado::kBlanco;
using esperado::kDeUnaCasa;
using esperado::kEnlaceMuerto;
using esperado::kListo;

// El código de la invitación que viene al final del texto de /invitar.
std::string CodigoDe(const std::string& respuesta) {
  std::smatch m;
  // The code is the last 16 characters of the text, and all of them must be capital letters or the
  // digits 2 to 7, so a code followed by a space or any other character gives "". Callers check
  // for a size of 16 to catch that case.
  if (!std::regex_search(respuesta, m, std::regex("([A-Z2-7]{16})$"))) return "";
  return m[1];
}

// An empty subclass of BaseBot, so that these tests share the real migrated database, the fixed
// clock and the captured log under the name Alta.
class Alta : public BaseBot {};

TEST_F(Alta, ElFundadorEntraConElCodigoYNombraCasaYPersona) {
  // Before the code is accepted, every message from an unknown account gets an empty reply: plain
  // text, a wrong code, and "/start" with nothing after it.
  EXPECT_EQ(Decir("111", "hola"), "");
  EXPECT_EQ(Decir("111", "/start otra-clave"), "");
  EXPECT_EQ(Decir("111", "/start"), "") << "un /start pelado no trae código";
  EXPECT_EQ(Decir("111", "/start " + kCodigo), kListo);
  // A photo with no caption sent during signup does not count as the house name. It gets kBlanco,
  // and the signup stays on the same step.
  EXPECT_EQ(Decir("111", "", "\xff\xd8\xff foto"), kBlanco) << "una foto sin pie durante el alta";
  EXPECT_EQ(Decir("111", "Casa Pérez"), "«Casa Pérez», anotado.\n\nEscribe tu nombre, tal como quieres que te llame.");
  // Surrounding spaces are trimmed before the name is stored, as the check on the stored name
  // below confirms.
  EXPECT_EQ(Decir("111", "  Ana  "), Bienvenida("Ana"));

  auto p = real_->PorTelegram(ctx_, "111");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->persona.Nombre, "Ana");
  EXPECT_EQ(p->persona.Rol, "adulto");
  auto h = real_->Hogar(ctx_, p->hogar);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Nombre, "Casa Pérez");
  // The founder never gave a zone, yet the stored house has this one.
  EXPECT_EQ(h->Zona, "America/Santo_Domingo");

  // Ya es miembro: lo que escribe son comandos o conversación, no más alta.
  EXPECT_EQ(Decir("111", "/quienes"), "En la casa:\n· Ana (adulto)\n");

  std::string r = Registro();
  // The whole conversation leaves exactly three log lines. Any extra logging on this path, such as
  // a step of a successful signup, breaks this count.
  EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 3) << r;
  EXPECT_THAT(r, HasSubstr("bot: desconocido 111 escribió sin código de alta válido\n"));
}

// Leading and trailing spaces, and a missing space after "/start", are still accepted. A change of
// letter case, a missing or extra character, a trailing word, or "/Start" are all rejected.
TEST_F(Alta, ElCodigoSeComparaByteAByte) {
  struct Caso {
    std::string texto;
    bool entra;
  } casos[] = {
      {kCodigo, true},
      {"/start" + kCodigo, true},
      {"  /start   " + kCodigo + "  ", true},
      {"/start CLAVE-SECRETA-9", false},
      {"/start " + kCodigo.substr(0, kCodigo.size() - 1), false},
      {"/start " + kCodigo + "0", false},
      {"/start " + kCodigo + " extra", false},
      {"/Start " + kCodigo, false},
      {"", false},
  };
  // Each case uses a new account, 1001, 1002 and so on. This way a case that entered the signup
  // cannot change the result of the next one.
  int tg = 1000;
  for (const auto& c : casos) {
    std::string id = std::to_string(++tg);
    EXPECT_EQ(Decir(id, c.texto), c.entra ? kListo : "") << c.texto;
  }
  // Even the cases that got kListo created no house, so a house is only written once the signup is
  // finished.
  EXPECT_FALSE(*real_->HayHogares(ctx_)) << "empezar el alta no crea nada";
}

// The signup state is kept per account. The two accounts move through their steps in turn and
// still end up in separate houses.
TEST_F(Alta, DosDesconocidosConElCodigoHacenCadaUnoSuCasa) {
  EXPECT_EQ(Decir("111", "/start " + kCodigo), kListo);
  EXPECT_EQ(Decir("222", "/start " + kCodigo), kListo);
  Decir("111", "Casa A");
  Decir("222", "Casa B");
  EXPECT_EQ(Decir("111", "Ana"), Bienvenida("Ana"));
  EXPECT_EQ(Decir("222", "Beto"), Bienvenida("Beto"));
  auto a = real_->PorTelegram(ctx_, "111");
  auto b = real_->PorTelegram(ctx_, "222");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->hogar, b->hogar);
  EXPECT_EQ(real_->Hogar(ctx_, b->hogar)->Nombre, "Casa B");
}

TEST_F(Alta, ConUnaCasaHechaElCodigoYaNoAbre) {
  Fundar("111", "Casa", "Ana");
  // Once any house exists, the founder code stops working. "/start" with the code gets
  // kEnlaceMuerto, the bare code gets kDeUnaCasa, and the log treats both as an invalid
  // invitation.
  EXPECT_EQ(Decir("333", "/start " + kCodigo), kEnlaceMuerto);
  EXPECT_EQ(Decir("333", kCodigo), kDeUnaCasa);
  EXPECT_THAT(Registro(), HasSubstr("bot: desconocido 333 escribió sin invitación válida\n"));
  EXPECT_FALSE(real_->PorTelegram(ctx_, "333"));
}

// El link abierto otra vez (o cualquier comando) mientras se pregunta un nombre no es un
// nombre: se pregunta otra vez.
TEST_F(Alta, UnComandoDuranteLasPreguntasNoEsUnNombre) {
  Decir("111", "/start " + kCodigo);
  // Sending the link again while the house name is awaited keeps the same question. The house is
  // not named after the command.
  EXPECT_EQ(Decir("111", "/start " + kCodigo), "Eso no es un nombre. ¿Cómo llamamos la casa?");
  Decir("111", "Casa");
  EXPECT_EQ(Decir("111", "/start " + kCodigo), "Eso no es un nombre. ¿Cómo te llamo?");
  // The same happens with any other command while the person's name is awaited.
  EXPECT_EQ(Decir("111", "/ayuda"), "Eso no es un nombre. ¿Cómo te llamo?");
  EXPECT_FALSE(real_->PorTelegram(ctx_, "111"));
  EXPECT_EQ(Decir("111", "Ana"), Bienvenida("Ana"));
  EXPECT_EQ(real_->PorTelegram(ctx_, "111")->persona.Nombre, "Ana");
}

TEST_F(Alta, UnaInvitacionSirveUnaVezYDura48Horas) {
  std::string hogar = Fundar("111", "Casa", "Ana");
  absl::Time t0 = reloj_;
  // Invitacion fails the test unless the link goes to the inviter's private chat. It also removes
  // that message from the sent list.
  std::string link = Invitacion("111", "/invitar adulto");
  std::string codigo = CodigoDe(link);
  ASSERT_EQ(codigo.size(), 16u) << link;
  // The link is built from the bot's username, which nuevoBot set to "tuk_bot".
  EXPECT_EQ(link, "Pásale este link, en 48 horas caduca:\n\nhttps://t.me/tuk_bot?start=" + codigo);

  // A las 47 horas entra; el mismo link otra vez ya no.
  reloj_ = t0 + absl::Hours(47);
  EXPECT_EQ(Decir("444", "/start " + codigo), kBienvenido);
  EXPECT_EQ(Decir("444", "Beto"), Bienvenida("Beto"));
  auto beto = real_->PorTelegram(ctx_, "444");
  ASSERT_TRUE(beto);
  EXPECT_EQ(beto->hogar, hogar);
  EXPECT_EQ(beto->persona.Rol, "adulto");
  // A code that has already been used gets the same dead-link reply as one that never existed.
  EXPECT_EQ(Decir("555", "/start " + codigo), kEnlaceMuerto);

  // Otra invitación presentada justo a las 48 horas: vencida. La que se presenta
  // vencida no se borra (con el reloj atrás vuelve a servir).
  t0 = reloj_;
  std::string otro = CodigoDe(Invitacion("111", "/invitar adulto"));
  ASSERT_NE(otro, codigo);
  // An invitation dies once exactly 48 hours have passed. The same code one second earlier still
  // works, which shows that the failed attempt did not delete it.
  reloj_ = t0 + absl::Hours(48);
  EXPECT_EQ(Decir("666", "/start " + otro), kEnlaceMuerto);
  reloj_ = t0 + absl::Hours(48) - absl::Seconds(1);
  EXPECT_EQ(Decir("666", otro), kBienvenido) << "el código escrito a mano también vale";

  std::string r = Registro();
  EXPECT_THAT(r, HasSubstr("bot: desconocido 555 escribió sin invitación válida\n"));
  EXPECT_THAT(r, HasSubstr("bot: desconocido 666 escribió sin invitación válida\n"));
  // Invitation codes never appear in the log, even when they are rejected.
  EXPECT_THAT(r, Not(HasSubstr(codigo)));
  EXPECT_THAT(r, Not(HasSubstr(otro)));
}

TEST_F(Alta, SinNombreDeUsuarioLaInvitacionEsElCodigo) {
  // A bot with an empty username has no link to build, so the invitation text carries the bare
  // code.
  auto b = nuevoBot("");
  Decir(*b, "111", "/start " + kCodigo);
  Decir(*b, "111", "Casa");
  Decir(*b, "111", "Ana");
  std::string r = Invitacion(*b, "111", "/invitar adulto");
  std::string codigo = CodigoDe(r);
  ASSERT_EQ(codigo.size(), 16u) << r;
  EXPECT_EQ(r, "Que le escriba esto al bot, en 48 horas caduca:\n\n" + codigo);
  EXPECT_EQ(Decir(*b, "222", codigo), kBienvenido);
}

TEST_F(Alta, LasInvitacionesSonDelHogarDeQuienInvita) {
  std::string casaA = Fundar("111", "Casa A", "Ana");
  // Un segundo fundador solo puede entrar si su casa ya existía: se le crea a mano.
  auto casaB = real_->CrearHogar(ctx_, "Casa B", "");
  ASSERT_TRUE(casaB);
  ASSERT_TRUE(real_->CrearPersona(ctx_, casaB->ID, "Beto", "adulto", "222"));
  std::string deA = CodigoDe(Invitacion("111", "/invitar adulto"));
  std::string deB = CodigoDe(Invitacion("222", "/invitar menor"));
  // Each invitation sends the new member to the inviter's house, whatever the order in which the
  // codes are used.
  Decir("333", deB);
  Decir("333", "Carla");
  Decir("444", deA);
  Decir("444", "Dani");
  EXPECT_EQ(real_->PorTelegram(ctx_, "333")->hogar, casaB->ID);
  EXPECT_EQ(real_->PorTelegram(ctx_, "444")->hogar, casaA);
}

TEST_F(Alta, SiElAlmacenFallaSeQuedaEnElMismoPaso) {
  Decir("111", "/start " + kCodigo);
  // Exactly one call to CrearHogar fails; the next call goes through to the real store.
  al_->fallar["CrearHogar"] = 1;
  EXPECT_EQ(Decir("111", "Casa"), "No pude crear la casa. Inténtalo otra vez en un momento.");
  // The failure leaves no half-made house behind, so sending the same text again moves the signup
  // forward.
  EXPECT_FALSE(*real_->HayHogares(ctx_));
  EXPECT_EQ(Decir("111", "Casa"), "«Casa», anotado.\n\nEscribe tu nombre, tal como quieres que te llame.");
  al_->fallar["CrearPersona"] = 1;
  EXPECT_EQ(Decir("111", "Ana"), "No pude registrarte. Inténtalo otra vez en un momento.");
  EXPECT_EQ(Decir("111", "Ana"), Bienvenida("Ana"));
  std::string r = Registro();
  EXPECT_THAT(r, HasSubstr("bot: crear hogar: database is locked\n"));
  EXPECT_THAT(r, HasSubstr("bot: crear persona: database is locked\n"));
}

// continuarAlta is called directly because account 111 now belongs to another house. The name step
// then fails with the usual retry message, and the log gives the real reason.
TEST_F(Alta, LaCuentaYaRegistradaNoSeRegistraDosVeces) {
  // Otro hogar se quedó con la cuenta mientras el alta esperaba el nombre.
  Decir("111", "/start " + kCodigo);
  Decir("111", "Casa");
  auto otra = real_->CrearHogar(ctx_, "Otra", "");
  ASSERT_TRUE(otra);
  ASSERT_TRUE(real_->CrearPersona(ctx_, otra->ID, "Intrusa", "adulto", "111"));
  auto r = bot_->continuarAlta(ctx_, "111", "Ana");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "No pude registrarte. Inténtalo otra vez en un momento.");
  EXPECT_THAT(Registro(), HasSubstr("bot: crear persona: esa cuenta de Telegram ya está registrada\n"));
}

TEST_F(Alta, LasFallasDeLecturaVanAlBucle) {
  struct Caso {
    const char* op;
    bool fundado;
  } casos[] = {{"PorTelegram", false}, {"HayHogares", false}, {"PorTelegram", true}};
  for (const auto& c : casos) {
    // The founder is only created for the third case. The first two cases need a database with no
    // houses, and the unknown account 999.
    if (c.fundado && !*real_->HayHogares(ctx_)) Fundar("111", "Casa", "Ana");
    al_->fallar[c.op] = 1;
    // A failed read is returned from Responder as an error with the store's text. No reply is
    // written for the user.
    auto r = bot_->Responder(ctx_, c.fundado ? "111" : "999", c.fundado ? 111 : 999, "hola", "X", "", false);
    ASSERT_FALSE(r) << c.op;
    EXPECT_EQ(r.error().Texto(), PadronConFallas::kFalla) << c.op;
  }
}

}  // namespace
}  // namespace tuk::bot::prueba_bot
