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
            R"("tipo":{"type":"string","enum":["durmio","desperto"]},)"
            R"("cuando_texto":{"type":"string","description":"si no fue ahora, cuándo, en crudo: «hace 20 minutos», «a las 12:45»"}},)"
            R"("required":["persona_id"]})");
  EXPECT_EQ(hs[2].esquema["properties"]["sin_dueno"].dump(),
            R"({"type":"boolean","description":"solo lo que no tiene dueño"})");
  EXPECT_EQ(hs[6].esquema["properties"]["bolsa"]["enum"].dump(), R"(["variables","imprevistos"])");
  EXPECT_EQ(hs[3].descripcion,
            "Apunta una cita, una tarea o algo de comprar. Pasa el tiempo TAL COMO te lo dijeron: «el jueves que "
            "viene», «en seis meses». No lo conviertas tú a fecha.");
  // definir_presupuesto declara, con qué es cada una, todas las claves que su llamada lee: sin
  // ellas el ingreso en otra moneda solo anda si el modelo adivina los nombres.
  const auto& props = hs[7].esquema["properties"];
  const std::vector<std::string> leidas = {"ciclo",    "ingreso", "variables", "imprevistos", "ahorro",
                                           "fijo",     "monto",   "dia",       "quitar_fijo", "tarjeta",
                                           "dia_corte", "dia_pago", "moneda",  "tasa",        "recibido"};
  for (const auto& k : leidas) {
    ASSERT_TRUE(props.contains(k)) << k;
    EXPECT_EQ(props[k]["type"], "string") << k;
    EXPECT_TRUE(props[k].contains("enum") || !props[k].value("description", "").empty()) << k;
  }
  EXPECT_EQ(props.size(), leidas.size());
  EXPECT_THAT(props["moneda"]["description"].get<std::string>(), testing::HasSubstr("DOP"));
}

TEST(Prompt, SeccionesEnOrden) {
  std::string p(promptSistema());
  // Solo lo que cambia lo que hace el modelo: lo que ya dicen el catálogo o los recibos, no.
  EXPECT_LE(p.size(), 4500u);
  EXPECT_GT(p.size(), 3000u);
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

// La guía de montar el presupuesto viaja en el resultado que la necesita, no en las
// instrucciones: con el resultado de definir_presupuesto y con el que dice que no hay
// presupuesto; los demás resultados salen tal cual.
TEST(Prompt, LaGuiaDelPresupuestoVaEnElResultado) {
  EXPECT_EQ(std::string(promptSistema()).find("día de corte"), std::string::npos);
  const std::string sin =
      R"({"ok":false,"mensaje":"esta persona todavía no tiene presupuesto configurado: falta al menos cuánto cobra por período"})";
  struct Caso {
    std::string herramienta, resultado;
    bool guia;
  } casos[] = {
      {"presupuesto", sin, true},
      {"metas", sin, true},
      {"definir_presupuesto", R"({"ok":true,"mensaje":"listo, apuntado"})", true},
      {"presupuesto", R"({"ok":true,"mensaje":"apuntado: 100 en pan"})", false},
      {"crear_item", R"({"ok":true,"mensaje":"leche"})", false},
      {"definir_presupuesto", "la herramienta falló: disco lleno", false},
  };
  for (const auto& c : casos) {
    std::string r = conGuia(c.herramienta, c.resultado);
    if (!c.guia) {
      EXPECT_EQ(r, c.resultado);
      continue;
    }
    auto j = nlohmann::json::parse(r);
    EXPECT_EQ(j["guia"], kGuiaPresupuesto);
    EXPECT_EQ(j["mensaje"], nlohmann::json::parse(c.resultado)["mensaje"]);
    // Se guarda entero en el hilo: el paso siguiente del montaje la sigue viendo.
    EXPECT_LE(r.size(), kMaxResultadoGuardado) << c.herramienta;
  }
}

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

TEST(Recortar, ASaltosDeLaMarcaAltaALaBaja) {
  // Un mensaje con una vuelta de herramientas (U a r A) y los demás sencillos (U A).
  auto hilo = [](std::vector<bool> conVuelta) {
    Mensajes ms;
    for (size_t i = 0; i < conVuelta.size(); ++i) {
      ms.push_back(U(std::to_string(i)));
      if (conVuelta[i]) {
        ms.push_back(AU("t" + std::to_string(i)));
        ms.push_back(R("t" + std::to_string(i)));
      }
      ms.push_back(A(std::to_string(i)));
    }
    return ms;
  };
  struct Caso {
    std::vector<bool> conVuelta;
    size_t quedan;
    const char* empieza;  // texto del primer mensaje que queda
  } casos[] = {
      // Hasta la marca alta no se toca nada.
      {std::vector<bool>(15, false), 30, "0"},
      // Al pasarla se vuelve a la baja, justo en un mensaje de la persona.
      {std::vector<bool>(16, false), 14, "9"},
      // Si la posición de la marca baja cae dentro de una vuelta de herramientas, se retrocede
      // hasta su mensaje: nunca se empieza por resultados ni se ven menos de 14.
      {{false, false, false, false, false, false, false, false, true, false, false, false, false, false, false},
       16, "8"},
      {{false, false, false, false, false, false, false, true, true, false, false, false, false, false, false},
       16, "8"},
  };
  for (const auto& c : casos) {
    Mensajes ms = hilo(c.conVuelta);
    auto r = recortar(ms, 30, 14);
    EXPECT_EQ(r.size(), c.quedan) << forma(ms);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(forma({r.front()}), "U");
    EXPECT_EQ(std::get<Texto>(r.front().contenido[0]).texto, c.empieza) << forma(ms);
    EXPECT_GE(r.size(), 14u);
    // Lo que queda es el final del hilo, tal cual.
    EXPECT_TRUE(std::equal(r.begin(), r.end(), ms.end() - static_cast<long>(r.size())));
  }
  // Mensajes seguidos después de un corte comparten su comienzo hasta la siguiente marca alta.
  Mensajes ms = recortar(hilo(std::vector<bool>(16, false)), 30, 14);
  Mensaje primero = ms.front();
  for (int i = 0; i < 8; ++i) {
    ms.push_back(U("n"));
    ms.push_back(A("n"));
    ms = recortar(std::move(ms), 30, 14);
    EXPECT_EQ(ms.front(), primero) << i;
  }
  ms.push_back(U("n"));
  ms.push_back(A("n"));
  EXPECT_NE(recortar(ms, 30, 14).front(), primero) << "pasó la marca alta otra vez";
}

// Mensajes contestados con sus recibos: el hilo sigue con el pedido de herramientas y el
// mensaje siguiente de la persona lleva, delante, los resultados. Ese mensaje sirve de
// comienzo al recortar, sin los resultados cuyas llamadas quedaron cortadas.
TEST(Recortar, ConRecibosComoRespuestaElHiloTambienSeCorta) {
  Mensajes ms{U("0")};
  for (int i = 1; i <= 20; ++i) {
    ms.push_back(AU("t" + std::to_string(i)));
    ms.push_back(Mensaje{"user", {ResultadoHerramienta{"t" + std::to_string(i), "{}", false}, Texto{std::to_string(i)}}});
  }
  ASSERT_EQ(ms.size(), 41u);
  for (auto r : {recortar(ms, 30, 14), alMenos(ms, 14)}) {
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.size(), 30u);
    EXPECT_GE(r.size(), 14u);
    ASSERT_EQ(r.front().rol, "user");
    ASSERT_EQ(r.front().contenido.size(), 1u) << "sin los resultados de una llamada cortada";
    EXPECT_EQ(r.front().contenido[0], anthropic::Bloque(Texto{"13"}));
    // Lo demás, tal cual.
    EXPECT_TRUE(std::equal(r.begin() + 1, r.end(), ms.end() - static_cast<long>(r.size()) + 1));
  }
}

TEST(Recortar, HiloFrioVuelveAlMinimoSinHuerfanos) {
  Mensajes veinte;
  for (int i = 0; i < 10; ++i) {
    veinte.push_back(U(std::to_string(i)));
    veinte.push_back(A(std::to_string(i)));
  }
  struct Caso {
    Mensajes entrada;
    int min;
    std::string queda;
  } casos[] = {
      // Con `min` o menos, nada cambia.
      {{U("1"), A("1"), U("2"), A("2")}, 4, "UAUA"},
      // Los últimos 14, empezando por un mensaje de la persona.
      {veinte, 14, "UAUAUAUAUAUAUA"},
      // La posición cae en una vuelta de herramientas: se retrocede hasta su mensaje y se ven más.
      {{U("1"), A("1"), U("2"), AU("x"), R("x"), A("2"), U("3"), A("3")}, 5, "UarAUA"},
      // Sin un comienzo sano hacia atrás, el hilo queda entero.
      {{AU("x"), R("x"), A("1"), U("2"), A("2")}, 4, "arAUA"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(forma(alMenos(c.entrada, c.min)), c.queda) << forma(c.entrada) << " min " << c.min;
  }
  auto r = alMenos(veinte, 14);
  EXPECT_EQ(std::get<Texto>(r.front().contenido[0]).texto, "3");
  EXPECT_TRUE(std::equal(r.begin(), r.end(), veinte.end() - 14));
}

TEST(Acortar, ResultadosLargosGuardanMensajeIdsYNota) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    ids.push_back("0190a1b2-0000-7000-8000-0000000000" + std::to_string(10 + i));
    items.push_back({{"id", ids.back()}, {"titulo", "Cosa con título largo número " + std::to_string(i)}});
  }
  std::string largo = nlohmann::ordered_json{{"ok", true}, {"mensaje", "25 ítems"}, {"items", items}}.dump();
  ASSERT_GT(largo.size(), kMaxResultadoGuardado);
  auto corto = nlohmann::json::parse(acortar(largo));
  EXPECT_EQ(corto["ok"], true);
  EXPECT_EQ(corto["mensaje"], "25 ítems");
  EXPECT_EQ(corto["ids"].get<std::vector<std::string>>(), ids);
  EXPECT_EQ(corto["nota"], kNotaAcortado);
  EXPECT_FALSE(corto.contains("items"));
  EXPECT_LT(acortar(largo).size(), largo.size());

  // Un recibo de un ítem con su token de deshacer: el token se queda.
  std::string conToken = nlohmann::ordered_json{{"ok", true},
                                                {"mensaje", "Cita"},
                                                {"item", {{"id", "it-1"}, {"notas", std::string(1500, 'x')}}},
                                                {"token_deshacer", "tok-9"}}
                             .dump();
  auto c2 = nlohmann::json::parse(acortar(conToken));
  EXPECT_EQ(c2["token_deshacer"], "tok-9");
  EXPECT_EQ(c2["ids"], nlohmann::json::array({"it-1"}));

  // Lo corto y lo justo en el límite quedan igual; un texto largo que no es JSON se corta.
  EXPECT_EQ(acortar(R"({"ok":true,"mensaje":"Leche"})"), R"({"ok":true,"mensaje":"Leche"})");
  std::string justo(kMaxResultadoGuardado, 'a');
  EXPECT_EQ(acortar(justo), justo);
  auto c3 = nlohmann::json::parse(acortar(std::string(3000, 'b')));
  EXPECT_LT(c3["mensaje"].get<std::string>().size(), 600u);
  EXPECT_EQ(c3["nota"], kNotaAcortado);

  // En un hilo solo cambian los resultados largos.
  Mensajes ms{U("busca"), AU("x"), Mensaje{"user", {ResultadoHerramienta{"x", largo, false}}}, A("hay 25"),
              U("y?"), AU("y"), R("y"), A("nada")};
  auto a = acortarResultados(ms);
  EXPECT_EQ(std::get<ResultadoHerramienta>(a[2].contenido[0]).texto, acortar(largo));
  EXPECT_EQ(std::get<ResultadoHerramienta>(a[2].contenido[0]).id_uso, "x");
  for (size_t i : {0, 1, 3, 4, 5, 6, 7}) EXPECT_EQ(a[i], ms[i]) << i;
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
      EXPECT_EQ(std::get<Texto>(h[2 * i].contenido.back()).texto, quien + " " + std::to_string(i));
    }
  }
  EXPECT_TRUE(msj.Problemas().empty());
}

}  // namespace
}  // namespace tuk::cerebro
