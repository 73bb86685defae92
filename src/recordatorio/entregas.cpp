// La regla de entrega del recordador.
#include "recordatorio/entregas.h"

#include <iterator>

namespace tuk::recordatorio {

bool ComoAdulto(const almacen::Alcance& a) { return a.Rol != "menor" || a.Todo; }

bool PorRol(const almacen::Alcance& a, Clase c) {
  switch (c) {
    case Clase::Propio:
      return true;
    // Un menor recibe sus resúmenes, con solo lo suyo (EnSuResumen).
    case Clase::Diario:
    case Clase::Semanal:
      return true;
    case Clase::DeLaCasa:
    case Clase::Novedades:
    case Clase::Sueno:
      return ComoAdulto(a);
  }
  return true;
}

bool Recibe(const almacen::Alcance& a, const Gustos& g, Clase c, const std::string& nino) {
  std::optional<bool> pidio;
  switch (c) {
    case Clase::Propio:
      return true;
    case Clase::DeLaCasa:
      pidio = g.DeLaCasa;
      break;
    case Clase::Diario:
      pidio = g.Diario;
      break;
    case Clase::Semanal:
      pidio = g.Semanal;
      break;
    case Clase::Novedades:
      pidio = g.Novedades;
      break;
    case Clase::Sueno: {
      // El aviso de su propio sueño es suyo.
      if (!nino.empty() && nino == a.PersonaID) return true;
      // A child missing from the map leaves pidio empty, so the role decides.
      auto it = g.Sueno.find(nino);
      if (it != g.Sueno.end()) pidio = it->second;
      break;
    }
  }
  return pidio.value_or(PorRol(a, c));
}

bool EnSuResumen(const almacen::Alcance& a, const Gustos& g, const almacen::Item& it) {
  if (it.AsignadoA && *it.AsignadoA == a.PersonaID) return true;
  if (ComoAdulto(a)) return true;
  // A minor sees items assigned to others never, and unowned items only if DeLaCasa was turned on
  // explicitly.
  return !it.AsignadoA && g.DeLaCasa.value_or(false);
}

void Entregas::Empezar(const std::set<std::string>& pendientes) {
  // Keys that are no longer pending are dropped first, so their records do not build up.
  std::erase_if(fichas_, [&](const auto& par) { return !pendientes.count(par.first); });
  for (auto it = fichas_.begin(); it != fichas_.end();) {
    it->second.enPausa.clear();
    // After clearing the pauses, a record with nobody attended holds nothing, so it is removed.
    it = it->second.atendidos.empty() ? fichas_.erase(it) : std::next(it);
  }
}

bool Entregas::Atendido(const std::string& clave, const std::string& persona) const {
  auto it = fichas_.find(clave);
  return it != fichas_.end() && it->second.atendidos.count(persona);
}

void Entregas::Atender(const std::string& clave, const std::string& persona) {
  // operator[] creates the record for the key on first use.
  fichas_[clave].atendidos.insert(persona);
}

void Entregas::Pausar(const std::string& clave, const std::string& persona) { fichas_[clave].enPausa.insert(persona); }

std::set<std::string> Entregas::EnPausa(const std::string& clave) const {
  auto it = fichas_.find(clave);
  // An unknown key gives an empty set, which means nothing stops the key from being marked.
  return it == fichas_.end() ? std::set<std::string>{} : it->second.enPausa;
}

void Entregas::Olvidar(const std::string& clave) { fichas_.erase(clave); }

}  // namespace tuk::recordatorio
