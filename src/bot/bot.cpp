#include "bot/bot.h"

#include <absl/time/clock.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <utility>

#include "comun/texto.h"
#include "comun/base32.h"
#include "comun/log.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

constexpr std::string_view kBienvenida =
    "Encantado, {}. Ya puedes hablarme normal.\n\n"
    "Si me equivoqué con el nombre: /mellamo Nombre\n"
    "Para sumar a alguien con teléfono: /invitar\n"
    "Para sumar a alguien sin teléfono, como un bebé: /agregar Nombre\n"
    "Para ver quién está: /quienes\n"
    "Para ver lo que sé de alguien: /perfil Nombre\n"
    "Para ver cómo va tu dinero: /dinero\n"
    "Para saber cuánto llevo gastado: /gasto";

// Comparación en tiempo constante: quien adivina códigos no aprende nada de cuánto tarda
// la respuesta. El largo sí se filtra, pero es fijo y no es secreto.
bool iguales(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Bot::Bot(std::shared_ptr<Padron> al, std::string codigoAlta, std::string usuario)
    : ahora([] { return absl::Now(); }),
      al_(std::move(al)),
      codigoAlta_(std::move(codigoAlta)),
      usuario_(std::move(usuario)) {}

Res<std::string> Bot::Responder(const Ctx& ctx, const std::string& telegramID, int64_t chatID, const std::string& texto,
                                const std::string& /*nombre*/, const std::string& foto, bool fotoFallida,
                                cerebro::Avance* avance) {
  auto quien = al_->PorTelegram(ctx, telegramID);
  if (!quien) {
    if (comun::es(quien.error(), almacen::ErrPersonaNoEncontrada)) return deDesconocido(ctx, telegramID, texto);
    return Falla(quien.error());
  }
  if (!fotoFallida) {
    if (auto r = conDibujo(ctx, telegramID, quien->hogar, quien->persona, chatID, texto, foto)) return std::move(*r);
  }
  return deMiembro(ctx, quien->hogar, quien->persona, chatID, texto, foto, fotoFallida, avance);
}

Res<std::string> Bot::deDesconocido(const Ctx& ctx, const std::string& telegramID, const std::string& texto) {
  if (auto r = continuarAlta(ctx, telegramID, texto)) return *r;

  auto hay = al_->HayHogares(ctx);
  if (!hay) return Falla(hay.error());
  std::string codigo = payloadDeStart(comun::RecortarEspacios(texto));

  if (*hay) {
    // Con una casa ya hecha solo entra quien trae invitación. Buscar, quitar y usar van
    // bajo un solo candado: la misma invitación no sirve dos veces.
    bool valida = false;
    {
      std::lock_guard lk(mu_);
      auto hallada = invitaciones_.end();
      for (auto it = invitaciones_.begin(); it != invitaciones_.end(); ++it) {
        if (iguales(it->first, codigo)) hallada = it;
      }
      if (hallada != invitaciones_.end() && ahora() < hallada->second.expira) {
        curso_[telegramID] = enCurso{pasoNombre, hallada->second.hogarID};
        invitaciones_.erase(hallada);
        valida = true;
      }
    }
    if (valida) return std::string("¡Bienvenido! ¿Cómo te llamo?");
    comun::Logf("bot: desconocido {} escribió sin invitación válida", telegramID);
    return std::string();
  }

  if (!codigo.empty() && iguales(codigo, codigoAlta_)) {
    {
      std::lock_guard lk(mu_);
      curso_[telegramID] = enCurso{pasoCasa, ""};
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

  if (alta.paso == pasoCasa) {
    auto h = al_->CrearHogar(ctx, t, "");
    if (!h) {
      comun::Logf("bot: crear hogar: {}", h.error());
      return "No pude crear la casa. Inténtalo otra vez en un momento.";
    }
    {
      std::lock_guard lk(mu_);
      curso_[telegramID] = enCurso{pasoNombre, h->ID};
    }
    return fmt::format("«{}», anotado.\n\nEscribe tu nombre, tal como quieres que te llame.", h->Nombre);
  }

  auto p = al_->CrearPersona(ctx, alta.hogarID, t, "adulto", telegramID);
  if (!p) {
    comun::Logf("bot: crear persona: {}", p.error());
    return "No pude registrarte. Inténtalo otra vez en un momento.";
  }
  {
    std::lock_guard lk(mu_);
    curso_.erase(telegramID);
  }
  return fmt::format(fmt::runtime(kBienvenida), t);
}

Res<std::string> Bot::invitar(const std::string& hogarID) {
  auto codigo = nuevoCodigo();
  if (!codigo) return Falla(codigo.error());
  {
    std::lock_guard lk(mu_);
    invitaciones_[*codigo] = invitacion{hogarID, ahora() + kVidaInvitacion};
  }
  if (!usuario_.empty()) {
    return fmt::format("Pásale este link, en media hora caduca:\n\nhttps://t.me/{}?start={}", usuario_, *codigo);
  }
  return fmt::format("Que le escriba esto al bot, en media hora caduca:\n\n{}", *codigo);
}

bool EsPrivado(int64_t chatID, std::string_view telegramID) { return fmt::format("{}", chatID) == telegramID; }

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
