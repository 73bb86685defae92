/*
 * Stores each profile as numbered rows and reads back the highest one. Leer gets the top version
 * through a join with persona, so a person from another household looks the same as one with no
 * profile. Escribir runs up to kIntentos attempts, pausing between them with espera. Each attempt
 * is escribirTx inside db_->Agrupar, or the test seam intento when it is set. Escribir retries
 * only the failures that reintentable accepts. escribirTx reads MAX(version)+1 and inserts in one
 * transaction, so a writer that computed the same number as another fails its insert, and that
 * failure is what gets retried.
 */
#include "perfil/perfil.h"

#include <random>
#include <utility>

#include <absl/time/clock.h>

#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::perfil {

namespace {

constexpr int kIntentos = 5;

// Espera antes del intento `siguiente` (2..5): 1, 2, 4 y 8 ms más un azar de hasta otro
// tanto, para que dos escritores que chocaron no vuelvan a chocar al mismo tiempo.
absl::Duration espera(int siguiente) {
  // For siguiente = 2 the base is 1,000,000 ns (1 ms), and for 5 it is 8 ms. The random extra lies
  // in 0..base-1, so the wait before attempt 3 falls in [2 ms, 4 ms).
  const int64_t base = int64_t{1000000} << (siguiente - 2);
  // Each thread seeds its own generator once, so concurrent writers draw numbers without sharing
  // state.
  thread_local std::mt19937_64 azar{std::random_device{}()};
  std::uniform_int_distribution<int64_t> extra(0, base - 1);
  return absl::Nanoseconds(base + extra(azar));
}

}  // namespace

Repo::Repo(std::shared_ptr<comun::Db> db) : db_(std::move(db)) {}

Repo Nuevo(std::shared_ptr<comun::Db> db) { return Repo(std::move(db)); }

// Matching on substrings of the error text means a wrapped error still qualifies if its text keeps
// the database message. ErrSinPerfil is ruled out first because retrying cannot make a person join
// the household.
bool reintentable(const std::optional<comun::Error>& err) {
  if (!err || comun::es(*err, ErrSinPerfil)) return false;
  const std::string& t = err->Texto();
  return t.find("UNIQUE constraint") != std::string::npos || t.find("database is locked") != std::string::npos ||
         t.find("SQLITE_BUSY") != std::string::npos;
}

comun::Res<Perfil> Repo::Leer(const comun::Ctx& ctx, const std::string& hogarID,
                              const std::string& personaID) const {
  Perfil p;
  std::string en;
  // ORDER BY version DESC LIMIT 1 picks the current version. The household condition lives in the
  // join, so it filters rather than failing.
  auto r = db_->ConsultarFila(
      ctx,
      "SELECT p.persona_id, p.contenido, p.version, p.actualizado_en, p.actualizado_por "
      "FROM perfil p JOIN persona pe ON pe.id = p.persona_id "
      "WHERE p.persona_id = ? AND pe.hogar_id = ? "
      "ORDER BY p.version DESC LIMIT 1",
      {personaID, hogarID}, [&](const comun::Fila& f) -> comun::Res<void> {
        p.PersonaID = f.Texto(0);
        p.Contenido = f.Texto(1);
        p.Version = f.Entero(2);
        en = f.Texto(3);
        p.ActualizadoPor = f.Texto(4);
        return {};
      });
  if (!r) {
    // No row becomes ErrSinPerfil whether the person has no versions or belongs elsewhere; callers
    // cannot tell the two apart.
    if (comun::es(r.error(), comun::ErrSinFilas)) return comun::Falla(ErrSinPerfil);
    return comun::Falla(r.error());
  }
  // actualizado_en is written by TextoUTC in escribirTx. A row whose text does not parse fails the
  // whole read instead of returning a zero time.
  auto t = comun::ParsearRFC3339(en);
  if (!t) return comun::Envuelta("parsear actualizado_en", t.error());
  p.ActualizadoEn = *t;
  return p;
}

comun::Res<Perfil> Repo::Escribir(const comun::Ctx& ctx, const std::string& hogarID, const std::string& personaID,
                                  const std::string& contenido, const std::string& autorID) const {
  std::optional<comun::Error> ultimo;
  // Attempts run from 1 to 5, and only attempts 2 to 5 wait, which is the range espera expects.
  for (int i = 1; i <= kIntentos; ++i) {
    if (i > 1) {
      // No se mira el contexto: la espera es de milisegundos y el intento siguiente ya lo mira.
      absl::Duration d = espera(i);
      if (esperar) {
        esperar(d);
      } else {
        absl::SleepFor(d);
      }
    }
    auto r = intento ? intento(ctx, hogarID, personaID, contenido, autorID)
                     : db_->Agrupar([&] { return escribirTx(ctx, hogarID, personaID, contenido, autorID); });
    if (r) return r;
    // Any failure that is not retryable, ErrSinPerfil included, ends the loop at once.
    if (!reintentable(r.error())) return comun::Falla(r.error());
    ultimo = r.error();
  }
  // This line is reached only after five retryable failures, so ultimo always holds a value here.
  return comun::Envuelta("Escribir: demasiados reintentos por carrera de versión", *ultimo);
}

comun::Res<Perfil> Repo::escribirTx(const comun::Ctx& ctx, const std::string& hogarID,
                                    const std::string& personaID, const std::string& contenido,
                                    const std::string& autorID) const {
  auto tx = db_->Comenzar(ctx);
  if (!tx) return comun::Envuelta("iniciar transacción", tx.error());

  // Membership is checked inside the transaction, so a version is never added for someone outside
  // hogarID.
  auto n = tx->Entero(ctx, "SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?", {personaID, hogarID});
  if (!n) return comun::Envuelta("verificar persona", n.error());
  if (*n == 0) return comun::Falla(ErrSinPerfil);

  // A person's first version is 1, because MAX over no rows gives NULL, COALESCE turns it into 0,
  // and 0 + 1 is 1.
  auto version = tx->Entero(ctx, "SELECT COALESCE(MAX(version), 0) + 1 FROM perfil WHERE persona_id = ?",
                            {personaID});
  if (!version) return comun::Envuelta("calcular versión", version.error());

  absl::Time ahora = absl::Now();
  // Sin prefijo: un choque con perfil_version debe seguir reconocible como reintentable.
  auto ins = tx->Ejecutar(ctx,
                          "INSERT INTO perfil (id, persona_id, contenido, version, actualizado_en, actualizado_por) "
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          {comun::NuevoUUID7(), personaID, contenido, *version, comun::TextoUTC(ahora), autorID});
  if (!ins) return comun::Falla(ins.error());
  // Commit errors are also passed unwrapped, so a database that is busy at commit stays retryable.
  if (auto c = tx->Confirmar(); !c) return comun::Falla(c.error());

  // Returns the values just written instead of reading them back, with ActualizadoEn taken from
  // the in-memory time.
  return Perfil{.PersonaID = personaID,
                .Contenido = contenido,
                .Version = *version,
                .ActualizadoEn = ahora,
                .ActualizadoPor = autorID};
}

}  // namespace tuk::perfil
