/*
 * Tests `Hacer` against a `ServidorLocal` on loopback. Each test registers a handler on `s.S()`,
 * builds a `Peticion` and calls `Hacer` with `Ctx::Fondo()` or a cancellable `Ctx`. The cases
 * cover header and body echo, non-2xx statuses returned as results, the response size cap, timeout
 * versus cancellation, and keeping listed secrets out of error text.
 */
#include "comun/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "util/servidor.h"

namespace tuk::comun::http {
namespace {

using prueba::ServidorLocal;

// Only the URL is set, so the request uses whatever method and limits `Peticion` has by default.
Peticion Get(const std::string& url) {
  Peticion p;
  p.url = url;
  return p;
}

TEST(Http, PostConCabecerasYCuerpo) {
  ServidorLocal s;
  s.S().Post("/eco", [](const httplib::Request& r, httplib::Response& w) {
    w.status = 201;
    w.set_header("X-Vuelta", r.get_header_value("X-Ida"));
    w.set_content(r.get_header_value("Content-Type") + "|" + r.body, "text/plain");
  });
  Peticion p;
  p.metodo = "POST";
  p.url = s.URL("/eco");
  p.cabeceras = {{"X-Ida", "uno"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // The expected body shows the encoding: "¿" becomes %C2%BF, the space becomes %20 rather than +,
  // and & and = are escaped so they cannot split or end a field.
  p.cuerpo = CodificarFormulario({{"chat_id", "7"}, {"text", "¿sí? a&b=c"}});
  auto r = Hacer(Ctx::Fondo(), p);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->estado, 201);
  // The server set "X-Vuelta" and the lookup uses "x-vuelta", so `Cabecera` must match names
  // without regard to case.
  EXPECT_EQ(r->Cabecera("x-vuelta"), "uno");
  EXPECT_EQ(r->cuerpo, "application/x-www-form-urlencoded|chat_id=7&text=%C2%BFs%C3%AD%3F%20a%26b%3Dc");
}

TEST(Http, EstadoNo2xxNoEsError) {
  ServidorLocal s;
  s.S().Get("/no", [](const httplib::Request&, httplib::Response& w) {
    w.status = 429;
    w.set_content("{\"ok\":false}", "application/json");
  });
  // A 429 still yields a value; callers read `estado` and `cuerpo` themselves instead of getting
  // an error.
  auto r = Hacer(Ctx::Fondo(), Get(s.URL("/no")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estado, 429);
  EXPECT_EQ(r->cuerpo, "{\"ok\":false}");
}

TEST(Http, CuerpoMayorQueElTopeEsError) {
  ServidorLocal s;
  s.S().Get("/grande", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  Peticion p = Get(s.URL("/grande"));
  // The body is 100000 bytes, so a cap of 1000 fails; the second call with a cap of exactly 100000
  // succeeds, which shows the cap is inclusive.
  p.max_respuesta = 1000;
  auto r = Hacer(Ctx::Fondo(), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrRespuestaGrande));
  p.max_respuesta = 100000;
  auto justo = Hacer(Ctx::Fondo(), p);
  ASSERT_TRUE(justo);
  EXPECT_EQ(justo->cuerpo.size(), 100000u);
}

TEST(Http, UnPeerColgadoNoCuelgaAlQueLlama) {
  ServidorLocal s;
  // The handler blocks until `liberar` is set, so the client must give up on its own.
  s.S().Get("/colgado", [&](const httplib::Request&, httplib::Response& w) {
    while (!s.liberar) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.set_content("tarde", "text/plain");
  });
  Peticion p = Get(s.URL("/colgado"));
  // `total` bounds the whole call: 200 ms here against a peer that never answers.
  p.total = absl::Milliseconds(200);
  auto r = Hacer(Ctx::Fondo(), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(es(r.error(), ErrTiempoAgotado)) << r.error().Texto();

  // El contexto corta una llamada larga enseguida, sin esperar su límite.
  std::stop_source fuente;
  // A stop is requested after 50 ms while `total` is 60 s, so finishing in under 5 s proves the
  // token ends the call early; the jthread joins when the test ends.
  std::jthread cancelar([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fuente.request_stop();
  });
  p.total = absl::Seconds(60);
  absl::Time ini = absl::Now();
  auto c = Hacer(Ctx(fuente.get_token()), p);
  ASSERT_FALSE(c);
  EXPECT_TRUE(es(c.error(), ErrCancelado));
  EXPECT_LT(absl::Now() - ini, absl::Seconds(5));
}

TEST(Http, ElErrorNoMuestraLaURLNiLosSecretos) {
  // Un puerto cerrado: conexión rechazada.
  int puerto = prueba::PuertoCerrado();
  // The token sits in the URL path and is also listed in `secretos`, so neither the URL nor the
  // secret may appear in the error text, which must still not be empty.
  Peticion p = Get("http://127.0.0.1:" + std::to_string(puerto) + "/bot123:SECRETO/getMe");
  p.secretos = {"123:SECRETO"};
  auto r = Hacer(Ctx::Fondo(), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Texto().find("SECRETO"), std::string::npos) << r.error().Texto();
  EXPECT_FALSE(r.error().Texto().empty());
}

}  // namespace
}  // namespace tuk::comun::http
