// Tasas de referencia contra un servicio de tasas falso de verdad (HTTP en 127.0.0.1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "almacen/almacen.h"
#include "cambio/cambio.h"
#include "fakes/tasas_falso.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace tuk::cambio {
namespace {

using fakes::RespuestaTasa;
using testing::ElementsAre;
using testing::HasSubstr;
using tuk::prueba::ok;

// Adding 5 hours keeps the clock at 23:00 on the same UTC day, while adding 7 hours crosses into
// the next day at 01:00; UnaVezPorMonedaYPorDia relies on that split.
const absl::Time kHoy = absl::FromUnixSeconds(1772733600);  // 2026-03-05T18:00:00Z

class Cambio : public testing::Test {
 protected:
  // Order matters: the migrated database comes first, the store and household are built on it, and
  // the Repo under test shares the same db_ handle, so it reads the people and currencies the
  // store writes.
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    alm_ = almacen::Nuevo(db_);
    casa_ = ok(alm_->CrearHogar(ctx_, "Casa", "America/Santo_Domingo")).ID;
    repo_ = std::make_unique<Repo>(db_);
  }
  // Creates an adult in the household, then sets the person's currency column directly in SQL.
  // Each test uses this to decide which currencies a refresh must look up.
  void Cobra(const std::string& nombre, const std::string& moneda) {
    auto p = ok(alm_->CrearPersona(ctx_, casa_, nombre, "adulto", ""));
    ok(db_->Ejecutar(ctx_, "UPDATE persona SET moneda = ? WHERE id = ?", {moneda, p.ID}));
  }
  // Refresca capturando el registro.
  std::string Refrescar(absl::Time ahora, const comun::Ctx& ctx = comun::Ctx()) {
    // Per-currency failures only show up in the log, so stderr is captured and returned. A clean
    // run is expected to log nothing, and Refrescar itself must still succeed.
    testing::internal::CaptureStderr();
    // No custom HTTP client is passed here; ServicioColgado injects one instead.
    auto r = repo_->Refrescar(ctx, nullptr, tasas_.Base(), ahora);
    std::string reg = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error().Texto();
    return reg;
  }
  int64_t Filas() { return ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM tasa_cambio")); }

  fakes::TasasFalso tasas_;
  tuk::prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> alm_;
  std::string casa_;
  std::unique_ptr<Repo> repo_;
};

// A person with no currency set gives the refresh nothing to fetch, so no request reaches the fake
// service.
TEST_F(Cambio, NadieCobraEnOtraMoneda) {
  ok(alm_->CrearPersona(ctx_, casa_, "Ana", "adulto", ""));
  EXPECT_EQ(Refrescar(kHoy), "");
  EXPECT_TRUE(tasas_.Pedidos().empty());
}

// Two people share USD, but the test expects only one USD request per day.
TEST_F(Cambio, UnaVezPorMonedaYPorDia) {
  Cobra("Ana", "USD");
  Cobra("Beto", "USD");
  Cobra("Cora", "EUR");
  tasas_.Preparar("USD", RespuestaTasa::Exito(60.5));
  tasas_.Preparar("EUR", RespuestaTasa::Exito(65.505));
  EXPECT_EQ(Refrescar(kHoy), "");
  auto pedidos = tasas_.Pedidos();
  std::sort(pedidos.begin(), pedidos.end());
  EXPECT_THAT(pedidos, ElementsAre("EUR", "USD"));
  auto u = ok(repo_->Ultima(ctx_, "usd"));
  EXPECT_TRUE(u.Hay);
  // 60.5 is stored as 6050 centavos. Lookups take the code in any case, since "usd" finds the USD
  // row.
  EXPECT_EQ(u.Centavos, 6050);
  EXPECT_EQ(u.Dia, "2026-03-05");
  // 65.505 is expected to become 6551, so the half cent is rounded rather than truncated.
  EXPECT_EQ(ok(repo_->Ultima(ctx_, "EUR")).Centavos, 6551);

  // El tic siguiente no pide nada; al día siguiente (UTC) sí, y ayer sigue guardado.
  Refrescar(kHoy + absl::Hours(5));
  EXPECT_EQ(tasas_.Pedidos().size(), 2u);
  tasas_.Preparar("USD", RespuestaTasa::Exito(61));
  Refrescar(kHoy + absl::Hours(7));
  EXPECT_EQ(tasas_.Pedidos().size(), 4u);
  EXPECT_EQ(ok(repo_->Ultima(ctx_, "USD")).Centavos, 6100);
  // Two days times two currencies gives four rows. EUR is requested again on the new day with its
  // earlier prepared answer.
  EXPECT_EQ(Filas(), 4);
}

TEST_F(Cambio, FallasDelServicio) {
  Cobra("Ana", "USD");
  struct Caso {
    const char* que;
    RespuestaTasa r;
    std::string linea;
  } casos[] = {
      {"429", RespuestaTasa::Estado(429, "{}"), "cambio: USD: consultar tasa: HTTP 429\n"},
      {"result error", RespuestaTasa::Cuerpo(R"({"result":"error","error-type":"quota-reached"})"),
       "cambio: USD: la fuente contestó \"error\"\n"},
      {"sin DOP", RespuestaTasa::Cuerpo(R"({"result":"success","rates":{"EUR":0.9}})"),
       "cambio: USD: la fuente no trae USD→DOP\n"},
      {"DOP cero", RespuestaTasa::Cuerpo(R"({"result":"success","rates":{"DOP":0}})"),
       "cambio: USD: la fuente no trae USD→DOP\n"},
      {"basura", RespuestaTasa::Cuerpo("<html>hola</html>"), "cambio: USD: leer tasa: "},
      {"rates texto", RespuestaTasa::Cuerpo(R"({"result":"success","rates":"DOP=60"})"), "cambio: USD: leer tasa: "},
      {"DOP texto", RespuestaTasa::Cuerpo(R"({"result":"success","rates":{"DOP":"60"}})"),
       "cambio: USD: leer tasa: "},
      {"DOP enorme", RespuestaTasa::Cuerpo(R"({"result":"success","rates":{"DOP":1e300}})"),
       "cambio: USD: leer tasa: DOP fuera de rango\n"},
      {"enorme", RespuestaTasa::Cuerpo(std::string(70 * 1024, ' ') + R"({"result":"success","rates":{"DOP":60}})"),
       "cambio: USD: consultar tasa: respuesta demasiado grande\n"},
  };
  // Running count of requests. Each failing tic adds exactly one, because nothing was stored for
  // today and the refresh keeps retrying. Nine cases times two tics gives 18 before the final
  // success.
  size_t n = 0;
  for (const auto& c : casos) {
    tasas_.Preparar("USD", c.r);
    // Sin tasa de hoy se vuelve a intentar en cada tic.
    for (int tic = 0; tic < 2; ++tic) {
      std::string reg = Refrescar(kHoy);
      EXPECT_THAT(reg, HasSubstr(c.linea)) << c.que;
      EXPECT_EQ(tasas_.Pedidos().size(), ++n) << c.que;
    }
    // No failure shape, including a zero DOP rate or an out-of-range number, may leave a row
    // behind.
    EXPECT_EQ(Filas(), 0) << c.que;
  }
  // Y cuando por fin contesta bien, se guarda.
  tasas_.Preparar("USD", RespuestaTasa::Exito(60.504));
  EXPECT_EQ(Refrescar(kHoy), "");
  // 60.504 rounds down to 6050.
  EXPECT_EQ(ok(repo_->Ultima(ctx_, "USD")).Centavos, 6050);
}

// Un servicio que no contesta no se queda con el tic: manda el plazo del contexto, y cada
// consulta lleva su propio límite de 10 s y su tope de 64 KiB.
TEST_F(Cambio, ServicioColgado) {
  Cobra("Ana", "USD");
  Cobra("Beto", "EUR");
  tasas_.Preparar("USD", RespuestaTasa::Colgada());
  tasas_.Preparar("EUR", RespuestaTasa::Colgada());
  std::vector<comun::http::Peticion> vistas;
  // Wraps the real HTTP call but shortens its context to 200 ms. This way the hung fake ends the
  // test quickly, and each Peticion the refresh builds is recorded for inspection.
  comun::http::HacerHTTP cliente = [&](const comun::Ctx& ctx, const comun::http::Peticion& p) {
    vistas.push_back(p);
    return comun::http::Hacer(ctx.ConTimeout(absl::Milliseconds(200)), p);
  };
  testing::internal::CaptureStderr();
  // Both currencies time out, yet the refresh as a whole still reports success and only logs the
  // two failures.
  ASSERT_TRUE(repo_->Refrescar(ctx_, cliente, tasas_.Base(), kHoy));
  std::string reg = testing::internal::GetCapturedStderr();
  EXPECT_THAT(reg, HasSubstr("cambio: USD: consultar tasa: "));
  EXPECT_THAT(reg, HasSubstr("cambio: EUR: consultar tasa: "));
  ASSERT_EQ(vistas.size(), 2u);
  for (const auto& p : vistas) {
    EXPECT_EQ(p.metodo, "GET");
    EXPECT_EQ(p.total, absl::Seconds(10));
    // 64 KiB is the cap, which is why the 70 KiB body in FallasDelServicio is rejected as too
    // large.
    EXPECT_EQ(p.max_respuesta, 64u * 1024);
    EXPECT_TRUE(p.cuerpo.empty());
    EXPECT_TRUE(p.cabeceras.empty());
  }
  EXPECT_EQ(Filas(), 0);
  tasas_.Soltar();
}

// El código va pegado a la dirección: lo que no son tres letras no sale a la red.
TEST_F(Cambio, CodigoRaroNoSeConsulta) {
  // The three codes are path-injection text, a code with a newline, and a lowercase code. Only the
  // last one, normalised to USD, may become a request.
  Cobra("Ana", "../admin?x=");
  Cobra("Beto", "US\nD");
  Cobra("Cora", "usd");
  tasas_.Preparar("USD", RespuestaTasa::Exito(60));
  std::string reg = Refrescar(kHoy);
  EXPECT_THAT(tasas_.Pedidos(), ElementsAre("USD"));
  EXPECT_THAT(reg, HasSubstr("cambio: ../admin?x=: armar consulta de tasa: moneda inválida \"../admin?x=\"\n"));
  // A name with a control character is logged quoted and escaped, while the plain bad code appears
  // raw before the colon.
  EXPECT_THAT(reg, HasSubstr("cambio: \"US\\nD\": armar consulta de tasa: moneda inválida \"US\\nD\"\n"));
  EXPECT_EQ(CodigoMoneda("eur"), "EUR");
  EXPECT_EQ(CodigoMoneda("EURO"), "");
  EXPECT_EQ(CodigoMoneda("E1R"), "");
  // CodigoMoneda accepts exactly three ASCII letters and uppercases them. Four letters, a digit,
  // or a multibyte letter all give an empty string.
  EXPECT_EQ(CodigoMoneda("ÑA"), "");
}

TEST_F(Cambio, GuardarEsUpsert) {
  ok(repo_->Guardar(ctx_, "usd", "2026-03-05", 6000));
  // Marks the first row's creation time, so the test can check that the later save for the same
  // day keeps it.
  ok(db_->Ejecutar(ctx_, "UPDATE tasa_cambio SET creado_en = '2026-03-05T00:00:01Z'"));
  ok(repo_->Guardar(ctx_, "USD", "2026-03-05", 6100));
  ok(repo_->Guardar(ctx_, "USD", "2026-03-04", 5900));
  EXPECT_EQ(Filas(), 2);
  // Ultima picks the latest day, 2026-03-05, even though 2026-03-04 was saved after it. The second
  // save for the 5th replaced 6000 with 6100 instead of adding a row.
  auto u = ok(repo_->Ultima(ctx_, "Usd"));
  EXPECT_EQ(u.Centavos, 6100);
  EXPECT_EQ(u.Dia, "2026-03-05");
  // El primer creado_en se queda.
  EXPECT_EQ(ok(db_->Entero(ctx_, "SELECT COUNT(*) FROM tasa_cambio WHERE creado_en = '2026-03-05T00:00:01Z'")), 1);
  // An unknown currency is not an error: it returns a result with Hay false.
  EXPECT_FALSE(ok(repo_->Ultima(ctx_, "JPY")).Hay);
}

TEST(Traer, SinServicio) {
  // Points at a local port that nothing listens on, so the connection itself fails.
  const std::string base = "http://127.0.0.1:" + std::to_string(tuk::prueba::PuertoCerrado()) + "/v6/latest/";
  auto r = Traer(comun::Ctx(), nullptr, base, "USD");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Texto(), testing::StartsWith("consultar tasa: "));
}

}  // namespace
}  // namespace tuk::cambio
