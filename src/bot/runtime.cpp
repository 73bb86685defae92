#include "bot/runtime.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "almacen/almacen.h"
#include "bot/comandos.h"
#include "cambio/cambio.h"
#include "bot/dinero.h"
#include "bot/turnos.h"
#include "bot/gastos.h"
#include "cerebro/cerebro.h"
#include "comun/citar.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/senales.h"
#include "perfil/perfil.h"
#include "presupuesto/repo.h"
#include "tiempo/claude.h"
#include "tools/capa.h"
#include "uso/uso.h"
#include "recordatorio/recordatorio.h"
#include "servidor/calendario.h"
#include "sueno/sueno.h"

namespace tuk::bot {

using comun::Ctx;

namespace {

[[noreturn]] void fatal(const std::string& linea) {
  comun::Log(linea);
  std::exit(1);
}

OpcionesBucle opcionesDelEntorno() {
  OpcionesBucle op;
  std::string pausa = comun::Entorno("TUK_PAUSA_RECIBIR");
  if (!pausa.empty()) {
    absl::Duration d;
    if (absl::ParseDuration(pausa, &d) && d >= absl::ZeroDuration()) {
      op.pausa = d;
    } else {
      comun::Logf("TUK_PAUSA_RECIBIR {} no es una duración; uso {}", comun::citar(pausa),
                  absl::FormatDuration(op.pausa));
    }
  }
  // Solo para las pruebas: un sondeo largo más corto acorta también su tope (espera más
  // margen), para ver un Telegram colgado sin esperar 40 s.
  absl::Duration espera;
  if (absl::ParseDuration(comun::Entorno("TUK_ESPERA_RECIBIR"), &espera) && espera >= absl::Seconds(1) &&
      espera < op.espera) {
    op.espera = espera;
  }
  return op;
}

// Periodo del recordador: un minuto. TUK_PERIODO_RECORDADOR lo acorta solo para las pruebas.
absl::Duration periodoRecordador() {
  absl::Duration periodo = absl::Seconds(60);
  std::string texto = comun::Entorno("TUK_PERIODO_RECORDADOR");
  absl::Duration d;
  if (!texto.empty() && absl::ParseDuration(texto, &d) && d > absl::ZeroDuration()) periodo = d;
  return periodo;
}

// Un botón se acusa siempre, para quitarle la espera; el acuse que falla solo se registra.
void acusarBoton(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m) {
  if (m.CallbackID.empty()) return;
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID); !a) comun::Logf("responder callback: {}", a.error());
}

}  // namespace

void Atender(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const telegram::Mensaje& m) {
  // Un botón sin datos no dice nada: se le contesta a Telegram para quitar la espera, pero
  // no se conversa sobre un texto vacío.
  if (m.Texto.empty() && m.FotoID.empty()) {
    acusarBoton(ctx, cli, m);
    return;
  }
  auto escribiendo = cli.MostrarEscribiendo(ctx, m.ChatID);

  std::string foto;
  bool fotoFallida = false;
  if (!m.FotoID.empty()) {
    auto bytes = cli.Descargar(ctx, m.FotoID, kTopeFoto);
    if (bytes) {
      foto = std::move(*bytes);
    } else {
      comun::Logf("bajar foto de {}: {}", m.TelegramID, bytes.error());
      fotoFallida = true;
    }
  }

  auto r = bot.Responder(ctx, m.TelegramID, m.Texto, m.Nombre, foto, fotoFallida);
  // Se espera al indicador: ningún "escribiendo" debe llegar después de la respuesta.
  escribiendo.Parar();

  std::string respuesta;
  if (r) {
    respuesta = std::move(*r);
  } else {
    comun::Logf("responder a {}: {}", m.TelegramID, r.error());
    respuesta = kRespuestaDeReserva;
  }

  acusarBoton(ctx, cli, m);

  if (respuesta.empty()) return;
  auto partido = PartirOpciones(respuesta);
  if (auto e = cli.Enviar(ctx, m.ChatID, partido.texto, partido.opciones); !e) {
    comun::Logf("enviar a {}: {}", m.ChatID, e.error());
  }
}

namespace {

// Sondea hasta la parada y deja cada mensaje en su turno. La parada llega por `ctx`; los
// mensajes corren con `trabajo`, que vive más.
FinBucle sondear(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op, Turnos& turnos,
                 const Ctx& trabajo) {
  for (;;) {
    if (!turnos.EsperarMenosDe(op.tope_en_mano, ctx)) return FinBucle::Detenido;
    auto lote = cli.Recibir(ctx, op.espera);
    if (ctx.Hecho()) return FinBucle::Detenido;
    if (!lote) {
      comun::Logf("recibir: {}", lote.error());
      if (ctx.Esperar(op.pausa)) return FinBucle::EnPausa;
      continue;
    }
    // Mismo chat o mismo remitente: en orden y de a uno. Un miembro que escribe por dos
    // chats tampoco se cruza consigo mismo.
    for (const auto& m : *lote) {
      turnos.Encolar({fmt::format("chat:{}", m.ChatID), "de:" + m.TelegramID},
                     [&cli, &bot, &trabajo, m] { Atender(trabajo, cli, bot, m); });
    }
  }
}

}  // namespace

FinBucle Escuchar(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op) {
  // La parada deja de pedir updates, pero lo ya recibido (y confirmado a Telegram por el
  // sondeo siguiente) merece terminar: tiene `gracia`, y después se le cancela.
  std::stop_source cortar;
  Ctx trabajo(cortar.get_token());
  FinBucle fin;
  {
    Turnos turnos(op.trabajadores);
    fin = sondear(ctx, cli, bot, op, turnos, trabajo);
    if (!turnos.EsperarVacio(op.gracia)) {
      comun::Logf("al parar quedaban {} mensajes en mano; los cancelo", turnos.Pendientes());
      cortar.request_stop();
    }
    // Al salir de aquí Turnos espera a que los cancelados terminen.
  }
  // Lo recibido en el último sondeo no lo confirmó ningún otro: sin esto, lo ya contestado
  // se repetiría al arrancar de nuevo.
  if (auto r = cli.Confirmar(Ctx::Fondo().ConTimeout(absl::Seconds(5))); !r) comun::Logf("confirmar lo recibido: {}", r.error());
  if (fin == FinBucle::Detenido) comun::Log("bot detenido");
  return fin;
}

// El recordador refresca las tasas de cambio por esta interfaz suya.
class TasasDeCambio : public recordatorio::Tasas {
 public:
  explicit TasasDeCambio(std::shared_ptr<cambio::Repo> repo) : repo_(std::move(repo)) {}
  comun::Res<void> Refrescar(const comun::Ctx& ctx, const comun::http::HacerHTTP& cliente, const std::string& base,
                             absl::Time ahora) override {
    return repo_->Refrescar(ctx, cliente, base, ahora);
  }

 private:
  std::shared_ptr<cambio::Repo> repo_;
};

int correrBot(std::shared_ptr<comun::Db> db) {
  // Por si nadie lo hizo antes: los hilos que se creen desde aquí heredan el bloqueo y
  // solo la vigía recibe las señales de parada.
  comun::VigilarSenales();
  std::stop_token parada = comun::TokenDeParada();

  std::string token = comun::Entorno("TUK_TELEGRAM_TOKEN");
  if (token.empty()) fatal("falta TUK_TELEGRAM_TOKEN (ponlo en .env)");
  std::string codigo = comun::Entorno("TUK_CODIGO_ALTA");
  if (codigo.empty()) fatal("falta TUK_CODIGO_ALTA: sin él, el primero que encuentre el bot se queda con la casa");
  OpcionesBucle op = opcionesDelEntorno();

  auto al = almacen::Nuevo(db);
  auto cli = telegram::Nuevo(token);
  auto contador = uso::Nuevo(db);

  std::shared_ptr<cerebro::Cerebro> motor;
  if (std::string clave = comun::Entorno("ANTHROPIC_API_KEY"); clave.empty()) {
    comun::Log("sin ANTHROPIC_API_KEY: el bot atiende comandos pero no conversa");
  } else {
    auto capa = std::make_shared<tools::Capa>(al, std::make_shared<perfil::Repo>(perfil::Nuevo(db)),
                                              std::make_shared<tiempo::Claude>(tiempo::NuevoClaude(clave)));
    capa->Presu = std::make_shared<presupuesto::Repo>(db);
    capa->Sue = sueno::Nuevo(db);
    motor = cerebro::Nuevo(capa, clave);
    motor->Contador = contador;
    comun::Logf("conversando con {}", motor->Modelo);
  }

  // Identificarse y publicar el menú: una parada aquí termina el arranque enseguida.
  Ctx fondo(parada);
  auto usuario = cli->Usuario(fondo);
  if (!usuario && parada.stop_requested()) fatal("arranque interrumpido por una señal");
  if (!usuario) fatal(fmt::format("no pude identificarme ante Telegram: {}", usuario.error()));
  comun::Logf("soy @{}", *usuario);
  if (auto r = cli->FijarComandos(fondo, ComandosDelMenu()); !r) {
    comun::Logf("no pude fijar el menú de comandos: {}", r.error());
  }

  auto bot = Nuevo(al, codigo, *usuario);
  bot->Perfiles = DePerfiles(perfil::Nuevo(db));
  // /dinero: estado, tarjetas y metas del mismo repositorio de presupuesto.
  bot->Dinero = DePresupuesto(std::make_shared<presupuesto::Repo>(db));
  bot->Cerebro = motor;
  bot->Gastos = DeContador(contador);
  // /calendario da la dirección pública del feed; con TUK_PUERTO_CALENDARIO este mismo
  // proceso lo sirve (vive hasta que correrBot vuelve).
  bot->Calendario = DeCalendario(db, comun::Entorno("TUK_URL_PUBLICA"));
  auto feed = servidor::EscucharCalendario(db, comun::Entorno("TUK_PUERTO_CALENDARIO"));
  if (!feed) fatal(feed.error().Texto());

  Ctx ctx(parada);

  auto rec = recordatorio::Nuevo(recordatorio::DeAlmacen(al), recordatorio::DeTelegram(cli));
  rec->Latido = comun::Entorno("TUK_LATIDO");
  if (rec->Latido.empty()) comun::Log("sin TUK_LATIDO: nadie va a enterarse si el recordador se muere");
  rec->Sue = recordatorio::DeSueno(sueno::Nuevo(db));
  rec->Tasas = std::make_shared<TasasDeCambio>(std::make_shared<cambio::Repo>(db));
  // Al salir se espera al recordador: ya vio la parada y no toca la base que se cierra después.
  std::jthread recordador([rec, ctx, periodo = periodoRecordador()] { rec->Correr(ctx, periodo); });
  comun::Log("recordador en marcha (cada minuto)");
  comun::Log("bot escuchando (Ctrl-C para parar)");

  Escuchar(ctx, *cli, *bot, op);
  return 0;
}

}  // namespace tuk::bot
