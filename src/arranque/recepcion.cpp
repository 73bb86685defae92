/*
 * Adapts the real pieces (the almacen, the perfil repo, the usage contador, the calendario
 * secrets, the invitations, the sueno repo, the Telegram client and the voz client) to the
 * collaborator interfaces that bot::Bot expects. Each adapter class lives in an anonymous
 * namespace and is reached only through a factory that returns it as a shared_ptr to the
 * interface. Most methods forward their arguments one to one. Three add logic of their own: the
 * calendar adapter builds public feed addresses and parses them back, the porteria follows a role
 * change with DarTodo, and the voice adapter sniffs the audio format and records the cost after a
 * successful transcription.
 */
#include "arranque/recepcion.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "almacen/alcance.h"
#include "calendario/secretos.h"
#include "comun/log.h"

namespace tuk::arranque {

using comun::Ctx;
using comun::Falla;
using comun::Res;

namespace {

// Each member forwards straight to the shared almacen with no checks of its own, so results and
// errors are the almacen's.
class PadronReal : public bot::Padron {
 public:
  explicit PadronReal(std::shared_ptr<almacen::Almacen> al) : al_(std::move(al)) {}
  Res<almacen::Hogar> CrearHogar(const Ctx& ctx, const std::string& nombre, const std::string& zona) override {
    return al_->CrearHogar(ctx, nombre, zona);
  }
  Res<almacen::Persona> CrearPersona(const Ctx& ctx, const std::string& hogarID, const std::string& nombre,
                                     const std::string& rol, const std::string& telegramID) override {
    return al_->CrearPersona(ctx, hogarID, nombre, rol, telegramID);
  }
  Res<bool> HayHogares(const Ctx& ctx) override { return al_->HayHogares(ctx); }
  Res<almacen::Hogar> Hogar(const Ctx& ctx, const std::string& hogarID) override { return al_->Hogar(ctx, hogarID); }
  Res<std::vector<almacen::Persona>> Personas(const Ctx& ctx, const std::string& hogarID) override {
    return al_->Personas(ctx, hogarID);
  }
  Res<almacen::Almacen::PersonaYHogar> PorTelegram(const Ctx& ctx, const std::string& telegramID) override {
    return al_->PorTelegram(ctx, telegramID);
  }
  Res<void> RenombrarPersona(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                             const std::string& nombre) override {
    return al_->RenombrarPersona(ctx, hogarID, personaID, nombre);
  }

 private:
  std::shared_ptr<almacen::Almacen> al_;
};

class PerfilesReales : public bot::LectorPerfiles {
 public:
  // The perfil::Repo is held by value, moved in from PerfilesDeRepo, not shared.
  explicit PerfilesReales(perfil::Repo repo) : repo_(std::move(repo)) {}
  Res<perfil::Perfil> Leer(const Ctx& ctx, const std::string& hogarID, const std::string& personaID) override {
    return repo_.Leer(ctx, hogarID, personaID);
  }

 private:
  perfil::Repo repo_;
};

class Gastos final : public bot::LectorGastos {
 public:
  explicit Gastos(std::shared_ptr<const uso::Contador> c) : c_(std::move(c)) {}

  // Forwards the household's usage summary from `desde` on to the shared contador, unchanged.
  Res<uso::Resumen> Resumen(const Ctx& ctx, const std::string& hogarID, absl::Time desde) override {
    return c_->Resumen(ctx, hogarID, desde);
  }

 private:
  std::shared_ptr<const uso::Contador> c_;
};

// Turns calendario secrets into public feed addresses and back. base_ never ends in '/' because
// CalendariosDeSecretos strips it, so joining it with kRuta gives exactly one slash.
class DeSecretos : public bot::Calendarios {
 public:
  DeSecretos(std::shared_ptr<comun::Db> db, std::string base) : secretos_(std::move(db)), base_(std::move(base)) {}

  // With `nueva` the secret is rotated; otherwise Emitir is asked. Either call may yield no
  // secret, which comes back as an empty optional and not as an error. With base "B" and secret
  // "s1", the address is "B/calendario/s1.ics".
  Res<std::optional<std::string>> Direccion(const Ctx& ctx, const std::string& personaID, bool nueva) override {
    std::optional<std::string> secreto;
    if (nueva) {
      auto s = secretos_.Rotar(ctx, personaID);
      if (!s) return Falla(s.error());
      secreto = std::move(*s);
    } else {
      auto s = secretos_.Emitir(ctx, personaID);
      if (!s) return Falla(s.error());
      secreto = std::move(*s);
    }
    if (!secreto) return std::optional<std::string>();
    return fmt::format("{}{}{}{}", base_, kRuta, *secreto, kExtension);
  }

  // Reverses Direccion. The address must start with base_, then with "/calendario/", and must end
  // with ".ics". Only the part between them goes to Entregado: "B/calendario/s1.ics" gives "s1".
  // An address under another base or path fails with the same message.
  Res<void> Entregada(const Ctx& ctx, const std::string& personaID, const std::string& direccion) override {
    std::string_view s = direccion;
    if (!s.starts_with(base_)) return Falla(std::string("la dirección no es de este calendario"));
    s.remove_prefix(base_.size());
    if (!s.starts_with(kRuta) || !s.ends_with(kExtension)) {
      return Falla(std::string("la dirección no es de este calendario"));
    }
    s.remove_prefix(kRuta.size());
    s.remove_suffix(kExtension.size());
    return secretos_.Entregado(ctx, personaID, s);
  }

 private:
  // The same two constants are used to build and to parse, so the two directions stay in step.
  static constexpr std::string_view kRuta = "/calendario/";
  static constexpr std::string_view kExtension = ".ics";
  calendario::Secretos secretos_;
  std::string base_;
};

}  // namespace

std::shared_ptr<bot::Padron> PadronDeAlmacen(std::shared_ptr<almacen::Almacen> al) {
  return std::make_shared<PadronReal>(std::move(al));
}

std::shared_ptr<bot::LectorPerfiles> PerfilesDeRepo(perfil::Repo repo) {
  return std::make_shared<PerfilesReales>(std::move(repo));
}

std::shared_ptr<bot::LectorGastos> GastosDeContador(std::shared_ptr<const uso::Contador> c) {
  return std::make_shared<Gastos>(std::move(c));
}

// Trailing slashes come off first, so "B//" becomes "B". An empty or all-slash value leaves
// nothing behind and yields nullptr.
std::shared_ptr<bot::Calendarios> CalendariosDeSecretos(std::shared_ptr<comun::Db> db, std::string urlPublica) {
  while (!urlPublica.empty() && urlPublica.back() == '/') urlPublica.pop_back();
  if (urlPublica.empty()) return nullptr;
  return std::make_shared<DeSecretos>(std::move(db), std::move(urlPublica));
}

namespace {

// Forwards every kind of send to the Telegram client. EnviarConOpciones uses the client's Enviar
// overload that takes options.
class CarteroReal final : public bot::Cartero {
 public:
  explicit CarteroReal(std::shared_ptr<telegram::Cliente> cli) : cli_(std::move(cli)) {}
  Res<void> Enviar(const Ctx& ctx, int64_t chatID, const std::string& texto) override {
    return cli_->Enviar(ctx, chatID, texto);
  }
  Res<void> EnviarConOpciones(const Ctx& ctx, int64_t chatID, const std::string& texto,
                              const std::vector<std::string>& opciones) override {
    return cli_->Enviar(ctx, chatID, texto, opciones);
  }
  Res<void> EnviarConFormato(const Ctx& ctx, int64_t chatID, const bot::TextoConFormato& t) override {
    return cli_->EnviarConFormato(ctx, chatID, t.texto, t.entidades);
  }
  Res<void> EnviarFoto(const Ctx& ctx, int64_t chatID, std::string png, const std::string& pie) override {
    return cli_->EnviarFoto(ctx, chatID, std::move(png), pie);
  }
  Res<void> EnviarConTeclado(const Ctx& ctx, int64_t chatID, const std::string& texto,
                             const telegram::Teclado& teclado) override {
    // The message id the client returns is dropped, so callers of Cartero learn only whether the
    // send worked.
    auto id = cli_->EnviarConTeclado(ctx, chatID, texto, teclado);
    if (!id) return Falla(id.error());
    return {};
  }

 private:
  std::shared_ptr<telegram::Cliente> cli_;
};

// Invitations go through an almacen::Invitaciones built over the db; role changes go through the
// shared almacen.
class PorteriaReal final : public bot::Porteria {
 public:
  PorteriaReal(std::shared_ptr<comun::Db> db, std::shared_ptr<almacen::Almacen> al)
      : inv_(std::move(db)), al_(std::move(al)) {}
  Res<void> Invitar(const Ctx& ctx, const std::string& codigo, const std::string& hogarID, const std::string& rol,
                    const std::string& invitadorID, absl::Time ahora, absl::Time expira) override {
    return inv_.Crear(ctx, codigo, hogarID, rol, invitadorID, ahora, expira);
  }
  Res<std::optional<almacen::InvitacionUsada>> Ver(const Ctx& ctx, const std::string& hash,
                                                   absl::Time ahora) override {
    return inv_.VerHash(ctx, hash, ahora);
  }
  Res<std::optional<almacen::InvitacionUsada>> Usar(const Ctx& ctx, const std::string& hash,
                                                    absl::Time ahora) override {
    return inv_.UsarHash(ctx, hash, ahora);
  }
  Res<void> Devolver(const Ctx& ctx, const std::string& hash) override { return inv_.Devolver(ctx, hash); }
  Res<bool> Contestar(const Ctx& ctx, const std::string& telegramID, const std::string& que,
                      absl::Time ahora) override {
    // The time window is not chosen by the caller: a fixed 24 hours always goes with `ahora`.
    return inv_.Contestar(ctx, telegramID, que, ahora, absl::Hours(24));
  }
  Res<void> CambiarRol(const Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                       const std::string& rol, bool todo) override {
    if (auto r = al_->CambiarRol(ctx, hogarID, personaID, rol); !r) return r;
    return almacen::DarTodo(ctx, *al_, hogarID, personaID, rol == "menor" && todo);
  }

 private:
  almacen::Invitaciones inv_;
  std::shared_ptr<almacen::Almacen> al_;
};

}  // namespace

std::shared_ptr<bot::Porteria> PorteriaDeBase(std::shared_ptr<comun::Db> db, std::shared_ptr<almacen::Almacen> al) {
  return std::make_shared<PorteriaReal>(std::move(db), std::move(al));
}

namespace {

class SuenoReal final : public bot::LectorSueno {
 public:
  // Holds the sueno repo shared and forwards event ranges and the state at `t` to it.
  explicit SuenoReal(std::shared_ptr<sueno::Repo> repo) : repo_(std::move(repo)) {}
  Res<std::vector<sueno::Evento>> Eventos(const Ctx& ctx, const std::string& personaID, absl::Time desde,
                                          absl::Time hasta) override {
    return repo_->Eventos(ctx, personaID, desde, hasta);
  }
  Res<sueno::EstadoSueno> Estado(const Ctx& ctx, const std::string& personaID, absl::Time t) override {
    return repo_->Estado(ctx, personaID, t);
  }

 private:
  std::shared_ptr<sueno::Repo> repo_;
};

}  // namespace

std::shared_ptr<bot::LectorSueno> SuenoDeRepo(std::shared_ptr<sueno::Repo> repo) {
  return std::make_shared<SuenoReal>(std::move(repo));
}

std::shared_ptr<bot::Cartero> CarteroDeTelegram(std::shared_ptr<telegram::Cliente> cli) {
  return std::make_shared<CarteroReal>(std::move(cli));
}

namespace {

// El nombre y el tipo con que va el audio: su extensión le dice al servicio el formato.
std::pair<std::string, std::string> formatoDe(const std::string& a) {
  // Checks run in order on the leading bytes of the audio. The first match wins, and anything
  // unrecognized falls through to OGG.
  if (a.starts_with("OggS")) return {"nota.ogg", "audio/ogg"};
  if (a.starts_with("fLaC")) return {"nota.flac", "audio/flac"};
  // The size guards keep compare within range: "WAVE" sits at bytes 8 to 11, so the string needs
  // at least 12 bytes, and "ftyp" at bytes 4 to 7 needs at least 8.
  if (a.size() > 11 && a.starts_with("RIFF") && a.compare(8, 4, "WAVE") == 0) return {"nota.wav", "audio/wav"};
  if (a.size() > 7 && a.compare(4, 4, "ftyp") == 0) return {"nota.m4a", "audio/mp4"};
  // An "ID3" tag, or a first byte 0xFF followed by a byte whose top three bits are set, is taken
  // as MPEG audio.
  if (a.starts_with("ID3") || (a.size() > 1 && static_cast<unsigned char>(a[0]) == 0xFF &&
                               (static_cast<unsigned char>(a[1]) & 0xE0) == 0xE0)) {
    return {"nota.mp3", "audio/mpeg"};
  }
  // Lo que manda Telegram como nota de voz es OGG/Opus.
  return {"nota.ogg", "audio/ogg"};
}

class OidoReal final : public bot::Oido {
 public:
  OidoReal(std::shared_ptr<const voz::Cliente> cli, std::shared_ptr<const uso::Contador> libro)
      : cli_(std::move(cli)), libro_(std::move(libro)) {}
  Res<std::string> Transcribir(const Ctx& ctx, const std::string& hogarID, const std::string& audio,
                               int64_t segundos) override {
    // The file name and type come from the bytes themselves, not from anything the sender
    // declared.
    auto [nombre, tipo] = formatoDe(audio);
    auto t = cli_->Transcribir(ctx, audio, nombre, tipo);
    // A failed transcription returns its error unchanged, and nothing is written to the book.
    if (!t) return t;
    // Se paga aunque no se haya oído nada: va al libro igual.
    if (libro_) {
      // Recording needs a non-null libro_, and the cost comes from cli_->Costo on the same
      // `segundos`. A failed record is only logged, so the caller still gets the transcribed text.
      if (auto r = libro_->RegistrarVoz(ctx, hogarID, cli_->Modelo(), segundos, cli_->Costo(segundos)); !r) {
        comun::Logf("uso: {}", r.error());
      }
    }
    return t;
  }

 private:
  std::shared_ptr<const voz::Cliente> cli_;
  std::shared_ptr<const uso::Contador> libro_;
};

}  // namespace

std::shared_ptr<bot::Oido> OidoDeServicio(std::shared_ptr<const voz::Cliente> cli,
                                          std::shared_ptr<const uso::Contador> libro) {
  return std::make_shared<OidoReal>(std::move(cli), std::move(libro));
}

}  // namespace tuk::arranque
