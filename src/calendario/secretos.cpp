/*
 * Issues, stores and checks per-member calendar secrets, keeping only the SHA-256 hex digest of
 * each in the calendario table. NuevoSecreto draws 24 random bytes and encodes them as 32 URL-safe
 * characters, and HashDe turns a secret into the stored key. Emitir and Rotar write a pending row,
 * Entregado clears the pending flag once the plaintext has reached its owner, and Buscar maps a
 * presented secret back to its owner and household.
 */
#include "calendario/secretos.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "comun/tiempo_texto.h"

namespace tuk::calendario {

using comun::Ctx;
using comun::Envuelta;
using comun::Falla;
using comun::Res;

namespace {

constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Tests by character range instead of searching kBase64URL, and accepts exactly the characters
// NuevoSecreto can produce.
bool esDeBase64URL(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Res<std::string> NuevoSecreto() {
  std::array<unsigned char, kBytesSecreto> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return Falla("azar criptográfico no disponible");
  // 24 bytes son 8 grupos de 3: base64 sin relleno, a mano para el alfabeto de URL.
  std::string s;
  s.reserve(kLargoSecreto);
  // Each pass packs three bytes into a 24-bit value and emits four 6-bit indices from the top down
  // (shifts 18, 12, 6, 0). 24 bytes give 8 passes and 32 characters, which is kLargoSecreto, so no
  // padding or tail is needed as long as kBytesSecreto is a multiple of 3.
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) s += kBase64URL[(v >> k) & 0x3f];
  }
  return s;
}

bool FormaDeSecreto(std::string_view s) {
  if (s.size() != kLargoSecreto) return false;
  for (char c : s)
    if (!esDeBase64URL(c)) return false;
  return true;
}

std::string HashDe(std::string_view secreto) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  // For SHA-256, n ends as 32, so the result is 64 lowercase hex characters. The mapping is
  // deterministic, which is what lets Buscar look rows up by it.
  EVP_Digest(secreto.data(), secreto.size(), md.data(), &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

Res<std::optional<std::string>> Secretos::Emitir(const Ctx& ctx, const std::string& personaID) {
  auto s = NuevoSecreto();
  if (!s) return Falla(s.error());
  // Una sola sentencia: dos pedidos a la vez no dejan dos secretos ni pisan uno entregado.
  // Uno pendiente nadie lo vio (no salió, o se cayó el proceso antes): se reemplaza.
  auto n = db_->Ejecutar(ctx,
                         "INSERT INTO calendario (persona_id, hash, creado_en, pendiente) VALUES (?, ?, ?, 1) "
                         "ON CONFLICT (persona_id) DO UPDATE SET hash = excluded.hash, creado_en = excluded.creado_en "
                         "WHERE calendario.pendiente = 1",
                         {personaID, HashDe(*s), comun::TextoUTC(absl::Now())});
  if (!n) return Envuelta("crear secreto de calendario", n.error());
  // Zero affected rows means the conflict's WHERE rejected the update. The member already holds a
  // delivered secret, and that one cannot be shown again.
  if (*n == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*s));
}

Res<std::string> Secretos::Rotar(const Ctx& ctx, const std::string& personaID) {
  auto s = NuevoSecreto();
  if (!s) return Falla(s.error());
  // Unlike Emitir, the update has no WHERE. It always replaces the hash and resets pendiente, so
  // the previous secret stops matching.
  auto n = db_->Ejecutar(ctx,
                         "INSERT INTO calendario (persona_id, hash, creado_en, pendiente) VALUES (?, ?, ?, 1) "
                         "ON CONFLICT (persona_id) DO UPDATE SET hash = excluded.hash, creado_en = excluded.creado_en, "
                         "pendiente = 1",
                         {personaID, HashDe(*s), comun::TextoUTC(absl::Now())});
  if (!n) return Envuelta("cambiar secreto de calendario", n.error());
  return std::move(*s);
}

Res<void> Secretos::Entregado(const Ctx& ctx, const std::string& personaID, std::string_view secreto) {
  // Matching on the hash too makes this a no-op if a rotation happened in between, so the newer
  // row stays pending. No matched row is not an error.
  auto n = db_->Ejecutar(ctx, "UPDATE calendario SET pendiente = 0 WHERE persona_id = ? AND hash = ?",
                         {personaID, HashDe(secreto)});
  if (!n) return Envuelta("marcar entregado el secreto de calendario", n.error());
  return {};
}

Res<std::optional<Suscriptor>> Secretos::Buscar(const Ctx& ctx, std::string_view secreto) {
  // Malformed input returns "nobody" without any query.
  if (!FormaDeSecreto(secreto)) return std::optional<Suscriptor>();
  const std::string hash = HashDe(secreto);
  std::string guardado;
  Suscriptor s;
  std::optional<std::string> escrito;
  auto r = db_->ConsultarFila(ctx,
                              "SELECT c.hash, p.id, p.nombre, h.id, h.nombre, h.zona, h.escrituras, h.escrito_en "
                              "FROM calendario c JOIN persona p ON p.id = c.persona_id "
                              "JOIN hogar h ON h.id = p.hogar_id WHERE c.hash = ?",
                              {hash}, [&](const comun::Fila& f) -> Res<void> {
                                guardado = f.Texto(0);
                                s.PersonaID = f.Texto(1);
                                s.Nombre = f.Texto(2);
                                s.HogarID = f.Texto(3);
                                s.Hogar = f.Texto(4);
                                s.Zona = f.Texto(5);
                                s.Escrituras = f.Entero(6);
                                escrito = f.TextoNulo(7);
                                return {};
                              });
  if (!r) {
    // An unknown hash is reported as nullopt rather than an error, so the caller answers 404.
    if (comun::es(r.error(), comun::ErrSinFilas)) return std::optional<Suscriptor>();
    return Envuelta("buscar secreto de calendario", r.error());
  }
  // The row already matched on hash. This fixed-time recheck keeps the final comparison
  // independent of how many bytes agree.
  if (guardado.size() != hash.size() || CRYPTO_memcmp(guardado.data(), hash.data(), hash.size()) != 0) {
    return std::optional<Suscriptor>();
  }
  // escrito_en may be NULL, which leaves EscritoEn empty. A stored time that does not parse is an
  // error.
  auto t = comun::deTexto(escrito);
  if (!t) return Envuelta("leer escrito_en del hogar", t.error());
  s.EscritoEn = *t;
  return std::optional<Suscriptor>(std::move(s));
}

}  // namespace tuk::calendario
