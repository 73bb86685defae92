// Los dibujos a través del ejecutable real en modo bot, contra la Bot API falsa: /sueno con
// ninguno, uno y dos niños (los botones), y el dibujo de /dinero en el privado y desde un
// grupo. La foto va antes del texto, y una foto que Telegram rechaza no se lleva el texto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <fstream>

#include <nlohmann/json.hpp>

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

  // Texto y datos de cada botón, en orden.
  static std::vector<std::pair<std::string, std::string>> botones(const std::string& teclado) {
    std::vector<std::pair<std::string, std::string>> out;
    if (teclado.empty()) return out;
    const auto j = nlohmann::json::parse(teclado);
    for (const auto& fila : j.at("inline_keyboard")) {
      for (const auto& b : fila) out.emplace_back(b.at("text"), b.at("callback_data"));
    }
    return out;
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
  EXPECT_THAT(botones(pregunta.teclado),
              testing::UnorderedElementsAre(std::pair<std::string, std::string>{"Luis", "sn:p-luis"},
                                            std::pair<std::string, std::string>{"Sofía", "sn:p-sofia"}));
  EXPECT_EQ(tg_.Fotos().size(), 1u);
  auto luis = Decir(500, "sn:p-luis", /*boton=*/true);
  EXPECT_THAT(luis.texto, StartsWith("Sueño de Luis, últimos 14 días."));
  ASSERT_EQ(tg_.Fotos().size(), 2u);
  EXPECT_EQ(tg_.Fotos()[1].pie, "Sueño de Luis");

  // Con el nombre va directo; y el nombre suelto, sin pregunta abierta, ya no es /sueno.
  EXPECT_THAT(Decir(500, "/sueno sofia").texto, StartsWith("Sueño de Sofía"));
  EXPECT_EQ(tg_.Fotos().size(), 3u);
  EXPECT_THAT(Decir(500, "Luis").texto, testing::Not(StartsWith("Sueño de")));
  EXPECT_EQ(tg_.Fotos().size(), 3u);
}

// Nombres que rompían los botones o la foto: con «|», con «]]», de más de 64 bytes, y uno
// larguísimo. Cada niño tiene su botón, con datos que no llevan el nombre; la foto de uno
// con nombre enorme cabe en lo que Telegram acepta (ancho + alto ≤ 10000, pie ≤ 1024).
TEST_F(DibujosE2E, NombresRarosNoRompenLosBotonesNiLaFoto) {
  const std::string largo(3990, 'W'), pieLargo(1100, 'x');
  const std::string de70 = "María de los Ángeles Altagracia Fernández de la Rosa y Peña";
  ASSERT_TRUE(db_->Ejecutar(ctx_, "DELETE FROM persona WHERE rol = 'menor'"));
  const std::vector<std::pair<std::string, std::string>> ninos = {
      {"p-1", "Ni|no"}, {"p-2", "A]] b"}, {"p-3", de70 + de70}, {"p-4", largo}, {"p-5", pieLargo}};
  const absl::Time ahora = absl::Now();
  for (const auto& [id, nombre] : ninos) {
    ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES (?, 'h1', ?, 'menor')",
                              {id, nombre}));
    dormir(id, ahora - absl::Hours(3), ahora - absl::Hours(2));
  }
  Arrancar();

  auto pregunta = Decir(500, "/sueno");
  EXPECT_EQ(pregunta.texto, "¿De quién?");
  auto bs = botones(pregunta.teclado);
  ASSERT_EQ(bs.size(), ninos.size()) << pregunta.teclado;
  std::map<std::string, std::string> porDatos;  // datos -> texto del botón
  for (const auto& [texto, datos] : bs) {
    EXPECT_LE(datos.size(), 64u);
    porDatos[datos] = texto;
  }
  EXPECT_EQ(porDatos["sn:p-1"], "Ni|no");
  EXPECT_EQ(porDatos["sn:p-2"], "A]] b");
  EXPECT_THAT(porDatos["sn:p-3"], StartsWith("María de los Ángeles"));
  EXPECT_THAT(porDatos["sn:p-4"], StartsWith("WWWW"));
  EXPECT_LT(porDatos["sn:p-4"].size(), 100u);
  EXPECT_THAT(porDatos["sn:p-5"], StartsWith("xxxx"));

  // Un botón con el id de alguien que no es de la casa no abre nada.
  auto ajeno = Decir(500, "sn:p-otro", /*boton=*/true);
  EXPECT_EQ(ajeno.texto, "Ese botón ya no sirve: escríbeme /sueno otra vez.");
  EXPECT_TRUE(tg_.Fotos().empty());

  // El de 3990 «W» va último: su texto sale en varios mensajes (la foto, antes que todos).
  for (const auto& [id, pie] : {std::pair{"p-5", "Sueño de xxx"}, std::pair{"p-4", "Sueño de WWW"}}) {
    size_t fotos = tg_.Fotos().size();
    auto r = Decir(500, std::string("sn:") + id, /*boton=*/true);
    EXPECT_THAT(r.texto, StartsWith("Sueño de ")) << id;
    ASSERT_EQ(tg_.Fotos().size(), fotos + 1) << proc_->Salida();
    const auto f = tg_.Fotos().back();
    esPNGDeUnTelefono(f);
    EXPECT_LE(f.ancho + f.alto, 10000) << id;
    EXPECT_THAT(f.pie, StartsWith(pie));
    EXPECT_LE(f.pie.size(), 1024u) << id;
  }
}

// Sin ninguna letra instalada no sale una foto en blanco: ninguna foto, una línea en el
// registro, y el texto sale igual.
TEST_F(DibujosE2E, SinLetraNoHayFotoPeroSiTexto) {
  dormir("p-sofia", absl::Now() - absl::Hours(3), absl::Now() - absl::Hours(2));
  // Una configuración de fontconfig sin ninguna carpeta de fuentes.
  std::ofstream(dir_.Archivo("fonts.conf")) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  proc_ = std::make_unique<prueba::Proceso>(
      std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
      std::map<std::string, std::string>{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                         {"TUK_CODIGO_ALTA", "codigo-e2e-dibujos"},
                                         {"TUK_TELEGRAM_URL", tg_.Base()},
                                         {"TUK_PAUSA_RECIBIR", "20ms"},
                                         {"FONTCONFIG_FILE", dir_.Archivo("fonts.conf")},
                                         {"XDG_CACHE_HOME", dir_.Archivo("cache")}},
      dir_.Ruta().string(), dir_.Archivo("salida.txt"));
  ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  auto r = Decir(500, "/sueno sofia");
  EXPECT_THAT(r.texto, StartsWith("Sueño de Sofía, últimos 14 días."));
  EXPECT_TRUE(tg_.Fotos().empty());
  const std::string salida = proc_->Salida();
  const std::string linea = "bot: dibujo del sueño de p-sofia: dibujar: ";
  EXPECT_THAT(salida, HasSubstr(linea));
  size_t veces = 0;
  for (size_t i = salida.find("dibujo del sueño"); i != std::string::npos; i = salida.find("dibujo del sueño", i + 1)) {
    ++veces;
  }
  EXPECT_EQ(veces, 1u) << salida;
  EXPECT_EQ(salida.find("Pango"), std::string::npos) << salida;
  EXPECT_EQ(salida.find("Fontconfig"), std::string::npos) << salida;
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
