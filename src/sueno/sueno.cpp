#include "sueno/sueno.h"

#include <absl/time/civil_time.h>

#include <algorithm>

#include "comun/citar.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"
#include "comun/zona.h"

namespace tuk::sueno {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

bool RatoDeNoche(absl::Time desperto, absl::Time durmio, absl::TimeZone zona) {
  auto deNoche = [&](absl::Time t) {
    int h = absl::ToCivilHour(t, zona).hour();
    return h >= kNocheDesde || h < kNocheHasta;
  };
  return deNoche(desperto) && deNoche(durmio);
}

absl::Duration mediaDeRatos(const std::vector<Evento>& eventos, absl::TimeZone zona) {
  struct Rato {
    absl::Duration largo;
    bool noche;
  };
  // De los más recientes hacia atrás, hasta juntar los ratos de día que cuentan.
  std::vector<Rato> ratos;
  int deDia = 0;
  for (size_t i = eventos.size(); i >= 2 && deDia < kRatosVentana; --i) {
    const Evento& a = eventos[i - 2];
    const Evento& b = eventos[i - 1];
    if (a.tipo != kDesperto || b.tipo != kDurmio) continue;
    absl::Duration largo = b.cuando - a.cuando;
    if (largo <= absl::ZeroDuration() || largo > kRatoMaximo) continue;
    bool noche = RatoDeNoche(a.cuando, b.cuando, zona);
    ratos.push_back({largo, noche});
    if (!noche) ++deDia;
  }
  // Un despertar de madrugada más corto que cualquier rato de día no es una ventana. Sin
  // ratos de día con qué compararlo no hay de qué ser más corto, y cuenta.
  std::optional<absl::Duration> minDia;
  for (const auto& r : ratos)
    if (!r.noche && (!minDia || r.largo < *minDia)) minDia = r.largo;
  std::vector<int64_t> limpios;
  for (const auto& r : ratos) {
    if (static_cast<int>(limpios.size()) == kRatosVentana) break;
    if (r.noche && minDia && r.largo < *minDia) continue;
    limpios.push_back(absl::ToInt64Nanoseconds(r.largo));
  }
  if (static_cast<int>(limpios.size()) < kRatosMinimos) return absl::ZeroDuration();
  // La mediana: un rato raro (una visita, una fiebre) no corre la ventana de toda la semana.
  std::sort(limpios.begin(), limpios.end());
  size_t n = limpios.size();
  if (n % 2 == 1) return absl::Nanoseconds(limpios[n / 2]);
  return absl::Nanoseconds(limpios[n / 2 - 1] + (limpios[n / 2] - limpios[n / 2 - 1]) / 2);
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
// La zona del hogar del niño; un niño o una zona que no se encuentran se leen en UTC.
Res<absl::TimeZone> zonaDelNino(const Ctx& ctx, comun::Db& db, const std::string& personaID) {
  std::string zona;
  auto r = db.ConsultarFila(ctx, "SELECT h.zona FROM persona p JOIN hogar h ON h.id = p.hogar_id WHERE p.id = ?",
                            {personaID}, [&](const Fila& f) -> Res<void> {
                              zona = f.TextoNulo(0).value_or("");
                              return {};
                            });
  if (!r && !comun::es(r.error(), comun::ErrSinFilas)) return comun::Envuelta("leer zona del niño", r.error());
  return comun::CargarZona(zona);
}

Res<std::vector<Evento>> eventosHasta(const Ctx& ctx, comun::Db& db, const std::string& personaID, absl::Time t,
                                      absl::TimeZone zona) {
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
        // Un rato de día que cuenta: este «desperto» seguido del «durmio» leído justo antes.
        // Los de noche no se cuentan aquí: la ventana sale de los de día.
        if (evs.size() >= 2) {
          const Evento& a = evs[evs.size() - 1];
          const Evento& b = evs[evs.size() - 2];
          absl::Duration largo = b.cuando - a.cuando;
          if (a.tipo == kDesperto && b.tipo == kDurmio && largo > absl::ZeroDuration() && largo <= kRatoMaximo &&
              !RatoDeNoche(a.cuando, b.cuando, zona) && ++ratos == kRatosVentana) {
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
  auto zona = zonaDelNino(ctx, *db_, personaID);
  if (!zona) return Falla(zona.error());
  auto evs = eventosHasta(ctx, *db_, personaID, t, *zona);
  if (!evs) return Falla(evs.error());
  EstadoSueno e;
  if (evs->empty()) return e;
  const Evento& ultimo = evs->back();
  e.Desde = ultimo.cuando;
  e.Lleva = t - e.Desde;
  e.Despierto = ultimo.tipo == kDesperto;
  if (!e.Despierto) return e;
  e.Ventana = mediaDeRatos(*evs, *zona);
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
