/*
 * Keeps invitations, stored only by the SHA-256 hex of their code, and throttles replies to
 * unknown Telegram users, all through the shared Db. Crear inserts an invitation and then sweeps
 * ones that expired more than 30 days earlier. Usar hashes the code and delegates to UsarHash,
 * which reads an unused, unexpired invitation and marks it used in the same transaction. VerHash
 * runs the same read without marking anything, and Devolver clears usado_en to reopen one.
 * Contestar records one reply per telegram_id and que, at most once per interval.
 */
#include "almacen/invitaciones.h"

#include <openssl/evp.h>

#include <array>

#include <fmt/format.h>

#include "comun/tiempo_texto.h"

namespace tuk::almacen {

using comun::Ctx;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {
// Cuánto se guarda una invitación vencida o usada antes de barrerla.
constexpr absl::Duration kGuardarVencidas = absl::Hours(24 * 30);
}  // namespace

std::string HashCodigo(const std::string& codigo) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  // The hex produced here is the value stored in the hash column and expected by UsarHash, VerHash
  // and Devolver.
  EVP_Digest(codigo.data(), codigo.size(), md.data(), &n, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(2 * n);
  // {:02x} pads to two digits, so the byte 0x0a gives "0a" and the result has a fixed 64
  // characters.
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

Res<void> Invitaciones::Crear(const Ctx& ctx, const std::string& codigo, const std::string& hogarID,
                              const std::string& rol, const std::string& invitadorID, absl::Time ahora,
                              absl::Time expira) {
  auto r = db_->Ejecutar(ctx,
                         "INSERT INTO invitacion (hash, hogar_id, rol, invitador_id, creado_en, expira_en) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {HashCodigo(codigo), hogarID, rol, invitadorID, comun::TextoUTC(ahora),
                          comun::TextoUTC(expira)});
  // After the insert, invitations whose expiry is more than 30 days before ahora are deleted. One
  // that expired on day 1 is removed by a Crear on day 31 or later.
  if (!r) return comun::Envuelta("crear invitación", r.error());
  // Las vencidas hace mucho ya no le explican nada a nadie: se barren al crear otra.
  if (auto b = db_->Ejecutar(ctx, "DELETE FROM invitacion WHERE expira_en < ?", {comun::TextoUTC(ahora - kGuardarVencidas)});
      !b) {
    return comun::Envuelta("barrer invitaciones", b.error());
  }
  return {};
}

Res<std::optional<InvitacionUsada>> Invitaciones::Usar(const Ctx& ctx, const std::string& codigo, absl::Time ahora) {
  return UsarHash(ctx, HashCodigo(codigo), ahora);
}

Res<std::optional<InvitacionUsada>> Invitaciones::VerHash(const Ctx& ctx, const std::string& hash, absl::Time ahora) {
  // If the callback never runs, u stays nullopt, which covers unknown, used and expired codes
  // alike.
  std::optional<InvitacionUsada> u;
  auto r = db_->Consultar(ctx,
                          "SELECT i.hogar_id, i.rol, i.invitador_id, COALESCE(p.telegram_id, '') FROM invitacion i "
                          "LEFT JOIN persona p ON p.id = i.invitador_id "
                          "WHERE i.hash = ? AND i.usado_en IS NULL AND i.expira_en > ?",
                          {hash, comun::TextoUTC(ahora)}, [&](const Fila& f) -> Res<void> {
                            // The LEFT JOIN with COALESCE still yields a row when the inviter has
                            // no persona row, with an empty Telegram ID.
                            u = InvitacionUsada{f.Texto(0), f.Texto(1), f.Texto(2), f.Texto(3)};
                            return {};
                          });
  if (!r) return comun::Envuelta("ver invitación", r.error());
  return u;
}

Res<void> Invitaciones::Devolver(const Ctx& ctx, const std::string& hash) {
  // Only usado_en is cleared. An invitation that has since expired still fails the expira_en check
  // in VerHash and UsarHash.
  auto r = db_->Ejecutar(ctx, "UPDATE invitacion SET usado_en = NULL WHERE hash = ?", {hash});
  if (!r) return comun::Envuelta("devolver invitación", r.error());
  return {};
}

Res<std::optional<InvitacionUsada>> Invitaciones::UsarHash(const Ctx& ctx, const std::string& hash, absl::Time ahora) {
  const std::string ya = comun::TextoUTC(ahora);
  // The same timestamp ya is used both to check expiry and to mark the invitation used.
  return db_->Agrupar([&]() -> Res<std::optional<InvitacionUsada>> {
    auto tx = db_->Comenzar(ctx);
    if (!tx) return comun::Envuelta("usar invitación", tx.error());
    std::optional<InvitacionUsada> u;
    auto r = tx->Consultar(ctx,
                           "SELECT i.hogar_id, i.rol, i.invitador_id, COALESCE(p.telegram_id, '') FROM invitacion i "
                           "LEFT JOIN persona p ON p.id = i.invitador_id "
                           "WHERE i.hash = ? AND i.usado_en IS NULL AND i.expira_en > ?",
                           {hash, ya}, [&](const Fila& f) -> Res<void> {
                             u = InvitacionUsada{f.Texto(0), f.Texto(1), f.Texto(2), f.Texto(3)};
                             return {};
                           });
    if (!r) return comun::Envuelta("usar invitación", r.error());
    // With no matching invitation, nothing is written and nullopt is returned.
    if (!u) return std::optional<InvitacionUsada>();
    // Repeating usado_en IS NULL in the update keeps an existing usage mark from being
    // overwritten.
    auto m = tx->Ejecutar(ctx, "UPDATE invitacion SET usado_en = ? WHERE hash = ? AND usado_en IS NULL", {ya, hash});
    if (!m) return comun::Envuelta("usar invitación", m.error());
    if (auto c = tx->Confirmar(); !c) return comun::Envuelta("usar invitación", c.error());
    return u;
  });
}

Res<bool> Invitaciones::Contestar(const Ctx& ctx, const std::string& telegramID, const std::string& que,
                                  absl::Time ahora, absl::Duration cada) {
  // Una sola sentencia: inserta, o reemplaza la marca solo si ya pasó `cada`.
  auto n = db_->Ejecutar(ctx,
                         "INSERT INTO desconocido (telegram_id, que, contestado_en) VALUES (?, ?, ?) "
                         "ON CONFLICT (telegram_id, que) DO UPDATE SET contestado_en = excluded.contestado_en "
                         "WHERE contestado_en <= ?",
                         {telegramID, que, comun::TextoUTC(ahora), comun::TextoUTC(ahora - cada)});
  if (!n) return comun::Envuelta("anotar respuesta a desconocido", n.error());
  // Zero affected rows means the existing mark is newer than ahora minus cada. With cada of 1 h
  // and a mark at 10:00, a call at 10:30 (threshold 09:30) returns false; one at 11:15 (threshold
  // 10:15) overwrites the mark and returns true.
  if (*n == 0) return false;
  // Las marcas viejas no frenan a nadie: se barren cuando se anota una, así la tabla no
  // crece con cada extraño que pasa.
  if (auto b = db_->Ejecutar(ctx, "DELETE FROM desconocido WHERE contestado_en <= ?", {comun::TextoUTC(ahora - 2 * cada)});
      !b) {
    return comun::Envuelta("barrer respuestas a desconocidos", b.error());
  }
  return true;
}

}  // namespace tuk::almacen
