#include "sueno/sueno.h"

#include <algorithm>

#include "comun/citar.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::sueno {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

absl::Duration mediaDeRatos(const std::vector<Evento>& eventos) {
  int64_t suma = 0;
  int64_t n = 0;
  for (size_t i = eventos.size(); i >= 2 && n < kRatosVentana; --i) {
    const Evento& a = eventos[i - 2];
    const Evento& b = eventos[i - 1];
    if (a.tipo != kDesperto || b.tipo != kDurmio) continue;
    absl::Duration largo = b.cuando - a.cuando;
    if (largo <= absl::ZeroDuration() || largo > kRatoMaximo) continue;
    suma += absl::ToInt64Nanoseconds(largo);
    ++n;
  }
  if (n == 0) return absl::ZeroDuration();
  return absl::Nanoseconds(suma / n);
}

int64_t MinutosRedondeados(absl::Duration d) {
  constexpr int64_t kMinuto = int64_t{60} * 1000 * 1000 * 1000;
  int64_t ns = absl::ToInt64Nanoseconds(d);
  return ns >= 0 ? (ns + kMinuto / 2) / kMinuto : (ns - kMinuto / 2) / kMinuto;
}

Res<std::string> Repo::Apuntar(const Ctx& ctx, const std::string& personaID, const std::string& tipo,
                               absl::Time cuando) {
  if (tipo != kDurmio && tipo != kDesperto) {
    return Falla(comun::errorf("tipo de evento desconocido: {}", comun::citar(tipo)));
  }
  absl::Time ahora = this->ahora();
  if (cuando == kCero) cuando = ahora;
  std::string id = comun::NuevoUUID7();
  auto r = db_->Ejecutar(ctx, "INSERT INTO sueno (id, persona_id, tipo, cuando, creado_en) VALUES (?, ?, ?, ?, ?)",
                         {id, personaID, tipo, comun::TextoUTC(cuando), comun::TextoUTC(ahora)});
  if (!r) return comun::Envuelta("apuntar sueño", r.error());
  return id;
}

namespace {

// Los últimos eventos del niño hasta `t`, en orden de tiempo: de atrás hacia adelante hasta
// juntar los ratos que promedia la ventana (o kEventosLeidos), sin leer más historia. El
// índice (persona_id, cuando) lleva el rowid al final: con él se desempatan los eventos del
// mismo segundo por orden de llegada sin ordenar nada aparte.
Res<std::vector<Evento>> eventosHasta(const Ctx& ctx, comun::Db& db, const std::string& personaID, absl::Time t) {
  static const Error basta = Error::Centinela("basta de eventos");
  std::vector<Evento> evs;
  std::optional<Error> malo;
  int ratos = 0;
  auto r = db.Consultar(
      ctx,
      "SELECT id, tipo, cuando FROM sueno WHERE persona_id = ? AND cuando <= ? "
      "ORDER BY cuando DESC, rowid DESC LIMIT ?",
      {personaID, comun::TextoUTC(t), kEventosLeidos}, [&](const Fila& f) -> Res<void> {
        auto cuando = comun::ParsearRFC3339(f.Texto(2));
        if (!cuando) {
          malo = envolver("parsear hora de sueño", cuando.error());
          return Falla(*malo);
        }
        evs.push_back(Evento{f.Texto(0), f.Texto(1), *cuando});
        // Un rato que cuenta: este «desperto» seguido del «durmio» leído justo antes.
        if (evs.size() >= 2) {
          const Evento& a = evs[evs.size() - 1];
          const Evento& b = evs[evs.size() - 2];
          absl::Duration largo = b.cuando - a.cuando;
          if (a.tipo == kDesperto && b.tipo == kDurmio && largo > absl::ZeroDuration() && largo <= kRatoMaximo &&
              ++ratos == kRatosVentana) {
            return Falla(basta);
          }
        }
        return {};
      });
  if (!r && !comun::es(r.error(), basta)) {
    // La falla de una fila (una hora ilegible) vuelve tal cual; la de la consulta, envuelta.
    if (malo) return Falla(*malo);
    return comun::Envuelta("leer sueño", r.error());
  }
  std::reverse(evs.begin(), evs.end());
  return evs;
}

}  // namespace

Res<EstadoSueno> Repo::Estado(const Ctx& ctx, const std::string& personaID, absl::Time t) {
  auto evs = eventosHasta(ctx, *db_, personaID, t);
  if (!evs) return Falla(evs.error());
  EstadoSueno e;
  if (evs->empty()) return e;
  const Evento& ultimo = evs->back();
  e.Desde = ultimo.cuando;
  e.Lleva = t - e.Desde;
  e.Despierto = ultimo.tipo == kDesperto;
  if (!e.Despierto) return e;
  e.Ventana = mediaDeRatos(*evs);
  if (e.Ventana == absl::ZeroDuration()) return e;
  e.LeToca = e.Desde + e.Ventana;
  if (t > *e.LeToca) {
    e.Pasada = true;
  } else {
    e.Queda = *e.LeToca - t;
  }
  return e;
}

Res<std::vector<Aviso>> Repo::PorAvisar(const Ctx& ctx, absl::Time t, absl::Duration antes) {
  // Por cada miembro, su último evento hasta `t` con una búsqueda en el índice: así el costo
  // depende de cuántos miembros hay y no de cuánta historia se juntó.
  struct Candidato {
    std::string evento, persona, hogar, nombre;
  };
  std::vector<Candidato> cands;
  auto r = db_->Consultar(ctx,
                          "SELECT s.id, s.persona_id, p.hogar_id, p.nombre FROM persona p "
                          "JOIN sueno s ON s.id = (SELECT u.id FROM sueno u WHERE u.persona_id = p.id "
                          "AND u.cuando <= ? ORDER BY u.cuando DESC, u.rowid DESC LIMIT 1) "
                          "WHERE s.tipo = 'desperto' AND s.avisado_en IS NULL",
                          {comun::TextoUTC(t)}, [&](const Fila& f) -> Res<void> {
                            cands.push_back({f.Texto(0), f.Texto(1), f.Texto(2), f.Texto(3)});
                            return {};
                          });
  if (!r) return comun::Envuelta("sueños por avisar", r.error());
  std::vector<Aviso> avisos;
  for (const auto& c : cands) {
    auto e = Estado(ctx, c.persona, t);
    if (!e) return Falla(e.error());
    if (!e->Despierto || !e->LeToca || e->Pasada || e->Queda > antes) continue;
    avisos.push_back(Aviso{c.persona, c.hogar, c.nombre, c.evento, *e->LeToca, e->Queda});
  }
  return avisos;
}

Res<void> Repo::MarcarAvisado(const Ctx& ctx, const std::string& eventoID, absl::Time t) {
  auto r = db_->Ejecutar(ctx, "UPDATE sueno SET avisado_en = ? WHERE id = ? AND avisado_en IS NULL",
                         {comun::TextoUTC(t), eventoID});
  if (!r) return comun::Envuelta("marcar sueño avisado", r.error());
  return {};
}

Res<std::vector<Evento>> Repo::Eventos(const Ctx& ctx, const std::string& personaID, absl::Time desde,
                                       absl::Time hasta) {
  std::vector<Evento> evs;
  std::optional<Error> malo;
  auto leer = [&](const Fila& f) -> Res<void> {
    auto cuando = comun::ParsearRFC3339(f.Texto(2));
    if (!cuando) {
      malo = envolver("parsear hora de sueño", cuando.error());
      return Falla(*malo);
    }
    evs.push_back(Evento{f.Texto(0), f.Texto(1), *cuando});
    return {};
  };
  auto r = db_->Consultar(ctx,
                          "SELECT id, tipo, cuando FROM sueno WHERE persona_id = ? AND cuando < ? "
                          "ORDER BY cuando DESC, rowid DESC LIMIT 1",
                          {personaID, comun::TextoUTC(desde)}, leer);
  if (r) {
    r = db_->Consultar(ctx,
                       "SELECT id, tipo, cuando FROM sueno WHERE persona_id = ? AND cuando >= ? AND cuando <= ? "
                       "ORDER BY cuando, rowid",
                       {personaID, comun::TextoUTC(desde), comun::TextoUTC(hasta)}, leer);
  }
  if (!r) {
    if (malo) return Falla(*malo);
    return comun::Envuelta("leer sueño", r.error());
  }
  return evs;
}

std::vector<Tramo> Tramos(const std::vector<Evento>& eventos, absl::Time ahora) {
  std::vector<Tramo> out;
  std::optional<absl::Time> durmio;
  for (const auto& e : eventos) {
    if (e.tipo == kDurmio) {
      if (!durmio) durmio = e.cuando;
    } else if (e.tipo == kDesperto && durmio) {
      if (e.cuando > *durmio) out.push_back({*durmio, e.cuando});
      durmio.reset();
    }
  }
  if (durmio && ahora > *durmio) out.push_back({*durmio, ahora});
  return out;
}

std::shared_ptr<Repo> Nuevo(std::shared_ptr<comun::Db> db) { return std::make_shared<Repo>(std::move(db)); }

}  // namespace tuk::sueno
