// Quién ve qué, con el tuk real: todo comando que el bot conoce, pedido en el grupo de la
// familia por un adulto y por un menor, deja en el grupo una sola línea y nada propio de
// nadie (perfil, dinero, link, código); lo propio llega al privado de quien lo pidió. La
// conversación en un grupo sabe que es un grupo, y lo del dinero de quien pregunta sale por
// privado.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bot/casa_e2e.h"
#include "bot/comandos.h"
#include "fakes/messages_falso.h"
#include "perfil/perfil.h"
#include "presupuesto/repo.h"

namespace tuk::prueba {
namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

constexpr int64_t kGrupo = -100777;
constexpr int64_t kAna = 500, kBeto = 501, kLuis = 502;

class AudienciaE2E : public CasaE2E {
 public:
  AudienciaE2E() : CasaE2E("clave-audiencia", "alta-audiencia") {}

  void SetUp() override {
    CasaE2E::SetUp();
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    comun::Ctx ctx;
    ASSERT_TRUE((*db)->Ejecutar(ctx,
                                "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('p-luis', 'h1', "
                                "'Luis', 'menor', '502')"));
    auto perfiles = perfil::Nuevo(*db);
    ASSERT_TRUE(perfiles.Escribir(ctx, "h1", "p-ana", "Toma pastillas para la presión.", "p-ana"));
    ASSERT_TRUE(perfiles.Escribir(ctx, "h1", "p-beto", "Alérgico al maní.", "p-beto"));
    ASSERT_TRUE(perfiles.Escribir(ctx, "h1", "p-luis", "Le da asma con el polvo.", "p-ana"));
    presupuesto::Repo r(*db);
    ASSERT_TRUE(r.Configurar(ctx, "p-ana", {.Ingreso = 5000000, .Variables = 1000000}));
    (*db)->Cerrar();
    entorno_["TUK_URL_PUBLICA"] = "https://tuk.ejemplo.do";
    // Sin el tope de 20 por minuto del grupo: aquí se le habla mucho.
    entorno_["TUK_RITMO_TELEGRAM"] = "1000,10ms,1000";
  }

  // Lo que `de` escribe en el grupo y la única línea que el grupo recibe por eso.
  std::string EnElGrupo(int64_t de, const std::string& texto) {
    const size_t antes = tg_.TextosA(kGrupo).size();
    tg_.EncolarTexto(kGrupo, de, "X", texto);
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (tg_.TextosA(kGrupo).size() == antes && std::chrono::steady_clock::now() < fin) {
      std::this_thread::sleep_for(20ms);
    }
    auto ts = tg_.TextosA(kGrupo);
    if (ts.size() != antes + 1) {
      ADD_FAILURE() << texto << ": el grupo recibió " << ts.size() - antes << " mensajes\n" << proc_->Salida();
      return "";
    }
    return ts.back();
  }
};

// Lo propio de alguien que no puede aparecer en el grupo.
void NadaPropio(const std::string& t, const std::string& caso) {
  static const std::regex kCodigo("[A-Z2-7]{16}");
  for (const char* s : {"presión", "maní", "asma", "Entra:", "Variables:", "cobras", "start=", "t.me/", ".ics",
                        "/calendario/"}) {
    EXPECT_THAT(t, Not(HasSubstr(s))) << caso;
  }
  EXPECT_FALSE(std::regex_search(t, kCodigo)) << caso << ": " << t;
}

TEST_F(AudienciaE2E, CadaComandoPedidoEnElGrupoPorUnAdultoYUnMenor) {
  msj_.ContestarCon([](const fakes::Recibida&) { return fakes::ConTexto("Vamos a montarlo. ¿Cuánto cobras al mes?"); });
  Arrancar();
  // El argumento de cada comando: el que más muestra.
  const std::map<std::string, std::string> args = {
      {"/perfil", ""},           {"/agregar", "Pedro"}, {"/mellamo", ""},          {"/rol", "Pedro menor"},
      {"/sueno", ""},            {"/silencio", ""},     {"/calendario", ""},       {"/invitar", ""}};
  std::vector<std::string> pedidos;
  for (const auto& f : bot::kComandos) {
    std::string t(f.Comando);
    if (auto it = args.find(t); it != args.end() && !it->second.empty()) t += " " + it->second;
    pedidos.push_back(t);
  }
  for (const char* extra : {"/perfil Ana", "/perfil Luis", "/invitar adulto", "/invitar menor", "/calendario nuevo",
                            "/help", "/inventado", "/perfil@tuk_prueba_bot", "/dinero@tuk_prueba_bot Ana",
                            "/invitar@tuk_prueba_bot adulto"}) {
    pedidos.push_back(extra);
  }

  for (int64_t quien : {kAna, kLuis}) {
    const std::string persona = quien == kAna ? "Ana (adulta)" : "Luis (menor)";
    for (const auto& pedido : pedidos) {
      const std::string caso = persona + " " + pedido;
      NadaPropio(EnElGrupo(quien, pedido), caso);
    }
  }
  // El comando como lo escribe el menú de Telegram en un grupo.
  EXPECT_EQ(EnElGrupo(kBeto, "/quienes@tuk_prueba_bot"), "En la casa:\n· Ana (adulto)\n· Beto (adulto)\n· Luis (menor)\n· Pedro (menor)\n");
  EXPECT_EQ(EnElGrupo(kBeto, "/lista@tuk_prueba_bot"), "La lista está vacía.");
  // Beto no tiene presupuesto: el montaje (que pregunta el sueldo) empieza en su privado.
  EXPECT_EQ(EnElGrupo(kBeto, "/dinero"), "Te lo mandé por privado.");
  EXPECT_EQ(TextosA(kBeto), std::vector<std::string>{"Vamos a montarlo. ¿Cuánto cobras al mes?"});

  // Lo propio llegó a cada privado.
  std::string ana, luis;
  for (const auto& t : TextosA(kAna)) ana += t + "\n";
  for (const auto& t : TextosA(kLuis)) luis += t + "\n";
  EXPECT_THAT(ana, HasSubstr("presión"));
  EXPECT_THAT(ana, HasSubstr("Variables: 10,000 de 10,000"));
  EXPECT_THAT(ana, HasSubstr("https://t.me/tuk_prueba_bot?start="));
  EXPECT_THAT(ana, HasSubstr("https://tuk.ejemplo.do/calendario/"));
  EXPECT_THAT(luis, HasSubstr("asma"));
  EXPECT_THAT(luis, HasSubstr("Solo puedes ver tu propio perfil."));
  EXPECT_THAT(luis, Not(HasSubstr("presión")));
  for (const auto& f : tg_.Fotos()) EXPECT_GT(f.chat, 0) << "ningún dibujo del dinero va al grupo";
}

TEST_F(AudienciaE2E, QuienNuncaAbrioElPrivadoSabeComo) {
  Arrancar();
  tg_.FallarChat(kAna, fakes::FalloTelegram::OkFalso("Forbidden: bot can't initiate conversation with a user", 403));
  const std::string r = EnElGrupo(kAna, "/perfil");
  EXPECT_EQ(r,
            "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. Abre un "
            "chat conmigo (@tuk_prueba_bot) y pídemelo ahí con /perfil.");
  EXPECT_EQ(EnElGrupo(kAna, "/dinero"),
            "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. Abre un "
            "chat conmigo (@tuk_prueba_bot) y pídemelo ahí con /dinero.");
}

// El motor sabe que habla en un grupo (y cuál); la vuelta que tocó el dinero de quien
// pregunta sale por privado.
TEST_F(AudienciaE2E, LaConversacionEnUnGrupo) {
  msj_.Encolar({fakes::ConBloques({fakes::BloqueUso("tu1", "presupuesto", fakes::JsonOrdenado::object())}, "tool_use"),
                fakes::ConTexto("Te quedan 10,000 de variables."), fakes::ConTexto("¡Buenas!")});
  Arrancar();
  EXPECT_EQ(EnElGrupo(kAna, "¿cómo va mi presupuesto?"), "Te lo mandé por privado.");
  EXPECT_EQ(TextosA(kAna), std::vector<std::string>{"Te quedan 10,000 de variables."});
  EXPECT_EQ(EnElGrupo(kAna, "buenas"), "¡Buenas!") << "lo de la casa se queda en el grupo";

  auto rs = msj_.Recibidas();
  ASSERT_GE(rs.size(), 1u);
  const std::string pedido = rs[0].cuerpo;
  EXPECT_THAT(pedido, HasSubstr("Escribe en el grupo «Familia»"));
  EXPECT_THAT(pedido, HasSubstr("EN UN GRUPO"));
}

// Un menor recibe de contexto_hogar solo su propio perfil; de los demás, el nombre.
TEST_F(AudienciaE2E, ElContextoDeUnMenorEsSoloSuyo) {
  msj_.Encolar({fakes::ConBloques({fakes::BloqueUso("tu1", "contexto_hogar", fakes::JsonOrdenado::object())},
                                  "tool_use"),
                fakes::ConTexto("Anotado."),
                fakes::ConBloques({fakes::BloqueUso("tu2", "contexto_hogar", fakes::JsonOrdenado::object())},
                                  "tool_use"),
                fakes::ConTexto("Anotado.")});
  Arrancar();
  tg_.EncolarTexto(kLuis, kLuis, "Luis", "¿qué sabes de la casa?");
  ASSERT_TRUE(msj_.EsperarRecibidas(2, 30s)) << proc_->Salida();
  tg_.EncolarTexto(kAna, kAna, "Ana", "¿qué sabes de la casa?");
  ASSERT_TRUE(msj_.EsperarRecibidas(4, 30s)) << proc_->Salida();
  auto rs = msj_.Recibidas();
  const std::string menor = rs[1].cuerpo, adulta = rs[3].cuerpo;
  EXPECT_THAT(menor, HasSubstr("asma"));
  EXPECT_THAT(menor, HasSubstr("Ana"));
  EXPECT_THAT(menor, Not(HasSubstr("presión")));
  EXPECT_THAT(menor, Not(HasSubstr("maní")));
  EXPECT_THAT(adulta, HasSubstr("presión"));
  EXPECT_THAT(adulta, HasSubstr("maní"));
}

}  // namespace
}  // namespace tuk::prueba
