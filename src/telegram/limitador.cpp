/*
 * Paces sends to Telegram: every send asks Pedir for a Turno and, when the answer arrives, the
 * Turno's Terminar records that moment as an end. The end is recorded in the global count and in
 * the chat's count. Pedir queues the caller in esperas_ and loops under mu_: it checks the chat's
 * pause and pace (chatLibre), its place among waiters (delante), and the global per-second room
 * (hayLugar). It sleeps on cv_ until cambios_ moves or the computed wait runs out. Pausar,
 * terminar and every exit from Pedir bump cambios_ and wake all waiters, since any of them may
 * free a slot for someone else.
 */
#include "telegram/limitador.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <absl/strings/numbers.h>
#include <absl/strings/str_split.h>
#include <fmt/format.h>

#include "comun/log.h"

namespace tuk::telegram {

using comun::Ctx;
using comun::Falla;
using comun::Res;

namespace {

// The steady clock shifted onto absl::Time, so a wall clock jump does not move instants; only
// differences between its values mean anything.
absl::Time monotono() {
  return absl::UnixEpoch() + absl::FromChrono(std::chrono::steady_clock::now().time_since_epoch());
}

// Cada cuánto se barren los chats que ya no cuentan para nada.
constexpr absl::Duration kCadaPoda = absl::Seconds(10);
// Tope de una espera sin fecha: se vuelve a mirar igual.
constexpr absl::Duration kEsperaMaxima = absl::Minutes(1);

}  // namespace

// Parses "30,1s,20" into porSegundo 30, entrePrivados 1s and porMinutoGrupo 20; anything other
// than exactly three comma-separated parts gives nullopt.
std::optional<Reglas> ReglasDe(std::string_view texto) {
  std::vector<std::string> partes = absl::StrSplit(absl::string_view(texto.data(), texto.size()), ',');
  if (partes.size() != 3) return std::nullopt;
  Reglas r;
  absl::Duration entre;
  // Counts must be positive, while a zero interval between sends to one chat is accepted.
  if (!absl::SimpleAtoi(partes[0], &r.porSegundo) || r.porSegundo <= 0) return std::nullopt;
  if (!absl::ParseDuration(partes[1], &entre) || entre < absl::ZeroDuration()) return std::nullopt;
  if (!absl::SimpleAtoi(partes[2], &r.porMinutoGrupo) || r.porMinutoGrupo <= 0) return std::nullopt;
  r.entrePrivados = entre;
  return r;
}

// Ends the turn this object already holds before taking the other's, so that turn's in-flight
// count is released and not left behind.
Limitador::Turno& Limitador::Turno::operator=(Turno&& o) noexcept {
  if (this != &o) {
    Terminar();
    lim_ = o.lim_;
    chat_ = o.chat_;
    o.lim_ = nullptr;
  }
  return *this;
}

void Limitador::Turno::Terminar() {
  if (!lim_) return;
  lim_->terminar(chat_);
  lim_ = nullptr;
}

Limitador::Limitador(Opciones op) : op_(std::move(op)) {}

absl::Time Limitador::Ahora() const { return op_.reloj ? op_.reloj() : monotono(); }

std::string Limitador::HoraLocal(absl::Time t) const {
  // Maps a limiter instant to wall time by its distance from Ahora; the log prefix's trailing
  // spaces are trimmed so it can sit inside a sentence.
  absl::Time pared = absl::Now() + (t - Ahora());
  std::string s = comun::PrefijoLog(absl::ToUnixSeconds(pared));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

size_t Limitador::EnEspera() const {
  std::lock_guard lk(mu_);
  return esperas_.size();
}

bool Limitador::delante(const Espera& a, const Espera& b) const {
  if (a.prioridad != b.prioridad) return a.prioridad < b.prioridad;
  return a.orden < b.orden;
}

// Groups keep at least one minute of ends because their per-minute cap looks back that far; with
// entrePrivados at 1s, a private chat keeps one second and a group one minute.
absl::Duration Limitador::memoriaDe(int64_t chat) const {
  return chat > 0 ? op_.reglas.entrePrivados : std::max(op_.reglas.entrePrivados, absl::Minutes(1));
}

void Limitador::recortar(Cuenta& c, absl::Duration ventana, absl::Time t) {
  // fines is in ascending order, so everything before the first still-live end can be erased at
  // once.
  auto vivo = std::find_if(c.fines.begin(), c.fines.end(), [&](absl::Time f) { return f + ventana > t; });
  c.fines.erase(c.fines.begin(), vivo);
}

absl::Time Limitador::hayLugar(const Cuenta& c, int tope, absl::Duration ventana, absl::Time t, int n, bool firme) {
  auto vivo = std::find_if(c.fines.begin(), c.fines.end(), [&](absl::Time f) { return f + ventana > t; });
  // Example: tope 30, two in flight, n 1 gives libres 27; with 29 live ends, two must expire, so
  // the answer is the second live end plus the window.
  int libres = tope - (firme ? 0 : c.enVuelo) - n;  // cuántos terminados pueden seguir contando
  // Not enough room even with no finished sends, so only an in-flight send ending can help and no
  // instant can be promised.
  if (libres < 0) return absl::InfiniteFuture();
  int k = static_cast<int>(c.fines.end() - vivo);
  if (k <= libres) return t;
  return *(vivo + (k - libres - 1)) + ventana;
}

absl::Time Limitador::chatLibre(int64_t chat, absl::Time t, bool firme) {
  auto it = chats_.find(chat);
  if (it == chats_.end()) return t;
  Cuenta& c = it->second.cuenta;
  recortar(c, memoriaDe(chat), t);
  // Uno por vez en cada chat, separados por `entrePrivados`; un grupo además no pasa de su
  // tope por minuto: una respuesta partida no le llega de golpe.
  absl::Time listo = hayLugar(c, 1, op_.reglas.entrePrivados, t, 1, firme);
  // Negative ids are groups and get the per-minute cap on top of the one-at-a-time spacing; the
  // chat's pause can push the answer later still.
  if (chat < 0) listo = std::max(listo, hayLugar(c, op_.reglas.porMinutoGrupo, absl::Minutes(1), t, 1, firme));
  return std::max(listo, it->second.pausa);
}

void Limitador::podar(absl::Time t) {
  // Sweeps at most once every kCadaPoda to keep the cost of each Pedir low.
  if (t - ultimaPoda_ < kCadaPoda) return;
  ultimaPoda_ = t;
  for (auto it = chats_.begin(); it != chats_.end();) {
    Chat& c = it->second;
    recortar(c.cuenta, memoriaDe(it->first), t);
    // A chat is dropped only with nothing in flight, no counted ends and no pause ahead, so
    // erasing it forgets nothing a rule still needs.
    bool vacio = c.cuenta.enVuelo == 0 && c.cuenta.fines.empty() && c.pausa <= t;
    it = vacio ? chats_.erase(it) : std::next(it);
  }
}

Res<Limitador::Turno> Limitador::Pedir(const Ctx& ctx, const Pedido& p) {
  std::unique_lock lk(mu_);
  podar(Ahora());
  // orden_ grows on every request, giving FIFO order among equal priorities in delante.
  auto yo = esperas_.insert(esperas_.end(), Espera{p.chat, p.prioridad, orden_++});
  // Every exit removes this waiter and wakes the rest, because a waiter that left may have been
  // ahead of others.
  auto salir = [&](comun::Error e) -> Res<Turno> {
    esperas_.erase(yo);
    ++cambios_;
    cv_.notify_all();
    return Falla(std::move(e));
  };
  for (;;) {
    absl::Time t = Ahora();
    if (auto e = ctx.Err()) return salir(*e);

    // Lo que se sabe seguro del chat (su pausa y su ritmo): si cae fuera de lo aceptable, no
    // tiene sentido esperar.
    absl::Time firme = chatLibre(p.chat, t, true);
    // firme ignores in-flight sends, so it is a lower bound: if even that falls after the
    // deadline, waiting cannot help.
    if (firme > t && firme > p.vence) {
      return salir(comun::envolver(fmt::format("el chat {} no se libera hasta {}", p.chat, HoraLocal(firme)),
                                   ErrVencido));
    }
    if (firme > t && firme - t > p.esperaChat) {
      return salir(comun::envolver(fmt::format("el chat {} está en pausa hasta {}", p.chat, HoraLocal(firme)),
                                   ErrEnPausa));
    }

    absl::Time proximo = absl::InfiniteFuture();
    // Within one chat, waiters leave strictly in priority and arrival order; a later one never
    // overtakes.
    bool mismoChatDelante = std::any_of(esperas_.begin(), esperas_.end(), [&](const Espera& e) {
      return &e != &*yo && e.chat == p.chat && delante(e, *yo);
    });
    absl::Time chatListo = chatLibre(p.chat, t, false);
    if (!mismoChatDelante && chatListo <= t) {
      // El lugar global es para el primero, por prioridad y llegada, de los que su chat ya
      // deja salir; los que esperan por su chat no le quitan el turno a nadie.
      int rango = 0;
      // Counts the waiters ahead of this one whose chat is already free; hayLugar must then find
      // room for rango + 1 sends, so the ones ahead go first.
      for (const auto& e : esperas_) {
        if (&e != &*yo && e.chat != p.chat && delante(e, *yo) && chatLibre(e.chat, t, false) <= t) ++rango;
      }
      recortar(global_, absl::Seconds(1), t);
      proximo = hayLugar(global_, op_.reglas.porSegundo, absl::Seconds(1), t, rango + 1);
      if (proximo <= t) {
        esperas_.erase(yo);
        ++global_.enVuelo;
        ++chats_[p.chat].cuenta.enVuelo;
        ++cambios_;
        cv_.notify_all();
        return Turno(this, p.chat);
      }
    } else if (!mismoChatDelante) {
      proximo = chatListo;
    }
    // Checked only after trying for a turn, so a request already past its deadline still gets one
    // when no wait is needed.
    if (t >= p.vence) {
      return salir(comun::envolver(fmt::format("el mensaje al chat {} esperó turno hasta su plazo", p.chat),
                                   ErrVencido));
    }

    // Sleeps until the next possible slot or the deadline, capped by the injected-clock poll, the
    // context limit and kEsperaMaxima, and never negative.
    absl::Duration d = std::min(proximo, p.vence) - t;
    if (op_.reloj) d = std::min(d, op_.revisar);
    if (auto l = ctx.Limite()) d = std::min(d, *l - absl::Now());
    d = std::clamp(d, absl::ZeroDuration(), kEsperaMaxima);
    uint64_t visto = cambios_;
    auto fin = std::chrono::steady_clock::now() + absl::ToChronoNanoseconds(d);
    // Waking only on a change of cambios_ ignores spurious wakeups; a timeout or the context's
    // stop token also ends the wait and the loop recomputes.
    cv_.wait_until(lk, ctx.Token(), fin, [&] { return cambios_ != visto; });
  }
}

void Limitador::terminar(int64_t chat) {
  std::lock_guard lk(mu_);
  absl::Time t = Ahora();
  // Moves the send from in-flight to finished in both counts at the same instant t.
  --global_.enVuelo;
  global_.fines.push_back(t);
  Chat& c = chats_[chat];
  --c.cuenta.enVuelo;
  c.cuenta.fines.push_back(t);
  ++cambios_;
  cv_.notify_all();
}

void Limitador::Pausar(int64_t chat, absl::Time hasta) {
  std::lock_guard lk(mu_);
  Chat& c = chats_[chat];
  // max keeps a longer pause already set; a shorter one never shortens it.
  c.pausa = std::max(c.pausa, hasta);
  ++cambios_;
  cv_.notify_all();
}

absl::Time Limitador::PausaDe(int64_t chat) const {
  std::lock_guard lk(mu_);
  auto it = chats_.find(chat);
  // An expired pause reads the same as no pause.
  if (it == chats_.end() || it->second.pausa <= Ahora()) return absl::InfinitePast();
  return it->second.pausa;
}

}  // namespace tuk::telegram
