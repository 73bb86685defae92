// Los cuatro pares externos rotos de cinco maneras, con tuk -bot de verdad: el modelo, las
// tasas y el latido primero (el recordador y un mensaje los tocan a la vez) y después
// Telegram. Cada falla deja una línea clara, ningún secreto en el registro, ningún envío
// repetido, y todo vuelve cuando el par se arregla.
#include <atomic>
#include <thread>

#include "fakes/messages_falso.h"
#include "fakes/par_roto.h"
#include "fakes/tasas_falso.h"
#include "fakes/telegram_falso.h"
#include "fallas/base.h"

namespace tuk::fallas {
namespace {

using fakes::ParRoto;
using Modo = fakes::ParRoto::Modo;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* kClave = "sk-ant-fallas-0c1d2e";
constexpr const char* kSecretoLatido = "secreto-del-latido-77";
constexpr const char* kReserva = "Se me cayó algo por dentro. Inténtalo otra vez.";

// Lo que debe quedar en el registro ante cada modo; "" cuando el par no tiene por qué
// decir nada (el latido no mira la respuesta: un 500 o basura cuentan como latido).
struct Esperado {
  Modo modo;
  std::string modelo, tasas, latido, telegram;
};

const Esperado kCasos[] = {
    {Modo::Rechazar, "responder a 500: llamar al modelo: crear mensaje: ", "cambio: USD: consultar tasa: ",
     "recordatorio: latido: ", "recibir: llamar a getUpdates: "},
    {Modo::Colgar, "responder a 500: llamar al modelo: crear mensaje: tiempo de espera agotado",
     "cambio: USD: consultar tasa: tiempo de espera agotado", "recordatorio: latido: tiempo de espera agotado",
     "recibir: llamar a getUpdates: tiempo de espera agotado"},
    {Modo::Error500, "responder a 500: llamar al modelo: crear mensaje: ", "cambio: USD: consultar tasa: HTTP 500", "",
     "recibir: leer respuesta de getUpdates (HTTP 500): "},
    {Modo::Basura, "responder a 500: llamar al modelo: crear mensaje: respuesta ilegible",
     "cambio: USD: leer tasa: ", "", "recibir: leer respuesta de getUpdates (HTTP 200): "},
    {Modo::Lento, "responder a 500: llamar al modelo: crear mensaje: tiempo de espera agotado",
     "cambio: USD: consultar tasa: tiempo de espera agotado", "recordatorio: latido: tiempo de espera agotado",
     "recibir: llamar a getUpdates: tiempo de espera agotado"},
};

// Solo el modo, para que el nombre de cada caso en CTest se lea.
void PrintTo(const Esperado& e, std::ostream* os) { *os << fakes::NombreModo(e.modo); }

// Espera a que `cond` se cumpla, mirando cada 50 ms; false si no pasó en `max`.
template <class F>
bool hasta(F cond, std::chrono::milliseconds max) {
  auto fin = std::chrono::steady_clock::now() + max;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

size_t veces(const std::string& s, const std::string& x) {
  size_t n = 0;
  for (size_t i = s.find(x); i != std::string::npos; i = s.find(x, i + 1)) ++n;
  return n;
}

class ParesRotos : public testing::TestWithParam<Esperado> {};

TEST_P(ParesRotos, CadaParFallaConUnaLineaClaraYSeRecupera) {
  const Esperado& e = GetParam();
  prueba::CarpetaTemporal dir;
  const std::string db = dir.Archivo("tuk.db");
  Sembrar(db);
  ASSERT_EQ(Sql(db,
                "UPDATE persona SET moneda = 'USD' WHERE id = 'ana';"
                "UPDATE hogar SET digest_en = date('now'), digest_semanal_en = date('now');"),
            "");

  fakes::TelegramFalso tg;
  fakes::MensajesFalso modelo(kClave);
  for (int i = 0; i < 10; ++i) modelo.Encolar(fakes::ConTexto("Anotado."));
  fakes::TasasFalso tasas;
  tasas.Preparar("USD", fakes::RespuestaTasa::Exito(58.5));
  Latidos latidos;
  // El modelo, las tasas y el latido rotos desde el arranque (el arranque no los necesita).
  ParRoto pt(tg.Base()), pm(modelo.Base(), e.modo), pr(tasas.Raiz(), e.modo), pl(latidos.Base(), e.modo);

  prueba::Proceso tuk({prueba::BinarioTuk(), "-bot", "-db", db},
                      {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                       {"TUK_CODIGO_ALTA", "codigo-fallas"},
                       {"TUK_TELEGRAM_URL", pt.Base()},
                       {"ANTHROPIC_API_KEY", kClave},
                       {"ANTHROPIC_BASE_URL", pm.Base()},
                       {"TUK_TASAS_URL", pr.Base()},
                       {"TUK_LATIDO", pl.Base() + "/latido?clave=" + kSecretoLatido},
                       {"TUK_PERIODO_RECORDADOR", "300ms"},
                       {"TUK_PAUSA_RECIBIR", "100ms"},
                       {"TUK_ESPERA_RECIBIR", "1s"},
                       {"TUK_PLAZO_MODELO", "3s"}},
                      dir.Ruta().string(), dir.Archivo("tuk.log"));
  ASSERT_TRUE(tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << tuk.Salida();

  // El modelo, las tasas y el latido, rotos.
  tg.EncolarTexto(500, 500, "Ana", "hola");
  ASSERT_TRUE(tg.EsperarEnviados(1, 60s)) << tuk.Salida();
  EXPECT_EQ(tg.Enviados()[0].texto, kReserva);
  for (const auto& linea : {e.modelo, e.tasas, e.latido}) {
    if (!linea.empty()) {
      EXPECT_TRUE(tuk.EsperarTexto(linea, 30s)) << linea << "\n" << tuk.Salida();
    }
  }
  EXPECT_EQ(prueba::ContarEn(db, "SELECT COUNT(*) FROM tasa_cambio"), 0);

  // Arreglados: el latido llega, la tasa se guarda, el modelo contesta.
  int antes = latidos.Llegados();
  for (auto* p : {&pm, &pr, &pl}) p->Poner(Modo::Sano);
  EXPECT_TRUE(hasta([&] { return latidos.Llegados() >= antes + 2; }, 30s)) << tuk.Salida();
  EXPECT_TRUE(hasta([&] { return prueba::ContarEn(db, "SELECT COUNT(*) FROM tasa_cambio WHERE moneda = 'USD'") == 1; }, 30s))
      << tuk.Salida();
  tg.EncolarTexto(500, 500, "Ana", "hola otra vez");
  ASSERT_TRUE(tg.EsperarEnviados(2, 60s)) << tuk.Salida();
  EXPECT_EQ(tg.Enviados()[1].texto, "Anotado.");

  // Telegram, roto: lo que llega mientras tanto se contesta una sola vez al volver. Se
  // encola después de ver la falla: así lo trae el primer sondeo que vuelve a andar.
  size_t recibir = veces(tuk.Salida(), e.telegram);
  pt.Poner(e.modo);
  EXPECT_TRUE(hasta([&] { return veces(tuk.Salida(), e.telegram) > recibir; }, 30s)) << e.telegram << "\n"
                                                                                    << tuk.Salida();
  tg.EncolarTexto(500, 500, "Ana", "/quienes");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tg.Enviados().size(), 2u);
  pt.Poner(Modo::Sano);
  ASSERT_TRUE(tg.EsperarEnviados(3, 30s)) << tuk.Salida();
  std::this_thread::sleep_for(1500ms);  // un sondeo más: nada se repite

  std::vector<std::string> a_ana;
  for (const auto& m : tg.Enviados()) {
    EXPECT_EQ(m.chat, 500);
    a_ana.push_back(m.texto);
  }
  EXPECT_THAT(a_ana, ElementsAre(kReserva, "Anotado.", "En la casa:\n· Ana (adulto)\n· Beto (adulto)\n"));

  tuk.Senal(SIGTERM);
  EXPECT_EQ(tuk.Esperar(30s), 0) << tuk.Salida();
  RevisarSalida(tuk.Salida(), {tg.Token(), kClave, kSecretoLatido, "codigo-fallas"});
}

INSTANTIATE_TEST_SUITE_P(Matriz, ParesRotos, testing::ValuesIn(kCasos),
                         [](const testing::TestParamInfo<Esperado>& i) { return fakes::NombreModo(i.param.modo); });

}  // namespace
}  // namespace tuk::fallas
