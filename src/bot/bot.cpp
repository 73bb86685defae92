#include "bot/bot.h"

#include <absl/time/clock.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <absl/strings/numbers.h>

#include <array>
#include <charconv>
#include <utility>

#include "bot/comandos.h"
#include "almacen/invitaciones.h"
#include "comun/texto.h"
#include "comun/base32.h"
#include "comun/log.h"
#include "telegram/telegram.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

constexpr std::string_view kInvitacionNoSalio =
    "No pude mandarte la invitación ahora mismo. Pídemela otra vez en un rato con /invitar.";

// Comparación en tiempo constante: quien adivina códigos no aprende nada de cuánto tarda
// la respuesta. El largo sí se filtra, pero es fijo y no es secreto.
bool iguales(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view kEnlaceMuerto =
    "Ese enlace ya no sirve (caducó o ya se usó). Pídele a quien te invitó uno nuevo.";
constexpr std::string_view kExtrano = "Este asistente es de una casa. Si te invitaron, abre el enlace que te mandaron.";

// Lo que trae un enlace de invitación: "/start" con algo detrás, o el código pelado
// (16 caracteres de base32).
bool pareceEnlace(std::string_view t) {
  if (t.starts_with("/start")) return !comun::RecortarEspacios(t.substr(6)).empty();
  if (t.size() != 16) return false;
  for (char c : t) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

}  // namespace

void Bot::avisarInvitador(const Ctx& ctx, const std::string& invitadorTelegram, const std::string& nombre) {
  if (!Correo || invitadorTelegram.empty()) return;
  int64_t chat = 0;
  if (!absl::SimpleAtoi(invitadorTelegram, &chat)) return;
  if (auto r = Correo->Enviar(ctx, chat, fmt::format("{} entró a la casa.", nombre)); !r) {
    comun::Logf("bot: avisar a quien invitó: {}", r.error());
  }
}

Bot::Bot(std::shared_ptr<Padron> al, std::string codigoAlta, std::string usuario)
    : ahora([] { return absl::Now(); }),
      al_(std::move(al)),
      codigoAlta_(std::move(codigoAlta)),
      usuario_(std::move(usuario)) {}

Res<std::string> Bot::Responder(const Ctx& ctx, const std::string& telegramID, int64_t chatID, const std::string& texto,
                                const std::string& /*nombre*/, const std::string& foto, bool fotoFallida,
                                cerebro::Avance* avance, const std::string& grupo, bool sellado,
                                const std::string& nota) {
  if (foto.empty() && !fotoFallida && texto.find('@') != std::string::npos) {
    // "/perfil@usuario_del_bot", como lo escribe el menú de Telegram en un grupo.
    std::string sin = SinMencion(texto, usuario_);
    if (sin != texto) return Responder(ctx, telegramID, chatID, sin, "", foto, fotoFallida, avance, grupo, sellado, nota);
  }
  auto quien = al_->PorTelegram(ctx, telegramID);
  if (!quien) {
    if (comun::es(quien.error(), almacen::ErrPersonaNoEncontrada)) return deDesconocido(ctx, telegramID, texto, sellado);
    return Falla(quien.error());
  }
  // La regla de quién ve qué: un comando cuya respuesta es de quien pregunta, pedido en un
  // grupo, se atiende como en su privado y allá sale.
  if (!EsPrivado(chatID, telegramID) && !fotoFallida && foto.empty()) {
    auto palabras = comun::Palabras(texto);
    const FilaComando* fila = palabras.empty() ? nullptr : FilaDe(palabras[0]);
    if (fila && fila->Para == Audiencia::Propia) {
      return aSuPrivado(ctx, telegramID, fila->Comando, [&](int64_t privado) {
        return atender(ctx, quien->hogar, quien->persona, telegramID, privado, texto, foto, fotoFallida, avance, "", nota);
      });
    }
  }
  return atender(ctx, quien->hogar, quien->persona, telegramID, chatID, texto, foto, fotoFallida, avance, grupo, nota);
}

Res<std::string> Bot::atender(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                              const std::string& telegramID, int64_t chatID, const std::string& texto,
                              const std::string& foto, bool fotoFallida, cerebro::Avance* avance,
                              const std::string& grupo, const std::string& nota) {
  if (!fotoFallida) {
    if (auto r = conDibujo(ctx, telegramID, hogarID, p, chatID, texto, foto)) return std::move(*r);
  }
  return deMiembro(ctx, hogarID, p, telegramID, chatID, texto, foto, fotoFallida, avance, grupo, nota);
}

Res<std::string> Bot::aSuPrivado(const Ctx& ctx, const std::string& telegramID, std::string_view comando,
                                 const std::function<Res<std::string>(int64_t)>& hacer) {
  auto destino = IdDeTelegram(telegramID);
  // Sin cartero no hay cómo llevarlo al privado: no se hace aquí.
  if (!Correo || !destino) return fmt::format("Eso es solo tuyo: pídemelo en nuestro chat privado con {}.", comando);
  auto r = hacer(*destino);
  if (!r) {
    // Lo que el comando mandó por su cuenta (un perfil con formato) y Telegram no dejó.
    if (telegram::RechazoPermanente(r.error())) {
      comun::Logf("bot: no pude escribirle por privado a {}: {}", telegramID, r.error());
      return sinPrivado(comando);
    }
    return r;
  }
  return entregarEnPrivado(ctx, telegramID, *r, comando);
}

std::string Bot::sinPrivado(std::string_view comando) const {
  const std::string con = usuario_.empty() ? "" : fmt::format(" (@{})", usuario_);
  return fmt::format(
      "No te lo puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. Abre un chat "
      "conmigo{} y {}.",
      con, comando.empty() ? std::string("pregúntamelo ahí") : fmt::format("pídemelo ahí con {}", comando));
}

Res<std::string> Bot::entregarEnPrivado(const Ctx& ctx, const std::string& telegramID, const std::string& texto,
                                        std::string_view comando) {
  auto destino = IdDeTelegram(telegramID);
  if (!Correo || !destino) return fmt::format("Eso es solo tuyo: pídemelo en nuestro chat privado.");
  if (!texto.empty()) {
    auto partido = PartirOpciones(texto);
    if (auto env = Correo->EnviarConOpciones(ctx, *destino, partido.texto, partido.opciones); !env) {
      comun::Logf("bot: no pude escribirle por privado a {}: {}", telegramID, env.error());
      if (telegram::RechazoPermanente(env.error())) return sinPrivado(comando);
      return std::string("No pude escribirte por privado ahora mismo. Pídemelo otra vez en un rato.");
    }
  }
  return std::string("Te lo mandé por privado.");
}

Res<std::string> Bot::deDesconocido(const Ctx& ctx, const std::string& telegramID, const std::string& texto,
                                    bool sellado) {
  if (auto r = continuarAlta(ctx, telegramID, texto)) return *r;

  auto hay = al_->HayHogares(ctx);
  if (!hay) return Falla(hay.error());
  std::string limpio = comun::RecortarEspacios(texto);
  std::string codigo = payloadDeStart(limpio);

  if (*hay) {
    // Con una casa ya hecha solo entra quien trae invitación. Aquí solo se mira: se gasta
    // cuando el miembro queda creado (continuarAlta).
    if (Puerta && !codigo.empty()) {
      const std::string hash = sellado ? codigo : almacen::HashCodigo(codigo);
      auto u = Puerta->Ver(ctx, hash, ahora());
      if (!u) return Falla(u.error());
      if (*u) {
        {
          std::lock_guard lk(mu_);
          curso_[telegramID] = enCurso{pasoNombre, (*u)->HogarID, (*u)->Rol, (*u)->InvitadorTelegram, hash};
        }
        return std::string("¡Bienvenido! ¿Cómo te llamo?");
      }
    }
    comun::Logf("bot: desconocido {} escribió sin invitación válida", telegramID);
    if (!Puerta) return std::string();
    // Un enlace que no sirve se explica; cualquier otra cosa recibe el aviso de la casa,
    // sin nada de ella. Cada uno a lo sumo una vez al día.
    bool enlace = pareceEnlace(limpio);
    auto toca = Puerta->Contestar(ctx, telegramID, enlace ? "enlace" : "saludo", ahora());
    if (!toca) {
      comun::Logf("bot: anotar respuesta a desconocido {}: {}", telegramID, toca.error());
      return std::string();
    }
    if (!*toca) return std::string();
    return std::string(enlace ? kEnlaceMuerto : kExtrano);
  }

  // Sellado, lo que llegó es el hash del código: se compara con el del código de alta.
  const bool vale = sellado ? !codigoAlta_.empty() && iguales(codigo, almacen::HashCodigo(codigoAlta_))
                            : iguales(codigo, codigoAlta_);
  if (!codigo.empty() && vale) {
    {
      std::lock_guard lk(mu_);
      curso_[telegramID] = enCurso{pasoCasa, "", "adulto", "", ""};
    }
    return std::string("Listo, esta casa es tuya.\n\n¿Cómo la llamamos?");
  }
  comun::Logf("bot: desconocido {} escribió sin código de alta válido", telegramID);
  return std::string();
}

std::optional<std::string> Bot::continuarAlta(const Ctx& ctx, const std::string& telegramID, const std::string& texto) {
  enCurso alta;
  {
    std::lock_guard lk(mu_);
    auto it = curso_.find(telegramID);
    if (it == curso_.end()) return std::nullopt;
    alta = it->second;
  }
  std::string t = comun::RecortarEspacios(texto);
  if (t.empty()) return "Se me quedó en blanco, ¿me lo repites?";
  // Un comando (el link abierto otra vez, un /ayuda) no es un nombre: se vuelve a preguntar.
  if (t.starts_with("/")) {
    return std::string(alta.paso == pasoCasa ? "Eso no es un nombre. ¿Cómo llamamos la casa?"
                                             : "Eso no es un nombre. ¿Cómo te llamo?");
  }

  if (alta.paso == pasoCasa) {
    auto h = al_->CrearHogar(ctx, t, "");
    if (!h) {
      comun::Logf("bot: crear hogar: {}", h.error());
      return "No pude crear la casa. Inténtalo otra vez en un momento.";
    }
    {
      std::lock_guard lk(mu_);
      curso_[telegramID] = enCurso{pasoNombre, h->ID, "adulto", "", ""};
    }
    return fmt::format("«{}», anotado.\n\nEscribe tu nombre, tal como quieres que te llame.", h->Nombre);
  }

  // La invitación se gasta ahora, justo antes de crear al miembro; si no se crea, se devuelve.
  if (!alta.invitacion.empty()) {
    if (!Puerta) return "No pude registrarte. Inténtalo otra vez en un momento.";
    auto u = Puerta->Usar(ctx, alta.invitacion, ahora());
    if (!u) {
      comun::Logf("bot: usar invitación: {}", u.error());
      return "No pude registrarte. Inténtalo otra vez en un momento.";
    }
    if (!*u) {
      std::lock_guard lk(mu_);
      curso_.erase(telegramID);
      return std::string(kEnlaceMuerto);
    }
  }
  auto p = al_->CrearPersona(ctx, alta.hogarID, t, alta.rol, telegramID);
  if (!p) {
    comun::Logf("bot: crear persona: {}", p.error());
    if (!alta.invitacion.empty()) {
      if (auto d = Puerta->Devolver(Ctx::Fondo().ConTimeout(absl::Seconds(10)), alta.invitacion); !d) {
        comun::Logf("bot: devolver invitación: {}", d.error());
      }
    }
    return "No pude registrarte. Inténtalo otra vez en un momento.";
  }
  {
    std::lock_guard lk(mu_);
    curso_.erase(telegramID);
  }
  avisarInvitador(ctx, alta.invitadorTelegram, p->Nombre);
  return Bienvenida(t, alta.rol == "menor");
}

Res<std::string> Bot::invitar(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p,
                              const std::string& rol, const std::string& telegramID, int64_t chatID) {
  if (!Puerta) return std::string("Todavía no puedo invitar a nadie.");
  // El rol se mira al invitar, no al preguntar: quien pasó a menor entretanto ya no invita.
  if (p.Rol == "menor") return std::string("Eso lo hace un adulto de la casa.");
  // El código vale para entrar a la casa: no va en la respuesta (la bandeja la guarda antes de
  // mandarla y en un grupo la leerían todos). Sin cartero no hay cómo mandarlo: ni se crea.
  auto destino = IdDeTelegram(telegramID);
  if (!Correo || !destino) return std::string(kInvitacionNoSalio);
  auto codigo = nuevoCodigo();
  if (!codigo) return Falla(codigo.error());
  absl::Time t = ahora();
  if (auto r = Puerta->Invitar(ctx, *codigo, hogarID, rol, p.ID, t, t + kVidaInvitacion); !r) return Falla(r.error());
  const std::string texto =
      usuario_.empty() ? fmt::format("Que le escriba esto al bot, en 48 horas caduca:\n\n{}", *codigo)
                       : fmt::format("Pásale este link, en 48 horas caduca:\n\nhttps://t.me/{}?start={}", usuario_, *codigo);
  const bool privado = EsPrivado(chatID, telegramID);
  if (auto env = Correo->Enviar(ctx, *destino, texto); !env) {
    // La invitación queda sin usar hasta que caduca: nadie vio su código.
    comun::Logf("bot: no pude mandarle la invitación a {}: {}", telegramID, env.error());
    if (!privado && telegram::RechazoPermanente(env.error())) {
      const std::string con = usuario_.empty() ? "" : fmt::format(" (@{})", usuario_);
      return fmt::format(
          "No te la puedo mandar por privado: Telegram no me deja escribirte hasta que tú me escribas allá. "
          "Abre un chat conmigo{} y pídemela ahí con /invitar.",
          con);
    }
    return std::string(kInvitacionNoSalio);
  }
  if (privado) return std::string();
  return std::string("Te mandé la invitación por privado.");
}

std::string Bienvenida(std::string_view nombre, bool menor) {
  // Un menor no invita, no agrega ni ve el gasto: no se le ofrece.
  std::string s = fmt::format(
      "Encantado, {}. Ya puedes hablarme normal.\n\n"
      "Si me equivoqué con el nombre: /mellamo Nombre\n",
      nombre);
  if (!menor) {
    s += "Para sumar a alguien con teléfono: /invitar\n"
         "Para sumar a alguien sin teléfono, como un bebé: /agregar Nombre\n";
  }
  s += "Para ver quién está: /quienes\n";
  s += menor ? "Para ver lo que sé de ti: /perfil\n" : "Para ver lo que sé de alguien: /perfil Nombre\n";
  s += "Para ver cómo va tu dinero: /dinero";
  if (!menor) s += "\nPara saber cuánto llevo gastado: /gasto";
  return s;
}

bool EsPrivado(int64_t chatID, std::string_view telegramID) { return fmt::format("{}", chatID) == telegramID; }

std::optional<int64_t> IdDeTelegram(std::string_view s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string payloadDeStart(std::string_view texto) {
  if (texto.size() >= 6 && texto.starts_with("/start")) return comun::RecortarEspacios(texto.substr(6));
  return std::string(texto);
}


Res<std::string> nuevoCodigo() {
  std::array<unsigned char, 10> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return Falla(Error("generar código: el azar criptográfico no respondió"));
  }
  return comun::base32(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string plegar(std::string_view texto) {
  std::string s = comun::Minusculas(comun::RecortarEspacios(texto));
  // Las vocales con tilde o diéresis que escribe la gente; ñ, ã y õ no se tocan.
  static const std::pair<std::string_view, char> kVocales[] = {
      {"à", 'a'}, {"á", 'a'}, {"â", 'a'}, {"ä", 'a'}, {"è", 'e'}, {"é", 'e'}, {"ê", 'e'},
      {"ë", 'e'}, {"ì", 'i'}, {"í", 'i'}, {"î", 'i'}, {"ï", 'i'}, {"ò", 'o'}, {"ó", 'o'},
      {"ô", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"ú", 'u'}, {"û", 'u'}, {"ü", 'u'},
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool cambiado = false;
    // Todas son de dos bytes con 0xC3 delante.
    if (static_cast<unsigned char>(s[i]) == 0xC3 && i + 1 < s.size()) {
      std::string_view par(s.data() + i, 2);
      for (const auto& [con, sin] : kVocales) {
        if (par == con) {
          out.push_back(sin);
          i += 2;
          cambiado = true;
          break;
        }
      }
    }
    if (!cambiado) out.push_back(s[i++]);
  }
  return out;
}

std::optional<almacen::Persona> porNombre(const std::vector<almacen::Persona>& personas, std::string_view nombre) {
  std::string q = plegar(nombre);
  std::vector<std::string> plegados;
  plegados.reserve(personas.size());
  for (const auto& p : personas) plegados.push_back(plegar(p.Nombre));
  for (size_t i = 0; i < personas.size(); ++i) {
    if (plegados[i] == q) return personas[i];
  }
  for (size_t i = 0; i < personas.size(); ++i) {
    if (plegados[i].starts_with(q)) return personas[i];
  }
  return std::nullopt;
}

}  // namespace tuk::bot
