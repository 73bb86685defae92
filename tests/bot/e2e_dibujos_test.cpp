// Los dibujos a través del ejecutable real en modo bot, contra la Bot API falsa: /sueno con
// ninguno, uno y dos niños (los botones), y el dibujo de /dinero en el privado y desde un
// grupo. La foto va antes del texto, y una foto que Telegram rechaza no se lleva el texto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "comun/db.h"
#include "dibujo/png.h"
#include "fakes/telegram_falso.h"
#include "migraciones/migraciones.h"
#include "presupuesto/repo.h"
#include "sueno/sueno.h"
#include "util/proceso.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

class DibujosE2E : public testing::Test {
 protected:
  void SetUp() override {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    ASSERT_TRUE(db);
    db_ = *db;
    auto arbol = migraciones::ArbolEmbebido();
    ASSERT_TRUE(arbol);
    ASSERT_TRUE(migraciones::Run(ctx_, *db_, **arbol));
    ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES "
                                    "('h1', 'Casa', 'America/Santo_Domingo', '2026-01-01T00:00:00Z')"));
    ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES "
                                    "('p-ana', 'h1', 'Ana', 'adulto', '500'), ('p-sofia', 'h1', 'Sofía', 'menor', NULL), "
                                    "('p-luis', 'h1', 'Luis', 'menor', NULL)"));
  }

  void Arrancar() {
    proc_ = std::make_unique<prueba::Proceso>(
        std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
        std::map<std::string, std::string>{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                           {"TUK_CODIGO_ALTA", "codigo-e2e-dibujos"},
                                           {"TUK_TELEGRAM_URL", tg_.Base()},
                                           {"TUK_PAUSA_RECIBIR", "20ms"}},
        dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  void TearDown() override {
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(10s), 0);
    EXPECT_THAT(proc_->Salida(), testing::Not(HasSubstr("runtime error")));
    EXPECT_THAT(proc_->Salida(), testing::Not(HasSubstr("AddressSanitizer")));
  }

  // Manda un texto (o un botón) y espera el mensaje de texto que le sigue.
  fakes::EnviadoTelegram Decir(int64_t chat, const std::string& texto, bool boton = false) {
    size_t antes = tg_.Enviados().size();
    if (boton) {
      tg_.EncolarCallback(chat, 500, "Ana", texto);
    } else {
      tg_.EncolarTexto(chat, 500, "Ana", texto);
    }
    EXPECT_TRUE(tg_.EsperarEnviados(antes + 1, 30s)) << proc_->Salida();
    auto env = tg_.Enviados();
    return env.size() > antes ? env[antes] : fakes::EnviadoTelegram{};
  }

  void dormir(const std::string& quien, absl::Time desde, absl::Time hasta) {
    sueno::Repo r(db_);
    ASSERT_TRUE(r.Apuntar(ctx_, quien, std::string(sueno::kDurmio), desde));
    ASSERT_TRUE(r.Apuntar(ctx_, quien, std::string(sueno::kDesperto), hasta));
  }

  void esPNGDeUnTelefono(const fakes::FotoTelegram& f) {
    prueba::PNGLeido img(f.png);
    ASSERT_TRUE(img.Valido());
    EXPECT_EQ(img.Ancho(), 1080);
    EXPECT_EQ(f.ancho, 1080);
    EXPECT_LT(f.png.size(), 200u * 1024);
  }

  comun::Ctx ctx_;
  prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  fakes::TelegramFalso tg_;
  std::unique_ptr<prueba::Proceso> proc_;
};

TEST_F(DibujosE2E, SuenoConNingunoUnoYDosNinos) {
  Arrancar();
  // Nadie tiene nada apuntado: una línea, sin foto.
  EXPECT_EQ(Decir(500, "/sueno").texto, "Todavía no hay nada apuntado del sueño de nadie en la casa.");
  EXPECT_TRUE(tg_.Fotos().empty());

  const absl::Time ahora = absl::Now();
  dormir("p-sofia", ahora - absl::Hours(20), ahora - absl::Hours(9));
  dormir("p-sofia", ahora - absl::Hours(6), ahora - absl::Hours(5));
  auto uno = Decir(500, "/sueno");
  // Una sola noche apuntada no hace ningún día entero: todavía sin promedio.
  EXPECT_THAT(uno.texto, StartsWith("Sueño de Sofía, últimos 14 días.\nSofía lleva "));
  EXPECT_THAT(uno.texto, HasSubstr("Sofía lleva 5h despierta"));
  EXPECT_EQ(uno.teclado, "");
  auto fotos = tg_.Fotos();
  ASSERT_EQ(fotos.size(), 1u);
  EXPECT_EQ(fotos[0].chat, 500);
  EXPECT_EQ(fotos[0].pie, "Sueño de Sofía");
  EXPECT_LE(fotos[0].cuando, uno.cuando) << "la foto va antes del texto";
  esPNGDeUnTelefono(fotos[0]);

  // Con dos niños pregunta de quién, con un botón por niño; el botón trae el diario.
  dormir("p-luis", ahora - absl::Hours(3), ahora - absl::Hours(2));
  auto pregunta = Decir(500, "/sueno");
  EXPECT_EQ(pregunta.texto, "¿De quién?");
  EXPECT_THAT(pregunta.teclado, HasSubstr("\"callback_data\":\"Luis\""));
  EXPECT_THAT(pregunta.teclado, HasSubstr("\"callback_data\":\"Sofía\""));
  EXPECT_EQ(tg_.Fotos().size(), 1u);
  auto luis = Decir(500, "Luis", /*boton=*/true);
  EXPECT_THAT(luis.texto, StartsWith("Sueño de Luis, últimos 14 días."));
  ASSERT_EQ(tg_.Fotos().size(), 2u);
  EXPECT_EQ(tg_.Fotos()[1].pie, "Sueño de Luis");

  // Con el nombre va directo; y el nombre suelto, sin pregunta abierta, ya no es /sueno.
  EXPECT_THAT(Decir(500, "/sueno sofia").texto, StartsWith("Sueño de Sofía"));
  EXPECT_EQ(tg_.Fotos().size(), 3u);
  EXPECT_THAT(Decir(500, "Luis").texto, testing::Not(StartsWith("Sueño de")));
  EXPECT_EQ(tg_.Fotos().size(), 3u);
}

TEST_F(DibujosE2E, DineroConDibujoEnElPrivadoYDesdeUnGrupo) {
  {
    presupuesto::Repo r(db_);
    ASSERT_TRUE(r.Configurar(ctx_, "p-ana", {.Ingreso = 5000000, .Variables = 1000000}));
    ASSERT_TRUE(r.Apuntar(ctx_, "p-ana", 120000, "Uber eats", "variables", ""));
    auto fondo = r.CrearMeta(ctx_, "p-ana", "Fondo", 30000000, std::nullopt);
    ASSERT_TRUE(fondo);
    ASSERT_TRUE(r.Aportar(ctx_, "p-ana", *fondo, 100000));
  }
  Arrancar();

  auto privado = Decir(500, "/dinero");
  EXPECT_EQ(privado.chat, 500);
  EXPECT_THAT(privado.texto, HasSubstr("Variables: 8,800 de 10,000"));
  EXPECT_THAT(privado.texto, HasSubstr("· Fondo — 1,000 de 300,000"));
  auto fotos = tg_.Fotos();
  ASSERT_EQ(fotos.size(), 1u);
  EXPECT_EQ(fotos[0].chat, 500);
  EXPECT_LE(fotos[0].cuando, privado.cuando);
  esPNGDeUnTelefono(fotos[0]);

  // Desde un grupo: foto y texto al privado, y en el grupo solo el aviso.
  const int64_t grupo = -100777;
  auto enGrupo = Decir(grupo, "/dinero");
  ASSERT_TRUE(tg_.EsperarEnviados(3, 30s));
  EXPECT_EQ(tg_.TextosA(grupo), std::vector<std::string>{"Te lo mandé por privado."});
  EXPECT_EQ(tg_.TextosA(500).size(), 2u);
  EXPECT_EQ(tg_.TextosA(500).back(), privado.texto);
  ASSERT_EQ(tg_.Fotos().size(), 2u);
  EXPECT_EQ(tg_.Fotos()[1].chat, 500);
  (void)enGrupo;

  // Telegram rechaza la foto: el texto llega igual y la falla queda en el registro.
  tg_.Fallar(fakes::FalloTelegram::OkFalso("Bad Request: IMAGE_PROCESS_FAILED", 400, "sendPhoto"));
  auto sinFoto = Decir(500, "/dinero");
  EXPECT_EQ(sinFoto.texto, privado.texto);
  EXPECT_EQ(tg_.Fotos().size(), 2u);
  EXPECT_TRUE(proc_->EsperarTexto("bot: foto del dinero de p-ana al chat 500: sendPhoto falló (HTTP 400)", 10s))
      << proc_->Salida();
}

}  // namespace
}  // namespace tuk
