// Base de las pruebas del recordador: una base migrada con dos hogares, la Bot API falsa
// (un servidor de verdad en 127.0.0.1), un sumidero de latidos y un reloj que se mueve a
// mano. Las pasadas se corren llamando a los pasos directamente.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "almacen/alcance.h"
#include "almacen/almacen.h"
#include "arranque/recordador.h"
#include "comun/tiempo_texto.h"
#include "fakes/telegram_falso.h"
#include "recordatorio/recordatorio.h"
#include "sueno/sueno.h"
#include "telegram/telegram.h"
#include "util/base_migrada.h"
#include "util/ok.h"
#include "util/servidor.h"
#include "util/temporal.h"

namespace tuk::recordatorio::prueba {

using fakes::FalloTelegram;
using tuk::prueba::ok;

// Recibe los GET del latido; puede contestar 500 o quedarse colgado hasta Soltar.
class Latidos {
 public:
  Latidos() {
    srv_.S().Get("/latido", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(mu_);
      ++llegados_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !colgar_ || srv_.liberar; });
      res.status = estado_;
      res.set_content("ok", "text/plain");
    });
  }
  ~Latidos() { Soltar(); }
  std::string URL() const { return srv_.URL("/latido"); }
  int Llegados() const {
    std::lock_guard lk(mu_);
    return llegados_;
  }
  void Estado(int e) {
    std::lock_guard lk(mu_);
    estado_ = e;
  }
  void Colgar() {
    std::lock_guard lk(mu_);
    colgar_ = true;
  }
  void Soltar() {
    {
      std::lock_guard lk(mu_);
      colgar_ = false;
    }
    cv_.notify_all();
  }
  bool Esperar(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return llegados_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int llegados_ = 0;
  int estado_ = 200;
  bool colgar_ = false;
  tuk::prueba::ServidorLocal srv_;
};

class BaseRecordador : public testing::Test {
 protected:
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("tuk.db"));
    alm_ = almacen::Nuevo(db_);
    alm_->ahora = [this] { return reloj_; };
    suenos_ = sueno::Nuevo(db_);
    suenos_->ahora = [this] { return reloj_; };
    cli_ = std::make_shared<telegram::Cliente>(fakes::TelegramFalso::kTokenPorDefecto);
    cli_->BaseURL = tg_.Base();
    cli_->Limites.llamada = absl::Seconds(2);
    zona_ = absl::FixedTimeZone(-4 * 3600);
    reloj_ = a(2026, 8, 20, 6);  // jueves
    casa_ = ok(alm_->CrearHogar(ctx_, "Casa", "America/Santo_Domingo")).ID;
    otra_ = ok(alm_->CrearHogar(ctx_, "Otra", "UTC")).ID;
    ana_ = ok(alm_->CrearPersona(ctx_, casa_, "Ana", "adulto", "101")).ID;
    beto_ = ok(alm_->CrearPersona(ctx_, casa_, "Beto", "menor", "102")).ID;
    caro_ = ok(alm_->CrearPersona(ctx_, casa_, "Caro", "adulto", "")).ID;
    zoe_ = ok(alm_->CrearPersona(ctx_, otra_, "Zoe", "adulto", "201")).ID;
    yago_ = ok(alm_->CrearPersona(ctx_, otra_, "Yago", "menor", "")).ID;
    rec_ = nuevo();
  }

  std::unique_ptr<Recordador> nuevo() {
    auto r = std::make_unique<Recordador>(arranque::AlmacenDelRecordador(alm_), arranque::MensajeroDeTelegram(cli_));
    r->Ahora = [this] { return reloj_; };
    r->Latido = latidos_.URL();
    r->Sue = arranque::SuenosDelRegistro(suenos_);
    return r;
  }

  // Hora local de la Casa (UTC−4 todo el año).
  absl::Time a(int y, int m, int d, int h, int mi = 0, int s = 0) const {
    return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, s), zona_);
  }
  absl::Time hoy(int h, int mi = 0, int s = 0) const { return a(2026, 8, 20, h, mi, s); }

  almacen::Item item(const std::string& titulo, std::optional<absl::Time> inicio,
                     std::optional<std::string> dueno = std::nullopt, const std::string& hogar = "") {
    almacen::Item it;
    it.HogarID = hogar.empty() ? casa_ : hogar;
    it.Titulo = titulo;
    it.Tipo = "evento";
    it.Inicio = inicio;
    it.AsignadoA = std::move(dueno);
    it.CreadoPor = it.HogarID == casa_ ? ana_ : zoe_;
    it.Origen = "prueba";
    return it;
  }
  almacen::Item crear(almacen::Item it) { return ok(alm_->crearCon(ctx_, *db_, it)); }
  almacen::Item tarea(const std::string& titulo, std::optional<absl::Time> inicio,
                      std::optional<std::string> dueno = std::nullopt) {
    almacen::Item it = item(titulo, inicio, std::move(dueno));
    it.Tipo = "tarea";
    return it;
  }

  // Un menor a quien un adulto le dio todo: recibe lo de la casa como un adulto. Las pruebas
  // de fallas lo usan como un destinatario más.
  void darTodo(const std::string& menor) { ok(almacen::DarTodo(ctx_, *alm_, casa_, menor, true)); }

  // Textos recibidos por un chat, en orden.
  std::vector<std::string> de(int64_t chat) const { return tg_.TextosA(chat); }
  size_t llamadasA(int64_t chat) const {
    size_t n = 0;
    for (const auto& l : tg_.Llamadas("sendMessage"))
      if (l.params.count("chat_id") && l.params.at("chat_id") == std::to_string(chat)) ++n;
    return n;
  }
  int64_t contar(const std::string& sql, const comun::Args& args = {}) { return ok(db_->Entero(ctx_, sql, args)); }

  // Corre `paso` capturando el registro.
  template <class F>
  std::pair<comun::Res<void>, std::string> conRegistro(F paso) {
    testing::internal::CaptureStderr();
    comun::Res<void> r = paso();
    rec_->EsperarLatido();
    return {r, testing::internal::GetCapturedStderr()};
  }

  tuk::prueba::CarpetaTemporal dir_;
  comun::Ctx ctx_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> alm_;
  std::shared_ptr<sueno::Repo> suenos_;
  fakes::TelegramFalso tg_;
  Latidos latidos_;
  std::shared_ptr<telegram::Cliente> cli_;
  std::unique_ptr<Recordador> rec_;
  absl::TimeZone zona_;
  absl::Time reloj_;
  std::string casa_, otra_, ana_, beto_, caro_, zoe_, yago_;
};

}  // namespace tuk::recordatorio::prueba
