// El ritmo de los envíos a Telegram, uno solo para todo el proceso: a lo sumo 30 mensajes
// por segundo para el bot, uno por segundo por chat (privado o grupo) y además 20 por minuto
// por grupo (id negativo); entre quienes esperan, las respuestas a los miembros van antes
// que las difusiones. Un 429 pone en pausa solo ese chat.
//
// Cada envío pide un Turno y lo cierra al tener la respuesta. La cuenta va por el momento
// en que terminó, no en que empezó: así un envío que tarda en llegar a Telegram no queda
// pegado allá al siguiente. Lo que está en vuelo también ocupa su lugar.
//
// Las acciones de chat ("escribiendo") y los acuses de botones no pasan por aquí.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/error.h"

namespace tuk::telegram {

enum class Prioridad { Respuesta, Difusion };

struct Reglas {
  int porSegundo = 30;                              // todo el bot
  absl::Duration entrePrivados = absl::Seconds(1);  // entre dos envíos a un mismo chat (privado o grupo)
  int porMinutoGrupo = 20;                          // por grupo, además
};

// "30,1s,20": por segundo, entre mensajes a un chat privado (una duración) y por minuto por
// grupo. Vacío si no tiene esa forma. Para TUK_RITMO_TELEGRAM.
std::optional<Reglas> ReglasDe(std::string_view texto);

// El mensaje ya no llega a tiempo: la pausa o el turno caen después de su plazo.
inline const comun::Error ErrVencido = comun::Error::Centinela("el mensaje ya no llega a tiempo");
// El chat no se libera dentro de lo que quien pide está dispuesto a esperar.
inline const comun::Error ErrEnPausa = comun::Error::Centinela("chat ocupado");

class Limitador {
 public:
  struct Opciones {
    Reglas reglas;
    // Vacío: el reloj monótono (un salto del reloj de pared no frena ni suelta envíos).
    std::function<absl::Time()> reloj;
    // Con un reloj inyectado la espera real no sabe cuándo avanza: cada cuánto se vuelve a mirar.
    absl::Duration revisar = absl::Milliseconds(5);
  };

  // Lo que se pide: a qué chat, con qué prioridad, hasta cuándo sirve (en el reloj del
  // limitador) y cuánto se está dispuesto a esperar por ese chat en particular (su pausa o su
  // ritmo); el tope global se espera siempre, dentro del plazo.
  struct Pedido {
    int64_t chat = 0;
    Prioridad prioridad = Prioridad::Respuesta;
    absl::Time vence = absl::InfiniteFuture();
    absl::Duration esperaChat = absl::InfiniteDuration();
  };

  // Permiso para un envío; Terminar (o destruirlo) lo cuenta como hecho en ese momento.
  class Turno {
   public:
    Turno() = default;
    Turno(Turno&& o) noexcept : lim_(o.lim_), chat_(o.chat_) { o.lim_ = nullptr; }
    Turno& operator=(Turno&& o) noexcept;
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    ~Turno() { Terminar(); }
    void Terminar();

   private:
    friend class Limitador;
    Turno(Limitador* lim, int64_t chat) : lim_(lim), chat_(chat) {}
    Limitador* lim_ = nullptr;
    int64_t chat_ = 0;
  };

  Limitador() : Limitador(Opciones{}) {}
  explicit Limitador(Opciones op);
  Limitador(const Limitador&) = delete;
  Limitador& operator=(const Limitador&) = delete;

  // Espera turno. Sin espera posible sale aunque el plazo ya haya pasado (quien pide sabe
  // que el mensaje todavía sirve). Errores: ErrVencido, ErrEnPausa (ambos envueltos con el
  // chat y hasta cuándo) o el del contexto.
  comun::Res<Turno> Pedir(const comun::Ctx& ctx, const Pedido& p);

  // Pone el chat en pausa hasta `hasta`; una pausa ya puesta que dura más se respeta.
  void Pausar(int64_t chat, absl::Time hasta);
  // Fin de la pausa del chat; InfinitePast si no está en pausa.
  absl::Time PausaDe(int64_t chat) const;

  absl::Time Ahora() const;
  // Un instante de este reloj en hora local de pared, como en el registro.
  std::string HoraLocal(absl::Time t) const;
  // Cuántos esperan turno ahora mismo.
  size_t EnEspera() const;
  const Reglas& ReglasDe() const { return op_.reglas; }

 private:
  struct Cuenta {
    // Envíos terminados que todavía cuentan, en orden. Un vector y no un deque: cada chat
    // guarda a lo sumo unos pocos, y un deque reserva medio KiB aunque guarde uno.
    std::vector<absl::Time> fines;
    int enVuelo = 0;
  };
  struct Chat {
    Cuenta cuenta;
    absl::Time pausa = absl::InfinitePast();
  };
  struct Espera {
    int64_t chat;
    Prioridad prioridad;
    uint64_t orden;
  };

  bool delante(const Espera& a, const Espera& b) const;
  // Cuándo queda lugar para `n` envíos más en `c`, contando los terminados en la ventana
  // que acaba en `t`; InfiniteFuture si depende de lo que está en vuelo. Con `firme`, lo en
  // vuelo no cuenta (lo que se sabe seguro).
  static absl::Time hayLugar(const Cuenta& c, int tope, absl::Duration ventana, absl::Time t, int n,
                             bool firme = false);
  // Olvida los terminados que ya no cuentan para ninguna ventana del chat.
  static void recortar(Cuenta& c, absl::Duration ventana, absl::Time t);
  // La ventana más larga que mira un chat.
  absl::Duration memoriaDe(int64_t chat) const;
  // Cuándo el chat acepta otro envío (pausa y ritmo del chat).
  absl::Time chatLibre(int64_t chat, absl::Time t, bool firme);
  void terminar(int64_t chat);
  void podar(absl::Time t);

  Opciones op_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t cambios_ = 0;  // sube con todo lo que puede dar turno a otro
  uint64_t orden_ = 0;
  Cuenta global_;
  std::unordered_map<int64_t, Chat> chats_;
  std::list<Espera> esperas_;
  absl::Time ultimaPoda_ = absl::InfinitePast();
};

}  // namespace tuk::telegram
