#include "arranque/bot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <absl/strings/numbers.h>

#include "almacen/almacen.h"
#include "anthropic/compuerta.h"
#include "arranque/recepcion.h"
#include "arranque/recordador.h"
#include "bot/bandeja.h"
#include "bot/bot.h"
#include "bot/botones.h"
#include "bot/comandos.h"
#include "bot/dinero.h"
#include "bot/runtime.h"
#include "cambio/cambio.h"
#include "cerebro/cerebro.h"
#include "comun/citar.h"
#include "comun/env.h"
#include "comun/escritor.h"
#include "comun/log.h"
#include "comun/pulso.h"
#include "comun/senales.h"
#include "perfil/perfil.h"
#include "presupuesto/repo.h"
#include "recordatorio/recordatorio.h"
#include "servidor/calendario.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"
#include "tiempo/claude.h"
#include "tools/capa.h"
#include "uso/uso.h"
#include "voz/voz.h"

namespace tuk::arranque {

using comun::Ctx;

namespace {

[[noreturn]] void fatal(const std::string& linea) {
  comun::Log(linea);
  std::exit(1);
}

// Un entero positivo del entorno, o `otro` (con una línea si venía mal).
int enteroDelEntorno(const char* nombre, int otro, int max) {
  std::string t = comun::Entorno(nombre);
  if (t.empty()) return otro;
  int n = 0;
  if (!absl::SimpleAtoi(t, &n) || n < 1 || n > max) {
    comun::Logf("{} {} no es un entero entre 1 y {}; uso {}", nombre, comun::citar(t), max, otro);
    return otro;
  }
  return n;
}

// El modelo que nombra la variable, o el de siempre. Uno que la tabla de precios no conoce
// se acepta igual: puede ser uno nuevo que el operador quiere probar.
std::string modeloDelEntorno(const char* nombre) {
  std::string m = comun::Entorno(nombre);
  if (m.empty()) return "claude-sonnet-5";
  if (!uso::PrecioConocido(m)) {
    comun::Logf("{}={} no está en la tabla de precios: /gasto lo contará como $0", nombre, comun::citar(m));
  }
  return m;
}

bot::OpcionesBucle opcionesDelEntorno() {
  bot::OpcionesBucle op;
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
  op.trabajadores = enteroDelEntorno("TUK_TRABAJADORES", op.trabajadores, 4096);
  op.tope_en_mano = static_cast<size_t>(op.trabajadores);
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

// /salud en el puerto del calendario: el recordador y el sondeo de Telegram dan señales. Un
// bucle sano marca al menos una vez por periodo (o por sondeo largo); los topes dejan
// pasar dos vueltas perdidas, o una pasada lenta, antes de decir que no.
std::vector<servidor::Vigilado> vigiladosDeSalud(const bot::OpcionesBucle& op) {
  absl::Duration periodo = periodoRecordador();
  return {{"recordador", &comun::PulsoRecordador(), std::max(periodo * 3, periodo + absl::Seconds(5))},
          {"telegram", &comun::PulsoSondeo(), op.espera * 3 + op.pausa}};
}

}  // namespace

int correrBot(std::shared_ptr<comun::Db> db) {
  // Por si nadie lo hizo antes: los hilos que se creen desde aquí heredan el bloqueo y
  // solo la vigía recibe las señales de parada.
  comun::VigilarSenales();
  std::stop_token parada = comun::TokenDeParada();

  std::string token = comun::Entorno("TUK_TELEGRAM_TOKEN");
  if (token.empty()) fatal("falta TUK_TELEGRAM_TOKEN (ponlo en .env)");
  std::string codigo = comun::Entorno("TUK_CODIGO_ALTA");
  if (codigo.empty()) fatal("falta TUK_CODIGO_ALTA: sin él, el primero que encuentre el bot se queda con la casa");
  bot::OpcionesBucle op = opcionesDelEntorno();
  // La dirección del servicio de tasas, una vez: el recordador no vuelve a mirar el entorno.
  std::string baseTasas = cambio::BaseDelEntorno();

  // Toda escritura del proceso (bandeja, herramientas, libro de uso, marcas del recordador)
  // va por un solo escritor: las de cientos de conversaciones a la vez comparten COMMIT.
  auto escritor = std::make_shared<comun::Escritor>(db);
  db->AgruparEscrituras(escritor);

  auto al = almacen::Nuevo(db);
  auto cli = telegram::Nuevo(token);
  auto contador = uso::Nuevo(db);

  std::shared_ptr<cerebro::Cerebro> motor;
  if (std::string clave = comun::Entorno("ANTHROPIC_API_KEY"); clave.empty()) {
    comun::Log("sin ANTHROPIC_API_KEY: el bot atiende comandos pero no conversa");
  } else {
    // La conversación y el resolutor gastan la misma cuenta: una sola compuerta.
    anthropic::Opciones modelo;
    modelo.compuerta = std::make_shared<anthropic::Compuerta>(enteroDelEntorno("TUK_MODELO_EN_VUELO", 256, 4096));
    auto resolutor = std::make_shared<tiempo::Claude>(tiempo::NuevoClaude(clave, modelo));
    resolutor->Modelo = modeloDelEntorno("TUK_MODELO_FECHAS");
    // Las llamadas del resolutor también se pagan: van al libro, a la cuenta de su hogar.
    resolutor->Anotar = [contador](const Ctx& c, const std::string& hogar, const std::string& m,
                                   const anthropic::Uso& u) {
      auto r = contador->Registrar(c, hogar, m, tiempo::kPropositoResolver, u.entrada, u.salida, u.cache_escrito,
                                   u.cache_leido);
      if (!r) comun::Logf("uso: {}", r.error());
    };
    auto capa = std::make_shared<tools::Capa>(tools::Capa::Piezas{
        .Almacen = al,
        .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db)),
        .Resolutor = resolutor,
        .Presupuesto = std::make_shared<presupuesto::Repo>(db),
        .Sueno = sueno::Nuevo(db)});
    motor = cerebro::Nuevo(capa, clave, modelo);
    motor->Contador = contador;
    motor->Modelo = modeloDelEntorno("TUK_MODELO");
    // Solo para medir el antes: cada vuelta de herramientas con su segunda llamada.
    if (comun::Entorno("TUK_SEGUNDA_VUELTA") == "1") motor->UnaVuelta = false;
    // Solo para medir: cuánto del hilo se manda al volver frío.
    motor->MinFrio = enteroDelEntorno("TUK_HILO_FRIO", motor->MinFrio, 1000);
    comun::Logf("conversando con {}", motor->Modelo);
    comun::Logf("resolviendo fechas con {}", resolutor->Modelo);
  }

  // Identificarse y publicar el menú: una parada aquí termina el arranque enseguida.
  Ctx fondo(parada);
  auto usuario = cli->Usuario(fondo);
  if (!usuario && parada.stop_requested()) fatal("arranque interrumpido por una señal");
  if (!usuario) fatal(fmt::format("no pude identificarme ante Telegram: {}", usuario.error()));
  comun::Logf("soy @{}", *usuario);
  if (auto r = cli->FijarComandos(fondo, bot::ComandosDelMenu()); !r) {
    comun::Logf("no pude fijar el menú de comandos: {}", r.error());
  }

  auto recepcion = std::make_unique<bot::Bot>(PadronDeAlmacen(al), codigo, *usuario);
  recepcion->Perfiles = PerfilesDeRepo(perfil::Nuevo(db));
  // /dinero: estado, tarjetas y metas del mismo repositorio de presupuesto.
  recepcion->Dinero = bot::DePresupuesto(std::make_shared<presupuesto::Repo>(db));
  recepcion->Cerebro = motor;
  recepcion->Gastos = GastosDeContador(contador);
  recepcion->Correo = CarteroDeTelegram(cli);
  recepcion->Puerta = PorteriaDeBase(db, al);
  recepcion->Suenos = SuenoDeRepo(sueno::Nuevo(db));
  // Las notas de voz, con el servicio que nombre el operador; sin él, una frase fija.
  if (auto voz = voz::DelEntorno()) {
    auto oido = std::make_shared<voz::Cliente>(*voz);
    recepcion->Oidos = OidoDeServicio(oido, contador);
    comun::Logf("oyendo notas de voz con {}", oido->Modelo());
  } else {
    comun::Log("sin TUK_VOZ_URL: las notas de voz reciben «escríbemelo»");
  }
  // /calendario da la dirección pública del feed; con TUK_PUERTO_CALENDARIO este mismo
  // proceso lo sirve (vive hasta que correrBot vuelve).
  recepcion->Calendario = CalendariosDeSecretos(db, comun::Entorno("TUK_URL_PUBLICA"));
  auto feed = servidor::EscucharCalendario(db, comun::Entorno("TUK_PUERTO_CALENDARIO"), vigiladosDeSalud(op));
  if (!feed) fatal(feed.error().Texto());

  Ctx ctx(parada);

  auto rec = recordatorio::Nuevo(AlmacenDelRecordador(al), MensajeroDeTelegram(cli));
  rec->Latido = comun::Entorno("TUK_LATIDO");
  if (rec->Latido.empty()) comun::Log("sin TUK_LATIDO: nadie va a enterarse si el recordador se muere");
  rec->Sue = SuenosDelRegistro(sueno::Nuevo(db));
  rec->Tasas = TasasDelServicio(std::make_shared<cambio::Repo>(db), std::move(baseTasas));
  // Los botones de los recordatorios y las horas de silencio: las mismas marcas para los dos.
  auto avisos = std::make_shared<recordatorio::Avisos>(db);
  rec->Marcas = avisos;
  recepcion->Botones = std::make_shared<bot::Botonera>(al, avisos, std::make_shared<bot::Pulsaciones>(db));
  // Al salir se espera al recordador: ya vio la parada y no toca la base que se cierra después.
  std::jthread recordador([rec, ctx, periodo = periodoRecordador()] { rec->Correr(ctx, periodo); });
  comun::Log("recordador en marcha (cada minuto)");
  comun::Log("bot escuchando (Ctrl-C para parar)");

  bot::Bandeja bandeja(db);
  bot::Escuchar(ctx, *cli, *recepcion, bandeja, op);
  return 0;
}

}  // namespace tuk::arranque
