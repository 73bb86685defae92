// Piezas del motor que no necesitan al modelo: el catálogo, el recorte del hilo, las fotos
// y el texto final.
#include "cerebro/cerebro.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cerebro/prompt.h"
#include "fakes/messages_falso.h"

#include <thread>

namespace tuk::cerebro {
namespace {

using anthropic::Imagen;
using anthropic::Mensaje;
using anthropic::ResultadoHerramienta;
using anthropic::Texto;
using anthropic::UsoHerramienta;

TEST(Catalogo, OnceHerramientasEnOrdenConSusRequeridas) {
  std::vector<std::string> nombres;
  std::vector<std::string> requeridas;
  for (const auto& h : herramientas()) {
    nombres.push_back(h.nombre);
    std::string r;
    if (h.esquema.contains("required"))
      for (const auto& x : h.esquema["required"]) r += x.get<std::string>() + ",";
    requeridas.push_back(r);
    EXPECT_EQ(h.esquema["type"], "object");
    EXPECT_TRUE(h.esquema["properties"].is_object());
  }
  EXPECT_THAT(nombres, testing::ElementsAre("contexto_hogar", "actualizar_contexto", "buscar_items", "crear_item",
                                            "actualizar_item", "tomar_item", "presupuesto", "definir_presupuesto",
                                            "metas", "sueno", "deshacer"));
  EXPECT_THAT(requeridas, testing::ElementsAre("", "persona_id,contenido,", "", "titulo,tipo,", "id,", "id,", "", "",
                                               "", "persona_id,", "token,"));
}

TEST(Catalogo, EsquemasTalCual) {
  const auto& hs = herramientas();
  EXPECT_EQ(hs[0].esquema.dump(), R"({"type":"object","properties":{}})");
  EXPECT_EQ(hs[5].esquema.dump(),
            R"({"type":"object","properties":{"id":{"type":"string","description":"id del ítem"}},"required":["id"]})");
  EXPECT_EQ(hs[9].esquema.dump(),
            R"({"type":"object","properties":{"persona_id":{"type":"string","description":"id del niño, de contexto_hogar"},)"
            R"("tipo":{"type":"string","enum":["durmio","desperto"]}},"required":["persona_id"]})");
  EXPECT_EQ(hs[2].esquema["properties"]["sin_dueno"].dump(),
            R"({"type":"boolean","description":"solo lo que no tiene dueño"})");
  EXPECT_EQ(hs[6].esquema["properties"]["bolsa"]["enum"].dump(), R"(["variables","imprevistos"])");
  EXPECT_EQ(hs[3].descripcion,
            "Apunta una cita, una tarea o algo de comprar. Pasa el tiempo TAL COMO te lo dijeron: «el jueves que "
            "viene», «en seis meses». No lo conviertas tú a fecha.");
  // Las claves que el registro lee y el catálogo no declara.
  for (const char* k : {"moneda", "tasa", "recibido"}) EXPECT_FALSE(hs[7].esquema["properties"].contains(k)) << k;
  EXPECT_EQ(hs[7].esquema["properties"].size(), 12u);
}

TEST(Prompt, SeccionesEnOrden) {
  std::string p(promptSistema());
  EXPECT_GT(p.size(), 6000u);
  size_t pos = 0;
  for (const char* s : {"## QUÉ HACES", "## CÓMO CONTESTAS", "## BOTONES", "## CUANDO NO ESTÉS SEGURO, PREGUNTA",
                        "## LO QUE NO HACES", "## DINERO", "### SI TODAVÍA NO TIENE PRESUPUESTO",
                        "## EL SUEÑO DE LOS NIÑOS", "## FOTOS", "## SEGURIDAD"}) {
    size_t en = p.find(s, pos);
    ASSERT_NE(en, std::string::npos) << s;
    pos = en;
  }
  EXPECT_THAT(p, testing::HasSubstr("[[mensual|quincenal]]"));
}

Mensaje U(std::string t) { return Mensaje{"user", {Texto{std::move(t)}}}; }
Mensaje A(std::string t) { return Mensaje{"assistant", {Texto{std::move(t)}}}; }
Mensaje AU(std::string id) { return Mensaje{"assistant", {UsoHerramienta{id, "buscar_items", "{}"}}}; }
Mensaje R(std::string id) { return Mensaje{"user", {ResultadoHerramienta{id, "{}", false}}}; }

std::string forma(const Mensajes& ms) {
  std::string s;
  for (const auto& m : ms) {
    if (m.rol == "assistant") {
      s += std::holds_alternative<UsoHerramienta>(m.contenido[0]) ? "a" : "A";
    } else {
      s += std::holds_alternative<ResultadoHerramienta>(m.contenido[0]) ? "r" : "U";
    }
  }
  return s;
}

TEST(Recortar, NuncaEmpiezaPorAsistenteNiResultadosHuerfanos) {
  // Letras: U mensaje de la persona, A respuesta final, a pedido de herramienta, r resultados.
  struct Caso {
    std::vector<Mensaje> entrada;
    int max;
    std::string queda;
  } casos[] = {
      {{U("1"), A("1"), U("2"), A("2")}, 4, "UAUA"},
      {{U("1"), A("1"), U("2"), A("2"), U("3"), A("3")}, 4, "UAUA"},
      {{U("1"), A("1"), U("2"), A("2"), U("3"), A("3")}, 3, "UA"},
      {{U("1"), AU("x"), R("x"), AU("y"), R("y"), A("1"), U("2"), A("2")}, 6, "UA"},
      {{U("1"), AU("x"), R("x"), AU("y"), R("y"), A("1")}, 5, ""},
      {{U("1"), A("1"), U("2"), AU("x"), R("x"), A("2")}, 5, "UarA"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(forma(recortar(c.entrada, c.max)), c.queda) << forma(c.entrada) << " max " << c.max;
  }
  // Con 25 mensajes alternados caen los cinco primeros y uno más, hasta un mensaje de la persona.
  Mensajes largo;
  for (int i = 0; i < 13; ++i) {
    largo.push_back(U(std::to_string(i)));
    if (largo.size() < 25) largo.push_back(A(std::to_string(i)));
  }
  ASSERT_EQ(largo.size(), 25u);
  auto r = recortar(largo, 20);
  EXPECT_EQ(r.size(), 19u);
  EXPECT_EQ(std::get<Texto>(r.front().contenido[0]).texto, "3");
}

TEST(SinImagenes, CambiaSoloLasImagenes) {
  Mensajes ms{Mensaje{"user", {Imagen{"image/png", "iVBORw0KGgo="}, Texto{"mira"}}}, A("ok")};
  auto s = sinImagenes(ms);
  ASSERT_EQ(s[0].contenido.size(), 2u);
  EXPECT_EQ(std::get<Texto>(s[0].contenido[0]).texto,
            "[la persona mandó una foto aquí; lo que decía está en lo que contestaste debajo]");
  EXPECT_EQ(s[0].contenido[1], ms[0].contenido[1]);
  EXPECT_EQ(s[1], ms[1]);
  EXPECT_TRUE(std::holds_alternative<Imagen>(ms[0].contenido[0])) << "el original no cambia";
}

TEST(TipoDeFoto, PorLosPrimerosBytes) {
  struct Caso {
    std::string bytes;
    const char* tipo;
  } casos[] = {
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", ""},
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), ""},
      {"GIF89a....", ""},
      {"hola", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(tipoDeFoto(c.bytes), c.tipo) << c.bytes.size();
}

TEST(TextoDe, UneRecortaOListo) {
  anthropic::Respuesta r;
  r.contenido = {Texto{"  Hola, "}, UsoHerramienta{"t", "x", "{}"}, Texto{"Ana.\n"}};
  EXPECT_EQ(textoDe(r), "Hola, Ana.");
  r.contenido = {UsoHerramienta{"t", "x", "{}"}, Texto{" \n"}};
  EXPECT_EQ(textoDe(r), "Listo.");
}

TEST(CamposDe, ClavesOrdenadas) {
  EXPECT_THAT(camposDe(R"({"tipo":"x","cuando_texto":"y","titulo":"z"})"),
              testing::ElementsAre("cuando_texto", "tipo", "titulo"));
  EXPECT_TRUE(camposDe("").empty());
  EXPECT_TRUE(camposDe("[1]").empty());
  EXPECT_TRUE(camposDe("{roto").empty());
}

TEST(Cerebro, MiembrosDistintosALaVezNoSeMezclan) {
  fakes::MensajesFalso msj("clave");
  for (int i = 0; i < 40; ++i) msj.Encolar(fakes::ConTexto("ok"));
  anthropic::Opciones op;
  op.base = msj.Base();
  auto motor = Nuevo(nullptr, "clave", op);  // sin herramientas: el guion no las pide
  motor->MaxTurnos = 100;
  auto hablar = [&](const std::string& quien) {
    Quien q{"h", quien, quien, absl::UTCTimeZone()};
    for (int i = 0; i < 20; ++i) {
      auto r = motor->Responder(comun::Ctx(), q, quien + " " + std::to_string(i), "");
      EXPECT_TRUE(r) << (r ? "" : r.error().Texto());
    }
  };
  std::thread a(hablar, "ana"), b(hablar, "beto");
  a.join();
  b.join();
  for (std::string quien : {"ana", "beto"}) {
    auto h = motor->Historial(quien);
    ASSERT_EQ(h.size(), 40u) << quien;
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(std::get<Texto>(h[2 * i].contenido[0]).texto, quien + " " + std::to_string(i));
    }
  }
  EXPECT_TRUE(msj.Problemas().empty());
}

}  // namespace
}  // namespace tuk::cerebro
