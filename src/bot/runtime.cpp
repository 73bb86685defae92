#include "bot/runtime.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bot/botones.h"
#include "bot/comandos.h"
#include "bot/turnos.h"
#include "comun/cache_hilo.h"
#include "comun/log.h"

namespace tuk::bot {

using comun::Ctx;

namespace {

// Un botón se acusa siempre, para quitarle la espera; el acuse que falla solo se registra.
void acusarBoton(const Ctx& ctx, telegram::Cliente& cli, const telegram::Mensaje& m) {
  if (m.CallbackID.empty()) return;
  if (auto a = cli.ResponderCallback(ctx, m.CallbackID); !a) comun::Logf("responder callback: {}", a.error());
}

}  // namespace

namespace {

// Las escrituras de la bandeja que cierran un paso ya dado (la respuesta salió, el avance de
// una herramienta que ya escribió) no se cortan con la parada: tienen su propio plazo.
Ctx fondo() { return Ctx::Fondo().ConTimeout(absl::Seconds(10)); }

}  // namespace

void Atender(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja* bandeja, const Entrada& e,
             const OpcionesBucle& op) {
  const telegram::Mensaje& m = e.M;
  auto contestada = [&] {
    if (!bandeja) return;
    if (auto r = bandeja->Contestada(fondo(), e.Orden); !r) comun::Logf("bandeja: {}", r.error());
  };
  auto queda = [&] {
    if (!bandeja) return;
    comun::Logf("el mensaje {} de {} queda pendiente en la bandeja: se contesta al arrancar otra vez", e.UpdateID,
                m.TelegramID);
  };
  if (e.Intentos > 1) {
    comun::Logf("retomo el mensaje {} de {}, que quedó sin contestar (intento {}{})", e.UpdateID, m.TelegramID,
                e.Intentos,
                e.Respuesta ? ", con la respuesta ya armada"
                            : (e.Avance.empty() ? "" : ", con lo ya hecho guardado"));
  }
  if (e.Intentos > op.max_intentos) {
    comun::Logf("el mensaje {} de {} no se pudo contestar en {} intentos; lo doy por perdido", e.UpdateID,
                m.TelegramID, op.max_intentos);
    if (auto r = cli.Enviar(ctx, m.ChatID, kRespuestaDeReserva); !r) {
      comun::Logf("enviar a {}: {}", m.ChatID, r.error());
      if (ctx.Hecho()) return queda();
    }
    return contestada();
  }
  // Botones y comandos de la botonera: sin el modelo, con lo escrito guardado en la fila.
  if (bot.Botones && Botonera::EsSuyo(m)) {
    bot.Botones->Atender(ctx, cli, m, e.Respuesta, [&](const std::string& hecho) {
      if (!bandeja) return;
      if (auto g = bandeja->GuardarRespuesta(fondo(), e.Orden, hecho); !g) comun::Logf("bandeja: {}", g.error());
    });
    if (ctx.Hecho()) return queda();
    return contestada();
  }
  // Un botón sin datos no dice nada: se le contesta a Telegram para quitar la espera, pero
  // no se conversa sobre un texto vacío.
  if (m.Texto.empty() && m.FotoID.empty()) {
    acusarBoton(ctx, cli, m);
    return contestada();
  }

  std::string respuesta;
  if (e.Respuesta) {
    // Lo pensó un intento anterior y no alcanzó a salir: no se le pregunta otra vez al modelo.
    respuesta = *e.Respuesta;
  } else {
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
    cerebro::Avance avance{e.Avance, [&](const std::string& a) { return bandeja->GuardarAvance(fondo(), e.Orden, a); }};
    auto r = ctx.Hecho() ? comun::Res<std::string>(comun::Falla(*ctx.Err()))
                         : bot.Responder(ctx, m.TelegramID, m.ChatID, m.Texto, m.Nombre, foto, fotoFallida,
                                         bandeja ? &avance : nullptr);
    // Se espera al indicador: ningún "escribiendo" debe llegar después de la respuesta.
    escribiendo.Parar();
    // Cortado por la parada: lo que haya dicho (una foto que "no bajó", un error) es culpa
    // del corte, no del mensaje. No se contesta nada; se retoma al arrancar.
    if (ctx.Hecho()) {
      if (!r) comun::Logf("responder a {}: {}", m.TelegramID, r.error());
      return queda();
    }
    if (r) {
      respuesta = std::move(*r);
    } else {
      comun::Logf("responder a {}: {}", m.TelegramID, r.error());
      respuesta = kRespuestaDeReserva;
    }
    if (bandeja && !respuesta.empty()) {
      if (auto g = bandeja->GuardarRespuesta(fondo(), e.Orden, respuesta); !g) comun::Logf("bandeja: {}", g.error());
    }
  }

  acusarBoton(ctx, cli, m);

  if (!respuesta.empty()) {
    auto partido = PartirOpciones(respuesta);
    if (auto env = cli.Enviar(ctx, m.ChatID, partido.texto, partido.opciones); !env) {
      comun::Logf("enviar a {}: {}", m.ChatID, env.error());
      // La respuesta queda guardada y sale al arrancar otra vez.
      if (ctx.Hecho()) return queda();
    }
  }
  // Aunque la parada llegue justo ahora: lo que salió no se vuelve a mandar.
  contestada();
}

namespace {

// Toma de la bandeja lo pendiente, en orden de llegada, mientras haya lugar en mano. Dos
// mensajes que comparten chat o remitente nunca están en mano a la vez: el de después
// espera en la bandeja (no en memoria) a que el de antes termine, y así nadie se adelanta
// ni un miembro que escribe mucho ocupa los lugares de los demás.
class Repartidor {
 public:
  Repartidor(telegram::Cliente& cli, Bot& bot, Bandeja& bandeja, const OpcionesBucle& op, Turnos& turnos,
             const Ctx& trabajo)
      : cli_(cli), bot_(bot), bandeja_(bandeja), op_(op), turnos_(turnos), trabajo_(trabajo) {}

  // Reparte lo que quepa ahora mismo.
  void Repartir(const Ctx& ctx) {
    std::set<int64_t> enMano;
    std::set<std::string> bloqueadas;
    std::map<int64_t, absl::Time> esperan;
    {
      std::lock_guard l(mu_);
      enMano = enMano_;
      for (const auto& [orden, claves] : claves_) bloqueadas.insert(claves.begin(), claves.end());
      esperan = esperan_;
    }
    if (enMano.size() >= op_.tope_en_mano) return;
    const size_t libres = op_.tope_en_mano - enMano.size();
    const absl::Time ahora = absl::Now();
    std::vector<std::pair<int64_t, std::vector<std::string>>> tomar;
    auto r = bandeja_.Pendientes(ctx, [&](const Turno& t) {
      if (enMano.contains(t.Orden)) return true;
      std::vector<std::string> claves = {fmt::format("chat:{}", t.ChatID), "de:" + t.TelegramID};
      bool libre = true;
      for (const auto& c : claves) libre = libre && !bloqueadas.contains(c);
      if (auto it = esperan.find(t.Orden); it != esperan.end() && ahora < it->second) libre = false;
      // Lo que no se toma bloquea a los que vienen detrás en su chat y de su remitente.
      bloqueadas.insert(claves.begin(), claves.end());
      if (libre) tomar.emplace_back(t.Orden, std::move(claves));
      return tomar.size() < libres;
    });
    if (!r && !ctx.Hecho()) comun::Logf("bandeja: {}", r.error());
    for (auto& [orden, claves] : tomar) {
      {
        std::lock_guard l(mu_);
        enMano_.insert(orden);
        claves_[orden] = claves;
        esperan_.erase(orden);
      }
      turnos_.Encolar(claves, [this, orden = orden] { trabajar(orden); });
    }
  }

  // Despierta al repartidor.
  void Avisar() {
    {
      std::lock_guard l(mu_);
      aviso_ = true;
    }
    cv_.notify_all();
  }

  // Reparte cada vez que llega algo o alguien termina, hasta que `ctx` termine. Purga lo
  // contestado de vez en cuando.
  void Correr(const Ctx& ctx) {
    absl::Time purga = absl::Now() + absl::Minutes(10);
    comun::VaciadoPeriodico vaciado;
    for (;;) {
      {
        std::unique_lock l(mu_);
        std::stop_token token = ctx.Token();
        // Con un reintento pendiente se vuelve a mirar al rato aunque nadie avise.
        cv_.wait_for(l, token, std::chrono::seconds(1), [&] { return aviso_; });
        aviso_ = false;
      }
      if (ctx.Hecho()) return;
      Repartir(ctx);
      vaciado.Quizas();
      if (absl::Now() >= purga) {
        Purgar(ctx);
        purga = absl::Now() + absl::Minutes(10);
      }
    }
  }

  void Purgar(const Ctx& ctx) {
    auto n = bandeja_.Purgar(ctx, op_.vida_contestadas);
    if (!n && !ctx.Hecho()) comun::Logf("bandeja: {}", n.error());
  }

 private:
  void trabajar(int64_t orden) {
    auto e = bandeja_.Tomar(trabajo_, orden);
    if (e) {
      Atender(trabajo_, cli_, bot_, &bandeja_, *e, op_);
    } else if (!comun::es(e.error(), comun::ErrSinFilas) && !trabajo_.Hecho()) {
      // La base no respondió: se vuelve a intentar en un rato, sin adelantar a nadie.
      comun::Logf("bandeja: {}", e.error());
      std::lock_guard l(mu_);
      esperan_[orden] = absl::Now() + absl::Seconds(1);
    }
    {
      std::lock_guard l(mu_);
      enMano_.erase(orden);
      claves_.erase(orden);
      aviso_ = true;
    }
    cv_.notify_all();
  }

  telegram::Cliente& cli_;
  Bot& bot_;
  Bandeja& bandeja_;
  const OpcionesBucle& op_;
  Turnos& turnos_;
  const Ctx& trabajo_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool aviso_ = false;
  std::set<int64_t> enMano_;
  std::map<int64_t, std::vector<std::string>> claves_;
  std::map<int64_t, absl::Time> esperan_;  // tomas que fallaron: no antes de este instante
};

// Un lote que la bandeja no pudo guardar (disco lleno, base retenida por otro) se atiende
// como en el bucle secuencial de siempre: de punta a punta antes de confirmarlo, así el
// miembro recibe su respuesta (o el aviso claro de la falla) y nada se confirma sin haberse
// guardado o contestado. Devuelve false si la parada lo cortó: entonces no se confirma y
// Telegram lo vuelve a mandar.
bool atenderSinBandeja(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op, Turnos& turnos,
                       const Ctx& trabajo, const std::vector<telegram::Recibido>& lote) {
  struct Cuenta {
    std::mutex mu;
    std::condition_variable_any cv;
    size_t faltan = 0;
  };
  auto cuenta = std::make_shared<Cuenta>();
  cuenta->faltan = lote.size();
  for (const auto& r : lote) {
    Entrada e;
    e.UpdateID = r.UpdateID;
    e.M = r.M;
    e.Intentos = 1;
    turnos.Encolar({fmt::format("chat:{}", r.M.ChatID), "de:" + r.M.TelegramID},
                   [&cli, &bot, &op, &trabajo, e = std::move(e), cuenta] {
                     Atender(trabajo, cli, bot, nullptr, e, op);
                     {
                       std::lock_guard l(cuenta->mu);
                       --cuenta->faltan;
                     }
                     cuenta->cv.notify_all();
                   });
  }
  std::unique_lock l(cuenta->mu);
  std::stop_token token = ctx.Token();
  return cuenta->cv.wait(l, token, [&] { return cuenta->faltan == 0; });
}

// Sondea hasta la parada. Cada lote se guarda en la bandeja antes de avanzar el offset.
FinBucle sondear(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja& bandeja, const OpcionesBucle& op,
                 Repartidor& rep, Turnos& turnos, const Ctx& trabajo) {
  comun::VaciadoPeriodico vaciado;
  for (;;) {
    vaciado.Quizas();
    auto lote = cli.Sondear(ctx, op.espera);
    if (ctx.Hecho()) return FinBucle::Detenido;
    if (!lote) {
      comun::Logf("recibir: {}", lote.error());
      if (ctx.Esperar(op.pausa)) return FinBucle::EnPausa;
      continue;
    }
    if (!lote->Mensajes.empty()) {
      auto n = bandeja.Guardar(ctx, lote->Mensajes);
      if (!n) {
        if (ctx.Hecho()) return FinBucle::Detenido;
        comun::Logf("no pude guardar lo recibido; lo atiendo sin bandeja y lo confirmo después: {}", n.error());
        if (!atenderSinBandeja(ctx, cli, bot, op, turnos, trabajo, lote->Mensajes)) return FinBucle::Detenido;
      } else if (*n > 0) {
        rep.Avisar();
      }
    }
    cli.Avanzar(lote->Siguiente);
  }
}

}  // namespace

FinBucle Escuchar(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja& bandeja, const OpcionesBucle& op) {
  // La parada deja de pedir updates y de repartir; lo que está en mano tiene `gracia`, y
  // después se le cancela y queda pendiente en la bandeja.
  std::stop_source cortar;
  Ctx trabajo(cortar.get_token());
  FinBucle fin;
  {
    Turnos turnos(op.trabajadores);
    Repartidor rep(cli, bot, bandeja, op, turnos, trabajo);
    // Lo que quedó pendiente va primero: entra a los turnos antes que lo nuevo.
    rep.Purgar(ctx);
    rep.Repartir(ctx);
    std::jthread repartidor([&rep, &ctx] { rep.Correr(ctx); });
    fin = sondear(ctx, cli, bot, bandeja, op, rep, turnos, trabajo);
    repartidor.join();
    if (!turnos.EsperarVacio(op.gracia)) {
      comun::Logf("al parar quedaban {} mensajes en mano; los cancelo", turnos.Pendientes());
      cortar.request_stop();
    }
    // Los cancelados terminan enseguida; el repartidor que usan tiene que seguir vivo.
    while (!turnos.EsperarVacio(absl::Seconds(1))) {
    }
  }
  // Lo recibido en el último sondeo ya está guardado; sin confirmarlo, volvería a llegar al
  // arrancar (y la bandeja lo descartaría por repetido).
  if (auto r = cli.Confirmar(Ctx::Fondo().ConTimeout(absl::Seconds(5))); !r) {
    comun::Logf("confirmar lo recibido: {}", r.error());
  }
  if (fin == FinBucle::Detenido) comun::Log("bot detenido");
  return fin;
}

}  // namespace tuk::bot
