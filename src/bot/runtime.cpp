#include "bot/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bot/botones.h"
#include "bot/comandos.h"
#include "bot/turnos.h"
#include "bot/voz.h"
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

Atendido Atender(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja* bandeja, const Entrada& e,
                 const OpcionesBucle& op, bool reenvio) {
  // "/lista@usuario_del_bot", como lo escribe el menú de Telegram en un grupo, es "/lista".
  telegram::Mensaje m = e.M;
  if (m.CallbackID.empty()) m.Texto = SinMencion(m.Texto, bot.Usuario());
  // La marca se reintenta hasta que entra (otro proceso puede retener la base un buen rato):
  // soltar el mensaje sin ella lo haría contestar otra vez. Solo una parada que ya canceló
  // lo que estaba en mano la abandona tras unos intentos más.
  auto contestada = [&] {
    if (!bandeja) return Atendido::Contestado;
    absl::Duration espera = absl::Milliseconds(100);
    for (int tras = 0;;) {
      auto r = bandeja->Contestada(fondo(), e.Orden);
      if (r) return Atendido::Contestado;
      if (ctx.Hecho() && ++tras > 3) {
        comun::Logf("bandeja: {}; el mensaje {} de {} queda pendiente y su respuesta puede repetirse", r.error(),
                    e.UpdateID, m.TelegramID);
        return Atendido::Pendiente;
      }
      comun::Logf("bandeja: {}; lo reintento", r.error());
      (void)Ctx::Fondo().Esperar(espera);
      espera = std::min(espera * 2, absl::Seconds(2));
    }
  };
  auto queda = [&] {
    if (bandeja) {
      comun::Logf("el mensaje {} de {} queda pendiente en la bandeja: se contesta al arrancar otra vez", e.UpdateID,
                  m.TelegramID);
    }
    return Atendido::Pendiente;
  };
  if (e.Intentos > 1 && !reenvio) {
    comun::Logf("retomo el mensaje {} de {}, que quedó sin contestar (intento {}{})", e.UpdateID, m.TelegramID,
                e.Intentos,
                e.Respuesta ? ", con la respuesta ya armada"
                            : (e.Avance.empty() ? "" : ", con lo ya hecho guardado"));
  }
  // Botones y comandos de la botonera: sin el modelo, con lo escrito guardado en la fila.
  if (bot.Botones && Botonera::EsSuyo(m) && e.Intentos <= op.max_intentos) {
    bot.Botones->Atender(ctx, cli, m, e.Respuesta, [&](const std::string& hecho) {
      if (!bandeja) return;
      if (auto g = bandeja->GuardarRespuesta(fondo(), e.Orden, hecho); !g) comun::Logf("bandeja: {}", g.error());
    });
    if (ctx.Hecho()) return queda();
    return contestada();
  }

  std::string respuesta;
  bool guardada = false;  // la respuesta está en la bandeja: se puede reintentar sin el modelo
  size_t desde = 0;       // trozos que ya salieron
  auto guardar = [&] {
    if (!bandeja || respuesta.empty()) return;
    auto g = bandeja->GuardarRespuesta(fondo(), e.Orden, respuesta);
    if (!g) comun::Logf("bandeja: {}", g.error());
    guardada = g.has_value();
  };
  if (e.Intentos > op.max_intentos && !reenvio) {
    comun::Logf("el mensaje {} de {} no se pudo contestar en {} intentos; lo doy por perdido", e.UpdateID,
                m.TelegramID, op.max_intentos);
    respuesta = kRespuestaDeReserva;
    guardar();
  } else if (m.Texto.empty() && m.FotoID.empty() && m.Tipo.empty()) {
    // Un botón sin datos no dice nada: se le contesta a Telegram para quitar la espera, pero
    // no se conversa sobre un texto vacío.
    acusarBoton(ctx, cli, m);
    return contestada();
  } else if (e.Respuesta) {
    // Lo pensó un intento anterior y no alcanzó a salir: no se le pregunta otra vez al modelo,
    // y pasado su plazo ya no se manda.
    if (bandeja && absl::Now() - e.Armada > op.vida_respuesta) {
      comun::Logf("la respuesta al mensaje {} de {} no salió en {} h; la doy por perdida", e.UpdateID, m.TelegramID,
                  absl::ToInt64Hours(op.vida_respuesta));
      return contestada();
    }
    respuesta = *e.Respuesta;
    guardada = true;
    desde = static_cast<size_t>(std::max(e.Trozos, 0));
  } else if (m.Tipo == telegram::kTipoOtro) {
    // Lo que el bot no lee no va al modelo.
    auto r = bot.NoLee(ctx, m);
    if (ctx.Hecho()) return queda();
    if (r) {
      respuesta = std::move(*r);
    } else {
      comun::Logf("responder a {}: {}", m.TelegramID, r.error());
    }
    guardar();
  } else {
    auto escribiendo = cli.MostrarEscribiendo(ctx, m.ChatID);
    std::string texto = m.Texto;
    std::optional<std::string> oido = e.Oido;  // lo transcrito en un intento anterior
    std::optional<std::string> cierre;         // la respuesta fija que cierra el mensaje sin el modelo
    if (m.Tipo == telegram::kTipoVoz && !oido) {
      auto o = bot.Oir(ctx, m, [&](int64_t tope) { return cli.Descargar(ctx, m.ArchivoID, tope); });
      if (ctx.Hecho()) return queda();
      if (!o) {
        comun::Logf("responder a {}: {}", m.TelegramID, o.error());
        cierre = kRespuestaDeReserva;
      } else if (o->oido) {
        oido = std::move(o->oido);
        // Oída una vez: una caída de aquí en adelante no la vuelve a mandar al servicio.
        if (bandeja) {
          if (auto g = bandeja->GuardarOido(fondo(), e.Orden, *oido); !g) comun::Logf("bandeja: {}", g.error());
        }
      } else {
        cierre = std::move(o->respuesta);
      }
    }
    if (oido) texto = m.Texto.empty() ? *oido : *oido + "\n\n" + m.Texto;
    std::string foto;
    bool fotoFallida = false;
    const std::string& archivo = m.Tipo == telegram::kTipoPDF ? m.ArchivoID : m.FotoID;
    if (!cierre && m.Tipo == telegram::kTipoPDF && m.Peso > kTopeFoto) cierre = std::string(kPDFPesado);
    if (!cierre && !archivo.empty()) {
      auto bytes = cli.Descargar(ctx, archivo, kTopeFoto);
      if (bytes) {
        foto = std::move(*bytes);
      } else {
        comun::Logf("bajar {} de {}: {}", m.Tipo == telegram::kTipoPDF ? "PDF" : "foto", m.TelegramID,
                    bytes.error());
        fotoFallida = true;
      }
    }
    if (!cierre && m.Tipo == telegram::kTipoPDF && !ctx.Hecho()) {
      if (fotoFallida) {
        cierre = std::string(kPDFNoBajo);
      } else if (auto problema = RevisarPDF(foto)) {
        cierre = std::move(*problema);
      }
    }
    cerebro::Avance avance{e.Avance, [&](const std::string& a) { return bandeja->GuardarAvance(fondo(), e.Orden, a); }};
    auto r = ctx.Hecho() ? comun::Res<std::string>(comun::Falla(*ctx.Err()))
             : cierre    ? comun::Res<std::string>(*cierre)
                         : bot.Responder(ctx, m.TelegramID, m.ChatID, texto, m.Nombre, foto, fotoFallida,
                                         bandeja ? &avance : nullptr, m.Grupo, m.Sellado, bot.NotaDe(ctx, m));
    // Lo oído va delante de la respuesta: una palabra mal oída se ve al momento.
    if (r && oido && !ctx.Hecho()) *r = r->empty() ? ComienzoVoz(*oido) : ComienzoVoz(*oido) + "\n\n" + *r;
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
    guardar();
  }

  if (!reenvio) acusarBoton(ctx, cli, m);

  if (!respuesta.empty()) {
    auto partido = PartirOpciones(respuesta);
    // Cada trozo que sale queda anotado: un reintento (o el arranque tras una caída) sigue
    // desde el siguiente.
    size_t enviados = desde;
    auto salio = [&](size_t n) {
      enviados = n;
      if (!bandeja) return;
      if (auto g = bandeja->GuardarTrozos(fondo(), e.Orden, static_cast<int>(n)); !g) {
        comun::Logf("bandeja: {}", g.error());
      }
    };
    if (auto env = cli.EnviarDesde(ctx, m.ChatID, partido.texto, partido.opciones, desde, salio); !env) {
      comun::Logf("enviar a {}: {}", m.ChatID, env.error());
      // La respuesta queda guardada y sale al arrancar otra vez.
      if (ctx.Hecho()) return queda();
      if (bandeja && telegram::FallaPasajera(env.error())) {
        if (!guardada) {
          guardar();
          if (guardada && enviados > 0) salio(enviados);
        }
        if (guardada) return Atendido::Reenviar;
        comun::Logf("la respuesta al mensaje {} de {} no quedó guardada; no la puedo reintentar", e.UpdateID,
                    m.TelegramID);
      }
      if (telegram::RechazoPermanente(env.error())) {
        comun::Logf("Telegram no acepta el chat {}; la respuesta no sale", m.ChatID);
      } else if (bandeja) {
        comun::Logf("Telegram rechazó la respuesta al chat {}; no la reintento", m.ChatID);
      }
    }
  }
  // Aunque la parada llegue justo ahora: lo que salió no se vuelve a mandar.
  return contestada();
}

namespace {

std::vector<std::string> clavesDe(int64_t chat, const std::string& telegramID) {
  return {fmt::format("chat:{}", chat), "de:" + telegramID};
}

// Toma de la bandeja lo pendiente, en orden de llegada, mientras haya lugar en mano. Dos
// mensajes que comparten chat o remitente nunca están en mano a la vez: el de después
// espera en la bandeja (no en memoria) a que el de antes termine, y así nadie se adelanta
// ni un miembro que escribe mucho ocupa los lugares de los demás. Una respuesta que espera
// su reintento también retiene a los que vienen detrás en su chat.
//
// Lo que estaba en mano de un proceso anterior (intentos > 0) puede ser lo que lo tumbó:
// mientras quede algo así, se atiende de a uno, para que una nueva caída solo le cuente un
// intento al mensaje que de verdad la causa.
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
    bool deAUno;
    {
      std::lock_guard l(mu_);
      enMano = enMano_;
      for (const auto& [orden, claves] : claves_) bloqueadas.insert(claves.begin(), claves.end());
      esperan = esperan_;
      deAUno = deAUno_;
    }
    const size_t tope = deAUno ? 1 : op_.tope_en_mano;
    if (enMano.size() >= tope) return;
    const size_t libres = tope - enMano.size();
    const absl::Time ahora = absl::Now();
    std::vector<std::pair<int64_t, std::vector<std::string>>> tomar;
    std::set<std::string> pendientes;
    bool quedanDeAntes = false;
    bool entero = true;  // se recorrió la bandeja hasta el final
    auto r = bandeja_.Pendientes(ctx, [&](const Turno& t) {
      std::vector<std::string> claves = clavesDe(t.ChatID, t.TelegramID);
      pendientes.insert(claves.begin(), claves.end());
      if (t.Intentos > 0 && !esperan.contains(t.Orden)) quedanDeAntes = true;
      if (enMano.contains(t.Orden)) return true;
      bool libre = tomar.size() < libres;
      for (const auto& c : claves) libre = libre && !bloqueadas.contains(c);
      if (auto it = esperan.find(t.Orden); it != esperan.end() && ahora < it->second) libre = false;
      // Lo que no se toma bloquea a los que vienen detrás en su chat y de su remitente.
      bloqueadas.insert(claves.begin(), claves.end());
      if (libre) tomar.emplace_back(t.Orden, std::move(claves));
      // Con todo tomado basta saber si queda algo de antes de arrancar.
      if (tomar.size() >= libres && (!deAUno || quedanDeAntes)) {
        entero = false;
        return false;
      }
      return true;
    });
    if (!r) {
      if (!ctx.Hecho()) comun::Logf("bandeja: {}", r.error());
      return;
    }
    {
      std::lock_guard l(mu_);
      if (entero) pendientes_ = std::move(pendientes);
      // Lo de antes que está en mano también cuenta: hasta que termine, de a uno.
      if (deAUno_ && entero && !quedanDeAntes && enMano_.empty()) {
        deAUno_ = false;
        comun::Log("lo que quedó en mano del arranque anterior ya se atendió; vuelvo a atender varios a la vez");
      }
    }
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

  // Al arrancar: si quedó algo en mano de un proceso anterior, de a uno hasta atenderlo.
  void Arrancar(const Ctx& ctx) {
    bool hay = false;
    auto r = bandeja_.Pendientes(ctx, [&](const Turno& t) {
      hay = t.Intentos > 0;
      return !hay;
    });
    if (!r && !ctx.Hecho()) comun::Logf("bandeja: {}", r.error());
    if (hay) {
      comun::Log("quedaron mensajes en mano del arranque anterior: los atiendo de a uno");
      std::lock_guard l(mu_);
      deAUno_ = true;
    }
  }

  // Claves (chat y remitente) de lo que no está contestado: en mano, esperando un reintento
  // o pendiente en la bandeja. Si la bandeja no se deja leer, lo último que se supo de ella.
  std::set<std::string> Ocupadas(const Ctx& ctx) {
    std::set<std::string> pendientes;
    auto r = bandeja_.Pendientes(ctx, [&](const Turno& t) {
      for (auto& c : clavesDe(t.ChatID, t.TelegramID)) pendientes.insert(std::move(c));
      return true;
    });
    std::lock_guard l(mu_);
    if (r) pendientes_ = pendientes;
    std::set<std::string> todas = pendientes_;
    for (const auto& [orden, claves] : claves_) todas.insert(claves.begin(), claves.end());
    for (const auto& [orden, r] : reenvios_) todas.insert(r.claves.begin(), r.claves.end());
    return todas;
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
    for (;;) {
      {
        std::unique_lock l(mu_);
        std::stop_token token = ctx.Token();
        // Con un reintento pendiente se vuelve a mirar al rato aunque nadie avise.
        cv_.wait_for(l, token, std::chrono::seconds(1), [&] { return aviso_; });
        aviso_ = false;
      }
      if (ctx.Hecho()) return;
      // Un hilo que el sistema no dejó crear se vuelve a pedir.
      turnos_.Despertar();
      Repartir(ctx);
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
  struct Reenvio {
    int veces = 0;
    std::vector<std::string> claves;
  };

  void trabajar(int64_t orden) {
    bool reenvio;
    {
      std::lock_guard l(mu_);
      reenvio = reenvios_.contains(orden);
    }
    // Un reenvío no cuenta como otro intento: no hubo caída.
    auto e = bandeja_.Tomar(trabajo_, orden, !reenvio);
    Atendido fin = Atendido::Contestado;
    if (e) {
      fin = Atender(trabajo_, cli_, bot_, &bandeja_, *e, op_, reenvio);
    } else if (!comun::es(e.error(), comun::ErrSinFilas) && !trabajo_.Hecho()) {
      // La base no respondió: se vuelve a intentar en un rato, sin adelantar a nadie.
      comun::Logf("bandeja: {}", e.error());
      std::lock_guard l(mu_);
      esperan_[orden] = absl::Now() + absl::Seconds(1);
    }
    {
      std::lock_guard l(mu_);
      if (fin == Atendido::Reenviar) {
        Reenvio& r = reenvios_[orden];
        r.claves = claves_[orden];
        absl::Duration espera = op_.reintento;
        for (int i = 0; i < r.veces && espera < op_.reintento_max; ++i) espera *= 2;
        espera = std::min(espera, op_.reintento_max);
        ++r.veces;
        esperan_[orden] = absl::Now() + espera;
        comun::Logf("la respuesta al mensaje {} de {} no salió; la reintento en {}", e->UpdateID, e->M.TelegramID,
                    absl::FormatDuration(espera));
      } else if (e || comun::es(e.error(), comun::ErrSinFilas)) {
        reenvios_.erase(orden);
      }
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
  bool deAUno_ = false;  // queda algo que estaba en mano de un proceso anterior
  std::set<int64_t> enMano_;
  std::map<int64_t, std::vector<std::string>> claves_;
  std::map<int64_t, absl::Time> esperan_;  // tomas fallidas y reenvíos: no antes de este instante
  std::map<int64_t, Reenvio> reenvios_;    // respuestas que esperan su reintento
  std::set<std::string> pendientes_;       // claves de lo pendiente en la última lectura entera
};

// Un lote que la bandeja no pudo guardar (disco lleno, base retenida por otro) se atiende
// como en el bucle secuencial de siempre: de punta a punta antes de confirmarlo, así el
// miembro recibe su respuesta (o el aviso claro de la falla) y nada se confirma sin haberse
// guardado o contestado. Pero nunca se adelanta a lo que su chat o su remitente tienen sin
// contestar: desde el primer mensaje así, el resto del lote no se atiende ni se confirma, y
// Telegram lo vuelve a entregar. Devuelve cuántos mensajes del lote se atendieron (todos
// confirmables), o nada si la parada lo cortó: entonces no se confirma y Telegram lo vuelve
// a mandar.
std::optional<size_t> atenderSinBandeja(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, const OpcionesBucle& op,
                                        Turnos& turnos, const Ctx& trabajo, Repartidor& rep,
                                        const std::vector<telegram::Recibido>& lote) {
  std::set<std::string> ocupadas = rep.Ocupadas(ctx);
  size_t atender = 0;
  for (; atender < lote.size(); ++atender) {
    const auto& m = lote[atender].M;
    bool libre = true;
    for (const auto& c : clavesDe(m.ChatID, m.TelegramID)) libre = libre && !ocupadas.contains(c);
    if (!libre) {
      comun::Logf("el mensaje {} de {} espera: su chat tiene mensajes sin contestar en la bandeja",
                  lote[atender].UpdateID, m.TelegramID);
      break;
    }
  }
  struct Cuenta {
    std::mutex mu;
    std::condition_variable_any cv;
    size_t faltan = 0;
  };
  auto cuenta = std::make_shared<Cuenta>();
  cuenta->faltan = atender;
  for (size_t i = 0; i < atender; ++i) {
    const auto& r = lote[i];
    Entrada e;
    e.UpdateID = r.UpdateID;
    e.M = r.M;
    e.Intentos = 1;
    turnos.Encolar(clavesDe(r.M.ChatID, r.M.TelegramID), [&cli, &bot, &op, &trabajo, e = std::move(e), cuenta] {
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
  if (!cuenta->cv.wait(l, token, [&] { return cuenta->faltan == 0; })) return std::nullopt;
  return atender;
}

// Sondea hasta la parada. Cada lote se guarda en la bandeja antes de avanzar el offset.
FinBucle sondear(const Ctx& ctx, telegram::Cliente& cli, Bot& bot, Bandeja& bandeja, const OpcionesBucle& op,
                 Repartidor& rep, Turnos& turnos, const Ctx& trabajo) {
  for (;;) {
    auto lote = cli.Sondear(ctx, op.espera);
    if (ctx.Hecho()) return FinBucle::Detenido;
    if (!lote) {
      comun::Logf("recibir: {}", lote.error());
      if (ctx.Esperar(op.pausa)) return FinBucle::EnPausa;
      continue;
    }
    int64_t siguiente = lote->Siguiente;
    if (!lote->Mensajes.empty()) {
      auto n = bandeja.Guardar(ctx, lote->Mensajes);
      if (!n) {
        if (ctx.Hecho()) return FinBucle::Detenido;
        comun::Logf("no pude guardar lo recibido; lo atiendo sin bandeja y lo confirmo después: {}", n.error());
        auto hechos = atenderSinBandeja(ctx, cli, bot, op, turnos, trabajo, rep, lote->Mensajes);
        if (!hechos) return FinBucle::Detenido;
        if (*hechos < lote->Mensajes.size()) {
          // Lo que no se atendió vuelve en el próximo sondeo; antes, un respiro a la base.
          siguiente = lote->Mensajes[*hechos].UpdateID;
          cli.Avanzar(siguiente);
          if (ctx.Esperar(op.pausa)) return FinBucle::EnPausa;
          continue;
        }
      } else if (*n > 0) {
        rep.Avisar();
      }
    }
    cli.Avanzar(siguiente);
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
    rep.Arrancar(ctx);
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
      turnos.Despertar();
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
