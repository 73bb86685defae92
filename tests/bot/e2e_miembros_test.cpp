// El ejecutable real en modo bot: un menor con teléfono entra por su invitación y solo hace
// lo suyo, las invitaciones sobreviven a un reinicio, los enlaces muertos y los extraños
// reciben una respuesta al día, quien invita se entera, /rol, y el perfil llega como texto
// con su formato en `entities`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "almacen/invitaciones.h"
#include "bot/esperados.h"
#include "comun/db.h"
#include "comun/tiempo_texto.h"
#include "fakes/respuestas.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "perfil/perfil.h"
#include "util/proceso.h"
#include "util/sql.h"
#include "util/temporal.h"
#include "util/utf16.h"

namespace tuk {
namespace {

using fakes::TelegramFalso;
using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;
using esperado::Bienvenida;
using esperado::kBienvenido;
using esperado::kDeUnaCasa;
using esperado::kEnlaceMuerto;
using esperado::kPreguntaRol;
using esperado::kSoloAdultos;

class MiembrosE2E : public testing::Test {
 protected:
  void SetUp() override {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    db_ = *db;
    auto arbol = migraciones::ArbolEmbebido();
    ASSERT_TRUE(arbol);
    ASSERT_TRUE(migraciones::Run(ctx_, *db_, **arbol));
    ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1', 'Casa', ?)",
                              {"2026-01-01T00:00:00Z"}));
    ASSERT_TRUE(db_->Ejecutar(ctx_,
                              "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) "
                              "VALUES ('p-ana', 'h1', 'Ana', 'adulto', '500')"));
  }
  void TearDown() override {
    if (proc_) Detener();
  }

  void Arrancar() {
    db_->Cerrar();
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              std::map<std::string, std::string>{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                                                                 {"TUK_CODIGO_ALTA", "alta-e2e-77"},
                                                                                 {"TUK_TELEGRAM_URL", tg_.Base()},
                                                                                 {"TUK_PAUSA_RECIBIR", "20ms"}},
                                              dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }
  void Detener() {
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(10s), 0);
    salida_ = proc_->Salida();
    EXPECT_THAT(salida_, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(salida_, Not(HasSubstr("runtime error")));
    proc_.reset();
  }
  std::string Salida() const { return proc_ ? proc_->Salida() : salida_; }

  fakes::EnviadoTelegram Respuesta(int64_t de, const std::string& texto) {
    return resp_.Respuesta(tg_.EncolarTexto(de, de, "X", texto), de);
  }
  std::string Decir(int64_t de, const std::string& texto) { return Respuesta(de, texto).texto; }
  bool Callado(int64_t de, const std::string& texto) { return resp_.Tras(tg_.EncolarTexto(de, de, "X", texto)).empty(); }
  // El nombre que da quien entra: el aviso a quien invitó y la bienvenida.
  std::vector<fakes::EnviadoTelegram> Nombrarse(int64_t de, const std::string& nombre) {
    return resp_.Tras(tg_.EncolarTexto(de, de, nombre, nombre), 2);
  }
  static std::string CodigoDe(const std::string& link) {
    std::smatch m;
    if (!std::regex_match(link, m,
                          std::regex("Pásale este link, en 48 horas caduca:\n\nhttps://t\\.me/tuk_prueba_bot\\?start="
                                     "([A-Z2-7]{16})")))
      return "";
    return m[1];
  }
  std::string Rol(const std::string& tg) const {
    int64_t menor = prueba::ContarEn(dir_.Archivo("tuk.db"),
                                     "SELECT COUNT(*) FROM persona WHERE rol = 'menor' AND telegram_id = '" + tg + "'");
    int64_t adulto = prueba::ContarEn(
        dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM persona WHERE rol = 'adulto' AND telegram_id = '" + tg + "'");
    return menor == 1 ? "menor" : adulto == 1 ? "adulto" : "<nadie>";
  }

  prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  TelegramFalso tg_;
  std::unique_ptr<prueba::Proceso> proc_;
  std::string salida_;
  fakes::Respuestas resp_{tg_, [this] { return Salida(); }};
};

TEST_F(MiembrosE2E, UnMenorConTelefonoEntraYSoloHaceLoSuyo) {
  ASSERT_TRUE(perfil::Nuevo(db_).Escribir(ctx_, "h1", "p-ana", "Toma pastillas para la presión.", "p-ana"));
  Arrancar();
  auto pregunta = Respuesta(500, "/invitar");
  EXPECT_EQ(pregunta.texto, kPreguntaRol);
  ASSERT_FALSE(pregunta.teclado.empty());
  // El botón "Menor" vuelve como un callback y da el enlace.
  std::string codigo = CodigoDe(resp_.Respuesta(tg_.EncolarCallback(500, 500, "Ana", "Menor", "cb-1"), 500).texto);
  ASSERT_EQ(codigo.size(), 16u);
  EXPECT_EQ(Decir(600, "/start " + codigo), kBienvenido);
  auto entro = Nombrarse(600, "Luis");
  ASSERT_EQ(entro.size(), 2u);
  EXPECT_EQ(entro[0].chat, 500);
  EXPECT_EQ(entro[0].texto, "Luis entró a la casa.");
  EXPECT_EQ(entro[1].texto, esperado::BienvenidaMenor("Luis"));
  EXPECT_EQ(Rol("600"), "menor");

  struct Caso {
    std::string texto;
    std::string quiere;
  } casos[] = {
      {"/invitar", kSoloAdultos},
      {"/invitar menor", kSoloAdultos},
      {"/agregar Pedro", kSoloAdultos},
      {"/gasto", kSoloAdultos},
      {"/rol Ana menor", kSoloAdultos},
      {"/perfil Ana", "Solo puedes ver tu propio perfil."},
      {"/perfil", "— Luis —\nTodavía no tengo nada apuntado."},
  };
  for (const auto& c : casos) EXPECT_EQ(Decir(600, c.texto), c.quiere) << c.texto;

  // Un adulto lo vuelve adulto; entonces sí.
  EXPECT_EQ(Decir(500, "/rol Ana menor"), "Tu propio rol te lo cambia otro adulto de la casa.");
  EXPECT_EQ(Decir(500, "/rol luis adulto"), "Hecho: Luis queda como adulto.");
  EXPECT_EQ(Decir(600, "/gasto"), "Este mes no he gastado nada todavía.");
  EXPECT_THAT(Decir(600, "/perfil Ana"), HasSubstr("presión"));
  EXPECT_EQ(Rol("600"), "adulto");
}

TEST_F(MiembrosE2E, InvitacionesQueSobrevivenYEnlacesMuertos) {
  // Una invitación de hace tres días, vencida ayer, puesta a mano.
  absl::Time t = absl::Now();
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO invitacion (hash, hogar_id, rol, invitador_id, creado_en, expira_en) "
                            "VALUES (?, 'h1', 'adulto', 'p-ana', ?, ?)",
                            {almacen::HashCodigo("VENCIDAVENCIDA23"), comun::TextoUTC(t - absl::Hours(72)),
                             comun::TextoUTC(t - absl::Hours(24))}));
  Arrancar();
  std::string codigo = CodigoDe(Decir(500, "/invitar adulto"));
  ASSERT_EQ(codigo.size(), 16u);
  Detener();
  EXPECT_THAT(salida_, Not(HasSubstr(codigo)));

  Arrancar();
  EXPECT_EQ(Decir(600, "/start " + codigo), kBienvenido) << "la invitación sigue tras el reinicio";
  auto entro = Nombrarse(600, "Abuela");
  ASSERT_EQ(entro.size(), 2u);
  EXPECT_EQ(entro[0].chat, 500);
  EXPECT_EQ(entro[0].texto, "Abuela entró a la casa.");
  EXPECT_EQ(Rol("600"), "adulto");

  // Usada, vencida o inventada: una respuesta, y al día siguiente (no en esta prueba) otra.
  EXPECT_EQ(Decir(700, "/start " + codigo), kEnlaceMuerto);
  EXPECT_TRUE(Callado(700, "/start " + codigo));
  EXPECT_EQ(prueba::ContarEn(dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM invitacion WHERE usado_en IS NULL"), 1)
      << "la vencida sigue ahí";
  EXPECT_EQ(Decir(800, "/start VENCIDAVENCIDA23"), kEnlaceMuerto);
  EXPECT_TRUE(Callado(800, "VENCIDAVENCIDA23"));
  EXPECT_EQ(Decir(900, "hola, ¿quién eres?"), kDeUnaCasa);
  EXPECT_TRUE(Callado(900, "hola?"));
  EXPECT_TRUE(Callado(900, "/start"));
  Detener();
  EXPECT_THAT(salida_, HasSubstr("bot: desconocido 700 escribió sin invitación válida\n"));
  EXPECT_EQ(prueba::ContarEn(dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM persona"), 2);
}

TEST_F(MiembrosE2E, ElPerfilLlegaComoTextoConSuFormato) {
  const std::string md =
      "# Ana 👩🏽‍⚕️\n"
      "**Edad:** 41 · _enfermera_\n"
      "## Salud\n"
      "- alergia al **maní** 🥜\n"
      "* toma café *sin azúcar*\n"
      "Reservados: _ * [ ] ( ) ~ ` > # + - = | { } . ! <b> & \\ [[sí|no]]";
  ASSERT_TRUE(perfil::Nuevo(db_).Escribir(ctx_, "h1", "p-ana", md, "p-ana"));
  Arrancar();
  auto r = Respuesta(500, "/perfil");
  EXPECT_EQ(r.texto,
            "— Ana —\n"
            "Ana 👩🏽‍⚕️\n"
            "Edad: 41 · enfermera\n"
            "Salud\n"
            "\u2022 alergia al maní 🥜\n"
            "\u2022 toma café sin azúcar\n"
            "Reservados: _ * [ ] ( ) ~ ` > # + - = | { } . ! <b> & \\ [[sí|no]]");
  EXPECT_EQ(r.teclado, "");
  EXPECT_THAT(prueba::Marcados(r.texto, r.entidades),
              ElementsAre("bold:— Ana —", "bold:Ana 👩🏽‍⚕️", "bold:Edad:", "italic:enfermera", "bold:Salud",
                          "bold:maní", "italic:sin azúcar"));
  // Las posiciones, a mano: el emoji de la enfermera son 7 unidades UTF-16.
  json e = json::parse(r.entidades);
  EXPECT_EQ(e[1], json({{"type", "bold"}, {"offset", 8}, {"length", 11}}));
  EXPECT_EQ(e[2], json({{"type", "bold"}, {"offset", 20}, {"length", 5}}));
  auto llamada = tg_.Llamadas("sendMessage").back();
  EXPECT_EQ(llamada.params.count("parse_mode"), 0u);
}

// Ningún código que abre la casa queda escrito en la base: ni el "/start CODIGO" de quien
// entra ni el de un miembro que abre su propio link (que sabe que ya está dentro). Abrir el
// link dos veces no da un nombre raro.
TEST_F(MiembrosE2E, ElCodigoNuncaQuedaEnLaBandejaYUnMiembroYaEstaDentro) {
  Arrancar();
  std::string codigo = CodigoDe(Decir(500, "/invitar adulto"));
  ASSERT_EQ(codigo.size(), 16u);
  EXPECT_EQ(Decir(500, "/start " + codigo), "Ya estás en la casa, Ana. Ese enlace es para alguien que todavía no está.");
  EXPECT_EQ(Decir(600, "/start " + codigo), kBienvenido);
  EXPECT_EQ(Decir(600, "/start " + codigo), "Eso no es un nombre. ¿Cómo te llamo?");
  auto entro = Nombrarse(600, "Abuela");
  ASSERT_EQ(entro.size(), 2u);
  EXPECT_EQ(entro[1].texto, Bienvenida("Abuela"));
  EXPECT_EQ(Decir(600, "/quienes"), "En la casa:\n· Abuela (adulto)\n· Ana (adulto)\n");
  Detener();
  const std::string db = dir_.Archivo("tuk.db");
  EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM bandeja WHERE instr(texto, '" + codigo + "') > 0"), 0);
  EXPECT_GE(prueba::ContarEn(db, "SELECT COUNT(*) FROM bandeja WHERE sellado = 1"), 3);
}

// La pregunta «¿adulto o menor?» se contestó cuando quien invita ya era menor: no invita.
TEST_F(MiembrosE2E, ElRolSeMiraAlContestarLaPregunta) {
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) "
                            "VALUES ('p-beto', 'h1', 'Beto', 'adulto', '501')"));
  Arrancar();
  EXPECT_EQ(Decir(500, "/invitar"), kPreguntaRol);
  EXPECT_EQ(Decir(501, "/rol Ana menor"), "Hecho: Ana queda como menor.");
  EXPECT_EQ(resp_.Respuesta(tg_.EncolarCallback(500, 500, "Ana", "Adulto", "cb-rol"), 500).texto, kSoloAdultos);
  EXPECT_EQ(prueba::ContarEn(dir_.Archivo("tuk.db"), "SELECT COUNT(*) FROM invitacion"), 0);
}

// Un reinicio entre «¿Cómo te llamo?» y la respuesta no deja el link gastado: se abre otra
// vez y se entra.
TEST_F(MiembrosE2E, UnReinicioAMitadDelAltaNoGastaElLink) {
  Arrancar();
  std::string codigo = CodigoDe(Decir(500, "/invitar menor"));
  ASSERT_EQ(codigo.size(), 16u);
  EXPECT_EQ(Decir(600, "/start " + codigo), kBienvenido);
  Detener();
  Arrancar();
  EXPECT_EQ(Decir(600, "Luis"), kDeUnaCasa) << "el alta en curso se perdió con el reinicio";
  EXPECT_EQ(Decir(600, "/start " + codigo), kBienvenido);
  auto entro = Nombrarse(600, "Luis");
  ASSERT_EQ(entro.size(), 2u);
  EXPECT_EQ(entro[1].texto, esperado::BienvenidaMenor("Luis"));
  EXPECT_EQ(Rol("600"), "menor");
  EXPECT_EQ(Decir(700, "/start " + codigo), kEnlaceMuerto) << "ya entró alguien con él";
}

}  // namespace
}  // namespace tuk
