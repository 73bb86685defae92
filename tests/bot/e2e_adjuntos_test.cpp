// Lo que las familias mandan además de texto, con el ejecutable real: una factura en PDF
// que el modelo lee como documento y apunta como gasto, lo que el bot no lee (sin modelo, a
// lo sumo una línea al día en el privado, nada en un grupo), y la respuesta a un
// recordatorio que le llega al modelo con el id del ítem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <absl/time/clock.h>

#include "almacen/almacen.h"
#include "bot/casa_e2e.h"
#include "comun/zona.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "presupuesto/repo.h"

namespace tuk {
namespace {

using fakes::BloqueUso;
using fakes::ConBloques;
using fakes::ConTexto;
using testing::HasSubstr;
using testing::IsEmpty;
using namespace std::chrono_literals;

const std::string kClave = "sk-ant-adjuntos-NO-DEBE-SALIR";

// Un PDF de una página, chico pero bien formado.
const std::string kFactura =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >> endobj\n"
    "4 0 obj << /Length 52 >> stream\nBT /F1 12 Tf 20 150 Td (EDESUR total RD$ 3,450.00) Tj ET\nendstream endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

std::string deBase64(const std::string& s) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : s) {
    auto p = abc.find(c);
    if (p == std::string::npos) break;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

class AdjuntosE2E : public prueba::CasaE2E {
 public:
  // El guion del modelo trae su segunda vuelta: aquí se mira lo que llega, no cuántas vueltas.
  AdjuntosE2E() : CasaE2E(kClave, "codigo-adjuntos") { entorno_["TUK_SEGUNDA_VUELTA"] = "1"; }

  std::shared_ptr<comun::Db> Base() {
    auto db = comun::Db::Abrir(dir_.Archivo("tuk.db"));
    EXPECT_TRUE(db);
    return *db;
  }
};

TEST_F(AdjuntosE2E, UnaFacturaEnPDFLlegaComoDocumentoYSeApuntaElGasto) {
  {
    auto db = Base();
    presupuesto::Repo r(db);
    ASSERT_TRUE(r.Configurar(comun::Ctx(), "p-ana", {.Ingreso = 5000000, .Variables = 1000000, .Ahorro = 500000}));
    db->Cerrar();
  }
  msj_.Encolar({ConBloques({BloqueUso("tu_1", "presupuesto",
                                      {{"monto", "3,450"}, {"concepto", "Luz Edesur"}, {"bolsa", "variables"}})},
                           "tool_use"),
                ConTexto("Apunté la luz: RD$3,450.")});
  Arrancar();
  tg_.PonerArchivo("pdf1", "documents/file_1.pdf", kFactura);
  tg_.EncolarMensaje(500, 500, "Ana",
                     {{"document",
                       {{"file_id", "pdf1"},
                        {"file_unique_id", "upd1"},
                        {"file_name", "factura.pdf"},
                        {"mime_type", "application/pdf"},
                        {"file_size", kFactura.size()}}},
                      {"caption", "apunta esta factura"}});
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  EXPECT_EQ(TextosFinalesA(500), std::vector<std::string>{"Apunté la luz: RD$3,450."});
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM gasto WHERE persona_id = 'p-ana' AND centavos = 345000 AND "
                   "concepto = 'Luz Edesur'"),
            1);
  auto recibidas = msj_.Recibidas();
  ASSERT_EQ(recibidas.size(), 2u);
  EXPECT_THAT(msj_.Problemas(), IsEmpty());
  const auto& turno = recibidas[0].json["messages"].back()["content"];
  bool documento = false, pie = false;
  for (const auto& b : turno) {
    if (b["type"] == "document") {
      documento = true;
      EXPECT_EQ(b["source"]["media_type"], "application/pdf");
      EXPECT_EQ(deBase64(b["source"]["data"].get<std::string>()), kFactura);
    }
    if (b["type"] == "text" && b["text"] == "apunta esta factura") pie = true;
  }
  EXPECT_TRUE(documento) << turno.dump();
  EXPECT_TRUE(pie) << turno.dump();
}

TEST_F(AdjuntosE2E, LoQueNoSeLeeNoVaAlModeloYSeDiceUnaVezEnElPrivado) {
  Arrancar();
  tg_.EncolarMensaje(500, 500, "Ana", {{"sticker", {{"file_id", "s1"}, {"file_unique_id", "us1"}}}});
  ASSERT_TRUE(tg_.EsperarEnviados(1, 30s)) << proc_->Salida();
  tg_.EncolarMensaje(500, 500, "Ana", {{"location", {{"latitude", 18.47}, {"longitude", -69.9}}}});
  tg_.EncolarMensaje(-100555, 501, "Beto", {{"sticker", {{"file_id", "s2"}, {"file_unique_id", "us2"}}}});
  tg_.EncolarMensaje(500, 500, "Ana",
                     {{"document", {{"file_id", "z1"}, {"file_unique_id", "uz1"}, {"mime_type", "application/zip"}}}});
  ASSERT_TRUE(EsperarCuenta("SELECT COUNT(*) FROM bandeja WHERE contestado_en IS NOT NULL", 4));
  EXPECT_EQ(TextosFinalesA(500),
            std::vector<std::string>{"Eso no lo puedo abrir. Por ahora leo texto, fotos, notas de voz y PDF."});
  EXPECT_THAT(TextosA(-100555), IsEmpty()) << "en un grupo, nada";
  EXPECT_EQ(msj_.Cuantas(), 0u);
  EXPECT_THAT(tg_.Descargas(), IsEmpty());
}

TEST_F(AdjuntosE2E, LaRespuestaAUnRecordatorioLlevaElIdDeSuItem) {
  std::string pediatra, otro;
  {
    auto db = Base();
    auto al = almacen::Nuevo(db);
    comun::Ctx ctx;
    auto zona = comun::CargarZona("America/Santo_Domingo");
    std::string hoy = absl::FormatCivilTime(absl::ToCivilDay(absl::Now(), zona));
    ASSERT_TRUE(al->MarcarDigest(ctx, "h1", hoy, false));
    ASSERT_TRUE(al->MarcarDigest(ctx, "h1", hoy, true));
    for (auto [titulo, minutos, id] : {std::tuple{"Pediatra", 10, &pediatra}, std::tuple{"Dentista", 600, &otro}}) {
      almacen::Item it;
      it.HogarID = "h1";
      it.Titulo = titulo;
      it.Tipo = "evento";
      it.Inicio = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now() + absl::Minutes(minutos)));
      it.CreadoPor = "p-ana";
      it.CreadoEn = absl::Now() - absl::Hours(1);
      it.Origen = "prueba";
      auto creado = al->crearCon(ctx, *db, it);
      ASSERT_TRUE(creado);
      *id = creado->ID;
    }
    db->Cerrar();
  }
  entorno_["TUK_PERIODO_RECORDADOR"] = "200ms";
  msj_.Encolar(ConTexto("Listo, la pasé para las cinco."));
  Arrancar();
  std::optional<fakes::EnviadoTelegram> ojo;
  for (int i = 0; i < 1500 && !ojo; ++i) {
    for (const auto& e : tg_.Enviados())
      if (e.chat == 500 && e.texto.starts_with("Ojo: «Pediatra»")) ojo = e;
    if (!ojo) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ojo) << proc_->Salida();
  tg_.EncolarMensaje(500, 500, "Ana",
                     {{"text", "cámbiala para las cinco"},
                      {"reply_to_message",
                       {{"message_id", ojo->mensaje},
                        {"from", {{"id", fakes::TelegramFalso::kBotID}, {"is_bot", true}, {"first_name", "tuk"}}},
                        {"chat", {{"id", 500}, {"type", "private"}}},
                        {"date", 1700000000},
                        {"text", ojo->texto}}}});
  ASSERT_TRUE(msj_.EsperarRecibidas(1, 30s)) << proc_->Salida();
  std::string turno;
  const auto recibidas = msj_.Recibidas();
  for (const auto& b : recibidas[0].json["messages"].back()["content"]) {
    if (b["type"] == "text") turno += b["text"].get<std::string>() + "\n";
  }
  EXPECT_THAT(turno, HasSubstr("[responde a un mensaje tuyo: «Ojo: «Pediatra»"));
  EXPECT_THAT(turno, HasSubstr("(era sobre el ítem " + pediatra + ")"));
  EXPECT_THAT(turno, testing::Not(HasSubstr(otro)));
  EXPECT_THAT(turno, HasSubstr("cámbiala para las cinco"));
}

}  // namespace
}  // namespace tuk
