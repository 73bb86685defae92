// Base de las pruebas de la recepción: una base SQLite real con las migraciones, el
// almacén de verdad detrás de un envoltorio que sabe fallar a pedido, un reloj fijo y el
// registro de stderr capturado.
#pragma once

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "almacen/almacen.h"
#include "arranque/recepcion.h"
#include "bot/bot.h"
#include "comun/db.h"
#include "migraciones/migraciones.h"
#include "util/base_migrada.h"
#include "util/temporal.h"

namespace tuk::bot::prueba_bot {

inline const std::string kCodigo = "clave-secreta-9";

// Delega en el almacén real; `fallar[op] = n` hace fallar las próximas n llamadas a op.
class PadronConFallas : public Padron {
 public:
  explicit PadronConFallas(std::shared_ptr<Padron> real) : real_(std::move(real)) {}
  std::map<std::string, int> fallar;

  comun::Res<almacen::Hogar> CrearHogar(const comun::Ctx& ctx, const std::string& n, const std::string& z) override {
    if (toca("CrearHogar")) return falla();
    return real_->CrearHogar(ctx, n, z);
  }
  comun::Res<almacen::Persona> CrearPersona(const comun::Ctx& ctx, const std::string& h, const std::string& n,
                                            const std::string& r, const std::string& t) override {
    if (toca("CrearPersona")) return falla();
    return real_->CrearPersona(ctx, h, n, r, t);
  }
  comun::Res<bool> HayHogares(const comun::Ctx& ctx) override {
    if (toca("HayHogares")) return falla();
    return real_->HayHogares(ctx);
  }
  comun::Res<almacen::Hogar> Hogar(const comun::Ctx& ctx, const std::string& h) override {
    if (toca("Hogar")) return falla();
    return real_->Hogar(ctx, h);
  }
  comun::Res<std::vector<almacen::Persona>> Personas(const comun::Ctx& ctx, const std::string& h) override {
    if (toca("Personas")) return falla();
    return real_->Personas(ctx, h);
  }
  comun::Res<almacen::Almacen::PersonaYHogar> PorTelegram(const comun::Ctx& ctx, const std::string& t) override {
    if (toca("PorTelegram")) return falla();
    return real_->PorTelegram(ctx, t);
  }
  comun::Res<void> RenombrarPersona(const comun::Ctx& ctx, const std::string& h, const std::string& p,
                                    const std::string& n) override {
    if (toca("RenombrarPersona")) return falla();
    return real_->RenombrarPersona(ctx, h, p, n);
  }

  static constexpr const char* kFalla = "database is locked";

 private:
  bool toca(const std::string& op) {
    auto it = fallar.find(op);
    if (it == fallar.end() || it->second <= 0) return false;
    --it->second;
    return true;
  }
  static std::unexpected<comun::Error> falla() { return comun::Falla(std::string(kFalla)); }
  std::shared_ptr<Padron> real_;
};

// Lo que la recepción manda aparte (al privado de alguien): cada envío, y fallas a pedido.
struct CarteroDePrueba : Cartero {
  struct Envio {
    int64_t chat;
    std::string texto;
    std::string entidades;
  };
  std::vector<Envio> envios;
  bool fallar = false;                      // todo envío contesta 500
  std::map<int64_t, comun::Error> fallas;  // chat -> lo que contesta Telegram
  comun::Res<void> Enviar(const comun::Ctx&, int64_t chat, const std::string& texto) override {
    if (fallar) return comun::Falla(std::string("sendMessage falló (HTTP 500): Internal Server Error"));
    if (auto f = fallas.find(chat); f != fallas.end()) return comun::Falla(f->second);
    envios.push_back({chat, texto, ""});
    return {};
  }
  comun::Res<void> EnviarConFormato(const comun::Ctx&, int64_t chat, const TextoConFormato& t) override {
    envios.push_back({chat, t.texto, t.entidades});
    return {};
  }
};

class BaseBot : public testing::Test {
 protected:
  void SetUp() override {
    db_ = tuk::prueba::BaseMigrada(dir_.Archivo("t.db"));
    real_ = almacen::Nuevo(db_);
    al_ = std::make_shared<PadronConFallas>(arranque::PadronDeAlmacen(real_));
    bot_ = nuevoBot("tuk_bot");
    testing::internal::CaptureStderr();
    capturando_ = true;
  }

  void TearDown() override {
    std::string r = Registro();
    if (capturando_) {
      testing::internal::GetCapturedStderr();
      capturando_ = false;
    }
    EXPECT_EQ(r.find(kCodigo), std::string::npos) << "el código de alta nunca se registra:\n" << r;
  }

  std::unique_ptr<Bot> nuevoBot(const std::string& usuario) {
    auto b = std::make_unique<Bot>(al_, kCodigo, usuario);
    b->ahora = [this] { return reloj_; };
    b->Puerta = arranque::PorteriaDeBase(db_, real_);
    return b;
  }

  // Todo lo registrado hasta ahora en esta prueba.
  std::string Registro() {
    if (capturando_) {
      registro_ += testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
    }
    return registro_;
  }

  // La respuesta a un texto; un error falla la prueba.
  std::string Decir(Bot& b, const std::string& tg, const std::string& texto, const std::string& foto = "") {
    auto r = b.Responder(ctx_, tg, std::stoll(tg), texto, "Nombre", foto, false);
    EXPECT_TRUE(r) << texto << ": " << r.error().Texto();
    return r.value_or("<error>");
  }
  std::string Decir(const std::string& tg, const std::string& texto, const std::string& foto = "") {
    return Decir(*bot_, tg, texto, foto);
  }

  // /invitar desde el privado de `tg`, con `correo_` como cartero de `b`: la respuesta queda
  // vacía y el enlace le llega aparte. Devuelve ese texto y lo saca de los envíos, para que
  // las cuentas de lo demás no cambien.
  std::string Invitacion(Bot& b, const std::string& tg, const std::string& orden) {
    b.Correo = correo_;
    const size_t antes = correo_->envios.size();
    EXPECT_EQ(Decir(b, tg, orden), "") << orden;
    if (correo_->envios.size() != antes + 1) {
      ADD_FAILURE() << orden << ": la invitación no salió aparte";
      return "";
    }
    auto e = correo_->envios.back();
    correo_->envios.pop_back();
    EXPECT_EQ(e.chat, std::stoll(tg)) << "al privado de quien invita";
    return e.texto;
  }
  std::string Invitacion(const std::string& tg, const std::string& orden) { return Invitacion(*bot_, tg, orden); }

  // Alta completa de un fundador con el código; devuelve el id del hogar.
  std::string Fundar(const std::string& tg, const std::string& casa, const std::string& nombre) {
    Decir(tg, "/start " + kCodigo);
    Decir(tg, casa);
    Decir(tg, nombre);
    auto p = real_->PorTelegram(ctx_, tg);
    EXPECT_TRUE(p) << "alta de " << nombre;
    return p ? p->hogar : "";
  }

  static absl::Time Instante(int y, int mo, int d, int h, int mi, int s = 0) {
    return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
  }

  comun::Ctx ctx_;
  std::shared_ptr<CarteroDePrueba> correo_ = std::make_shared<CarteroDePrueba>();
  prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  std::shared_ptr<almacen::Almacen> real_;
  std::shared_ptr<PadronConFallas> al_;
  std::unique_ptr<Bot> bot_;
  absl::Time reloj_ = Instante(2026, 3, 15, 10, 0);

 private:
  bool capturando_ = false;
  std::string registro_;
};

}  // namespace tuk::bot::prueba_bot
