/*
 * Adapts a shared uso::Contador to LectorGastos: DeContador wraps it in a private Gastos whose
 * Resumen forwards each call unchanged.
 */
#include "bot/gastos.h"

#include <utility>

namespace tuk::bot {

namespace {

class Gastos final : public LectorGastos {
 public:
  explicit Gastos(std::shared_ptr<const uso::Contador> c) : c_(std::move(c)) {}

  comun::Res<uso::Resumen> Resumen(const comun::Ctx& ctx, const std::string& hogarID, absl::Time desde) override {
    return c_->Resumen(ctx, hogarID, desde);
  }

 private:
  std::shared_ptr<const uso::Contador> c_;
};

}  // namespace

// The returned reader shares ownership of the counter, so the counter lives as long as the reader
// does.
std::shared_ptr<LectorGastos> DeContador(std::shared_ptr<const uso::Contador> c) {
  return std::make_shared<Gastos>(std::move(c));
}

}  // namespace tuk::bot
