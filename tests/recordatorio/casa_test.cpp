// Lo que le llega a cada uno en una casa de dos adultos (Ana, Dani) y una menor con
// teléfono (Beto, 15 años), con una hermanita sin teléfono (Lía). Cada lunes se juega el
// mismo día con el reloj a mano: una reunión de la casa, el sueño de Lía, un mandado de
// Ana, la tarea de Beto y una compra que apunta Dani. Entre un lunes y el siguiente, cada
// uno toca un interruptor de /avisos con su botón, y se mira, miembro por miembro, todo
// lo que recibió ese día.
#include <nlohmann/json.hpp>

#include "bot/botones.h"
#include "recordatorio/avisos.h"
#include "recordatorio/base.h"

namespace tuk::recordatorio::prueba {
namespace {

using json = nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

class Casa : public BaseRecordador {
 protected:
  void SetUp() override {
    BaseRecordador::SetUp();
    dani_ = ok(alm_->CrearPersona(ctx_, casa_, "Dani", "adulto", "103")).ID;
    lia_ = ok(alm_->CrearPersona(ctx_, casa_, "Lía", "menor", "")).ID;
    marcas_ = std::make_shared<Avisos>(db_);
    rec_->Marcas = marcas_;
    botonera_ = std::make_unique<bot::Botonera>(alm_, marcas_);
    botonera_->ahora = [this] { return reloj_; };
    // El otro hogar no entra en esto.
    ok(db_->Ejecutar(ctx_, "UPDATE hogar SET digest_hora = 23 WHERE id = ?", {otra_}));
  }

  // El lunes `d` de 2026 (mes `m`): siembra, corre las pasadas del día y devuelve lo que
  // recibió cada chat en ellas.
  std::map<int64_t, std::vector<std::string>> lunes(int m, int d) {
    auto en = [&](int dd, int h, int mi = 0) { return a(2026, m, d, h, mi) + absl::Hours(24 * dd); };
    reloj_ = en(0, 6);
    crear(item("Reunión en la escuela", en(0, 18)));
    auto tarjeta = tarea("Pagar la tarjeta", en(0, 12), ana_);
    crear(tarjeta);
    auto basura = tarea("Sacar la basura", en(0, 20), beto_);
    basura.CreadoPor = beto_;
    crear(basura);
    crear(item("Dentista", en(2, 10)));
    auto futbol = item("Práctica de fútbol", en(3, 16), beto_);
    crear(futbol);
    std::map<int64_t, size_t> antes;
    for (int64_t c : {101, 102, 103}) antes[c] = de(c).size();
    for (auto [h, mi] : {std::pair{7, 0}, {8, 50}, {8, 53}, {11, 45}, {14, 5}, {15, 45}, {17, 45}, {19, 45}}) {
      reloj_ = en(0, h, mi);
      if (h == 8 && mi == 50) ok(alm_->RegistrarNovedad(ctx_, casa_, dani_, "apuntó «Comprar leche»"));
      // Lía estuvo despierta tres ratos de 2 h (la ventana pide al menos tres) y se despertó a
      // las 14:00: su ventana cierra a las 16:00.
      if (h == 14) {
        for (auto [tipo, hh, mm] : {std::tuple{"desperto", 7, 0}, {"durmio", 9, 0}, {"desperto", 9, 30},
                                    {"durmio", 11, 30}, {"desperto", 11, 45}, {"durmio", 13, 45},
                                    {"desperto", 14, 0}}) {
          ok(suenos_->Apuntar(ctx_, lia_, tipo, en(0, hh, mm)));
        }
      }
      rec_->Pasar(ctx_);
      rec_->EsperarLatido();
    }
    std::map<int64_t, std::vector<std::string>> out;
    for (int64_t c : {101, 102, 103}) {
      auto todos = de(c);
      out[c] = std::vector<std::string>(todos.begin() + static_cast<long>(antes[c]), todos.end());
    }
    // Lo del día queda hecho: no se arrastra al lunes siguiente.
    ok(db_->Ejecutar(ctx_, "UPDATE item SET completado_en = ? WHERE completado_en IS NULL",
                     {comun::TextoUTC(en(0, 23))}));
    return out;
  }

  // /avisos de ese chat y la pulsación del botón que dice `boton`: devuelve el acuse.
  std::string tocar(int64_t chat, const std::string& boton) {
    telegram::Mensaje pedir{std::to_string(chat), chat, "/avisos", "X", "", "", 0};
    botonera_->Atender(ctx_, *cli_, pedir, std::nullopt, [](const std::string&) {});
    auto vista = tg_.Enviados().back();
    EXPECT_EQ(vista.chat, chat);
    std::string datos;
    const json teclado = json::parse(vista.teclado);
    for (const auto& fila : teclado["inline_keyboard"])
      for (const auto& b : fila)
        if (b["text"] == boton) datos = b["callback_data"].get<std::string>();
    EXPECT_FALSE(datos.empty()) << boton << " no está en " << vista.texto;
    telegram::Mensaje pulsar{std::to_string(chat), chat, datos, "X", "", "cb" + std::to_string(++pulsaciones_),
                             vista.mensaje};
    botonera_->Atender(ctx_, *cli_, pulsar, std::nullopt, [](const std::string&) {});
    // Pulsar otra vez el mismo botón (un reintento, un doble toque) deja lo mismo.
    pulsar.CallbackID += "b";
    botonera_->Atender(ctx_, *cli_, pulsar, std::nullopt, [](const std::string&) {});
    auto acuses = tg_.Acuses();
    return acuses.empty() ? "" : acuses.back().second;
  }
  // La vista de /avisos de ese chat, tal como queda en su mensaje.
  std::string vista(int64_t chat) {
    telegram::Mensaje pedir{std::to_string(chat), chat, "/avisos", "X", "", "", 0};
    botonera_->Atender(ctx_, *cli_, pedir, std::nullopt, [](const std::string&) {});
    return tg_.Enviados().back().texto;
  }

  std::string dani_, lia_;
  std::shared_ptr<Avisos> marcas_;
  std::unique_ptr<bot::Botonera> botonera_;
  int pulsaciones_ = 0;
};

constexpr const char* kSueno = "A Lía se le cierra la ventana a las 16:00 \u2014 quedan 15 minutos.";
constexpr const char* kTarjeta = "Ojo: «Pagar la tarjeta» es a las 12:00.";
constexpr const char* kReunion = "Ojo: «Reunión en la escuela» es a las 18:00.";
constexpr const char* kBasura = "Ojo: «Sacar la basura» es a las 20:00.";
constexpr const char* kLeche = "Dani apuntó «Comprar leche».";

// Las líneas del resumen; `d`, el día del mes del lunes.
std::string hoyEs(int d, const char* mes) { return fmt::format("Buenos días. Hoy es lunes {} de {} de 2026.", d, mes); }
std::string semana(const std::vector<std::string>& lineas) {
  std::string s = "Lo que viene esta semana:\n";
  for (const auto& l : lineas) s += "\n\u00b7 " + l;
  return s;
}

TEST_F(Casa, CadaUnoRecibeLoSuyoYCadaInterruptorCambiaSoloLoSuyo) {
  const std::string tarjeta = "Pagar la tarjeta \u2014 12:00 \u2014 Ana";
  const std::string reunion = "Reunión en la escuela \u2014 18:00 (de la casa)";
  const std::string basura = "Sacar la basura \u2014 20:00 \u2014 Beto";
  auto dentista = [](int d) { return fmt::format("Dentista \u2014 mié {}, 10:00 (de la casa)", d); };
  auto futbol = [](int d) { return fmt::format("Práctica de fútbol \u2014 jue {}, 16:00 \u2014 Beto", d); };

  // Lunes 24 de agosto: nadie tocó nada.
  {
    auto r = lunes(8, 24);
    const std::string adultos = hoyEs(24, "agosto") + "\n\nHoy:\n\u00b7 " + tarjeta + "\n\u00b7 " + reunion + "\n\u00b7 " +
                                basura + "\n\n" + semana({dentista(26), futbol(27)});
    EXPECT_THAT(r[101], ElementsAre(adultos, kLeche, kTarjeta, kSueno, kReunion));
    EXPECT_THAT(r[103], ElementsAre(adultos, kSueno, kReunion)) << "lo suyo no se lo cuentan, y el mandado es de Ana";
    // Beto: su tarea, su resumen con solo lo suyo y nada más.
    EXPECT_THAT(r[102], ElementsAre(hoyEs(24, "agosto") + "\n\nHoy:\n\u00b7 " + basura + "\n\n" + semana({futbol(27)}),
                                    kBasura));
  }
  // Lo que cada uno ve en /avisos antes de tocar nada.
  EXPECT_EQ(vista(102),
            "Tus recordatorios (con botones): siempre.\nRecordatorios de lo de la casa: apagado.\n"
            "Resumen de la mañana: encendido.\nResumen de la semana (lunes): encendido.\n"
            "Lo que apuntan los demás: apagado.\nAvisos de sueño: apagado.\nSilencio: ninguno.");
  EXPECT_EQ(vista(103),
            "Tus recordatorios (con botones): siempre.\nRecordatorios de lo de la casa: encendido.\n"
            "Resumen de la mañana: encendido.\nResumen de la semana (lunes): encendido.\n"
            "Lo que apuntan los demás: encendido.\nAvisos de sueño: encendido.\nSilencio: ninguno.");

  // Lo de la casa: Beto lo enciende, Dani lo apaga.
  EXPECT_EQ(tocar(102, "Encender lo de la casa"), "Encendido");
  EXPECT_EQ(tocar(103, "Apagar lo de la casa"), "Apagado");
  {
    auto r = lunes(8, 31);
    const std::string adultos = hoyEs(31, "agosto") + "\n\nHoy:\n\u00b7 " + tarjeta + "\n\u00b7 " + reunion + "\n\u00b7 " +
                                basura + "\n\n" + semana({"Dentista \u2014 mié 2, 10:00 (de la casa)",
                                                              "Práctica de fútbol \u2014 jue 3, 16:00 \u2014 Beto"});
    EXPECT_THAT(r[101], ElementsAre(adultos, kLeche, kTarjeta, kSueno, kReunion));
    EXPECT_THAT(r[103], ElementsAre(adultos, kSueno)) << "sin la reunión de la casa";
    EXPECT_THAT(r[102], ElementsAre(hoyEs(31, "agosto") + "\n\nHoy:\n\u00b7 " + basura + "\n\u00b7 " + reunion + "\n\n" +
                                        semana({"Práctica de fútbol \u2014 jue 3, 16:00 \u2014 Beto",
                                                    "Dentista \u2014 mié 2, 10:00 (de la casa)"}),
                                    kReunion, kBasura))
        << "lo suyo primero; el mandado de Ana sigue sin ser suyo";
  }

  // Las novedades: Beto las enciende, Ana las apaga.
  EXPECT_EQ(tocar(102, "Encender lo de los demás"), "Encendido");
  EXPECT_EQ(tocar(101, "Apagar lo de los demás"), "Apagado");
  // Sueño: Beto lo enciende, Dani lo apaga.
  EXPECT_EQ(tocar(102, "Encender los de sueño"), "Encendido");
  EXPECT_EQ(tocar(103, "Apagar los de sueño"), "Apagado");
  {
    auto r = lunes(9, 7);
    EXPECT_THAT(r[101], ElementsAre(HasSubstr(hoyEs(7, "septiembre")), kTarjeta, kSueno, kReunion));
    EXPECT_THAT(r[103], ElementsAre(HasSubstr(hoyEs(7, "septiembre"))));
    EXPECT_THAT(r[102], ElementsAre(HasSubstr(hoyEs(7, "septiembre")), kLeche, kSueno, kReunion, kBasura));
  }

  // Los resúmenes: Beto apaga el de la mañana (le queda el de la semana, con lo de hoy);
  // Ana apaga el de la semana (le queda el de la mañana).
  EXPECT_EQ(tocar(102, "Apagar el resumen de la mañana"), "Apagado");
  EXPECT_EQ(tocar(101, "Apagar el de la semana"), "Apagado");
  {
    auto r = lunes(9, 14);
    EXPECT_THAT(r[101], ElementsAre(hoyEs(14, "septiembre") + "\n\nHoy:\n\u00b7 " + tarjeta + "\n\u00b7 " + reunion +
                                        "\n\u00b7 " + basura,
                                    kTarjeta, kSueno, kReunion));
    EXPECT_THAT(r[102], ElementsAre(semana({"Sacar la basura \u2014 lun 14, 20:00 \u2014 Beto",
                                                "Práctica de fútbol \u2014 jue 17, 16:00 \u2014 Beto",
                                                "Reunión en la escuela \u2014 lun 14, 18:00 (de la casa)",
                                                "Dentista \u2014 mié 16, 10:00 (de la casa)"}),
                                    kLeche, kSueno, kReunion, kBasura));
    EXPECT_THAT(r[103], ElementsAre(HasSubstr("Lo que viene esta semana:")));
  }

  // Beto apaga también el de la semana: sin resumen, pero su tarea le llega siempre.
  EXPECT_EQ(tocar(102, "Apagar el de la semana"), "Apagado");
  {
    auto r = lunes(9, 21);
    EXPECT_THAT(r[102], ElementsAre(kLeche, kSueno, kReunion, kBasura));
  }
  EXPECT_EQ(vista(102),
            "Tus recordatorios (con botones): siempre.\nRecordatorios de lo de la casa: encendido.\n"
            "Resumen de la mañana: apagado.\nResumen de la semana (lunes): apagado.\n"
            "Lo que apuntan los demás: encendido.\nAvisos de sueño: encendido.\nSilencio: ninguno.");
}

TEST_F(Casa, ConTodoUnMenorRecibeComoUnAdultoYConVariosNinosUnInterruptorPorNino) {
  auto mia = ok(alm_->CrearPersona(ctx_, casa_, "Mía", "menor", "")).ID;
  ok(suenos_->Apuntar(ctx_, lia_, "desperto", a(2026, 8, 1, 5)));
  ok(suenos_->Apuntar(ctx_, mia, "desperto", a(2026, 8, 1, 5)));
  EXPECT_THAT(vista(103), HasSubstr("Sueño de Lía: encendido.\nSueño de Mía: encendido.\n"));
  EXPECT_EQ(tocar(103, "Apagar el sueño de Mía"), "Apagado");
  EXPECT_THAT(vista(103), HasSubstr("Sueño de Lía: encendido.\nSueño de Mía: apagado.\n"));

  darTodo(beto_);
  auto r = lunes(8, 24);
  EXPECT_THAT(r[102], ElementsAre(HasSubstr("\u00b7 Pagar la tarjeta \u2014 12:00 \u2014 Ana"), kLeche, kSueno, kReunion,
                                  kBasura))
      << "el mandado de Ana sale en su resumen, pero el recordatorio es de Ana";
  // Con todo, lo que apaga sigue apagado.
  EXPECT_EQ(tocar(102, "Apagar lo de los demás"), "Apagado");
  EXPECT_THAT(vista(102), HasSubstr("Lo que apuntan los demás: apagado."));
}

TEST_F(Casa, UnInterruptorSinEstadoOAjenoNoCambiaNada) {
  for (const std::string datos : {"t1:an:1", "t1:ai:casa", "t1:ai:casa-2", "t1:ai:nada-1", "t1:ai:sueno-otro-1"}) {
    telegram::Mensaje pulsar{"103", 103, datos, "X", "", "cb-" + datos, 0};
    botonera_->Atender(ctx_, *cli_, pulsar, std::nullopt, [](const std::string&) {});
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM preferencia_aviso"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM preferencia_sueno"), 0);
  EXPECT_EQ(tg_.Acuses().size(), 5u) << "cada pulsación se acusa, aunque no cambie nada";
}

}  // namespace
}  // namespace tuk::recordatorio::prueba
