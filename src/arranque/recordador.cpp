/*
 * Adapts the real pieces (the almacen, the Telegram client, the sueno repo and the cambio repo) to
 * the interfaces the recordatorio loop consumes. Each adapter lives in an anonymous namespace and
 * is handed out by a factory as a shared_ptr to its interface. Almost every method is a direct
 * forward. The exceptions are a few almacen queries that go through free functions, and the rate
 * refresher, which fixes its base and HTTP client once and passes them along on every refresh.
 */
#include "arranque/recordador.h"

#include <map>
#include <utility>
#include <vector>

namespace tuk::arranque {

using comun::Ctx;
using comun::Res;

namespace {

// Most members call the almacen's own methods. Alcances and CuandoDe instead call free functions
// in almacen that take the almacen by reference through *al_.
class AlmacenReal : public recordatorio::Almacen {
 public:
  explicit AlmacenReal(std::shared_ptr<almacen::Almacen> al) : al_(std::move(al)) {}
  Res<std::vector<almacen::Destinatario>> Destinatarios(const Ctx& ctx, const std::string& h) override {
    return al_->Destinatarios(ctx, h);
  }
  Res<std::vector<almacen::Alcance>> Alcances(const Ctx& ctx, const std::string& h) override {
    return almacen::Alcances(ctx, *al_, h);
  }
  Res<std::map<std::string, std::string>> CuandoDe(const Ctx& ctx, const std::vector<std::string>& ids) override {
    // The map comes straight from CuandoDeNovedades for the given ids; no ids are filtered or
    // added here.
    return almacen::CuandoDeNovedades(ctx, *al_, ids);
  }
  Res<std::vector<almacen::Item>> EntreFechas(const Ctx& ctx, const std::string& h, absl::Time d,
                                              absl::Time a) override {
    return al_->EntreFechas(ctx, h, d, a);
  }
  Res<almacen::Hogar> Hogar(const Ctx& ctx, const std::string& h) override { return al_->Hogar(ctx, h); }
  Res<std::vector<almacen::HogarParaDigest>> HogaresParaDigest(const Ctx& ctx) override {
    return al_->HogaresParaDigest(ctx);
  }
  Res<void> MarcarDigest(const Ctx& ctx, const std::string& h, const std::string& dia, bool semanal) override {
    return al_->MarcarDigest(ctx, h, dia, semanal);
  }
  Res<void> MarcarNovedadesAvisadas(const Ctx& ctx, const std::vector<std::string>& ids, absl::Time t) override {
    return al_->MarcarNovedadesAvisadas(ctx, ids, t);
  }
  Res<void> MarcarRecordado(const Ctx& ctx, const std::string& id, absl::Time t) override {
    return al_->MarcarRecordado(ctx, id, t);
  }
  Res<std::vector<almacen::Novedad>> NovedadesPendientes(const Ctx& ctx, absl::Time hasta) override {
    return al_->NovedadesPendientes(ctx, hasta);
  }
  Res<std::vector<almacen::Item>> PorRecordar(const Ctx& ctx, absl::Time d, absl::Time a) override {
    return al_->PorRecordar(ctx, d, a);
  }
  Res<std::vector<almacen::Item>> Vencidos(const Ctx& ctx, const std::string& h, absl::Time antes) override {
    return al_->Vencidos(ctx, h, antes);
  }

 private:
  std::shared_ptr<almacen::Almacen> al_;
};

// Enviar and EnviarConBotones map to the client's Difundir and DifundirConTeclado, with `plazo`
// passed through unchanged.
class MensajeroTelegram : public recordatorio::Mensajero {
 public:
  explicit MensajeroTelegram(std::shared_ptr<telegram::Cliente> cli) : cli_(std::move(cli)) {}
  Res<telegram::Salida> Enviar(const Ctx& ctx, int64_t chat, std::string_view texto, absl::Duration plazo) override {
    return cli_->Difundir(ctx, chat, texto, plazo);
  }
  Res<telegram::SalidaConID> EnviarConBotones(const Ctx& ctx, int64_t chat, std::string_view texto,
                                              const telegram::Teclado& teclado, absl::Duration plazo) override {
    return cli_->DifundirConTeclado(ctx, chat, texto, teclado, plazo);
  }

 private:
  std::shared_ptr<telegram::Cliente> cli_;
};

class SuenosReal : public recordatorio::Suenos {
 public:
  // Shares the sueno repo and forwards the pending-notice query and the marking to it.
  explicit SuenosReal(std::shared_ptr<sueno::Repo> r) : r_(std::move(r)) {}
  Res<std::vector<sueno::Aviso>> PorAvisar(const Ctx& ctx, absl::Time t, absl::Duration antes) override {
    return r_->PorAvisar(ctx, t, antes);
  }
  Res<void> MarcarAvisado(const Ctx& ctx, const std::string& id, absl::Time t) override {
    return r_->MarcarAvisado(ctx, id, t);
  }

 private:
  std::shared_ptr<sueno::Repo> r_;
};

// The base and the HTTP client are fixed at construction and handed to the cambio repo on each
// Refrescar, so every refresh uses the same service address.
class TasasReales : public recordatorio::Tasas {
 public:
  TasasReales(std::shared_ptr<cambio::Repo> repo, std::string base, comun::http::HacerHTTP cliente)
      : repo_(std::move(repo)), base_(std::move(base)), cliente_(std::move(cliente)) {}
  Res<void> Refrescar(const Ctx& ctx, absl::Time ahora) override {
    return repo_->Refrescar(ctx, cliente_, base_, ahora);
  }

 private:
  std::shared_ptr<cambio::Repo> repo_;
  std::string base_;
  // May be empty, which is TasasDelServicio's default; it goes to Refrescar unchanged.
  comun::http::HacerHTTP cliente_;
};

}  // namespace

std::shared_ptr<recordatorio::Almacen> AlmacenDelRecordador(std::shared_ptr<almacen::Almacen> al) {
  return std::make_shared<AlmacenReal>(std::move(al));
}

std::shared_ptr<recordatorio::Mensajero> MensajeroDeTelegram(std::shared_ptr<telegram::Cliente> cli) {
  return std::make_shared<MensajeroTelegram>(std::move(cli));
}

std::shared_ptr<recordatorio::Suenos> SuenosDelRegistro(std::shared_ptr<sueno::Repo> repo) {
  return std::make_shared<SuenosReal>(std::move(repo));
}

std::shared_ptr<recordatorio::Tasas> TasasDelServicio(std::shared_ptr<cambio::Repo> repo, std::string base,
                                                      comun::http::HacerHTTP cliente) {
  // All three arguments are moved into the adapter, so the caller's base string is left empty
  // afterwards.
  return std::make_shared<TasasReales>(std::move(repo), std::move(base), std::move(cliente));
}

}  // namespace tuk::arranque
