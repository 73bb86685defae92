// La segunda semana de una familia con el ejecutable real, el reloj de pared puesto por
// libfaketime y los falsos de Telegram y del modelo: Ana y Beto (adultos), Caro (15 años,
// con teléfono) y Lía (la chiquita, sin teléfono), en Santo Domingo. Las tareas que se
// repiten siguen siendo de quien las hace, una cita se mueve con palabras, el sueño se
// apunta después, un despertar de madrugada no daña la ventana, el promedio de /sueno solo
// cuenta días enteros y lo pendiente no trae lo que ya pasó.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <absl/time/civil_time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "comun/db.h"
#include "comun/zona.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "sueno/sueno.h"
#include "util/base_migrada.h"
#include "util/latidos.h"
#include "util/proceso.h"
#include "util/reloj_falso.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

constexpr const char* kClave = "sk-ant-semana-NO-SALE-5521";
constexpr const char* kZona = "America/Santo_Domingo";
constexpr int64_t kAna = 500, kBeto = 501, kCaro = 502;

// La primera columna de la primera fila como texto; "" si no hay.
std::string TextoEn(const std::string& ruta, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string s;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      if (auto* t = sqlite3_column_text(st, 0)) s = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return s;
}

class SemanaE2E : public testing::Test {
 protected:
  const absl::TimeZone zona_ = comun::CargarZona(kZona);

  // Hora local de Santo Domingo, enero de 2027 (el 4 es lunes).
  absl::Time sd(int dia, int h, int m = 0) const {
    return absl::FromCivil(absl::CivilSecond(2027, 1, dia, h, m, 0), zona_);
  }
  static std::string utc(absl::Time t) { return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone()); }

  void SetUp() override {
    if (!std::filesystem::exists(prueba::kFaketime)) GTEST_SKIP() << "falta libfaketime (paquete libfaketime)";
    db_ = prueba::BaseMigrada(dir_.Archivo("tuk.db"), 1);
    Sql("INSERT INTO hogar (id, nombre, zona, creado_en) VALUES ('h1', 'Casa', ?, '2026-12-01T00:00:00Z')", {kZona});
    // El resumen de la mañana a las 5: lo que se mira aquí pasa después y no se mezcla.
    Sql("UPDATE hogar SET digest_hora = 5");
    for (auto [id, nombre, rol, tg] : {std::tuple{"p-ana", "Ana", "adulto", "500"},
                                       std::tuple{"p-beto", "Beto", "adulto", "501"},
                                       std::tuple{"p-caro", "Caro", "menor", "502"}}) {
      Sql("INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES (?, 'h1', ?, ?, ?)",
          {id, nombre, rol, tg});
    }
    Sql("INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p-lia', 'h1', 'Lía', 'menor')");
  }

  void TearDown() override {
    tg_.Soltar();
    msj_.Liberar();
    if (!proc_) return;
    proc_->Senal(SIGTERM);
    EXPECT_EQ(proc_->Esperar(30s), 0);
    std::string s = proc_->Salida();
    EXPECT_THAT(s, Not(HasSubstr(kClave)));
    EXPECT_THAT(s, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(s, Not(HasSubstr("runtime error")));
    EXPECT_THAT(msj_.Problemas(), testing::IsEmpty()) << "el falso del modelo rechazó una petición";
  }

  void Sql(const std::string& sql, const comun::Args& args = {}) {
    ASSERT_TRUE(db_->Ejecutar(comun::Ctx(), sql, args)) << sql;
  }

  // Un ítem sembrado antes de arrancar, creado por Ana a fin de año.
  void Item(const std::string& id, const std::string& titulo, const std::string& tipo, absl::Time inicio,
            std::optional<absl::Time> fin = std::nullopt, bool todoElDia = false,
            std::optional<std::string> dueno = std::nullopt, std::optional<std::string> cadencia = std::nullopt,
            bool estimado = false) {
    Sql("INSERT INTO item (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, asignado_a, creado_por, origen, "
        "creado_en, estimado, cadencia) VALUES (?, 'h1', ?, ?, ?, ?, ?, ?, 'p-ana', 'telegram', "
        "'2026-12-31T12:00:00Z', ?, ?)",
        {id, titulo, tipo, utc(inicio), fin ? std::optional<std::string>(utc(*fin)) : std::nullopt, todoElDia,
         dueno, estimado, cadencia});
  }

  // La hora de pared del ejecutable. Abseil relee el reloj cada 2 s más o menos.
  void Reloj(absl::Time t) {
    std::ofstream(reloj_) << "@" << absl::FormatTime("%Y-%m-%d %H:%M:%S", t, absl::UTCTimeZone()) << "\n";
    if (proc_) std::this_thread::sleep_for(2200ms);
  }

  void Lanzar() {
    db_->Cerrar();
    std::map<std::string, std::string> env{{"TUK_TELEGRAM_TOKEN", tg_.Token()},
                                           {"TUK_CODIGO_ALTA", "codigo-semana"},
                                           // El guion del modelo trae su segunda vuelta.
                                           {"TUK_SEGUNDA_VUELTA", "1"},
                                           {"TUK_TELEGRAM_URL", tg_.Base()},
                                           {"TUK_LATIDO", latidos_.URL()},
                                           {"TUK_PAUSA_RECIBIR", "20ms"},
                                           {"TUK_ESPERA_RECIBIR", "1s"},
                                           {"TUK_PERIODO_RECORDADOR", "200ms"},
                                           {"ANTHROPIC_API_KEY", kClave},
                                           {"ANTHROPIC_BASE_URL", msj_.Base()},
                                           {"TZ", "UTC"}};
    prueba::ConRelojDe(env, reloj_);
    proc_ = std::make_unique<prueba::Proceso>(std::vector<std::string>{prueba::BinarioTuk(), "-bot", "-db", "tuk.db"},
                                              env, dir_.Ruta().string(), dir_.Archivo("salida.txt"));
    ASSERT_TRUE(proc_->EsperarTexto("bot escuchando (Ctrl-C para parar)", 30s)) << proc_->Salida();
  }

  // Unas pasadas completas más del recordador.
  bool Pasadas(int n) {
    int meta = latidos_.Llegados() + n;
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (latidos_.Llegados() < meta && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
    return latidos_.Llegados() >= meta;
  }

  int Cuantos(int64_t chat, const std::string& texto) const {
    auto v = tg_.TextosA(chat);
    return static_cast<int>(std::count(v.begin(), v.end(), texto));
  }
  bool EsperarA(int64_t chat, const std::string& texto, int n) {
    auto fin = std::chrono::steady_clock::now() + 30s;
    while (Cuantos(chat, texto) < n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
    return Cuantos(chat, texto) >= n;
  }
  std::vector<std::string> Con(int64_t chat, const std::string& parte) const {
    std::vector<std::string> v;
    for (const auto& t : tg_.TextosA(chat))
      if (t.find(parte) != std::string::npos) v.push_back(t);
    return v;
  }

  // Un turno con el modelo: pide las herramientas (cada una con la respuesta del resolutor
  // que le toque, si la pide), contesta `final` y espera a que le llegue a `chat`.
  struct Uso {
    std::string herramienta;
    fakes::JsonOrdenado entrada;
    std::string resolucion;  // lo que contesta el resolutor; "" si no se le pregunta
  };
  void Turno(int64_t chat, const std::string& nombre, const std::string& texto, const std::vector<Uso>& usos,
             const std::string& final) {
    for (const auto& u : usos) {
      msj_.Encolar(ConBloques({BloqueUso(fmt::format("tu_{}", ++usos_), u.herramienta, u.entrada)}, "tool_use"));
      if (!u.resolucion.empty()) msj_.Encolar(ConTexto(u.resolucion));
    }
    msj_.Encolar(ConTexto(final));
    int antes = Cuantos(chat, final);
    tg_.EncolarTexto(chat, chat, nombre, texto);
    ASSERT_TRUE(EsperarA(chat, final, antes + 1)) << texto << "\n" << proc_->Salida();
  }

  // Lo que la herramienta le devolvió al modelo en el último turno con ese uso.
  std::string Resultado(int uso) const {
    const std::string id = fmt::format("tu_{}", uso);
    std::string out;
    for (const auto& r : msj_.Recibidas()) {
      if (!r.json.is_object() || !r.json.contains("messages")) continue;
      for (const auto& m : r.json["messages"]) {
        if (!m.contains("content") || !m["content"].is_array()) continue;
        for (const auto& b : m["content"])
          if (b.value("type", "") == "tool_result" && b.value("tool_use_id", "") == id)
            out = b["content"][0].value("text", "");
      }
    }
    return out;
  }
  int UltimoUso() const { return usos_; }

  int64_t Contar(const std::string& sql) const { return prueba::ContarEn(dir_.Archivo("tuk.db"), sql); }
  std::string Texto(const std::string& sql) const { return TextoEn(dir_.Archivo("tuk.db"), sql); }

  prueba::CarpetaTemporal dir_;
  const std::string reloj_ = dir_.Archivo("reloj");
  std::shared_ptr<comun::Db> db_;
  fakes::TelegramFalso tg_;
  fakes::MensajesFalso msj_{kClave};
  prueba::Latidos latidos_;
  std::unique_ptr<prueba::Proceso> proc_;
  int usos_ = 0;
};

// Caro saca la basura los lunes a las 8 y riega las matas los jueves (todo el día). Lo
// completa dos veces; en la tercera semana el aviso le sigue llegando solo a ella, y lo de
// todo el día nunca se vuelve un aviso de las 00:00 para toda la casa.
TEST_F(SemanaE2E, LaTareaDeCaroSigueSiendoSuyaEnLaTerceraSemana) {
  Item("i-basura", "Sacar la basura", "tarea", sd(4, 8), std::nullopt, false, "p-caro", "todos los lunes");
  Item("i-matas", "Regar las matas", "tarea", sd(7, 0), std::nullopt, true, "p-caro", "todos los jueves");
  const std::string ojo = "Ojo: «Sacar la basura» es a las 08:00.";
  auto vivo = [&](const std::string& padre) {
    return Texto("SELECT id FROM item WHERE generado_por = '" + padre + "' AND completado_en IS NULL");
  };
  auto completar = [&](const std::string& id, const std::string& texto) {
    Turno(kCaro, "Caro", texto, {{"actualizar_item", {{"id", id}, {"completar", true}}, ""}}, "¡Bien, Caro!");
  };

  Reloj(sd(4, 7, 50));
  Lanzar();
  ASSERT_TRUE(EsperarA(kCaro, ojo, 1)) << proc_->Salida();
  Reloj(sd(4, 9));
  completar("i-basura", "ya saqué la basura");
  completar("i-matas", "y ya regué las matas");
  const std::string basura2 = vivo("i-basura"), matas2 = vivo("i-matas");
  ASSERT_FALSE(basura2.empty());
  ASSERT_FALSE(matas2.empty());

  // Segunda semana.
  Reloj(sd(11, 7, 50));
  ASSERT_TRUE(EsperarA(kCaro, ojo, 2)) << proc_->Salida();
  Reloj(sd(11, 9));
  completar(basura2, "listo lo de la basura");
  Reloj(sd(13, 23, 55));  // la medianoche del jueves de las matas
  ASSERT_TRUE(Pasadas(5)) << proc_->Salida();
  Reloj(sd(14, 9));
  completar(matas2, "ya regué");
  const std::string basura3 = vivo(basura2), matas3 = vivo(matas2);
  ASSERT_FALSE(basura3.empty());
  ASSERT_FALSE(matas3.empty());

  // Tercera semana.
  Reloj(sd(18, 7, 50));
  ASSERT_TRUE(EsperarA(kCaro, ojo, 3)) << proc_->Salida();
  Reloj(sd(20, 23, 55));
  ASSERT_TRUE(Pasadas(5)) << proc_->Salida();

  EXPECT_EQ(Cuantos(kCaro, ojo), 3);
  for (int64_t padre : {kAna, kBeto}) {
    EXPECT_THAT(Con(padre, "Ojo:"), testing::IsEmpty()) << "a " << padre << " no le toca la basura de Caro";
    EXPECT_THAT(Con(padre, "sin dueño"), testing::IsEmpty());
  }
  for (int64_t chat : {kAna, kBeto, kCaro}) EXPECT_THAT(Con(chat, "Regar las matas» es a las"), testing::IsEmpty());
  // Los eslabones vivos: de Caro, y el de las matas de todo el día, el jueves 21 desde las 00:00.
  EXPECT_EQ(Texto("SELECT asignado_a FROM item WHERE id = '" + basura3 + "'"), "p-caro");
  EXPECT_EQ(Texto("SELECT inicio FROM item WHERE id = '" + basura3 + "'"), utc(sd(18, 8)));
  EXPECT_EQ(Texto("SELECT asignado_a || todo_el_dia || inicio FROM item WHERE id = '" + matas3 + "'"),
            "p-caro1" + utc(sd(21, 0)));
}

// "La cita es a las 5, no a las 4": el modelo pasa las palabras, el resolutor da la hora, el
// recibo dice el día y la hora nuevos, el aviso sale otra vez a la hora nueva (aunque ya había
// salido para la vieja) y la serie sigue desde ahí.
TEST_F(SemanaE2E, LaClaseSeMueveConPalabrasYElAvisoYLaSerieLaSiguen) {
  Item("i-nata", "Clase de natación", "evento", sd(15, 16), std::nullopt, false, std::nullopt, "todos los viernes");
  Reloj(sd(15, 15, 50));
  Lanzar();
  ASSERT_TRUE(EsperarA(kAna, "Ojo: «Clase de natación» es a las 16:00.", 1)) << proc_->Salida();

  Reloj(sd(15, 15, 53));
  Turno(kAna, "Ana", "la clase es a las 5, no a las 4",
        {{"actualizar_item",
          {{"id", "i-nata"}, {"cuando_texto", "a las 5"}},
          R"({"inicio": "2027-01-15T17:00:00-04:00", "todo_el_dia": false})"}},
        "Listo, la clase quedó a las 5.");
  auto r = json::parse(Resultado(UltimoUso()), nullptr, false);
  ASSERT_TRUE(r.is_object()) << Resultado(UltimoUso());
  EXPECT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_THAT(r.value("mensaje", ""), testing::StartsWith("queda para el viernes 15 de enero de 2027, 17:00: "));
  EXPECT_EQ(r["item"].value("inicio", ""), utc(sd(15, 17)));
  EXPECT_TRUE(r.contains("token_deshacer")) << "mover se deshace como cualquier cambio";

  Reloj(sd(15, 16, 50));
  ASSERT_TRUE(EsperarA(kAna, "Ojo: «Clase de natación» es a las 17:00.", 1)) << proc_->Salida();
  EXPECT_TRUE(EsperarA(kBeto, "Ojo: «Clase de natación» es a las 17:00.", 1));

  // Hecha: la próxima es el viernes siguiente a las 17:00 (estimada, como toda serie de citas).
  Reloj(sd(15, 18, 30));
  Turno(kAna, "Ana", "ya fuimos a natación", {{"actualizar_item", {{"id", "i-nata"}, {"completar", true}}, ""}},
        "¡Qué bueno!");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM item WHERE generado_por = 'i-nata' AND completado_en IS NULL AND inicio = '" +
                   utc(sd(22, 17)) + "'"),
            1);
  EXPECT_EQ(Cuantos(kAna, "Ojo: «Clase de natación» es a las 16:00."), 1) << "la hora vieja no se repite";
}

// "Lía se durmió hace como 20 minutos": se apunta a esa hora y el recibo la dice; nunca en el
// futuro, nunca más de 12 horas atrás, nunca antes de lo último apuntado de ella.
TEST_F(SemanaE2E, ElSuenoSeApuntaDespuesConSusLimites) {
  Reloj(sd(12, 13, 5));
  Lanzar();
  // El reloj falso corre mientras tanto: los minutos que «lleva» no se miran.
  struct Caso {
    std::string que, tipo, cuando, inicio;
    bool ok;
    std::vector<std::string> partes;  // el mensaje del recibo empieza con la primera y trae las demás
    int64_t eventos;                  // los de Lía al terminar
  } casos[] = {
      {"hace 20 minutos", "durmio", "hace como 20 minutos", "2027-01-12T12:45:00-04:00", true,
       {"apuntado a las 12:45. Lía lleva ", " durmiendo, desde las 12:45"}, 1},
      {"en el futuro", "desperto", "a las 2", "2027-01-12T14:00:00-04:00", false,
       {"las 14:00 todavía no han llegado"}, 1},
      {"más de 12 horas", "desperto", "anoche a las 11", "2027-01-11T23:00:00-04:00", false,
       {"eso fue hace más de 12h"}, 1},
      {"antes de lo último", "desperto", "a las 12:30", "2027-01-12T12:30:00-04:00", false,
       {"lo último apuntado de Lía es de las 12:45"}, 1},
      {"después de lo último", "desperto", "hace 5 minutos", "2027-01-12T13:00:00-04:00", true,
       {"apuntado a las 13:00. Lía lleva ", " despierta, desde las 13:00"}, 2},
  };
  for (const auto& c : casos) {
    Turno(kAna, "Ana", "Lía: " + c.que,
          {{"sueno",
            {{"persona_id", "p-lia"}, {"tipo", c.tipo}, {"cuando_texto", c.cuando}},
            fmt::format(R"({{"inicio": "{}", "todo_el_dia": false}})", c.inicio)}},
          "Anotado.");
    auto r = json::parse(Resultado(UltimoUso()), nullptr, false);
    ASSERT_TRUE(r.is_object()) << c.que << ": " << Resultado(UltimoUso());
    EXPECT_EQ(r.value("ok", !c.ok), c.ok) << c.que << ": " << r.dump();
    const std::string m = r.value("mensaje", "");
    EXPECT_THAT(m, testing::StartsWith(c.partes[0])) << c.que;
    for (const auto& p : c.partes) EXPECT_THAT(m, HasSubstr(p)) << c.que;
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM sueno WHERE persona_id = 'p-lia'"), c.eventos) << c.que;
  }
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM sueno WHERE persona_id = 'p-lia' AND tipo = 'durmio' AND cuando = '" +
                   utc(sd(12, 12, 45)) + "'"),
            1);
}

// Lunes y martes con ratos de 3h, 3h y 4h, y un despertar de 40 minutos a las 02:10 del martes:
// el miércoles la ventana de Lía es de 3h (se despertó 06:30, le toca 09:30) y el aviso lo
// dice. Nico solo tiene dos ratos: sin tres limpios no hay aviso.
TEST_F(SemanaE2E, UnDespertarDeMadrugadaNoDanaLaVentanaYConPocosRatosNoHayAviso) {
  Sql("INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p-nico', 'h1', 'Nico', 'menor')");
  sueno::Repo s(db_);
  comun::Ctx ctx;
  auto apuntar = [&](const std::string& quien, std::string_view tipo, absl::Time t) {
    ASSERT_TRUE(s.Apuntar(ctx, quien, std::string(tipo), t));
  };
  for (int dia : {4, 5}) {
    apuntar("p-lia", sueno::kDesperto, sd(dia, 6, 30));
    apuntar("p-lia", sueno::kDurmio, sd(dia, 9, 30));
    apuntar("p-lia", sueno::kDesperto, sd(dia, 11));
    apuntar("p-lia", sueno::kDurmio, sd(dia, 14));
    apuntar("p-lia", sueno::kDesperto, sd(dia, 15, 30));
    apuntar("p-lia", sueno::kDurmio, sd(dia, 19, 30));
    if (dia == 4) {
      apuntar("p-lia", sueno::kDesperto, sd(5, 2, 10));
      apuntar("p-lia", sueno::kDurmio, sd(5, 2, 50));
    }
  }
  apuntar("p-lia", sueno::kDesperto, sd(6, 6, 30));
  apuntar("p-nico", sueno::kDesperto, sd(5, 11));
  apuntar("p-nico", sueno::kDurmio, sd(5, 13));
  apuntar("p-nico", sueno::kDesperto, sd(5, 15));
  apuntar("p-nico", sueno::kDurmio, sd(5, 17));
  apuntar("p-nico", sueno::kDesperto, sd(6, 7, 25));

  Reloj(sd(6, 9, 18));
  Lanzar();
  auto lia = [](int min) { return fmt::format("A Lía se le cierra la ventana a las 09:30 \u2014 quedan {} minutos.", min); };
  auto fin = std::chrono::steady_clock::now() + 30s;
  while (Con(kAna, "A Lía").empty() && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(Pasadas(5)) << proc_->Salida();
  // El reloj falso corre desde el salto: 12 minutos, u 11 si ya pasó uno.
  EXPECT_THAT(Con(kAna, "A Lía"), testing::ElementsAre(testing::AnyOf(lia(12), lia(11))));
  EXPECT_THAT(Con(kAna, "Nico"), testing::IsEmpty());

  // Lo mismo que cuenta la herramienta: ventana de 3h.
  Turno(kAna, "Ana", "¿cómo va Lía?", {{"sueno", {{"persona_id", "p-lia"}}, ""}}, "Va bien.");
  EXPECT_THAT(Resultado(UltimoUso()), HasSubstr("Su ventana suele ser de 3h: le tocaría a las 09:30"));
  Turno(kAna, "Ana", "¿y Nico?", {{"sueno", {{"persona_id", "p-nico"}}, ""}}, "Va bien.");
  EXPECT_THAT(Resultado(UltimoUso()), HasSubstr("Todavía no tengo ratos suyos suficientes"));
}

// Se empezó a apuntar el sábado a las 14:00; domingo (13h) y lunes (12h30) son días enteros.
// El sábado a medias (6h) no entra en el promedio de /sueno.
TEST_F(SemanaE2E, ElPromedioDeSuenoSoloCuentaDiasEnteros) {
  sueno::Repo s(db_);
  comun::Ctx ctx;
  auto dormir = [&](absl::Time desde, absl::Time hasta) {
    ASSERT_TRUE(s.Apuntar(ctx, "p-lia", std::string(sueno::kDurmio), desde));
    ASSERT_TRUE(s.Apuntar(ctx, "p-lia", std::string(sueno::kDesperto), hasta));
  };
  dormir(sd(2, 14), sd(2, 15, 30));
  dormir(sd(2, 19, 30), sd(3, 6, 30));
  dormir(sd(3, 12, 30), sd(3, 14, 30));
  dormir(sd(3, 19, 30), sd(4, 6, 30));
  dormir(sd(4, 12, 30), sd(4, 14));
  dormir(sd(4, 19, 30), sd(5, 6, 30));

  Reloj(sd(5, 10));
  Lanzar();
  tg_.EncolarTexto(kAna, kAna, "Ana", "/sueno Lía");
  auto fin = std::chrono::steady_clock::now() + 30s;
  while (Con(kAna, "Sueño de Lía").empty() && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
  EXPECT_THAT(Con(kAna, "Sueño de Lía"),
              testing::ElementsAre(testing::StartsWith("Sueño de Lía, últimos 14 días.\nPromedio: 12h45 de sueño por día.\n")))
      << proc_->Salida();
}

// "Lo pendiente" no trae las citas que ya terminaron (la reunión del martes, la cita del
// jueves, el cumpleaños de ayer); sí lo que está en curso, lo que viene, una tarea atrasada y
// la próxima de una serie que falta agendar. Quien pide el pasado lo encuentra.
TEST_F(SemanaE2E, LoPendienteNoTraeLasCitasQueYaPasaron) {
  Item("i-reunion", "Reunión de padres", "evento", sd(12, 18), sd(12, 19));
  Item("i-dentista", "Cita del dentista", "evento", sd(14, 10));
  Item("i-cumple", "Cumpleaños de la abuela", "evento", sd(17, 0), std::nullopt, true);
  Item("i-natacion", "Natación", "evento", sd(18, 9, 30), sd(18, 10, 30));
  Item("i-feria", "Feria del libro", "evento", sd(16, 0), sd(20, 0), true);
  Item("i-pediatra", "Pediatra", "evento", sd(19, 10));
  Item("i-pan", "Comprar pan", "tarea", sd(15, 9));
  Item("i-vacuna", "Vacuna", "evento", sd(14, 0), std::nullopt, false, std::nullopt, "6 meses", true);
  Reloj(sd(18, 10));
  Lanzar();
  auto titulos = [&](const std::string& resultado) {
    std::vector<std::string> v;
    auto r = json::parse(resultado, nullptr, false);
    if (r.is_object() && r.contains("items"))
      for (const auto& it : r["items"]) v.push_back(it.value("titulo", ""));
    return v;
  };
  Turno(kAna, "Ana", "¿qué hay pendiente?", {{"buscar_items", fakes::JsonOrdenado::object(), ""}}, "Esto.");
  EXPECT_THAT(titulos(Resultado(UltimoUso())),
              testing::ElementsAre("Vacuna", "Comprar pan", "Feria del libro", "Natación", "Pediatra"))
      << Resultado(UltimoUso());
  Turno(kAna, "Ana", "¿qué tuvimos la semana pasada?",
        {{"buscar_items", {{"desde", "2027-01-11T00:00:00-04:00"}, {"hasta", "2027-01-17T23:59:59-04:00"}}, ""}},
        "Esto otro.");
  EXPECT_THAT(titulos(Resultado(UltimoUso())),
              testing::ElementsAre("Reunión de padres", "Vacuna", "Cita del dentista", "Comprar pan", "Feria del libro",
                                   "Cumpleaños de la abuela"))
      << Resultado(UltimoUso());
}

}  // namespace
}  // namespace tuk
