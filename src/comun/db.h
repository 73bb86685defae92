// Capa fina sobre SQLite: un pool de conexiones, cada una con foreign_keys=ON,
// journal_mode=WAL y busy_timeout=5000, y sentencias preparadas en caché por conexión.
// `Ejecutor` es lo que ejecuta una sentencia: el pool (una conexión prestada por
// sentencia), una conexión reservada o una transacción abierta.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "comun/ctx.h"
#include "comun/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tuk::comun {

// Cómo se serializa y se confirma una escritura. Dentro del proceso, con el turno de
// escritura del pool: toda transacción (Db::Comenzar, Tx::Comenzar) y toda escritura suelta
// lo toman antes de escribir y lo sueltan al confirmar o deshacer. Es recursivo (un hilo con
// una transacción abierta puede volver a tomarlo) y se espera en fila mientras el contexto
// viva: nunca se salta; si el contexto termina en la fila, la escritura falla con el error
// del contexto. Entre procesos, con el candado de SQLite (BEGIN IMMEDIATE y la espera de
// busy_timeout). Cada COMMIT espera el sync del disco (synchronous=FULL): confirmada, está
// en disco. En los dos modos de servicio el pool tiene un `Escritor` (comun/escritor.h,
// `Db::AgruparEscrituras`) y toda escritura va por él: una sentencia suelta de
// `Db::Ejecutar` o una transacción envuelta en `Db::Agrupar` es un trabajo, y los que llegan
// juntos comparten un lote: una transacción abierta con `Db::ComenzarLote`, un punto de
// guardado por trabajo, un solo COMMIT y un solo sync, y recién entonces se contesta a cada
// uno. Sin escritor (migrar, pruebas), cada una confirma por su cuenta. Mientras el lote
// está abierto, todo lo que su hilo corre en el pool va por la conexión del lote, y una
// transacción que se abra dentro (`Db::Comenzar`) es un punto de guardado (SAVEPOINT) que
// se confirma con RELEASE y se deshace con ROLLBACK TO sin tocar a los vecinos.
//
// Dentro de una transacción se escribe y se lee por la Tx, nunca por el pool: otra
// conexión que quiera escribir esperaría el candado de la Tx hasta agotar busy_timeout.
// Desde el callback de una fila se puede correr otra sentencia en el mismo ejecutor (aunque
// sea la misma SQL: se prepara aparte). No se abre una transacción dentro de otra, salvo
// dentro de un lote (punto de guardado).
using TurnoEscritura = std::recursive_timed_mutex;

inline const Error ErrSinFilas = Error::Centinela("sin filas");
inline const Error ErrDbCerrada = Error::Centinela("base de datos cerrada");
// El archivo de la base fue borrado o reemplazado mientras se servía: no se escribe más.
// La transacción del lote se deshizo entera a medias (SQLite deshace todo ante ciertos
// errores, como una interrupción o el disco lleno): lo que siga no debe escribirse suelto.
inline const Error ErrLotePerdido = Error::Centinela("la transacción del lote se deshizo");
inline const Error ErrBaseMovida =
    Error::Centinela("el archivo de la base ya no está en su ruta (¿lo borraron o lo movieron?)");

// Espera el turno en fila mientras `ctx` viva; si termina, su error.
Res<std::unique_lock<TurnoEscritura>> TomarTurno(const Ctx& ctx, TurnoEscritura& turno);

// Un parámetro `?`. Los textos se copian: la lista puede sobrevivir a sus fuentes.
class Arg {
 public:
  Arg() = default;  // NULL
  Arg(std::nullptr_t) {}
  Arg(std::nullopt_t) {}
  Arg(bool b) : v_(static_cast<int64_t>(b ? 1 : 0)) {}
  Arg(int i) : v_(static_cast<int64_t>(i)) {}
  Arg(long i) : v_(static_cast<int64_t>(i)) {}
  Arg(long long i) : v_(static_cast<int64_t>(i)) {}
  Arg(double d) : v_(d) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }
  const auto& Valor() const { return v_; }

 private:
  std::variant<std::monostate, int64_t, double, std::string> v_;
};
using Args = std::vector<Arg>;

// Vista de la fila actual; válida solo dentro de la llamada que la entrega.
class Fila {
 public:
  explicit Fila(sqlite3_stmt* st) : st_(st) {}
  int Columnas() const;
  bool EsNulo(int i) const;
  int64_t Entero(int i) const;
  double Real(int i) const;
  bool Booleano(int i) const { return Entero(i) != 0; }
  std::string Texto(int i) const;  // NULL -> ""
  std::optional<std::string> TextoNulo(int i) const;
  std::optional<int64_t> EnteroNulo(int i) const;

 private:
  sqlite3_stmt* st_;
};

using PorFila = std::function<Res<void>(const Fila&)>;

class Ejecutor {
 public:
  virtual ~Ejecutor() = default;
  // Ejecuta una sentencia; devuelve las filas afectadas.
  virtual Res<int64_t> Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args = {}) = 0;
  // Recorre las filas del resultado; un error de `fn` corta y se devuelve tal cual.
  virtual Res<void> Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) = 0;
  // La primera fila, si hay; ninguna -> ErrSinFilas.
  virtual Res<void> ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) = 0;

  // Atajo: un entero de la primera columna de la primera fila.
  Res<int64_t> Entero(const Ctx& ctx, std::string_view sql, const Args& args = {});
};

// Una conexión de SQLite. No es segura entre hilos: el pool la presta a uno a la vez.
class Conexion : public Ejecutor {
 public:
  // `turno` (opcional) lo comparten las conexiones de un mismo pool. Sin `crear`, un
  // archivo que no existe es error en vez de una base vacía nueva.
  static Res<std::unique_ptr<Conexion>> Abrir(const std::string& ruta,
                                              std::shared_ptr<TurnoEscritura> turno = nullptr, bool crear = true);
  ~Conexion() override;
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  Res<int64_t> Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args = {}) override;
  Res<void> Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;
  Res<void> ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;
  // Un guion de varias sentencias, sin parámetros (migraciones, pragmas).
  Res<void> Guion(const Ctx& ctx, const std::string& sql);

  bool EnTransaccion() const;
  sqlite3* Crudo() const { return db_; }
  // Orden de apertura en el proceso: la más vieja tiene el número más chico.
  uint64_t Serie() const { return serie_; }
  // Suelta lo que se rehace solo al volver a usarla: sentencias preparadas y páginas en caché.
  void Aliviar();

 private:
  explicit Conexion(sqlite3* db);
  friend class Tx;
  Res<sqlite3_stmt*> preparar(std::string_view sql);
  Res<void> recorrer(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila* fn, bool una,
                     int64_t* afectadas);
  Error errorSQLite(const Ctx& ctx, int rc) const;
  // ErrBaseMovida si el archivo abierto ya no es el que está en la ruta.
  Res<void> revisarArchivo() const;

  sqlite3* db_;
  uint64_t serie_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::shared_ptr<TurnoEscritura> turno_;
};

class Db;
class Tx;
class Escritor;

// Una conexión prestada del pool; vuelve al pool al destruirse.
class Reserva : public Ejecutor {
 public:
  Reserva(Reserva&& o) noexcept;
  Reserva& operator=(Reserva&&) = delete;
  ~Reserva() override;

  Res<int64_t> Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args = {}) override {
    return con_->Ejecutar(ctx, sql, args);
  }
  Res<void> Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override {
    return con_->Consultar(ctx, sql, args, fn);
  }
  Res<void> ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override {
    return con_->ConsultarFila(ctx, sql, args, fn);
  }
  Conexion& Con() { return *con_; }

 private:
  friend class Db;
  Reserva(std::shared_ptr<Db> db, std::unique_ptr<Conexion> con) : db_(std::move(db)), con_(std::move(con)) {}
  std::shared_ptr<Db> db_;
  std::unique_ptr<Conexion> con_;
};

// Transacción abierta. Se deshace al destruirse si no se confirmó.
class Tx : public Ejecutor {
 public:
  // BEGIN IMMEDIATE: el candado de escritura se toma de entrada para que el busy_timeout
  // haga su trabajo y no aparezca un SQLITE_BUSY a mitad de la transacción.
  static Res<Tx> Comenzar(const Ctx& ctx, Reserva reserva);
  // BEGIN sobre una conexión ajena que la transacción no posee (la reserva sigue siendo
  // de quien la pidió).
  static Res<Tx> ComenzarSobre(const Ctx& ctx, Conexion& con, bool inmediata);

  Tx(Tx&& o) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;

  // En un punto de guardado (dentro de un lote), confirmar es RELEASE: lo escrito llega al
  // disco con el COMMIT del lote.
  Res<void> Confirmar();
  void Deshacer();
  // Abierta y con la transacción de SQLite todavía en curso.
  bool Viva() const;

  Res<int64_t> Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args = {}) override;
  Res<void> Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;
  Res<void> ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;

 private:
  friend class Db;
  static Res<Tx> comenzarConTurno(const Ctx& ctx, Reserva reserva, std::unique_lock<TurnoEscritura> turno);
  static Res<Tx> guardar(const Ctx& ctx, Conexion& con);
  Tx(std::optional<Reserva> r, Conexion* con) : reserva_(std::move(r)), con_(con) {}
  void soltarTurno();
  void cerrarLote();
  Res<void> revisarViva() const;
  std::optional<Reserva> reserva_;
  Conexion* con_;
  bool abierta_ = true;
  bool guardado_ = false;  // punto de guardado dentro de un lote
  bool lote_ = false;      // la transacción de un lote: su hilo la usa como la del pool
  std::unique_lock<TurnoEscritura> turno_;
};

// Pool de conexiones. Compartido por todas las tareas; se usa con shared_ptr.
class Db : public Ejecutor, public std::enable_shared_from_this<Db> {
 public:
  struct Opciones {
    int max_conexiones = 16;
  };
  // Abre (y crea si no existe) el archivo. Abre una conexión de entrada para que una ruta
  // mala falle aquí y no en la primera sentencia.
  static Res<std::shared_ptr<Db>> Abrir(const std::string& ruta, Opciones op);
  static Res<std::shared_ptr<Db>> Abrir(const std::string& ruta) { return Abrir(ruta, Opciones{}); }
  ~Db() override;

  // Presta una conexión; espera si todas están en uso, hasta que el contexto termine.
  Res<Reserva> Reservar(const Ctx& ctx);
  // Transacción de escritura en una conexión propia; dentro de un lote de este hilo, un
  // punto de guardado en la conexión del lote.
  Res<Tx> Comenzar(const Ctx& ctx);
  // Transacción de lote (ver arriba): hasta que se confirme o se deshaga, las sentencias y
  // transacciones que este hilo corra en el pool van por ella. Una por hilo; `Reservar` no
  // entra (otra conexión que escribiera esperaría el candado del propio lote).
  Res<Tx> ComenzarLote(const Ctx& ctx);

  // Sin lote en este hilo y con escritor, una sentencia suelta es un trabajo del escritor.
  Res<int64_t> Ejecutar(const Ctx& ctx, std::string_view sql, const Args& args = {}) override;
  Res<void> Consultar(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;
  Res<void> ConsultarFila(const Ctx& ctx, std::string_view sql, const Args& args, const PorFila& fn) override;

  // Desde aquí, toda escritura de este pool va por `escritor` (ver arriba). Se llama al
  // armar el proceso, antes de que haya escrituras; muerto el escritor, se escribe sin él.
  void AgruparEscrituras(std::weak_ptr<Escritor> escritor) { escritor_ = std::move(escritor); }
  // Corre `fn` (que escribe con Comenzar o Ejecutar) como un trabajo del escritor, si hay:
  // su transacción es un punto de guardado del lote. Puede correr dos veces (ver
  // comun/escritor.h): lo que deje para quien llama sale de lo que devuelve.
  template <class F>
  auto Agrupar(F&& fn) -> std::invoke_result_t<F&> {
    std::shared_ptr<Escritor> esc = escritorPara();
    if (!esc) return fn();
    std::optional<std::invoke_result_t<F&>> r;
    porEscritor(*esc, [&] {
      r.reset();
      r.emplace(fn());
    });
    return std::move(*r);
  }

  // Cierra las conexiones libres; las prestadas se cierran al volver.
  void Cerrar();
  // Cierra las conexiones que llevan `ocio` o más sin usarse, salvo la abierta primero de
  // las libres: tras una ráfaga, lo que cada una guarda (páginas, esquema, sentencias)
  // vuelve al sistema, y la que queda tiene el esquema que se armó al arrancar y no en medio
  // de la ráfaga. Si todas las libres están ociosas, esa se alivia (Conexion::Aliviar).
  // Devuelve cuántas cerró.
  int Podar(std::chrono::steady_clock::duration ocio);
  const std::string& Ruta() const { return ruta_; }
  // El turno de escritura de este pool, para quien quiera sostenerlo durante una operación
  // de varias escrituras (se puede volver a tomar dentro: es recursivo).
  std::shared_ptr<TurnoEscritura> Turno() const { return turno_; }

 private:
  friend class Reserva;
  Db(std::string ruta, Opciones op) : ruta_(std::move(ruta)), op_(op) {}
  void devolver(std::unique_ptr<Conexion> con);
  // Índice en libres_ de la abierta primero. Con mu_ tomado y libres_ no vacía.
  size_t masVieja() const;
  // La conexión del lote de este hilo sobre este pool, si hay uno abierto.
  Conexion* conexionDeLote() const;
  // El escritor por el que debe ir una escritura de este hilo: ninguno si no hay, si el
  // hilo ya corre un trabajo o si tiene un lote abierto.
  std::shared_ptr<Escritor> escritorPara() const;
  static void porEscritor(Escritor& e, const std::function<void()>& trabajo);

  std::string ruta_;
  Opciones op_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::unique_ptr<Conexion>> libres_;  // en orden de devolución: la última va al final
  std::vector<std::chrono::steady_clock::time_point> libresDesde_;  // desde cuándo está libre cada una
  int abiertas_ = 0;
  std::shared_ptr<TurnoEscritura> turno_ = std::make_shared<TurnoEscritura>();
  bool cerrada_ = false;
  std::weak_ptr<Escritor> escritor_;
  // Dispositivo e inodo del archivo al abrir; vacío si no es un archivo (":memory:").
  std::optional<std::pair<uint64_t, uint64_t>> identidad_;
};

}  // namespace tuk::comun
