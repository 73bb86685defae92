/*
 * Keeps the database side of reminders and notices: which reminder went to which chat and message,
 * snoozed reminders, each person's quiet hours and notice-type choices, held-back notices, the
 * items behind a /lista message, and item lookups. Each method runs one or more statements through
 * `db_`, fills a local result from row callbacks, and wraps any failure with a short description.
 * Times are written with `comun::TextoUTC` or `comun::aTexto` and read back with `ParsearRFC3339`.
 * `PurgarEnviados` ages out four tables from a single cutoff.
 */
#include "recordatorio/avisos.h"

#include <absl/time/civil_time.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "comun/tiempo_texto.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {

// A null column and text that `ParsearRFC3339` rejects both give nullopt, so a malformed stored
// time looks the same as a missing one.
std::optional<absl::Time> instanteNulo(const Fila& f, int i) {
  auto t = f.TextoNulo(i);
  if (!t) return std::nullopt;
  auto r = comun::ParsearRFC3339(*t);
  if (!r) return std::nullopt;
  return *r;
}

// For columns the result struct needs as a plain time: an absent or unparseable value becomes the
// Unix epoch rather than an error, so one bad row does not fail the whole read.
absl::Time instante(const Fila& f, int i) { return instanteNulo(f, i).value_or(absl::UnixEpoch()); }

// Discards the row count from `Ejecutar`, so a statement that matches no rows still counts as
// success. Only a failure is reported, wrapped with `que` as context.
Res<void> hecho(Res<int64_t> r, const char* que) {
  if (!r) return comun::Envuelta(que, r.error());
  return {};
}

// `enviadoDe` reads these columns by position 0 to 4, so the order here and there must change
// together.
constexpr const char* kColsEnviado = "chat_id, mensaje_id, item_id, texto, inicio";

AvisoEnviado enviadoDe(const Fila& f) {
  return AvisoEnviado{f.Entero(0), f.Entero(1), f.Texto(2), f.Texto(3), instanteNulo(f, 4)};
}

}  // namespace

// Minutes are counted from local midnight. Equal bounds mean there is no quiet window. When Desde
// < Hasta the window is half-open: 60..420 includes 60 and excludes 420. Otherwise it wraps past
// midnight: with Desde 1320 and Hasta 420, minute 1380 and minute 300 are inside, and minute 600
// is not.
bool Dentro(const Silencio& s, int minuto) {
  if (s.Desde == s.Hasta) return false;
  if (s.Desde < s.Hasta) return minuto >= s.Desde && minuto < s.Hasta;
  return minuto >= s.Desde || minuto < s.Hasta;
}

// Seconds are dropped after converting to wall-clock time in `zona`, so 22:59:59 counts as minute
// 1379.
bool EnSilencio(const Silencio& s, absl::Time t, absl::TimeZone zona) {
  absl::CivilSecond c = absl::ToCivilSecond(t, zona);
  return Dentro(s, c.hour() * 60 + c.minute());
}

// SQLite's INSERT OR REPLACE overwrites a row that conflicts on a unique key instead of failing.
// `enviado_en` is `t`, which `EnviadosDe` and `PurgarEnviados` filter on.
Res<void> Avisos::AnotarEnviado(const Ctx& ctx, const AvisoEnviado& a, absl::Time t) {
  return hecho(db_->Ejecutar(ctx,
                             "INSERT OR REPLACE INTO aviso_enviado (chat_id, mensaje_id, item_id, texto, inicio, "
                             "enviado_en) VALUES (?, ?, ?, ?, ?, ?)",
                             {a.Chat, a.Mensaje, a.ItemID, a.Texto, comun::aTexto(a.Inicio), comun::TextoUTC(t)}),
               "anotar recordatorio enviado");
}

// Returns the item's sends at or after `desde`, ordered by send time and then by chat.
Res<std::vector<AvisoEnviado>> Avisos::EnviadosDe(const Ctx& ctx, const std::string& itemID, absl::Time desde) {
  std::vector<AvisoEnviado> out;
  auto r = db_->Consultar(ctx,
                          std::string("SELECT ") + kColsEnviado +
                              " FROM aviso_enviado WHERE item_id = ? AND enviado_en >= ? ORDER BY enviado_en, chat_id",
                          {itemID, comun::TextoUTC(desde)}, [&](const Fila& f) -> Res<void> {
                            out.push_back(enviadoDe(f));
                            return {};
                          });
  if (!r) return comun::Envuelta("leer recordatorios enviados", r.error());
  return out;
}

// If several rows match, each one overwrites `out`, so the last row returned wins. The result is
// nullopt when no row matches.
Res<std::optional<AvisoEnviado>> Avisos::Enviado(const Ctx& ctx, int64_t chat, int64_t mensaje) {
  std::optional<AvisoEnviado> out;
  auto r = db_->Consultar(ctx,
                          std::string("SELECT ") + kColsEnviado +
                              " FROM aviso_enviado WHERE chat_id = ? AND mensaje_id = ?",
                          {chat, mensaje}, [&](const Fila& f) -> Res<void> {
                            out = enviadoDe(f);
                            return {};
                          });
  if (!r) return comun::Envuelta("leer recordatorio enviado", r.error());
  return out;
}

// The four deletes run one after another, not as one unit. On the first failure the method
// returns, and the tables after it are left unpurged. For /lista messages the cutoff is shifted by
// the difference in lifetimes: if `antes` is now minus kVidaAvisoEnviado, the cutoff becomes now
// minus kVidaLista.
Res<void> Avisos::PurgarEnviados(const Ctx& ctx, absl::Time antes) {
  const std::string t = comun::TextoUTC(antes);
  if (auto r = hecho(db_->Ejecutar(ctx, "DELETE FROM aviso_enviado WHERE enviado_en < ?", {t}),
                     "purgar recordatorios enviados");
      !r) {
    return r;
  }
  // Snoozes are cut by their due time `cuando`, whether or not they were sent.
  if (auto r = hecho(db_->Ejecutar(ctx, "DELETE FROM pospuesto WHERE cuando < ?", {t}), "purgar pospuestos"); !r) {
    return r;
  }
  if (auto r = hecho(db_->Ejecutar(ctx, "DELETE FROM pulsacion WHERE creado_en < ?", {t}), "purgar pulsaciones"); !r) {
    return r;
  }
  // La vida de una lista se cuenta desde la misma marca que la de los avisos.
  return hecho(db_->Ejecutar(ctx, "DELETE FROM lista_mensaje WHERE creado_en < ?",
                             {comun::TextoUTC(antes + kVidaAvisoEnviado - kVidaLista)}),
               "purgar mensajes de /lista");
}

// ON CONFLICT (pulsacion) DO NOTHING means a repeated tap of the same button keeps the first
// snooze. It does not add a second row or move the time.
Res<void> Avisos::Posponer(const Ctx& ctx, const Pospuesto& p) {
  return hecho(db_->Ejecutar(ctx,
                             "INSERT INTO pospuesto (pulsacion, item_id, persona_id, chat_id, cuando) "
                             "VALUES (?, ?, ?, ?, ?) ON CONFLICT (pulsacion) DO NOTHING",
                             {p.Pulsacion, p.ItemID, p.PersonaID, p.Chat, comun::TextoUTC(p.Cuando)}),
               "posponer");
}

// A row keeps being returned here, earliest due first, until `MarcarPospuesto` sets its
// `enviado_en`.
Res<std::vector<Pospuesto>> Avisos::PospuestosHasta(const Ctx& ctx, absl::Time hasta) {
  std::vector<Pospuesto> out;
  auto r = db_->Consultar(ctx,
                          "SELECT pulsacion, item_id, persona_id, chat_id, cuando FROM pospuesto "
                          "WHERE enviado_en IS NULL AND cuando <= ? ORDER BY cuando",
                          {comun::TextoUTC(hasta)}, [&](const Fila& f) -> Res<void> {
                            out.push_back(Pospuesto{f.Texto(0), f.Texto(1), f.Texto(2), f.Entero(3), instante(f, 4)});
                            return {};
                          });
  if (!r) return comun::Envuelta("leer pospuestos", r.error());
  return out;
}

// The row is updated only while `enviado_en` is still null, so the first mark's time stands.
// Marking again, or marking an unknown press, still succeeds.
Res<void> Avisos::MarcarPospuesto(const Ctx& ctx, const std::string& pulsacion, absl::Time t) {
  return hecho(db_->Ejecutar(ctx, "UPDATE pospuesto SET enviado_en = ? WHERE pulsacion = ? AND enviado_en IS NULL",
                             {comun::TextoUTC(t), pulsacion}),
               "marcar pospuesto");
}

// If the person has no `preferencia_aviso` row, `p` keeps its defaults: no quiet hours and every
// type unset. Sleep choices are read in a second query, one entry per child.
Res<Preferencia> Avisos::PreferenciaDe(const Ctx& ctx, const std::string& personaID) {
  Preferencia p;
  // A null column means no choice was made, which is kept apart from an explicit false.
  auto opcional = [](const Fila& f, int i) -> std::optional<bool> {
    auto v = f.EnteroNulo(i);
    if (!v) return std::nullopt;
    return *v != 0;
  };
  auto r = db_->Consultar(ctx,
                          "SELECT silencio_desde, silencio_hasta, sin_novedades, de_la_casa, diario, semanal, "
                          "novedades FROM preferencia_aviso WHERE persona_id = ?",
                          {personaID}, [&](const Fila& f) -> Res<void> {
                            // Quiet hours are set only when both bounds are present. A row with
                            // just one bound leaves `Horas` unset.
                            auto d = f.EnteroNulo(0), h = f.EnteroNulo(1);
                            if (d && h) p.Horas = Silencio{static_cast<int>(*d), static_cast<int>(*h)};
                            p.SinNovedades = f.Booleano(2);
                            p.Quiere.DeLaCasa = opcional(f, 3);
                            p.Quiere.Diario = opcional(f, 4);
                            p.Quiere.Semanal = opcional(f, 5);
                            p.Quiere.Novedades = opcional(f, 6);
                            // Quien las apagó antes de que hubiera tipos las sigue teniendo apagadas.
                            if (!p.Quiere.Novedades && p.SinNovedades) p.Quiere.Novedades = false;
                            return {};
                          });
  if (!r) return comun::Envuelta("leer preferencias de avisos", r.error());
  r = db_->Consultar(ctx, "SELECT nino_id, quiere FROM preferencia_sueno WHERE persona_id = ?", {personaID},
                     [&](const Fila& f) -> Res<void> {
                       p.Quiere.Sueno[f.Texto(0)] = f.Booleano(1);
                       return {};
                     });
  if (!r) return comun::Envuelta("leer preferencias de sueño", r.error());
  return p;
}

// Passing nullopt writes NULL to both bounds, which `PreferenciaDe` reads as no quiet hours. The
// upsert changes only the two silence columns and leaves the other choices as they were.
Res<void> Avisos::FijarSilencio(const Ctx& ctx, const std::string& personaID, const std::optional<Silencio>& s) {
  std::optional<int64_t> d, h;
  if (s) {
    d = s->Desde;
    h = s->Hasta;
  }
  return hecho(db_->Ejecutar(ctx,
                             "INSERT INTO preferencia_aviso (persona_id, silencio_desde, silencio_hasta) "
                             "VALUES (?, ?, ?) ON CONFLICT (persona_id) DO UPDATE SET "
                             "silencio_desde = excluded.silencio_desde, silencio_hasta = excluded.silencio_hasta",
                             {personaID, d, h}),
               "fijar silencio");
}

// Writes the old flag and the per-type column as opposites. This keeps the fallback in
// `PreferenciaDe` consistent whichever column is read.
Res<void> Avisos::FijarNovedades(const Ctx& ctx, const std::string& personaID, bool quiere) {
  return hecho(db_->Ejecutar(ctx,
                             "INSERT INTO preferencia_aviso (persona_id, sin_novedades, novedades) VALUES (?, ?, ?) "
                             "ON CONFLICT (persona_id) DO UPDATE SET sin_novedades = excluded.sin_novedades, "
                             "novedades = excluded.novedades",
                             {personaID, !quiere, quiere}),
               "fijar novedades");
}

// Novedades is handed to `FijarNovedades` so the old flag stays in step. Propio and Sueno return
// an error; sleep notices are set per child through `FijarSueno`.
Res<void> Avisos::FijarTipo(const Ctx& ctx, const std::string& personaID, Clase c, bool quiere) {
  // Columnas fijas, nunca un valor en el SQL.
  const char* sql = nullptr;
  switch (c) {
    case Clase::Novedades:
      return FijarNovedades(ctx, personaID, quiere);
    case Clase::DeLaCasa:
      sql = "INSERT INTO preferencia_aviso (persona_id, de_la_casa) VALUES (?, ?) "
            "ON CONFLICT (persona_id) DO UPDATE SET de_la_casa = excluded.de_la_casa";
      break;
    case Clase::Diario:
      sql = "INSERT INTO preferencia_aviso (persona_id, diario) VALUES (?, ?) "
            "ON CONFLICT (persona_id) DO UPDATE SET diario = excluded.diario";
      break;
    case Clase::Semanal:
      sql = "INSERT INTO preferencia_aviso (persona_id, semanal) VALUES (?, ?) "
            "ON CONFLICT (persona_id) DO UPDATE SET semanal = excluded.semanal";
      break;
    case Clase::Propio:
    case Clase::Sueno:
      return Falla(comun::Error("ese tipo de aviso no se enciende ni se apaga así"));
  }
  return hecho(db_->Ejecutar(ctx, sql, {personaID, quiere}), "fijar tipo de aviso");
}

// There is one row per person and child, and the upsert replaces only `quiere`.
Res<void> Avisos::FijarSueno(const Ctx& ctx, const std::string& personaID, const std::string& ninoID, bool quiere) {
  return hecho(db_->Ejecutar(ctx,
                             "INSERT INTO preferencia_sueno (persona_id, nino_id, quiere) VALUES (?, ?, ?) "
                             "ON CONFLICT (persona_id, nino_id) DO UPDATE SET quiere = excluded.quiere",
                             {personaID, ninoID, quiere}),
               "fijar avisos de sueño");
}

// A plain INSERT, so every call adds a new row; the `id` column read back by `Retenidos` is not
// supplied here.
Res<void> Avisos::Retener(const Ctx& ctx, const Retenido& r) {
  return hecho(db_->Ejecutar(ctx,
                             "INSERT INTO aviso_retenido (persona_id, hogar_id, chat_id, tipo, item_id, inicio, texto, creado_en) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             {r.PersonaID, r.HogarID, r.Chat, r.Tipo, r.ItemID, comun::aTexto(r.Inicio), r.Texto,
                              comun::TextoUTC(r.CreadoEn)}),
               "retener aviso");
}

// Returns held notices for all persons, grouped by person and in ascending id within each person.
// A null `inicio` or an unparseable `inicio` becomes nullopt.
Res<std::vector<Retenido>> Avisos::Retenidos(const Ctx& ctx) {
  std::vector<Retenido> out;
  auto r = db_->Consultar(ctx,
                          "SELECT id, persona_id, hogar_id, chat_id, tipo, item_id, inicio, texto, creado_en "
                          "FROM aviso_retenido ORDER BY persona_id, id",
                          {}, [&](const Fila& f) -> Res<void> {
                            out.push_back(Retenido{f.Entero(0), f.Texto(1), f.Texto(2), f.Entero(3), f.Texto(4),
                                                   f.TextoNulo(5), instanteNulo(f, 6), f.Texto(7), instante(f, 8)});
                            return {};
                          });
  if (!r) return comun::Envuelta("leer retenidos", r.error());
  return out;
}

// Deletes one id at a time and stops at the first failure, leaving earlier deletions in place. An
// id that no longer exists still counts as success, and an empty list does nothing.
Res<void> Avisos::Soltar(const Ctx& ctx, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    if (auto r = hecho(db_->Ejecutar(ctx, "DELETE FROM aviso_retenido WHERE id = ?", {id}), "soltar retenido"); !r)
      return r;
  }
  return {};
}

// The item ids are stored as a JSON array of strings. A conflicting row for the same message is
// replaced.
Res<void> Avisos::AnotarLista(const Ctx& ctx, int64_t chat, int64_t mensaje, const Lista& l, absl::Time t) {
  nlohmann::json ids = l.Items;
  return hecho(db_->Ejecutar(ctx,
                             "INSERT OR REPLACE INTO lista_mensaje (chat_id, mensaje_id, hogar_id, items, creado_en) "
                             "VALUES (?, ?, ?, ?, ?)",
                             {chat, mensaje, l.HogarID, ids.dump(), comun::TextoUTC(t)}),
               "anotar lista");
}

// Parses with exceptions off, so broken text produces a discarded value instead of throwing.
// Anything that is not an array, and any non-string entry, is skipped, leaving a possibly empty
// `Items` rather than an error.
Res<std::optional<Avisos::Lista>> Avisos::ListaDe(const Ctx& ctx, int64_t chat, int64_t mensaje) {
  std::optional<Lista> out;
  auto r = db_->Consultar(ctx, "SELECT hogar_id, items FROM lista_mensaje WHERE chat_id = ? AND mensaje_id = ?",
                          {chat, mensaje}, [&](const Fila& f) -> Res<void> {
                            Lista l;
                            l.HogarID = f.Texto(0);
                            auto j = nlohmann::json::parse(f.Texto(1), nullptr, false);
                            if (j.is_array()) {
                              for (const auto& v : j)
                                if (v.is_string()) l.Items.push_back(v.get<std::string>());
                            }
                            out = std::move(l);
                            return {};
                          });
  if (!r) return comun::Envuelta("leer lista", r.error());
  return out;
}

// Returns people in the household who have at least one `sueno` row, ordered by name.
Res<std::vector<almacen::Persona>> Avisos::Ninos(const Ctx& ctx, const std::string& hogarID) {
  std::vector<almacen::Persona> out;
  auto r = db_->Consultar(ctx,
                          "SELECT p.id, p.nombre, p.rol FROM persona p WHERE p.hogar_id = ? AND EXISTS "
                          "(SELECT 1 FROM sueno s WHERE s.persona_id = p.id) ORDER BY p.nombre",
                          {hogarID}, [&](const Fila& f) -> Res<void> {
                            out.push_back({f.Texto(0), f.Texto(1), f.Texto(2)});
                            return {};
                          });
  if (!r) return comun::Envuelta("leer niños", r.error());
  return out;
}

// A row that `almacen::escanear` rejects stops the query, and its error comes back wrapped.
Res<std::optional<almacen::Item>> Avisos::ItemDe(const Ctx& ctx, const std::string& itemID) {
  std::optional<almacen::Item> out;
  auto r = db_->Consultar(ctx, std::string("SELECT ") + std::string(almacen::kColumnasItem) + " FROM item WHERE id = ?",
                          {itemID}, [&](const Fila& f) -> Res<void> {
                            auto it = almacen::escanear(f);
                            if (!it) return Falla(it.error());
                            out = std::move(*it);
                            return {};
                          });
  if (!r) return comun::Envuelta("leer ítem", r.error());
  return out;
}

// `recordado_en` is cleared only when the item belongs to `hogarID`. An item from another
// household is left untouched, and the call still succeeds.
Res<void> Avisos::Rearmar(const Ctx& ctx, const std::string& hogarID, const std::string& itemID) {
  return hecho(db_->Ejecutar(ctx, "UPDATE item SET recordado_en = NULL WHERE hogar_id = ? AND id = ?",
                             {hogarID, itemID}),
               "rearmar recordatorio");
}

}  // namespace tuk::recordatorio
