// Retomar un intercambio a medias: lo que el motor guarda en cada paso y lo que hace con un
// avance guardado, con la capa de verdad sobre una base real y el modelo falso.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cerebro/cerebro.h"
#include "fakes/messages_falso.h"
#include "tools/base.h"

namespace tuk::cerebro {
namespace {

using anthropic::Mensaje;
using anthropic::ResultadoHerramienta;
using anthropic::UsoHerramienta;
using nlohmann::json;
using testing::HasSubstr;

// Scripted model reply that asks for one crear_item per (id, title) pair in a single turn and
// stops with tool_use.
fakes::Contestacion Pide(std::vector<std::pair<std::string, std::string>> usos) {
  std::vector<fakes::JsonOrdenado> bloques;
  for (const auto& [id, titulo] : usos) {
    bloques.push_back(fakes::BloqueUso(id, "crear_item", {{"titulo", titulo}, {"tipo", "tarea"}}));
  }
  return fakes::ConBloques(std::move(bloques), "tool_use");
}

// El assistant que pide leche y pan en una sola vuelta. Cada caso con sus títulos: crear
// de nuevo lo mismo al rato devolvería el primero (creación idempotente).
Mensaje lechePan(const std::string& sufijo = "") {
  // The suffix goes into both titles inside the JSON input; for example, " 2" gives "leche 2" and
  // "pan 2".
  return Mensaje{"assistant",
                 {UsoHerramienta{"tu_1", "crear_item", R"({"titulo":"leche)" + sufijo + R"(","tipo":"tarea"})"},
                  UsoHerramienta{"tu_2", "crear_item", R"({"titulo":"pan)" + sufijo + R"(","tipo":"tarea"})"}}};
}

// Engine connected to the fake model over HTTP and to the real store. The capa is passed with a
// no-op deleter, so the engine never deletes the fixture's capa.
class Retomar : public tools::prueba::BaseCapa {
 protected:
  void SetUp() override {
    BaseCapa::SetUp();
    anthropic::Opciones op;
    op.base = msj_.Base();
    motor_ = Nuevo(std::shared_ptr<const tools::Capa>(capa_.get(), [](const tools::Capa*) {}), "clave", op);
  }

  // Reanuda con `previo`; devuelve la respuesta y deja en guardados_ cada avance escrito.
  std::string reanudar(const std::string& previo) {
    // Records each saved progress in order and always reports success, so saving never interrupts
    // the run.
    Avance a{previo, [this](const std::string& t) -> comun::Res<void> {
                    guardados_.push_back(t);
                    return {};
                  }};
    // Every call resumes the same request for Ana; an empty previo means there is no saved
    // progress.
    auto r = motor_->Reanudar(ctx_, Quien{casa_, ana_, "Ana", zona_}, "apunta leche y pan", "", a);
    EXPECT_TRUE(r) << r.error().Texto();
    return r.value_or("");
  }

  int64_t items(const std::string& titulo) { return contar("SELECT COUNT(*) FROM item WHERE titulo = ?", {titulo}); }
  int64_t itemsLike(const std::string& patron) {
    return contar("SELECT COUNT(*) FROM item WHERE titulo LIKE ?", {patron});
  }

  // Built with the same key string that is given to the engine in SetUp.
  fakes::MensajesFalso msj_{"clave"};
  std::shared_ptr<Cerebro> motor_;
  std::vector<std::string> guardados_;
};

// Trace of the three saves. Before tu_1 runs: one message, an empty result set, and tu_1 in
// progress. Before tu_2: one result and tu_2 in progress. After the turn closes: two messages, no
// open results, and nothing in progress.
TEST_F(Retomar, GuardaAntesDeCadaHerramientaYAlCerrarLaVuelta) {
  // Dos escrituras que salen bien: la respuesta son sus recibos, sin segunda llamada.
  msj_.Encolar(Pide({{"tu_1", "leche"}, {"tu_2", "pan"}}));
  EXPECT_EQ(reanudar(""), "Listo, apunté «leche» y «pan».");
  // Only one model call is made, because the receipts themselves are the answer.
  EXPECT_EQ(msj_.Cuantas(), 1u);
  EXPECT_EQ(items("leche"), 1);
  EXPECT_EQ(items("pan"), 1);
  ASSERT_EQ(guardados_.size(), 3u);
  struct Paso {
    size_t mensajes;
    size_t resultados;  // de la vuelta a medias; SIZE_MAX si no hay
    std::string en_curso;
  } pasos[] = {{1, 0, "tu_1"}, {1, 1, "tu_2"}, {2, SIZE_MAX, ""}};
  for (size_t i = 0; i < 3; ++i) {
    auto h = LeerHecho(guardados_[i]);
    ASSERT_TRUE(h) << guardados_[i];
    EXPECT_EQ(h->mensajes.size(), pasos[i].mensajes) << i;
    EXPECT_EQ(h->resultados ? h->resultados->contenido.size() : SIZE_MAX, pasos[i].resultados) << i;
    EXPECT_EQ(h->en_curso, pasos[i].en_curso) << i;
  }
  // The saved assistant turn must equal lechePan() exactly, ids and inputs included.
  EXPECT_EQ(LeerHecho(guardados_[2])->mensajes[0], lechePan());
}

TEST_F(Retomar, DesdeLoGuardado) {
  const std::string okLeche = R"({"ok":true,"mensaje":"leche apuntada"})";
  struct Caso {
    std::string nombre;
    Hecho previo;
    int64_t leche, pan;        // ítems creados al retomar
    std::string resultado2;    // el resultado de tu_2 que ve el modelo ("" si no se ve)
    bool error2;
  };
  Mensaje conLeche{"user", {ResultadoHerramienta{"tu_1", okLeche, false}}};
  // A closed turn repeats nothing. With tu_1 answered, tu_2 runs. With tu_2 in progress its
  // outcome is unknown, so it is not rerun and the model sees kPasoIncierto as an error. With tu_1
  // in progress and no results, tu_1 is not rerun (leche stays 0) but tu_2 runs.
  const Caso casos[] = {
      {"vuelta cerrada: no se repite nada", Hecho{{lechePan(" 1"), Mensaje{"user", {ResultadoHerramienta{"tu_1", okLeche, false}, ResultadoHerramienta{"tu_2", "pan listo", false}}}}, std::nullopt, ""}, 0, 0, "pan listo", false},
      {"la segunda no empezó: se corre", Hecho{{lechePan(" 2")}, conLeche, ""}, 0, 1, "", false},
      {"la segunda empezó y no se sabe: no se repite", Hecho{{lechePan(" 3")}, conLeche, "tu_2"}, 0, 0, kPasoIncierto, true},
      {"la primera empezó: incierta, y la segunda se corre", Hecho{{lechePan(" 4")}, Mensaje{"user", {}}, "tu_1"}, 0, 1, "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Counts by title prefix and compares differences, because earlier cases leave their items in
    // the store. The distinct suffixes stop idempotent creation from matching an earlier case's
    // item.
    const int64_t leche = itemsLike("leche%"), pan = itemsLike("pan%");
    guardados_.clear();
    // Called between cases so each run starts only from its own saved progress.
    motor_->Olvidar(ana_);
    size_t antes = msj_.Cuantas();
    msj_.Encolar(fakes::ConTexto("Listo."));
    EXPECT_EQ(reanudar(*EscribirHecho(c.previo)), "Listo.");
    EXPECT_EQ(itemsLike("leche%") - leche, c.leche);
    EXPECT_EQ(itemsLike("pan%") - pan, c.pan);
    auto recibidas = msj_.Recibidas();
    ASSERT_EQ(recibidas.size(), antes + 1) << "una sola llamada al modelo";
    const json& ms = recibidas.back().json["messages"];
    // The model must see the request, the assistant turn, and one user message with both results
    // in order, whether those results were saved or produced just now.
    ASSERT_EQ(ms.size(), 3u) << ms.dump();
    EXPECT_EQ(ms[1]["content"][0]["id"], "tu_1");
    const json& rs = ms[2]["content"];
    ASSERT_EQ(rs.size(), 2u) << rs.dump();
    EXPECT_EQ(rs[0]["tool_use_id"], "tu_1");
    EXPECT_EQ(rs[1]["tool_use_id"], "tu_2");
    if (!c.resultado2.empty()) {
      EXPECT_EQ(rs[1]["content"][0]["text"], c.resultado2);
    }
    EXPECT_EQ(rs[1]["is_error"], c.error2);
    EXPECT_TRUE(msj_.Problemas().empty()) << msj_.Problemas().front();
  }
}

TEST_F(Retomar, UnAvanceIlegibleEmpiezaDeCero) {
  msj_.Encolar(Pide({{"tu_1", "leche"}}));
  // Captured to check the log line about the unreadable progress.
  testing::internal::CaptureStderr();
  EXPECT_EQ(reanudar("{esto no es json"), "Listo, apunté «leche».");
  std::string reg = testing::internal::GetCapturedStderr();
  EXPECT_THAT(reg, HasSubstr("cerebro: no pude leer lo ya hecho con " + ana_ + ": lo hecho no es un objeto JSON; "
                             "empiezo de cero"));
  EXPECT_EQ(items("leche"), 1);
  EXPECT_EQ(msj_.Cuantas(), 1u);
}

TEST(Hecho, IdaYVuelta) {
  Hecho h{{lechePan(), Mensaje{"user", {ResultadoHerramienta{"tu_1", "a", false}, ResultadoHerramienta{"tu_2", "b", true}}},
           Mensaje{"assistant", {UsoHerramienta{"tu_3", "buscar_items", "{}"}}}},
          Mensaje{"user", {}},
          "tu_3"};
  auto t = EscribirHecho(h);
  ASSERT_TRUE(t);
  auto v = LeerHecho(*t);
  ASSERT_TRUE(v) << v.error().Texto();
  EXPECT_EQ(v->mensajes, h.mensajes);
  EXPECT_EQ(v->resultados, h.resultados);
  EXPECT_EQ(v->en_curso, "tu_3");
  // Each of these inputs must fail to read as a Hecho.
  for (const char* malo : {"[]", R"({"mensajes":[{"role":"user","content":[]}]})",
                           R"({"mensajes":[],"resultados":{"role":"user","content":[]}})"}) {
    EXPECT_FALSE(LeerHecho(malo)) << malo;
  }
}

}  // namespace
}  // namespace tuk::cerebro
