// La regla de entrega del recordador.
#include "recordatorio/entregas.h"

#include <iterator>

namespace tuk::recordatorio {

void Entregas::Empezar(const std::set<std::string>& pendientes) {
  std::erase_if(fichas_, [&](const auto& par) { return !pendientes.count(par.first); });
  for (auto it = fichas_.begin(); it != fichas_.end();) {
    it->second.enPausa.clear();
    it = it->second.atendidos.empty() ? fichas_.erase(it) : std::next(it);
  }
}

bool Entregas::Atendido(const std::string& clave, const std::string& persona) const {
  auto it = fichas_.find(clave);
  return it != fichas_.end() && it->second.atendidos.count(persona);
}

void Entregas::Atender(const std::string& clave, const std::string& persona) {
  fichas_[clave].atendidos.insert(persona);
}

void Entregas::Pausar(const std::string& clave, const std::string& persona) { fichas_[clave].enPausa.insert(persona); }

std::set<std::string> Entregas::EnPausa(const std::string& clave) const {
  auto it = fichas_.find(clave);
  return it == fichas_.end() ? std::set<std::string>{} : it->second.enPausa;
}

void Entregas::Olvidar(const std::string& clave) { fichas_.erase(clave); }

}  // namespace tuk::recordatorio
