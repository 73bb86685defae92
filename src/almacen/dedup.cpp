/*
 * Builds the dedup key, reruns whole transactions while SQLite reports a busy database, and
 * creates items idempotently. CrearIdempotente hands crearIdempotenteTx to
 * conReintentoPorContencion, which runs it under db_->Agrupar until it succeeds, fails for another
 * reason or passes the deadline, calling esperar between attempts. Inside one transaction,
 * crearIdempotenteTx looks up an unexpired dedup row for the ClaveDedup key. If that row points at
 * an item that still exists, the item is returned flagged as a duplicate. Otherwise the item is
 * created and the key is registered until now plus the window.
 */
#include "almacen/dedup.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "almacen/almacen.h"
#include "comun/texto.h"
#include "comun/tiempo_texto.h"

namespace tuk::almacen {

using comun::Ctx;
using comun::Envuelta;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

std::string ClaveDedup(std::string_view hogar, std::string_view titulo, const std::optional<absl::Time>& inicio) {
  std::string normal;
  // The title is lowercased and the words from comun::Palabras are joined by single spaces, so two
  // titles that give the same words give the same key.
  for (const auto& p : comun::Palabras(comun::Minusculas(titulo))) {
    if (!normal.empty()) normal += ' ';
    normal += p;
  }
  std::string datos(hogar);
  // The zero bytes keep field boundaries apart: hogar "ab" with title "c" hashes "ab\0c\0", while
  // "a" with "bc" hashes "a\0bc\0".
  datos.push_back('\0');
  datos += normal;
  datos.push_back('\0');
  // With no inicio the third field stays empty, so the same title with and without a start yields
  // different keys.
  if (inicio) datos += comun::TextoUTC(*inicio);

  // El algoritmo se busca una sola vez: EVP_sha256() lo busca en cada llamada, y esa
  // búsqueda cuesta más que el resumen de unos bytes y deja estado por hilo.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (sha256 == nullptr || EVP_Digest(datos.data(), datos.size(), md, &largo, sha256, nullptr) != 1) {
    // Sin la clave no hay dedup confiable y sin ella se podrían crear dobles: mejor parar.
    std::abort();
  }
  // Each digest byte becomes two hex digits, high nibble first: 0xA3 gives "a3", and SHA-256's 32
  // bytes give 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(largo * 2);
  for (unsigned int i = 0; i < largo; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xF]);
  }
  return hex;
}

bool isSQLiteBusy(const Error& err) {
  const std::string& t = err.Texto();
  // Matching is by substring of the error text, so a busy error counts only if its message carries
  // one of these phrases.
  return t.find("database is locked") != std::string::npos || t.find("SQLITE_BUSY") != std::string::npos;
}

Res<void> esperar(const Ctx& ctx, int intento) {
  // Attempt 0 waits 1 ms, 3 waits 8 ms, 6 and later 64 ms; a negative attempt counts as 0.
  int64_t base_ms = intento >= 6 ? 64 : (int64_t{1} << std::max(intento, 0));
  int64_t base_ns = base_ms * 1'000'000;
  // Aleatorio para que dos escritores que chocaron no vuelvan a chocar al mismo tiempo.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // The jitter is in [0, base): attempt 3 sleeps between 8 and 16 ms.
  std::uniform_int_distribution<int64_t> extra(0, base_ns - 1);
  if (auto e = ctx.Esperar(absl::Nanoseconds(base_ns + extra(gen)))) return Falla(*e);
  return {};
}

Res<void> conReintentoPorContencion(const Ctx& ctx, std::string_view operacion,
                                    const std::function<Res<void>()>& trabajo,
                                    const std::function<absl::Time()>& reloj) {
  // The deadline is fixed once before the first attempt, so it bounds the attempts and the waits
  // together.
  const absl::Time limite = reloj() + kPlazoReintento;
  for (int intento = 0;; ++intento) {
    auto r = trabajo();
    if (r) return {};
    if (!isSQLiteBusy(r.error())) return r;
    // The deadline is checked only after a busy failure, so an attempt that starts just before it
    // still runs to the end.
    if (!(reloj() < limite)) {
      return Envuelta(fmt::format("{}: demasiados reintentos por SQLITE_BUSY", operacion), r.error());
    }
    if (auto e = esperar(ctx, intento); !e) return e;
  }
}

// --- Creación idempotente ---

Res<ResultadoCrear> Almacen::CrearIdempotente(const Ctx& ctx, absl::Duration ventana, const Item& it) {
  ResultadoCrear out;
  // out is assigned only when an attempt succeeds, so a failed attempt leaves nothing half-filled
  // in it.
  auto r = conReintentoPorContencion(ctx, "crear", [&]() -> Res<void> {
    auto x = db_->Agrupar([&] { return crearIdempotenteTx(ctx, ventana, it); });
    if (!x) return Falla(x.error());
    out = std::move(*x);
    return {};
  });
  if (!r) return Falla(r.error());
  return out;
}

Res<ResultadoCrear> Almacen::crearIdempotenteTx(const Ctx& ctx, absl::Duration ventana, const Item& it) {
  auto tx = db_->Comenzar(ctx);
  if (!tx) return Falla(tx.error());
  const std::string clave = ClaveDedup(it.HogarID, it.Titulo, it.Inicio);
  const absl::Time ya = ahora();

  std::optional<std::string> previo;
  auto r = tx->ConsultarFila(ctx, "SELECT item_id FROM dedup WHERE clave = ? AND expira_en > ?",
                             {clave, comun::TextoUTC(ya)}, [&](const Fila& f) -> Res<void> {
                               previo = f.Texto(0);
                               return {};
                             });
  if (!r && !comun::es(r.error(), comun::ErrSinFilas)) return Envuelta("consultar dedup", r.error());
  // An unexpired key whose item is gone (ErrItemNoEncontrado) falls through to a fresh create. Any
  // other read error aborts.
  if (previo) {
    auto existente = obtenerCon(ctx, *tx, it.HogarID, *previo);
    if (existente) {
      // Se devuelve tal como está hoy; la clave no se renueva.
      if (auto c = tx->Confirmar(); !c) return Envuelta("confirmar transacción (duplicado)", c.error());
      return ResultadoCrear{std::move(*existente), true};
    }
    if (!comun::es(existente.error(), ErrItemNoEncontrado)) return Falla(existente.error());
  }

  auto nuevo = crearCon(ctx, *tx, it);
  if (!nuevo) return Falla(nuevo.error());
  // The upsert reuses the key's row, replacing an expired entry or one that points at a deleted
  // item with the new item and expiry.
  auto reg = tx->Ejecutar(ctx,
                          "INSERT INTO dedup (clave, item_id, expira_en) VALUES (?,?,?) "
                          "ON CONFLICT(clave) DO UPDATE SET item_id = excluded.item_id, expira_en = excluded.expira_en",
                          {clave, nuevo->ID, comun::TextoUTC(ya + ventana)});
  if (!reg) return Envuelta("registrar dedup", reg.error());
  if (auto c = tx->Confirmar(); !c) return Envuelta("confirmar transacción", c.error());
  return ResultadoCrear{std::move(*nuevo), false};
}

}  // namespace tuk::almacen
