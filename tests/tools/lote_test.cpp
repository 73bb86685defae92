// Las herramientas que escriben, corridas juntas en un lote del escritor, dejan lo mismo que
// corridas de a una: mismos recibos, mismo diario, mismo dedup, mismas novedades.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "base.h"
#include "comun/escritor.h"

namespace tuk::tools::prueba {
namespace {

using namespace std::chrono_literals;

// Una casa con Ana y Beto y otra con Zoe, en su propia base.
struct Casa {
  explicit Casa(const std::string& ruta) {
    db = tuk::prueba::BaseMigrada(ruta);
    alm = almacen::Nuevo(db);
    capa = std::make_unique<Capa>(Capa::Piezas{.Almacen = alm,
                                               .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db)),
                                               .Resolutor = std::make_shared<tiempo::Falso>()});
    casa = ok(alm->CrearHogar(ctx, "Casa", "America/Santo_Domingo")).ID;
    otra = ok(alm->CrearHogar(ctx, "Otra", "UTC")).ID;
    ana = ok(alm->CrearPersona(ctx, casa, "Ana", "adulto", "1")).ID;
    beto = ok(alm->CrearPersona(ctx, casa, "Beto", "menor", "")).ID;
    zoe = ok(alm->CrearPersona(ctx, otra, "Zoe", "adulto", "2")).ID;
  }
  EntradaCrear entrada(const std::string& titulo) const {
    EntradaCrear e;
    e.HogarID = casa;
    e.Titulo = titulo;
    e.Tipo = "tarea";
    e.CreadoPor = ana;
    e.Origen = "prueba";
    e.Ahora = absl::FromUnixSeconds(1772733600);  // un jueves
    return e;
  }
  comun::Ctx ctx;
  std::shared_ptr<comun::Db> db;
  std::shared_ptr<almacen::Almacen> alm;
  std::unique_ptr<Capa> capa;
  std::string casa, otra, ana, beto, zoe;
  std::map<std::string, std::string> v;  // ids y tokens que un paso deja a los siguientes
};

struct Paso {
  const char* que;
  std::function<comun::Res<Recibo>(Casa&)> f;
};

const std::vector<Paso>& pasos() {
  static const std::vector<Paso> p = {
      {"crear", [](Casa& c) {
         auto r = c.capa->CrearItem(c.ctx, c.entrada("Comprar pan"));
         if (r && r->Item) c.v["pan"] = r->Item->ID, c.v["tok_pan"] = r->TokenDeshacer;
         return r;
       }},
      {"el mismo otra vez", [](Casa& c) { return c.capa->CrearItem(c.ctx, c.entrada("  comprar   PAN ")); }},
      {"creador de otro hogar",
       [](Casa& c) {
         auto e = c.entrada("Ajeno");
         e.CreadoPor = c.zoe;
         return c.capa->CrearItem(c.ctx, e);
       }},
      {"recurrente", [](Casa& c) {
         auto e = c.entrada("Sacar la basura");
         e.CadenciaTexto = "todos los martes";
         auto r = c.capa->CrearItem(c.ctx, e);
         if (r && r->Item) c.v["basura"] = r->Item->ID;
         return r;
       }},
      {"completar el recurrente", [](Casa& c) {
         almacen::Cambios k;
         k.Completar = true;
         auto r = c.capa->ActualizarItem(c.ctx, c.casa, c.v["basura"], k);
         if (r) c.v["tok_basura"] = r->TokenDeshacer;
         return r;
       }},
      {"tomar", [](Casa& c) { return c.capa->TomarItem(c.ctx, c.casa, c.v["pan"], c.beto); }},
      {"deshacer la creación con cambios después",
       [](Casa& c) { return c.capa->Deshacer(c.ctx, c.casa, c.v["tok_pan"]); }},
      {"deshacer la completada", [](Casa& c) { return c.capa->Deshacer(c.ctx, c.casa, c.v["tok_basura"]); }},
      {"deshacer dos veces", [](Casa& c) { return c.capa->Deshacer(c.ctx, c.casa, c.v["tok_basura"]); }},
      {"dueño de otro hogar", [](Casa& c) { return c.capa->TomarItem(c.ctx, c.casa, c.v["pan"], c.zoe); }},
      {"perfil", [](Casa& c) { return c.capa->ActualizarContexto(c.ctx, c.casa, c.beto, "le gusta el pan", c.ana); }},
      {"otro perfil", [](Casa& c) { return c.capa->ActualizarContexto(c.ctx, c.casa, c.beto, "y la leche", c.ana); }},
  };
  return p;
}

// Sin ids, tokens ni instantes, que cambian de una corrida a otra.
std::string normal(std::string s) {
  static const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex kInstante("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z");
  s = std::regex_replace(s, kUUID, "<id>");
  return std::regex_replace(s, kInstante, "<t>");
}

// Lo que quedó en la base, normalizado.
std::string estado(Casa& c) {
  std::string out;
  auto volcar = [&](const std::string& sql) {
    EXPECT_TRUE(c.db->Consultar(c.ctx, sql, {}, [&](const comun::Fila& f) -> comun::Res<void> {
      for (int i = 0; i < f.Columnas(); ++i) out += (i ? "|" : "") + f.Texto(i);
      out += "\n";
      return {};
    }));
  };
  volcar("SELECT titulo, completado_en IS NULL, asignado_a IS NULL, origen FROM item ORDER BY rowid");
  volcar("SELECT accion, antes IS NULL, despues, deshecho_en IS NULL, hijo_id IS NULL FROM escritura ORDER BY rowid");
  volcar("SELECT COUNT(*) FROM dedup");
  volcar("SELECT texto FROM novedad ORDER BY rowid");
  volcar("SELECT contenido, version FROM perfil ORDER BY rowid");
  return normal(out);
}

TEST(HerramientasEnLote, DejanLoMismoQueDeAUna) {
  tuk::prueba::CarpetaTemporal dir;
  Casa sola(dir.Archivo("sola.db")), enLote(dir.Archivo("lote.db"));

  std::vector<std::string> recibos_solos;
  for (const auto& p : pasos()) recibos_solos.push_back(normal(ok(p.f(sola)).Texto()));

  // Todos los pasos en un solo lote: el escritor queda ocupado hasta que todos esperan.
  comun::Escritor e(enLote.db);
  std::atomic<bool> empezo{false};
  const size_t n = pasos().size();
  std::thread tapon([&] {
    e.Hacer([&] {
      empezo = true;
      while (e.EnCola() < n) std::this_thread::sleep_for(1ms);
    });
  });
  while (!empezo) std::this_thread::sleep_for(1ms);
  const uint64_t lotes = e.Lotes();
  std::vector<std::string> recibos_lote(n);
  std::vector<std::thread> hs;
  for (size_t i = 0; i < n; ++i) {
    hs.emplace_back([&, i] {
      comun::Res<Recibo> r = comun::Falla("sin correr");
      e.Hacer([&] { r = pasos()[i].f(enLote); });
      recibos_lote[i] = r ? normal(r->Texto()) : "error: " + r.error().Texto();
    });
    // El último ya no: al entrar suelta el tapón y la cola se vacía.
    if (i + 1 < n) {
      while (e.EnCola() < i + 1) std::this_thread::sleep_for(1ms);
    }
  }
  for (auto& h : hs) h.join();
  tapon.join();
  EXPECT_EQ(e.Lotes() - lotes, 2u) << "el tapón y los pasos, en dos lotes";

  for (size_t i = 0; i < n; ++i) EXPECT_EQ(recibos_lote[i], recibos_solos[i]) << pasos()[i].que;
  EXPECT_EQ(estado(enLote), estado(sola));
  // Y lo que se espera de esa secuencia, para que la comparación no pase con dos bases vacías.
  EXPECT_THAT(recibos_solos[1], testing::HasSubstr("ya existía algo igual, no se duplicó: "));
  EXPECT_THAT(recibos_solos[6], testing::HasSubstr("hay cambios más recientes"));
  EXPECT_THAT(recibos_solos[8], testing::HasSubstr("ese deshacer ya no está disponible"));
  EXPECT_EQ(ok(enLote.db->Entero(enLote.ctx, "SELECT COUNT(*) FROM escritura")), 4);
}

}  // namespace
}  // namespace tuk::tools::prueba
