// Un POST multipart/form-data leído por el analizador de cpp-httplib: cada campo y el
// archivo llegan enteros, también bytes binarios con ceros y saltos de línea.
#include <gtest/gtest.h>
#include <httplib.h>

#include "comun/http.h"
#include "util/servidor.h"

namespace tuk::comun::http {
namespace {

TEST(HttpPartes, CamposYArchivoLleganEnteros) {
  prueba::ServidorLocal s;
  std::string visto;
  s.S().Post("/subir", [&](const httplib::Request& r, httplib::Response& w) {
    for (const auto& [nombre, f] : r.files) {
      visto += nombre + "|" + f.filename + "|" + f.content_type + "|" + std::to_string(f.content.size()) + "\n";
    }
    w.set_content(r.get_file_value("foto").content == std::string("\x89PNG\r\n\0\x1a--x", 11) ? "igual" : "distinto",
                  "text/plain");
  });
  s.S().Post("/eco", [](const httplib::Request& r, httplib::Response& w) { w.set_content(r.body, "text/plain"); });
  Peticion p;
  p.metodo = "POST";
  p.url = s.URL("/subir");
  p.partes = {{"chat_id", "-1001", "", ""},
              {"foto", std::string("\x89PNG\r\n\0\x1a--x", 11), "dibujo.png", "image/png"},
              {"caption", "Sueño de Sofía", "", ""}};
  auto r = Hacer(Ctx::Fondo(), p);
  ASSERT_TRUE(r) << r.error().Texto();
  EXPECT_EQ(r->estado, 200);
  EXPECT_EQ(r->cuerpo, "igual");
  EXPECT_EQ(visto, "caption|||16\nchat_id|||5\nfoto|dibujo.png|image/png|11\n");
  // El mismo hilo sigue sirviendo para un POST común tras uno con partes.
  Peticion q;
  q.metodo = "POST";
  q.url = s.URL("/eco");
  q.cuerpo = "a=1";
  auto r2 = Hacer(Ctx::Fondo(), q);
  ASSERT_TRUE(r2) << r2.error().Texto();
  EXPECT_EQ(r2->cuerpo, "a=1");
}

}  // namespace
}  // namespace tuk::comun::http
