/*
 * Builds the canned rate replies and runs the fake exchange-rate server. The constructor registers
 * one GET handler that records each requested currency under the mutex and answers with the reply
 * prepared for that currency, or with a 404 error body. A reply marked to hang parks its handler
 * on the condition variable until Soltar or the destructor releases it.
 */
#include "fakes/tasas_falso.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace tuk::fakes {

RespuestaTasa RespuestaTasa::Exito(double dop) {
  nlohmann::json j;
  j["result"] = "success";
  j["provider"] = "falso";
  j["rates"] = {{"DOP", dop}, {"EUR", 0.92}};
  return {200, j.dump(), false};
}
RespuestaTasa RespuestaTasa::Estado(int estado, std::string cuerpo) { return {estado, std::move(cuerpo), false}; }
RespuestaTasa RespuestaTasa::Cuerpo(std::string cuerpo) { return {200, std::move(cuerpo), false}; }
RespuestaTasa RespuestaTasa::Colgada() { return {200, "", true}; }

TasasFalso::TasasFalso() {
  srv_.S().Get(R"(/v6/latest/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string moneda = req.matches[1];
    // This is the default for any currency without a prepared reply; a prepared reply is copied
    // over it.
    RespuestaTasa r{404, R"({"result":"error","error-type":"unsupported-code"})", false};
    {
      std::unique_lock l(mu_);
      pedidos_.push_back(moneda);
      if (auto it = preparadas_.find(moneda); it != preparadas_.end()) r = it->second;
      // The handler waits in 20 ms slices, so either Soltar or the server's own liberar flag ends
      // the hang; the response then gets no status or body from here.
      if (r.colgar) {
        while (!soltar_ && !srv_.liberar) cv_.wait_for(l, std::chrono::milliseconds(20));
        return;  // sin cuerpo: el cliente ya se fue
      }
    }
    res.status = r.estado;
    res.set_content(r.cuerpo, "application/json");
  });
}

// Hung handlers are released before the server is stopped, so none is left waiting on the
// condition variable.
TasasFalso::~TasasFalso() {
  Soltar();
  srv_.Parar();
}

void TasasFalso::Preparar(const std::string& moneda, RespuestaTasa r) {
  std::lock_guard l(mu_);
  preparadas_[moneda] = std::move(r);
}

std::vector<std::string> TasasFalso::Pedidos() const {
  std::lock_guard l(mu_);
  return pedidos_;
}

void TasasFalso::Soltar() {
  {
    std::lock_guard l(mu_);
    soltar_ = true;
  }
  cv_.notify_all();
}

}  // namespace tuk::fakes
