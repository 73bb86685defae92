// La ruta del calendario en el mismo proceso, con un reloj fijo: cabeceras de caché y las
// preguntas condicionales. El ejecutable real se prueba aparte, en los dos modos.
#include "calendario/servicio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendario/hogar.h"
#include "calendario/secretos.h"

namespace tuk::calendario::prueba {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Fixture that gives each test a live, undelivered feed secret for maribel_ and pins both the
// household's last-write time and the service clock, so cache validators come out as fixed
// strings.
class Servicio_ : public HogarChico {
 protected:
  void SetUp() override {
    HogarChico::SetUp();
    // The value from Emitir is dereferenced directly, so setup relies on the first issue for
    // maribel_ returning a secret; that secret forms the default request path.
    secreto_ = *ok(Secretos(db_).Emitir(ctx_, maribel_));
    // El disparador anota la hora real; aquí manda el reloj fijo.
    ok(db_->Ejecutar(ctx_, "UPDATE hogar SET escrito_en = '2026-03-01T10:00:00Z'"));
    // 15:00Z on March 2 falls after the household's midnight (04:00Z). The start of the day window
    // is therefore later than the pinned write at 10:00Z on March 1.
    ahora_ = UTC(2026, 3, 2, 15);
  }

  // Each call builds a new Servicio and hands the request straight to Atender, with no network
  // involved. An empty ruta means the feed path for secreto_, and mios adds the query parameter
  // mios=1.
  httplib::Response Pedir(const httplib::Headers& h = {}, const std::string& ruta = "",
                          const std::string& metodo = "GET", bool mios = false) {
    OpcionesServicio op;
    // The lambda reads ahora_ each time it is called, so a test can move the clock between two
    // Pedir calls.
    op.reloj = [this] { return ahora_; };
    Servicio s(db_, op);
    httplib::Request req;
    req.method = metodo;
    req.path = ruta.empty() ? "/calendario/" + secreto_ + ".ics" : ruta;
    req.headers = h;
    if (mios) req.params.emplace("mios", "1");
    httplib::Response w;
    s.Atender(req, w);
    return w;
  }

  std::string secreto_;
  absl::Time ahora_;
};

// 04:00 GMT is midnight in America/Santo_Domingo, four hours behind UTC, which is the zone of the
// fixture's household.
constexpr const char* kModificado = "Mon, 02 Mar 2026 04:00:00 GMT";  // medianoche del hogar

TEST_F(Servicio_, RespuestaCompletaConSusCabeceras) {
  auto w = Pedir();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.get_header_value("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(w.get_header_value("Cache-Control"), "private, max-age=300");
  EXPECT_EQ(w.get_header_value("Last-Modified"), kModificado)
      << "la ventana corrió a medianoche, después de la escritura";
  std::string etag = w.get_header_value("ETag");
  // 34 characters are a 32-character tag plus the two surrounding double quotes.
  EXPECT_EQ(etag.size(), 34u);
  EXPECT_TRUE(etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_THAT(w.body, StartsWith("BEGIN:VCALENDAR\r\n"));
  EXPECT_THAT(w.body, HasSubstr("UID:i-pediatra@tuk\r\n"));

  // The mios=1 variant must get its own ETag and a calendar name with the person in it. It also
  // drops i-plomero, which has no owner.
  auto mios = Pedir({}, "", "GET", true);
  EXPECT_NE(mios.get_header_value("ETag"), etag) << "lo mío es otro recurso";
  EXPECT_THAT(mios.body, HasSubstr("X-WR-CALNAME:Casa Peña (Maribel)\r\n"));
  EXPECT_THAT(mios.body, testing::Not(HasSubstr("UID:i-plomero@tuk")));
}

TEST_F(Servicio_, PreguntasCondicionales) {
  // The reference ETag comes from an unconditional request. Every case below must return that same
  // ETag and Cache-Control, whether the answer is 304 or 200.
  const std::string etag = Pedir().get_header_value("ETag");
  struct Caso {
    const char* que;
    httplib::Headers h;
    int estado;
  } casos[] = {
      {"misma etiqueta", {{"If-None-Match", etag}}, 304},
      {"etiqueta débil", {{"If-None-Match", "W/" + etag}}, 304},
      {"en una lista", {{"If-None-Match", "\"viejo\", " + etag}}, 304},
      {"cualquiera", {{"If-None-Match", "*"}}, 304},
      {"otra etiqueta", {{"If-None-Match", "\"viejo\""}}, 200},
      {"misma fecha", {{"If-Modified-Since", kModificado}}, 304},
      {"fecha posterior", {{"If-Modified-Since", "Mon, 02 Mar 2026 14:00:00 GMT"}}, 304},
      {"fecha en la forma de RFC 850", {{"If-Modified-Since", "Monday, 02-Mar-26 04:00:00 GMT"}}, 304},
      {"fecha en la forma de asctime", {{"If-Modified-Since", "Mon Mar  2 04:00:00 2026"}}, 304},
      {"un segundo antes", {{"If-Modified-Since", "Mon, 02 Mar 2026 03:59:59 GMT"}}, 200},
      {"del futuro", {{"If-Modified-Since", "Tue, 03 Mar 2026 04:00:00 GMT"}}, 200},
      {"ilegible", {{"If-Modified-Since", "ayer"}}, 200},
      {"la etiqueta manda sobre la fecha", {{"If-None-Match", "\"viejo\""}, {"If-Modified-Since", kModificado}}, 200},
  };
  for (const auto& c : casos) {
    auto w = Pedir(c.h);
    EXPECT_EQ(w.status, c.estado) << c.que;
    EXPECT_EQ(w.get_header_value("ETag"), etag) << c.que;
    EXPECT_EQ(w.get_header_value("Cache-Control"), "private, max-age=300") << c.que;
    if (c.estado == 304) {
      EXPECT_EQ(w.body, "") << c.que;
    }
  }
}

// After the edit, the write is pinned to 14:00Z, which is later than the window start at 04:00Z.
// Last-Modified follows the write, so the old date no longer yields a 304.
TEST_F(Servicio_, LosValidadoresCambianConLaEscrituraYConElDia) {
  auto antes = Pedir();
  almacen::Cambios c;
  c.Titulo = "Pediatra";
  ok(alm_->Actualizar(ctx_, hogar_, "i-pediatra", c));
  ok(db_->Ejecutar(ctx_, "UPDATE hogar SET escrito_en = '2026-03-02T14:00:00Z'"));
  auto despues = Pedir({{"If-None-Match", antes.get_header_value("ETag")}});
  EXPECT_EQ(despues.status, 200);
  EXPECT_NE(despues.get_header_value("ETag"), antes.get_header_value("ETag"));
  EXPECT_EQ(despues.get_header_value("Last-Modified"), "Mon, 02 Mar 2026 14:00:00 GMT");
  EXPECT_EQ(Pedir({{"If-Modified-Since", kModificado}}).status, 200);

  // At 15:00Z on March 3 the window starts at 04:00Z that day, later than the 14:00Z write.
  // Last-Modified moves to the window start and the old ETag stops matching.
  ahora_ = UTC(2026, 3, 3, 15);
  auto manana = Pedir({{"If-None-Match", despues.get_header_value("ETag")}});
  EXPECT_EQ(manana.status, 200) << "la ventana corrió";
  EXPECT_EQ(manana.get_header_value("Last-Modified"), "Tue, 03 Mar 2026 04:00:00 GMT");
}

// The write and the clock share the second 15:00:00 (the clock reads 15:00:00.600), so the header
// is withheld. Once the clock reaches 15:00:01, the header appears with the write's time.
TEST_F(Servicio_, SinLastModifiedMientrasCorreElSegundoDeLaEscritura) {
  ok(db_->Ejecutar(ctx_, "UPDATE hogar SET escrito_en = '2026-03-02T15:00:00Z'"));
  ahora_ = UTC(2026, 3, 2, 15) + absl::Milliseconds(600);
  auto w = Pedir({{"If-Modified-Since", "Mon, 02 Mar 2026 15:00:00 GMT"}});
  EXPECT_EQ(w.status, 200) << "otra escritura en este segundo tendría la misma fecha";
  EXPECT_FALSE(w.has_header("Last-Modified"));
  ahora_ = UTC(2026, 3, 2, 15, 0, 1);
  EXPECT_EQ(Pedir().get_header_value("Last-Modified"), "Mon, 02 Mar 2026 15:00:00 GMT");
}

// The paths cover a well-formed secret that was never issued, an extra character, a short name, an
// uppercase extension, an empty name and a missing extension. All of them must give the same plain
// 404 with no ETag.
TEST_F(Servicio_, LoQueNoEsUnSecretoVivoEsUn404Pelado) {
  const std::string otro = ok(NuevoSecreto());
  for (const std::string& ruta : std::vector<std::string>{
           "/calendario/" + otro + ".ics", "/calendario/" + secreto_ + "x.ics", "/calendario/corto.ics",
           "/calendario/" + secreto_ + ".ICS", "/calendario/.ics", "/calendario/" + secreto_}) {
    auto w = Pedir({}, ruta);
    EXPECT_EQ(w.status, 404) << ruta;
    EXPECT_EQ(w.body, "404 page not found\n") << ruta;
    EXPECT_FALSE(w.has_header("ETag")) << ruta;
  }
}

// EsRuta looks only at the method and the path shape, and no database is involved. GET and HEAD on
// /calendario/<non-empty>.ics match, and nothing else does.
TEST(EsRuta, SoloGetYHeadDeUnPuntoIcs) {
  struct Caso {
    const char* metodo;
    const char* ruta;
    bool si;
  } casos[] = {
      {"GET", "/calendario/abc.ics", true},   {"HEAD", "/calendario/abc.ics", true},
      {"POST", "/calendario/abc.ics", false}, {"DELETE", "/calendario/abc.ics", false},
      {"GET", "/calendario/abc", false},      {"GET", "/calendario/.ics", false},
      {"GET", "/calendarios/abc.ics", false}, {"GET", "/tools/buscar_items", false},
  };
  for (const auto& c : casos) {
    httplib::Request r;
    r.method = c.metodo;
    r.path = c.ruta;
    EXPECT_EQ(Servicio::EsRuta(r), c.si) << c.metodo << " " << c.ruta;
  }
}

}  // namespace
}  // namespace tuk::calendario::prueba
