#include "bot/runtime.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "almacen/almacen.h"
#include "bot/comandos.h"
#include "comun/citar.h"
#include "comun/env.h"
#include "comun/log.h"
#include "comun/senales.h"
#include "perfil/perfil.h"
#include "recordatorio/recordatorio.h"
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

}  // namespace

void Atender(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const telegram::Mensaje& m) {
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

  if (!m.CallbackID.empty()) {
    if (auto a = cli.ResponderCallback(ctx, m.CallbackID); !a) comun::Logf("responder callback: {}", a.error());
  }

  if (respuesta.empty()) return;
  auto partido = PartirOpciones(respuesta);
  if (auto e = cli.Enviar(ctx, m.ChatID, partido.texto, partido.opciones); !e) {
    comun::Logf("enviar a {}: {}", m.ChatID, e.error());
  }
}

FinBucle Escuchar(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op) {
  for (;;) {
    auto lote = cli.Recibir(ctx, op.espera);
    if (ctx.Hecho()) {
      comun::Log("bot detenido");
      return FinBucle::Detenido;
    }
    if (!lote) {
      comun::Logf("recibir: {}", lote.error());
      if (ctx.Esperar(op.pausa)) return FinBucle::EnPausa;
      continue;
    }
    // Un lote ya recibido se recorre entero aunque llegue la parada: sus llamadas fallan
    // rápido con el contexto cancelado y quedan registradas.
    for (const auto& m : *lote) Atender(ctx, cli, bot, m);
  }
}

int correrBot(std::shared_ptr<comun::Db> db) {
  // Por si nadie lo hizo antes: los hilos que se creen desde aquí heredan el bloqueo y
  // solo la vigía recibe las señales de parada.
  comun::BloquearSenales();

  std::string token = comun::Entorno("TUK_TELEGRAM_TOKEN");
  if (token.empty()) fatal("falta TUK_TELEGRAM_TOKEN (ponlo en .env)");
  std::string codigo = comun::Entorno("TUK_CODIGO_ALTA");
  if (codigo.empty()) fatal("falta TUK_CODIGO_ALTA: sin él, el primero que encuentre el bot se queda con la casa");
  OpcionesBucle op = opcionesDelEntorno();

  auto al = almacen::Nuevo(db);
  auto cli = telegram::Nuevo(token);
  // Aquí va el contador de uso del modelo cuando exista.

  if (comun::Entorno("ANTHROPIC_API_KEY").empty()) {
    comun::Log("sin ANTHROPIC_API_KEY: el bot atiende comandos pero no conversa");
  }
  // Con clave: aquí se arma el motor de conversación (perfiles, resolutor con el modelo,
  // capa de herramientas) y se registra "conversando con <modelo>".

  // Identificarse y publicar el menú van antes de vigilar las señales, con un contexto
  // que no se cancela.
  Ctx fondo = Ctx::Fondo();
  auto usuario = cli->Usuario(fondo);
  if (!usuario) fatal(fmt::format("no pude identificarme ante Telegram: {}", usuario.error()));
  comun::Logf("soy @{}", *usuario);
  if (auto r = cli->FijarComandos(fondo, ComandosDelMenu()); !r) {
    comun::Logf("no pude fijar el menú de comandos: {}", r.error());
  }

  auto bot = Nuevo(al, codigo, *usuario);
  bot->Perfiles = DePerfiles(perfil::Nuevo(db));
  // Aquí se ponen Cerebro (si hay motor), Gastos y Dinero cuando existan.

  std::stop_source parada;
  comun::VigiaSenales vigia([&parada](int) { parada.request_stop(); });
  Ctx ctx(parada.get_token());

  auto rec = recordatorio::Nuevo(recordatorio::DeAlmacen(al), recordatorio::DeTelegram(cli));
  rec->Latido = comun::Entorno("TUK_LATIDO");
  if (rec->Latido.empty()) comun::Log("sin TUK_LATIDO: nadie va a enterarse si el recordador se muere");
  rec->Sue = recordatorio::DeSueno(sueno::Nuevo(db));
  // Aquí va rec->Tasas = el repositorio de tasas de cambio, cuando exista.
  // Al salir se espera al recordador: ya vio la parada y no toca la base que se cierra después.
  std::jthread recordador([rec, ctx, periodo = periodoRecordador()] { rec->Correr(ctx, periodo); });
  comun::Log("recordador en marcha (cada minuto)");
  comun::Log("bot escuchando (Ctrl-C para parar)");

  Escuchar(ctx, *cli, *bot, op);
  vigia.Soltar();
  return 0;
}

}  // namespace tuk::bot
