/* El límite de una escritura por petición: las sentencias de un crear_item de tuk (leer el
 * hogar, la clave de dedup, verificar hogar y creador, insertar ítem, clave, diario y
 * novedad) por la API C de SQLite, de a una creación por transacción, con su COMMIT y su
 * sync (WAL, synchronous=FULL), en un bucle durante los segundos pedidos. Sin HTTP ni JSON
 * que armar más allá del texto del diario. Lo compila y lo corre scripts/bench_servidor.sh.
 * Uso: crudo <base> <hogar_id> <persona_id> <segundos> <etiqueta>; imprime "req/s N". */
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static sqlite3* db;

static void morir(const char* que) {
  fprintf(stderr, "crudo: %s: %s\n", que, sqlite3_errmsg(db));
  exit(1);
}

static sqlite3_stmt* preparar(const char* sql) {
  sqlite3_stmt* st = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) morir(sql);
  return st;
}

static void correr(sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) morir(sqlite3_sql(st));
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

static void uuid(char out[37]) {
  unsigned char b[16];
  sqlite3_randomness(16, b);
  b[6] = (unsigned char)((b[6] & 0x0f) | 0x70);
  b[8] = (unsigned char)((b[8] & 0x3f) | 0x80);
  snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
           b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

static double ahora(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void utc(time_t t, char out[21]) {
  struct tm m;
  gmtime_r(&t, &m);
  strftime(out, 21, "%Y-%m-%dT%H:%M:%SZ", &m);
}

#define TEXTO(st, i, s) sqlite3_bind_text(st, i, s, -1, SQLITE_TRANSIENT)

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "uso: crudo <base> <hogar_id> <persona_id> <segundos> <etiqueta>\n");
    return 2;
  }
  const char *hogar = argv[2], *persona = argv[3], *etiqueta = argv[5];
  const double segundos = atof(argv[4]);
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) morir("abrir");
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                   "PRAGMA busy_timeout=5000;", NULL, NULL, NULL) != SQLITE_OK)
    morir("pragmas");
  sqlite3_stmt* begin = preparar("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = preparar("COMMIT");
  sqlite3_stmt* zona = preparar("SELECT id, nombre, zona FROM hogar WHERE id = ?");
  sqlite3_stmt* dedup = preparar("SELECT item_id FROM dedup WHERE clave = ? AND expira_en > ?");
  sqlite3_stmt* cuenta_hogar = preparar("SELECT COUNT(*) FROM hogar WHERE id = ?");
  sqlite3_stmt* cuenta_persona = preparar("SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?");
  sqlite3_stmt* item = preparar(
      "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en, "
      "creado_por, origen, creado_en, estimado, cadencia, generado_por) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* clave = preparar(
      "INSERT INTO dedup (clave, item_id, expira_en) VALUES (?,?,?) "
      "ON CONFLICT(clave) DO UPDATE SET item_id = excluded.item_id, expira_en = excluded.expira_en");
  sqlite3_stmt* escritura = preparar(
      "INSERT INTO escritura (token, hogar_id, accion, item_id, antes, despues, creado_en, hijo_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* novedad = preparar("INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en) VALUES (?,?,?,?,?)");

  const double inicio = ahora();
  long n = 0;
  char id[37], tok[37], nov[37], titulo[128], hash[65], ya[21], expira[21], json[1024], texto[160];
  while (ahora() - inicio < segundos) {
    time_t t = time(NULL);
    utc(t, ya);
    utc(t + 600, expira);
    snprintf(titulo, sizeof titulo, "tarea %s-%ld", etiqueta, n);
    /* La clave no se calcula con SHA-256 aquí: basta que sea distinta y del mismo largo. */
    snprintf(hash, sizeof hash, "%064lx", (unsigned long)n ^ (unsigned long)(uintptr_t)etiqueta);
    uuid(id);
    uuid(tok);
    uuid(nov);
    correr(begin);
    TEXTO(zona, 1, hogar);
    correr(zona);
    TEXTO(dedup, 1, hash);
    TEXTO(dedup, 2, ya);
    correr(dedup);
    TEXTO(cuenta_hogar, 1, hogar);
    correr(cuenta_hogar);
    TEXTO(cuenta_persona, 1, persona);
    TEXTO(cuenta_persona, 2, hogar);
    correr(cuenta_persona);
    TEXTO(item, 1, id);
    TEXTO(item, 2, hogar);
    TEXTO(item, 3, titulo);
    TEXTO(item, 4, "tarea");
    sqlite3_bind_int(item, 7, 0);
    TEXTO(item, 11, persona);
    TEXTO(item, 12, "crudo");
    TEXTO(item, 13, ya);
    sqlite3_bind_int(item, 14, 0);
    correr(item);
    TEXTO(clave, 1, hash);
    TEXTO(clave, 2, id);
    TEXTO(clave, 3, expira);
    correr(clave);
    snprintf(json, sizeof json,
             "{\"id\":\"%s\",\"hogar_id\":\"%s\",\"titulo\":\"%s\",\"tipo\":\"tarea\",\"creado_por\":\"%s\","
             "\"origen\":\"crudo\",\"creado_en\":\"%s\"}",
             id, hogar, titulo, persona, ya);
    TEXTO(escritura, 1, tok);
    TEXTO(escritura, 2, hogar);
    TEXTO(escritura, 3, "crear");
    TEXTO(escritura, 4, id);
    TEXTO(escritura, 6, json);
    TEXTO(escritura, 7, ya);
    correr(escritura);
    snprintf(texto, sizeof texto, "apuntó «%s»", titulo);
    TEXTO(novedad, 1, nov);
    TEXTO(novedad, 2, hogar);
    TEXTO(novedad, 3, persona);
    TEXTO(novedad, 4, texto);
    TEXTO(novedad, 5, ya);
    correr(novedad);
    correr(commit);
    ++n;
  }
  printf("req/s %.0f\n", (double)n / (ahora() - inicio));
  sqlite3_close(db);
  return 0;
}
