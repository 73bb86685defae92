// Quién entra y qué puede cada uno: invitaciones guardadas con su rol, la pregunta de
// /invitar, lo que un menor no hace, /rol, lo que se le contesta a un desconocido y el
// aviso a quien invitó.
#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "almacen/alcance.h"
#include "almacen/invitaciones.h"
#include "bot/base.h"
#include "bot/comandos.h"
#include "bot/esperados.h"
#include "perfil/perfil.h"

namespace tuk::bot::prueba_bot {
namespace {

using esperado::Bienvenida;
using esperado::kBienvenido;
using esperado::kDeUnaCasa;
using esperado::kEnlaceMuerto;
using esperado::kPreguntaRol;
using esperado::kSoloAdultos;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

std::string CodigoDe(const std::string& respuesta) {
  std::smatch m;
  if (!std::regex_search(respuesta, m, std::regex("start=([A-Z2-7]{16})$"))) return "";
  return m[1];
}

class Miembros : public BaseBot {
 protected:
  void SetUp() override {
    BaseBot::SetUp();
    bot_->Correo = correo_;
    hogar_ = Fundar("111", "Casa", "Ana");
  }
  std::string Rol(const std::string& tg) {
    auto p = real_->PorTelegram(ctx_, tg);
    return p ? p->persona.Rol : "<nadie>";
  }
  // Invita con `orden` y hace entrar a `tg` con `nombre`.
  void Entrar(const std::string& orden, const std::string& tg, const std::string& nombre) {
    std::string codigo = CodigoDe(Invitacion("111", orden));
    ASSERT_EQ(codigo.size(), 16u) << orden;
    ASSERT_EQ(Decir(tg, "/start " + codigo), kBienvenido);
    ASSERT_EQ(Decir(tg, nombre), orden.find("menor") != std::string::npos ? esperado::BienvenidaMenor(nombre)
                                                                            : Bienvenida(nombre));
  }
  std::string hogar_;
};

TEST_F(Miembros, InvitarPreguntaYElBotonDecideElRol) {
  std::string r = Decir("111", "/invitar");
  Partido p = PartirOpciones(r);
  EXPECT_EQ(p.texto, kPreguntaRol);
  EXPECT_THAT(p.opciones, ElementsAre("Adulto", "Menor"));

  // El botón vuelve como texto: da el enlace, y quien entra con él es menor.
  std::string codigo = CodigoDe(Invitacion("111", "Menor"));
  ASSERT_EQ(codigo.size(), 16u);
  EXPECT_EQ(Decir("444", "/start " + codigo), kBienvenido);
  EXPECT_EQ(Decir("444", "Luis"), esperado::BienvenidaMenor("Luis"));
  EXPECT_EQ(Rol("444"), "menor");
  ASSERT_EQ(correo_->envios.size(), 1u);
  EXPECT_EQ(correo_->envios[0].chat, 111);
  EXPECT_EQ(correo_->envios[0].texto, "Luis entró a la casa.");

  // Cualquier otra cosa deja la pregunta atrás: "Adulto" después ya es conversación.
  Decir("111", "/invitar");
  EXPECT_EQ(Decir("111", "hola"), esperado::SinMotor("Ana"));
  EXPECT_EQ(Decir("111", "Adulto"), esperado::SinMotor("Ana"));
  // La pregunta caduca.
  Decir("111", "/invitar");
  reloj_ += kEsperaRol;
  EXPECT_EQ(Decir("111", "adulto"), esperado::SinMotor("Ana"));

  Entrar("/invitar  ADULTO ", "555", "Beto");
  EXPECT_EQ(Rol("555"), "adulto");
}

TEST_F(Miembros, LoQueUnMenorNoHace) {
  Entrar("/invitar menor", "444", "Luis");
  bot_->Perfiles = arranque::PerfilesDeRepo(perfil::Nuevo(db_));
  auto ana = real_->PorTelegram(ctx_, "111")->persona;
  auto luis = real_->PorTelegram(ctx_, "444")->persona;
  ASSERT_TRUE(perfil::Nuevo(db_).Escribir(ctx_, hogar_, ana.ID, "Presión alta.", ana.ID));
  ASSERT_TRUE(perfil::Nuevo(db_).Escribir(ctx_, hogar_, luis.ID, "Le gusta el **fútbol**.", ana.ID));
  correo_->envios.clear();

  struct Caso {
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"/invitar", kSoloAdultos},
      {"/invitar adulto", kSoloAdultos},
      {"/agregar Pedro", kSoloAdultos},
      {"/gasto", kSoloAdultos},
      {"/rol Ana menor", kSoloAdultos},
      {"/perfil Ana", "Solo puedes ver tu propio perfil."},
      {"/dinero", "Todavía no llevo cuentas de dinero."},
      {"/quienes", "En la casa:\n· Ana (adulto)\n· Luis (menor)\n"},
  };
  for (const auto& c : casos) EXPECT_EQ(Decir("444", c.texto), c.quiere) << c.texto;
  EXPECT_EQ(real_->Personas(ctx_, hogar_)->size(), 2u) << "nadie entró ni se agregó";
  EXPECT_EQ(Rol("111"), "adulto");

  // /perfil a secas o con su nombre: solo lo suyo, con formato.
  for (const char* t : {"/perfil", "/perfil luis"}) {
    correo_->envios.clear();
    EXPECT_EQ(Decir("444", t), "") << t;
    ASSERT_EQ(correo_->envios.size(), 1u) << t;
    EXPECT_EQ(correo_->envios[0].chat, 444);
    EXPECT_EQ(correo_->envios[0].texto, "— Luis —\nLe gusta el fútbol.");
    EXPECT_EQ(correo_->envios[0].entidades,
              R"([{"type":"bold","offset":0,"length":8},{"type":"bold","offset":21,"length":6}])");
  }
  // Un adulto ve todos.
  correo_->envios.clear();
  EXPECT_EQ(Decir("111", "/perfil"), "");
  ASSERT_EQ(correo_->envios.size(), 1u);
  EXPECT_EQ(correo_->envios[0].texto, "— Ana —\nPresión alta.\n\n— Luis —\nLe gusta el fútbol.");
}

TEST_F(Miembros, RolSoloDeOtrosYConNombre) {
  ASSERT_TRUE(real_->CrearPersona(ctx_, hogar_, "Ana Lucía", "menor", ""));
  ASSERT_TRUE(real_->CrearPersona(ctx_, hogar_, "Teo", "menor", ""));
  const std::string uso = "Dime así: /rol Nombre adulto, o /rol Nombre menor";
  struct Caso {
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"/rol", uso},
      {"/rol Teo", uso},
      {"/rol Teo jefe", uso},
      {"/rol Zoe menor", "No tengo a nadie que se llame «Zoe». Mira /quienes."},
      {"/rol Ana menor", "Tu propio rol te lo cambia otro adulto de la casa."},
      {"/rol teo ADULTO", "Hecho: Teo queda como adulto."},
      {"/rol Ana Lucía adulto", "Hecho: Ana Lucía queda como adulto."},
      {"/rol Teo menor", "Hecho: Teo queda como menor."},
      {"/rol Teo adulto todo", uso},
      {"/rol Teo menor todo", "Hecho: Teo queda como menor, y le llega todo lo de la casa."},
  };
  for (const auto& c : casos) EXPECT_EQ(Decir("111", c.texto), c.quiere) << c.texto;
  // Con todo, sigue siendo menor; «/rol Teo menor» se lo quita.
  auto todoDe = [&] {
    auto as = almacen::Alcances(ctx_, *real_, hogar_);
    EXPECT_TRUE(as);
    for (const auto& a : *as)
      if (a.Nombre == "Teo") return a.Rol + (a.Todo ? " todo" : "");
    return std::string();
  };
  EXPECT_EQ(todoDe(), "menor todo");
  EXPECT_EQ(Decir("111", "/rol Teo menor"), "Hecho: Teo queda como menor.");
  EXPECT_EQ(todoDe(), "menor");
  EXPECT_EQ(Decir("111", "/quienes"), "En la casa:\n· Ana (adulto)\n· Ana Lucía (adulto)\n· Teo (menor)\n");
}

TEST_F(Miembros, UnDesconocidoOyeUnaVezAlDia) {
  struct Caso {
    std::string tg;
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"700", "hola", kDeUnaCasa},
      {"700", "¿hola?", ""},
      {"700", "/start", ""},
      {"700", "/start ABCDEFGHIJKLMNOP", kEnlaceMuerto},  // enlace: su propia respuesta
      {"700", "ABCDEFGHIJKLMNOP", ""},
      {"701", "/start", kDeUnaCasa},
      {"702", "QRSTUVWXYZ234567", kEnlaceMuerto},
  };
  for (const auto& c : casos) EXPECT_EQ(Decir(c.tg, c.texto), c.quiere) << c.tg << " " << c.texto;
  reloj_ += absl::Hours(24);
  EXPECT_EQ(Decir("700", "hola otra vez"), kDeUnaCasa);
  EXPECT_EQ(Decir("700", "/start XYZ"), kEnlaceMuerto);
  EXPECT_THAT(Registro(), HasSubstr("bot: desconocido 700 escribió sin invitación válida\n"));
  EXPECT_FALSE(real_->PorTelegram(ctx_, "700"));
}

TEST_F(Miembros, LaInvitacionVivePasadoUnReinicioYNoSeGuardaElCodigo) {
  std::string codigo = CodigoDe(Invitacion("111", "/invitar menor"));
  ASSERT_EQ(codigo.size(), 16u);
  int64_t enClaro = *db_->Entero(ctx_, "SELECT COUNT(*) FROM invitacion WHERE instr(hash || hogar_id || rol, ?) > 0",
                                 {codigo});
  EXPECT_EQ(enClaro, 0);
  // Otra recepción, sin nada en memoria, sobre la misma base.
  auto otra = nuevoBot("tuk_bot");
  otra->Correo = correo_;
  reloj_ += absl::Hours(30);
  EXPECT_EQ(Decir(*otra, "444", "/start " + codigo), kBienvenido);
  EXPECT_EQ(Decir(*otra, "444", "Luis"), esperado::BienvenidaMenor("Luis"));
  EXPECT_EQ(Rol("444"), "menor");
  EXPECT_EQ(Decir(*otra, "555", "/start " + codigo), kEnlaceMuerto);
  EXPECT_EQ(Decir("555", "/start " + codigo), "") << "ya se le contestó hoy";
}

TEST_F(Miembros, SiElAvisoAQuienInvitoFallaElNuevoEntraIgual) {
  std::string codigo = CodigoDe(Invitacion("111", "/invitar adulto"));
  correo_->fallar = true;
  EXPECT_EQ(Decir("444", "/start " + codigo), kBienvenido);
  EXPECT_EQ(Decir("444", "Luis"), Bienvenida("Luis"));
  EXPECT_EQ(Rol("444"), "adulto");
  EXPECT_THAT(Registro(), HasSubstr("bot: avisar a quien invitó: sendMessage falló (HTTP 500): Internal Server Error\n"));
}

// El enlace vale para entrar a la casa: nunca va en la respuesta (la bandeja la guarda y en
// un grupo la leen todos), solo al privado de quien invita.
TEST_F(Miembros, LaInvitacionSaleSoloPorSuPrivado) {
  auto enGrupo = [&](const std::string& texto) {
    auto r = bot_->Responder(ctx_, "111", -100777, texto, "Ana", "", false);
    EXPECT_TRUE(r) << texto;
    return r.value_or("<error>");
  };
  struct Caso {
    const char* nombre;
    std::optional<comun::Error> falla;  // lo que contesta Telegram al mandarla al privado
    std::string respuesta;               // lo que se dice en el grupo
    bool sale;
  } casos[] = {
      {"sale", std::nullopt, "Te mandé la invitación por privado.", true},
      {"nunca le escribió al bot", comun::Error("sendMessage falló (HTTP 403): Forbidden: bot can't initiate conversation with a user"),
       "No te la puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. Abre un "
       "chat conmigo (@tuk_bot) y pídemela ahí con /invitar.",
       false},
      {"Telegram falla", comun::Error("sendMessage falló (HTTP 500): Internal Server Error"),
       "No pude mandarte la invitación ahora mismo. Pídemela otra vez en un rato con /invitar.", false},
  };
  for (const auto& c : casos) {
    correo_->envios.clear();
    correo_->fallas.clear();
    if (c.falla) correo_->fallas[111] = *c.falla;
    EXPECT_EQ(enGrupo("/invitar adulto"), c.respuesta) << c.nombre;
    ASSERT_EQ(correo_->envios.size(), c.sale ? 1u : 0u) << c.nombre;
    if (c.sale) {
      EXPECT_EQ(correo_->envios[0].chat, 111);
      EXPECT_EQ(CodigoDe(correo_->envios[0].texto).size(), 16u);
    }
  }
  // Sin cartero no hay por dónde mandarla: ni se crea.
  correo_->fallas.clear();
  bot_->Correo = nullptr;
  const int64_t antes = *db_->Entero(ctx_, "SELECT COUNT(*) FROM invitacion", {});
  EXPECT_EQ(Decir("111", "/invitar adulto"),
            "No pude mandarte la invitación ahora mismo. Pídemela otra vez en un rato con /invitar.");
  EXPECT_EQ(*db_->Entero(ctx_, "SELECT COUNT(*) FROM invitacion", {}), antes);
  EXPECT_THAT(Registro(), Not(HasSubstr("start=")));
}

TEST(Invitaciones, SeGastaUnaVezAunqueDosLaPresentenALaVez) {
  prueba::CarpetaTemporal dir;
  auto db = tuk::prueba::BaseMigrada(dir.Archivo("t.db"));
  comun::Ctx ctx;
  auto al = almacen::Nuevo(db);
  auto h = *al->CrearHogar(ctx, "Casa", "");
  auto ana = *al->CrearPersona(ctx, h.ID, "Ana", "adulto", "111");
  almacen::Invitaciones inv(db);
  absl::Time t = absl::FromUnixSeconds(1800000000);
  ASSERT_TRUE(inv.Crear(ctx, "CODIGO", h.ID, "menor", ana.ID, t, t + absl::Hours(48)));
  std::atomic<int> entraron{0};
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < 8; ++i) {
      hilos.emplace_back([&] {
        auto u = inv.Usar(ctx, "CODIGO", t + absl::Hours(1));
        ASSERT_TRUE(u) << u.error().Texto();
        if (*u) {
          EXPECT_EQ(**u, (almacen::InvitacionUsada{h.ID, "menor", ana.ID, "111"}));
          ++entraron;
        }
      });
    }
  }
  EXPECT_EQ(entraron.load(), 1);
  EXPECT_FALSE(*inv.Usar(ctx, "OTRO", t));
  // Vencida hace más de un mes: se barre al crear otra; la de ayer se queda.
  ASSERT_TRUE(inv.Crear(ctx, "AYER", h.ID, "adulto", ana.ID, t + absl::Hours(24 * 31), t + absl::Hours(24 * 32)));
  ASSERT_TRUE(inv.Crear(ctx, "NUEVA", h.ID, "adulto", ana.ID, t + absl::Hours(24 * 33), t + absl::Hours(24 * 35)));
  EXPECT_EQ(*db->Entero(ctx, "SELECT COUNT(*) FROM invitacion"), 2);
  EXPECT_FALSE(*inv.Usar(ctx, "AYER", t + absl::Hours(24 * 33)));

  // La casa nunca se queda sin adultos.
  auto beto = *al->CrearPersona(ctx, h.ID, "Beto", "menor", "");
  auto r = al->CambiarRol(ctx, h.ID, ana.ID, "menor");
  ASSERT_FALSE(r);
  EXPECT_TRUE(comun::es(r.error(), almacen::ErrUltimoAdulto));
  ASSERT_TRUE(al->CambiarRol(ctx, h.ID, beto.ID, "adulto"));
  EXPECT_TRUE(al->CambiarRol(ctx, h.ID, ana.ID, "menor"));
  EXPECT_TRUE(comun::es(al->CambiarRol(ctx, h.ID, beto.ID, "jefe").error(), almacen::ErrRolInvalido));
}

}  // namespace
}  // namespace tuk::bot::prueba_bot
