#include "comun/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

#include "comun/citar.h"
#include "comun/escritor.h"

namespace tuk::comun {

namespace {

// Más sentencias distintas que esto en una conexión indica SQL dinámico sin límite:
// se vacía la caché en vez de crecer sin fin.
constexpr size_t kMaxCache = 256;
// Cada cuántas instrucciones de la VM de SQLite se mira el contexto.
constexpr int kPasosProgreso = 1000;

// Cada cuánto se mira el contexto mientras se espera el turno de escritura.
constexpr std::chrono::milliseconds kRevisarTurno{50};

int alProgreso(void* p) {
  const Ctx* ctx = static_cast<const Ctx*>(p);
  return ctx->Hecho() ? 1 : 0;
}

constexpr int kBusyTimeoutMs = 5000;

// Espera ante una base ocupada, como la de busy_timeout (esperas crecientes hasta 5 s en
// total) pero mirando el contexto: una parada o un plazo vencido no quedan 5 s colgados
// esperando el candado de otro proceso.
int alOcupada(void* p, int intento) {
  static constexpr int kEsperas[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kN = sizeof kEsperas / sizeof kEsperas[0];
  const Ctx* ctx = static_cast<const Ctx*>(p);
  int hecho = 0;
  for (int i = 0; i < intento && i < kN; ++i) hecho += kEsperas[i];
  if (intento >= kN) hecho += (intento - kN) * kEsperas[kN - 1];
  if (hecho >= kBusyTimeoutMs) return 0;
  int espera = std::min(intento < kN ? kEsperas[intento] : kEsperas[kN - 1], kBusyTimeoutMs - hecho);
  return ctx->Esperar(absl::Milliseconds(espera)) ? 0 : 1;
}

// Mira el contexto durante una sentencia (también mientras espera un candado) y lo suelta
// al salir, dejando la conexión con su busy_timeout de siempre.
class Vigia {
 public:
  Vigia(sqlite3* db, const Ctx& ctx) : db_(db) {
    sqlite3_progress_handler(db_, kPasosProgreso, alProgreso, const_cast<Ctx*>(&ctx));
    sqlite3_busy_handler(db_, alOcupada, const_cast<Ctx*>(&ctx));
  }
  ~Vigia() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }

 private:
  sqlite3* db_;
};

// El lote abierto por este hilo: a qué pool pertenece y su conexión.
struct LoteDelHilo {
  const Db* db = nullptr;
  Conexion* con = nullptr;
};
thread_local LoteDelHilo tl_lote;

// Nombre fijo de los puntos de guardado: se anidan en pila, y ROLLBACK TO y RELEASE van
// siempre al más reciente con ese nombre.
constexpr const char* kSavepoint = "SAVEPOINT tuk_tx";
constexpr const char* kRelease = "RELEASE tuk_tx";
constexpr const char* kRollbackTo = "ROLLBACK TO tuk_tx";

std::optional<std::pair<uint64_t, uint64_t>> identidadDe(const std::string& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
}

Res<void> enlazar(sqlite3* db, sqlite3_stmt* st, const Args& args) {
  int n = sqlite3_bind_parameter_count(st);
  if (static_cast<int>(args.size()) != n) {
    return Falla(errorf("se esperaban {} parámetros y llegaron {}", n, args.size()));
  }
  for (int i = 0; i < n; ++i) {
    const auto& v = args[static_cast<size_t>(i)].Valor();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(st, i + 1);
    } else if (auto p = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, i + 1, *p);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, i + 1, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Falla(Error(sqlite3_errmsg(db)));
  }
  return {};
}

}  // namespace

Res<std::unique_lock<TurnoEscritura>> TomarTurno(const Ctx& ctx, TurnoEscritura& turno) {
  std::unique_lock<TurnoEscritura> lk(turno, std::defer_lock);
  for (;;) {
    if (auto e = ctx.Err()) return Falla(*e);
    if (lk.try_lock_for(kRevisarTurno)) return lk;
  }
}

// --- Fila ---

int Fila::Columnas() const { return sqlite3_column_count(st_); }
bool Fila::EsNulo(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
int64_t Fila::Entero(int i) const { return sqlite3_column_int64(st_, i); }
double Fila::Real(int i) const { return sqlite3_column_double(st_, i); }
std::string Fila::Texto(int i) const {
  const unsigned char* p = sqlite3_column_text(st_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}
std::optional<std::string> Fila::TextoNulo(int i) const {
  if (EsNulo(i)) return std::nullopt;
  return Texto(i);
}
std::optional<int64_t> Fila::EnteroNulo(int i) const {
  if (EsNulo(i)) return std::nullopt;
  return Entero(i);
}

// --- Ejecutor ---

Res<int64_t> Ejecutor::Entero(const Ctx& ctx, std::string_view sql, const Args& args) {
  int64_t v = 0;
  auto r = ConsultarFila(ctx, sql, args, [&](const Fila& f) -> Res<void> {
    v = f.Entero(0);
    return {};
  });
  if (!r) return Falla(r.error());
  return v;
}

// --- Conexion ---

Res<std::unique_ptr<Conexion>> Conexion::Abrir(const std::string& ruta, std::shared_ptr<TurnoEscritura> turno,
                                               bool crear) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(ruta.c_str(), &db,
                           SQLITE_OPEN_READWRITE | (crear ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int sis = db ? sqlite3_system_errno(db) : 0;
    if (sis != 0) msg += fmt::format(" ({})", std::strerror(sis));
    sqlite3_close_v2(db);
    return Falla(Error(fmt::format("{}: {}", citar(ruta), msg)));
  }
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    return Falla(Error(fmt::format("{}: el archivo solo se puede leer", citar(ruta))));
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Conexion> c(new Conexion(db));
  c->turno_ = std::move(turno);
  // Los ajustes valen para cada conexión del pool, no solo para la primera. synchronous=FULL
  // es lo que SQLite ya trae, pero de él depende que un COMMIT confirmado esté en disco.
  // Caché de 1 MiB por conexión (SQLite trae 2): la base de un hogar cabe de sobra, y en una
  // corrida de una hora la memoria residente quedó medio MB más baja.
  // Temporales en memoria: cada trabajo de un lote del escritor corre en su punto de
  // guardado, y su diario pasaba a un archivo temporal (abrir, escribir, borrar) en cada
  // lote de más de unas pocas escrituras. Se libera al confirmar.
  auto r = c->Guion(Ctx::Fondo(),
                    "PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; "
                    "PRAGMA synchronous=FULL; PRAGMA cache_size=-1024; PRAGMA temp_store=MEMORY;");
  if (!r) return Falla(r.error());
  return c;
}

Conexion::Conexion(sqlite3* db) : db_(db) {
  static std::atomic<uint64_t> series{0};
  serie_ = ++series;
}

void Conexion::Aliviar() {
  // Sin sentencias no se usó desde el último alivio: no hay nada nuevo que soltar.
  if (cache_.empty()) return;
  for (auto& [_, st] : cache_) sqlite3_finalize(st);
  std::unordered_map<std::string, sqlite3_stmt*>().swap(cache_);
  sqlite3_db_release_memory(db_);
}

Conexion::~Conexion() {
  for (auto& [_, st] : cache_) sqlite3_finalize(st);
  // Con el archivo movido o borrado, SQLite no vuelca el WAL al cerrar y lo deja en la ruta:
  // lo que se ponga ahí después (un respaldo repuesto) lo tomaría por suyo y quedaría roto.
  // Se vacía aquí, hacia el archivo viejo, para que no estorbe a nadie.
  if (!revisarArchivo()) (void)sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

bool Conexion::EnTransaccion() const { return sqlite3_get_autocommit(db_) == 0; }

Error Conexion::errorSQLite(const Ctx& ctx, int rc) const {
  // Interrumpida, o cansada de esperar un candado porque el contexto terminó: el error es
  // el del contexto, para que nadie lo reintente como si fuera contención.
  if ((rc & 0xFF) == SQLITE_INTERRUPT || (rc & 0xFF) == SQLITE_BUSY) {
    if (auto e = ctx.Err()) return *e;
  }
  return Error(sqlite3_errmsg(db_));
}

Res<void> Conexion::revisarArchivo() const {
  // En WAL, SQLite sigue confirmando escrituras en el inodo de un archivo ya borrado (o
  // reemplazado), y al cerrar se pierden: mejor negarlas y que se note.
  int movido = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &movido) == SQLITE_OK && movido) {
    return Falla(ErrBaseMovida);
  }
  return {};
}

Res<sqlite3_stmt*> Conexion::preparar(std::string_view sql) {
  std::string clave(sql);
  if (auto it = cache_.find(clave); it != cache_.end()) return it->second;
  if (cache_.size() >= kMaxCache) {
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
  }
  sqlite3_stmt* st = nullptr;
  const char* resto = nullptr;
  int rc = sqlite3_prepare_v3(db_, clave.data(), static_cast<int>(clave.size()), SQLITE_PREPARE_PERSISTENT, &st,
                              &resto);
  if (rc != SQLITE_OK) return Falla(Error(sqlite3_errmsg(db_)));
  if (!st) return Falla(Error("sentencia vacía"));
  // Una segunda sentencia se ignoraría en silencio: mejor fallar (los guiones van por Guion).
  for (const char* p = resto; p && *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(st);
      return Falla(Error("más de una sentencia en una llamada"));
    }
  }
  cache_.emplace(std::move(clave), st);
  return st;
}

Res<void> Conexion::recorrer(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila* fn, bool una,
                             int64_t* afectadas) {
  if (auto e = ctx.Err()) return Falla(*e);
  auto st = preparar(sql);
  if (!st) return Falla(st.error());
  sqlite3_stmt* s = *st;
  // La misma sentencia ya corre más arriba en la pila (desde el callback de una fila): se
  // prepara una aparte para no reiniciar la que está a medio recorrer.
  sqlite3_stmt* propia = nullptr;
  if (sqlite3_stmt_busy(s)) {
    if (sqlite3_prepare_v2(db_, s ? sqlite3_sql(s) : "", -1, &propia, nullptr) != SQLITE_OK || !propia) {
      sqlite3_finalize(propia);
      return Falla(Error(sqlite3_errmsg(db_)));
    }
    s = propia;
  }
  struct Limpieza {
    sqlite3_stmt* s;
    bool propia;
    ~Limpieza() {
      if (propia) {
        sqlite3_finalize(s);
        return;
      }
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } limpieza{s, propia != nullptr};
  if (auto r = enlazar(db_, s, args); !r) return r;
  // Una escritura suelta (fuera de transacción) también hace fila por el turno.
  std::unique_lock<TurnoEscritura> turno;
  if (turno_ && !EnTransaccion() && !sqlite3_stmt_readonly(s)) {
    auto t = TomarTurno(ctx, *turno_);
    if (!t) return Falla(t.error());
    turno = std::move(*t);
  }
  if (!EnTransaccion() && !sqlite3_stmt_readonly(s)) {
    if (auto m = revisarArchivo(); !m) return m;
  }
  Vigia vigia(db_, ctx);
  bool alguna = false;
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      alguna = true;
      if (fn) {
        if (auto r = (*fn)(Fila(s)); !r) return r;
      }
      if (una) break;
      continue;
    }
    if (rc == SQLITE_DONE) break;
    return Falla(errorSQLite(ctx, rc));
  }
  if (afectadas) *afectadas = sqlite3_changes64(db_);
  if (una && !alguna) return Falla(ErrSinFilas);
  return {};
}

Res<int64_t> Conexion::Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args) {
  int64_t n = 0;
  auto r = recorrer(ctx, sql, args, nullptr, false, &n);
  if (!r) return Falla(r.error());
  return n;
}

Res<void> Conexion::Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  return recorrer(ctx, sql, args, &fn, false, nullptr);
}

Res<void> Conexion::ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  return recorrer(ctx, sql, args, &fn, true, nullptr);
}

Res<void> Conexion::Guion(const Ctx& ctx, const std::string& sql) {
  if (auto e = ctx.Err()) return Falla(*e);
  Vigia vigia(db_, ctx);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error e = ((rc & 0xFF) == SQLITE_INTERRUPT && ctx.Err()) ? *ctx.Err() : Error(msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return Falla(std::move(e));
  }
  return {};
}

// --- Reserva ---

Reserva::Reserva(Reserva&& o) noexcept : db_(std::move(o.db_)), con_(std::move(o.con_)) {}

Reserva::~Reserva() {
  if (con_ && db_) db_->devolver(std::move(con_));
}

// --- Tx ---

Res<Tx> Tx::Comenzar(const Ctx& ctx, Reserva reserva) {
  std::unique_lock<TurnoEscritura> turno;
  if (reserva.Con().turno_) {
    auto t = TomarTurno(ctx, *reserva.Con().turno_);
    if (!t) return Falla(t.error());
    turno = std::move(*t);
  }
  return comenzarConTurno(ctx, std::move(reserva), std::move(turno));
}

Res<Tx> Tx::comenzarConTurno(const Ctx& ctx, Reserva reserva, std::unique_lock<TurnoEscritura> turno) {
  Conexion* con = &reserva.Con();
  auto r = con->Ejecutar(ctx, "BEGIN IMMEDIATE");
  if (!r) return Falla(r.error());
  Tx tx(std::optional<Reserva>(std::move(reserva)), con);
  tx.turno_ = std::move(turno);
  return tx;
}

void Tx::soltarTurno() {
  if (turno_.owns_lock()) turno_.unlock();
}

Res<Tx> Tx::ComenzarSobre(const Ctx& ctx, Conexion& con, bool inmediata) {
  auto r = con.Ejecutar(ctx, inmediata ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return Falla(r.error());
  return Tx(std::nullopt, &con);
}

Tx::Tx(Tx&& o) noexcept
    : reserva_(std::move(o.reserva_)),
      con_(o.con_),
      abierta_(o.abierta_),
      guardado_(o.guardado_),
      lote_(o.lote_),
      turno_(std::move(o.turno_)) {
  o.abierta_ = false;
  o.lote_ = false;
}

Res<Tx> Tx::guardar(const Ctx& ctx, Conexion& con) {
  if (!con.EnTransaccion()) return Falla(ErrLotePerdido);
  auto r = con.Ejecutar(ctx, kSavepoint);
  if (!r) return Falla(r.error());
  Tx tx(std::nullopt, &con);
  tx.guardado_ = true;
  return tx;
}

bool Tx::Viva() const { return abierta_ && con_->EnTransaccion(); }

Res<void> Tx::revisarViva() const {
  if (!abierta_) return Falla(Error("transacción ya cerrada"));
  // Un punto de guardado cuya transacción ya no existe: la sentencia correría suelta y se
  // confirmaría sola, fuera del lote.
  if (guardado_ && !con_->EnTransaccion()) return Falla(ErrLotePerdido);
  return {};
}

void Tx::cerrarLote() {
  if (lote_ && tl_lote.con == con_) tl_lote = {};
  lote_ = false;
}

Tx::~Tx() { Deshacer(); }

void Tx::Deshacer() {
  if (!abierta_) return;
  abierta_ = false;
  // Sin contexto: deshacer debe ocurrir aunque el de la operación ya haya terminado.
  if (guardado_) {
    if (con_->EnTransaccion() && con_->Ejecutar(Ctx::Fondo(), kRollbackTo)) {
      (void)con_->Ejecutar(Ctx::Fondo(), kRelease);
    }
    return;
  }
  if (con_->EnTransaccion()) (void)con_->Ejecutar(Ctx::Fondo(), "ROLLBACK");
  cerrarLote();
  soltarTurno();
}

Res<void> Tx::Confirmar() {
  if (!abierta_) return Falla(Error("transacción ya cerrada"));
  if (guardado_) {
    if (auto v = revisarViva(); !v) {
      Deshacer();
      return v;
    }
    auto r = con_->Ejecutar(Ctx::Fondo(), kRelease);
    if (!r) {
      Deshacer();
      return Falla(r.error());
    }
    abierta_ = false;
    return {};
  }
  if (auto m = con_->revisarArchivo(); !m) {
    Deshacer();
    return Falla(m.error());
  }
  auto r = con_->Ejecutar(Ctx::Fondo(), "COMMIT");
  if (!r) {
    Deshacer();
    return Falla(r.error());
  }
  abierta_ = false;
  cerrarLote();
  soltarTurno();
  return {};
}

Res<int64_t> Tx::Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args) {
  if (auto v = revisarViva(); !v) return Falla(v.error());
  return con_->Ejecutar(ctx, sql, args);
}
Res<void> Tx::Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  if (auto v = revisarViva(); !v) return v;
  return con_->Consultar(ctx, sql, args, fn);
}
Res<void> Tx::ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  if (auto v = revisarViva(); !v) return v;
  return con_->ConsultarFila(ctx, sql, args, fn);
}

// --- Db ---

Res<std::shared_ptr<Db>> Db::Abrir(const std::string& ruta, Opciones op) {
  if (op.max_conexiones < 1) op.max_conexiones = 1;
  std::shared_ptr<Db> db(new Db(ruta, op));
  auto c = Conexion::Abrir(ruta, db->turno_);
  if (!c) return Falla(c.error());
  db->libres_.push_back(std::move(*c));
  db->libresDesde_.push_back(std::chrono::steady_clock::now());
  db->abiertas_ = 1;
  db->identidad_ = identidadDe(ruta);
  return db;
}

Db::~Db() { Cerrar(); }

void Db::Cerrar() {
  std::vector<std::unique_ptr<Conexion>> cerrar;
  {
    std::lock_guard lk(mu_);
    cerrada_ = true;
    cerrar.swap(libres_);
    libresDesde_.clear();
    abiertas_ -= static_cast<int>(cerrar.size());
  }
  cv_.notify_all();
}

size_t Db::masVieja() const {
  size_t v = 0;
  for (size_t i = 1; i < libres_.size(); ++i) {
    if (libres_[i]->Serie() < libres_[v]->Serie()) v = i;
  }
  return v;
}

int Db::Podar(std::chrono::steady_clock::duration ocio) {
  std::vector<std::unique_ptr<Conexion>> cerrar;
  Conexion* aliviar = nullptr;
  {
    std::lock_guard lk(mu_);
    const auto limite = std::chrono::steady_clock::now() - ocio;
    // Las devueltas hace más están al principio.
    size_t n = 0;
    while (n < libres_.size() && libresDesde_[n] <= limite) ++n;
    // La abierta primero (entre las libres) nunca se cierra por ociosa: su esquema se armó
    // al arrancar y no en medio de una ráfaga.
    const size_t vieja = masVieja();
    if (n > 0 && vieja < n) {
      // Pasa al final de las ociosas y queda fuera del corte; las que siguen no están
      // ociosas, así que la pila sigue en orden de devolución.
      std::swap(libres_[vieja], libres_[n - 1]);
      std::swap(libresDesde_[vieja], libresDesde_[n - 1]);
      --n;
      // Todas ociosas: lo que se armó en ella durante la ráfaga (sentencias, páginas) se
      // suelta: retendría páginas del montón sin necesidad.
      if (n + 1 == libres_.size()) aliviar = libres_[n].get();
    }
    for (size_t i = 0; i < n; ++i) cerrar.push_back(std::move(libres_[i]));
    libres_.erase(libres_.begin(), libres_.begin() + static_cast<long>(n));
    libresDesde_.erase(libresDesde_.begin(), libresDesde_.begin() + static_cast<long>(n));
    abiertas_ -= static_cast<int>(n);
    // Con el candado: nadie puede tomarla mientras tanto. Es rápido (finalizar sentencias).
    if (aliviar) aliviar->Aliviar();
  }
  // Se cierran fuera del candado; quien espere una conexión ya puede abrir otra.
  if (!cerrar.empty()) cv_.notify_all();
  return static_cast<int>(cerrar.size());
}

void Db::devolver(std::unique_ptr<Conexion> con) {
  // Una conexión no vuelve al pool con una transacción a medias.
  if (con->EnTransaccion()) (void)con->Ejecutar(Ctx::Fondo(), "ROLLBACK");
  {
    std::lock_guard lk(mu_);
    if (!cerrada_) {
      libres_.push_back(std::move(con));
      libresDesde_.push_back(std::chrono::steady_clock::now());
    } else {
      --abiertas_;
    }
  }
  cv_.notify_one();
  // Si la base está cerrada, `con` se cierra al salir de aquí, fuera del candado.
}

Res<Reserva> Db::Reservar(const Ctx& ctx) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (cerrada_) return Falla(ErrDbCerrada);
    if (auto e = ctx.Err()) return Falla(*e);
    if (!libres_.empty()) {
      // Se presta la abierta primero: en calma trabaja siempre la misma y las que abrió una
      // ráfaga quedan ociosas hasta que Podar las cierra. Tomar la devuelta última (la más
      // caliente) dejaría viva para siempre una de la ráfaga, con su esquema armado entonces
      // y regado por el montón.
      const size_t i = masVieja();
      auto c = std::move(libres_[i]);
      libres_.erase(libres_.begin() + static_cast<long>(i));
      libresDesde_.erase(libresDesde_.begin() + static_cast<long>(i));
      return Reserva(shared_from_this(), std::move(c));
    }
    if (abiertas_ < op_.max_conexiones) {
      ++abiertas_;
      lk.unlock();
      // Otro archivo en la ruta (reemplazado o borrado): una conexión nueva lo abriría con
      // el WAL del viejo, que sigue en uso, y al cerrarla podría volcarlo sobre el nuevo.
      // Se mira antes y después de abrir; sin crear, nunca una base vacía en su lugar.
      auto otro = [&] { return identidad_ && identidadDe(ruta_) != identidad_; };
      Res<std::unique_ptr<Conexion>> c = Falla(ErrBaseMovida);
      if (!otro()) c = Conexion::Abrir(ruta_, turno_, false);
      if (c && otro()) c = Falla(ErrBaseMovida);
      if (!c) {
        std::lock_guard lk2(mu_);
        --abiertas_;
        return Falla(c.error());
      }
      return Reserva(shared_from_this(), std::move(*c));
    }
    std::stop_token tok = ctx.Token();
    auto hasta = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    if (auto lim = ctx.Limite()) {
      auto resto = std::chrono::nanoseconds(absl::ToInt64Nanoseconds(*lim - absl::Now()));
      hasta = std::min(hasta, std::chrono::steady_clock::now() + resto);
    }
    cv_.wait_until(lk, tok, hasta, [&] { return cerrada_ || !libres_.empty() || abiertas_ < op_.max_conexiones; });
  }
}

Conexion* Db::conexionDeLote() const { return tl_lote.db == this ? tl_lote.con : nullptr; }

Res<Tx> Db::ComenzarLote(const Ctx& ctx) {
  if (tl_lote.db) return Falla(Error("este hilo ya tiene un lote abierto"));
  auto tx = Comenzar(ctx);
  if (!tx) return Falla(tx.error());
  tx->lote_ = true;
  tl_lote = {this, tx->con_};
  return tx;
}

Res<Tx> Db::Comenzar(const Ctx& ctx) {
  if (Conexion* c = conexionDeLote()) return Tx::guardar(ctx, *c);
  // El turno antes que la conexión: quien hace fila no retiene una conexión del pool que
  // le haría falta al que escribe.
  auto t = TomarTurno(ctx, *turno_);
  if (!t) return Falla(t.error());
  auto r = Reservar(ctx);
  if (!r) return Falla(r.error());
  return Tx::comenzarConTurno(ctx, std::move(*r), std::move(*t));
}

std::shared_ptr<Escritor> Db::escritorPara() const {
  if (conexionDeLote() || Escritor::EnTrabajo()) return nullptr;
  return escritor_.lock();
}

void Db::porEscritor(Escritor& e, const std::function<void()>& trabajo) { e.Hacer(trabajo); }

Res<int64_t> Db::Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args) {
  if (auto esc = escritorPara()) {
    std::optional<Res<int64_t>> r;
    esc->Hacer([&] {
      r.reset();
      r.emplace(Ejecutar(ctx, sql, args));
    });
    return std::move(*r);
  }
  // Dentro de un lote, la conexión del lote; si su transacción se deshizo, nada corre suelto.
  if (Conexion* c = conexionDeLote()) {
    if (!c->EnTransaccion()) return Falla(ErrLotePerdido);
    return c->Ejecutar(ctx, sql, args);
  }
  // Una escritura suelta toma el turno antes que la conexión, como Comenzar. Al revés, con
  // muchos hilos escribiendo, los que hacen fila por el turno retienen todas las conexiones
  // y el que tiene el turno (una transacción) no consigue ninguna: se traban para siempre.
  auto t = TomarTurno(ctx, *turno_);
  if (!t) return Falla(t.error());
  auto r = Reservar(ctx);
  if (!r) return Falla(r.error());
  return r->Ejecutar(ctx, sql, args);
}
Res<void> Db::Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  if (Conexion* c = conexionDeLote()) {
    if (!c->EnTransaccion()) return Falla(ErrLotePerdido);
    return c->Consultar(ctx, sql, args, fn);
  }
  auto r = Reservar(ctx);
  if (!r) return Falla(r.error());
  return r->Consultar(ctx, sql, args, fn);
}
Res<void> Db::ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) {
  if (Conexion* c = conexionDeLote()) {
    if (!c->EnTransaccion()) return Falla(ErrLotePerdido);
    return c->ConsultarFila(ctx, sql, args, fn);
  }
  auto r = Reservar(ctx);
  if (!r) return Falla(r.error());
  return r->ConsultarFila(ctx, sql, args, fn);
}

}  // namespace tuk::comun
