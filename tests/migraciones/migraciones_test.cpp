/*
 * Checks migraciones::Run against a real SQLite file: it applies the embedded migrations in name
 * order, records each applied name in schema_migrations, skips names already recorded and returns
 * how many it applied. The fixture opens the base with a single connection and offers entero for
 * one-number queries. primeras builds an in-memory tree with only the first migrations, so a test
 * can stop the base at an intermediate version, add data in the old shape, then run the full
 * embedded tree over it. Failure cases use ArbolMemoria with a broken file and a custom Arbol
 * whose listing or reading fails, checking both the error text and that nothing half-applied
 * remains. The last test pins the final schema: every table's columns, every explicit index and
 * the foreign keys of item.
 */
#include "migraciones/migraciones.h"

#include <gtest/gtest.h>

#include "util/temporal.h"

namespace tuk::migraciones {
namespace {

using comun::Ctx;
using comun::Fila;
using comun::Res;

// Las primeras `n` migraciones compiladas, para llevar una base a un punto intermedio.
std::map<std::string, std::string> primeras(size_t n) {
  std::map<std::string, std::string> m;
  for (const auto& a : Embebidas()) {
    // The size check comes before the insert, so n = 0 gives an empty map and an n larger than the
    // list returns every migration; primeras(10) holds the first ten entries in the order
    // Embebidas() yields them.
    if (m.size() == n) break;
    m.emplace(std::string(a.nombre), std::string(a.contenido));
  }
  return m;
}

class Migraciones : public testing::Test {
 protected:
  // Each test gets a new fixture and a new temporary folder, so every test starts from an empty
  // m.db.
  void SetUp() override {
    // Una sola conexión: lo que deja una migración en la conexión se ve después.
    auto d = comun::Db::Abrir(dir_.Archivo("m.db"), comun::Db::Opciones{.max_conexiones = 1});
    // A fatal failure in SetUp skips the test body, so no test runs without an open base.
    ASSERT_TRUE(d);
    db_ = *d;
  }
  // Runs a query that yields one integer; on error it records a non-fatal failure naming the SQL
  // and the error, then returns -1 so the caller's EXPECT_EQ also fails without aborting the test.
  int64_t entero(const std::string& sql) {
    auto r = db_->Entero(ctx_, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Texto());
    return r ? *r : -1;
  }
  // Declared before db_, so db_ is destroyed first and the fixture drops its database handle
  // before the temporary folder object goes.
  prueba::CarpetaTemporal dir_;
  std::shared_ptr<comun::Db> db_;
  // Default context handed to every Db and Run call.
  Ctx ctx_;
};

// On an empty base Run returns 27, one schema_migrations row per file; a second Run over the same
// tree returns 0 because every name is already recorded.
TEST_F(Migraciones, BaseVaciaRecibeLas27EnOrdenYLuegoNada) {
  ASSERT_EQ(Embebidas().size(), 27u);
  auto arbol = *ArbolEmbebido();
  auto n = migraciones::Run(ctx_, *db_, *arbol);
  ASSERT_TRUE(n) << n.error().Texto();
  EXPECT_EQ(*n, 27);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM schema_migrations"), 27);
  std::vector<std::string> versiones;
  // rowid follows insertion order, so a sorted rowid order shows the files were applied in name
  // order, from 0001 to 0027.
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT version FROM schema_migrations ORDER BY rowid", {}, [&](const Fila& f) -> Res<void> {
    versiones.push_back(f.Texto(0));
    return {};
  }));
  EXPECT_EQ(versiones.front(), "0001_hogar_persona_item.sql");
  EXPECT_EQ(versiones.back(), "0027_avisos_por_tipo.sql");
  EXPECT_TRUE(std::is_sorted(versiones.begin(), versiones.end()));
  EXPECT_EQ(entero("PRAGMA foreign_keys"), 1) << "la conexión que migró vuelve con las claves foráneas encendidas";

  auto otra = migraciones::Run(ctx_, *db_, *arbol);
  ASSERT_TRUE(otra);
  EXPECT_EQ(*otra, 0);
}

// Stops the base at ten applied files; the full tree then applies only the rest, 27 - 10 = 17,
// computed from Embebidas().size() so it follows the list.
TEST_F(Migraciones, DesdeLa0010SeAplicanLasQueFaltan) {
  ArbolMemoria diez(primeras(10));
  ASSERT_EQ(*migraciones::Run(ctx_, *db_, diez), 10);
  auto n = migraciones::Run(ctx_, *db_, **ArbolEmbebido());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, static_cast<int>(Embebidas().size()) - 10);
}

// A recorded name with no matching file is neither an error nor a reason to apply anything: the
// second Run succeeds with 0.
TEST_F(Migraciones, UnaVersionRegistradaSinArchivoSeIgnora) {
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, **ArbolEmbebido()));
  // The two values fill version and aplicada_en, the two columns schema_migrations has in the
  // final schema.
  ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO schema_migrations VALUES ('9999_futura.sql', '2026-01-01T00:00:00Z')"));
  auto n = migraciones::Run(ctx_, *db_, **ArbolEmbebido());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

TEST_F(Migraciones, UnArchivoQueFallaAMitadNoDejaRastro) {
  auto m = primeras(3);
  m["0004_mala.sql"] = "CREATE TABLE a_medias (x INTEGER);\nINSERT INTO a_medias VALUES (1);\nESTO NO ES SQL;\n";
  m["0005_despues.sql"] = "CREATE TABLE nunca (x INTEGER);";
  m["LEEME.txt"] = "no es una migración";
  ArbolMemoria arbol(m);
  int antes = -1;
  // antes receives 3 here: on a fresh base, that is the three good files this call applied before
  // 0004 failed.
  auto n = migraciones::Run(ctx_, *db_, arbol, &antes);
  ASSERT_FALSE(n);
  EXPECT_EQ(antes, 3);
  // rfind at position 0 tests a prefix: the error names the failing file first, and SQLite's own
  // message follows.
  EXPECT_EQ(n.error().Texto().rfind("aplicar 0004_mala.sql: ", 0), 0u) << n.error().Texto();
  EXPECT_NE(n.error().Texto().find("syntax error"), std::string::npos) << n.error().Texto();
  // Neither the table 0004 created before its bad line nor 0005's table exists: the failing file
  // leaves nothing and later files never run.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('a_medias', 'nunca')"), 0);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM schema_migrations"), 3);
  // dedup comes from one of the first three files, which stay applied and recorded; only the
  // failing file is undone, not the whole run.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM sqlite_master WHERE name = 'dedup'"), 1) << "las anteriores quedan";
  // Enforcement is back on even when Run returns an error.
  EXPECT_EQ(entero("PRAGMA foreign_keys"), 1);

  // Corregido el archivo, el siguiente arranque lo aplica.
  m["0004_mala.sql"] = "CREATE TABLE a_medias (x INTEGER);";
  ArbolMemoria corregido(m);
  auto r = migraciones::Run(ctx_, *db_, corregido);
  ASSERT_TRUE(r) << r.error().Texto();
  // 2 is the fixed 0004 plus 0005; LEEME.txt is neither applied nor counted, and the first three
  // are already recorded.
  EXPECT_EQ(*r, 2);
}

// Roto either fails to list or lists one file it can never read; the two cases show each step
// prefixing its own context to the Falla text.
TEST_F(Migraciones, ArbolIlegibleYArchivoIlegible) {
  class Roto : public Arbol {
   public:
    bool listar_falla;
    explicit Roto(bool l) : listar_falla(l) {}
    Res<std::vector<std::string>> Listar() const override {
      if (listar_falla) return comun::Falla("sin permiso");
      return std::vector<std::string>{"0001_x.sql"};
    }
    Res<std::string> Leer(const std::string&) const override { return comun::Falla("disco roto"); }
  };
  // A listing failure comes back as 'listar pendientes: ' followed by the original message.
  auto l = migraciones::Run(ctx_, *db_, Roto(true));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Texto(), "listar pendientes: sin permiso");
  // A read failure is reported like an SQL failure, under 'aplicar ' and the file name.
  auto a = migraciones::Run(ctx_, *db_, Roto(false));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Texto(), "aplicar 0001_x.sql: disco roto");
}

// Stops at four files, inserts data in the old shape, then migrates to the end to see that 0005's
// rebuild keeps existing rows while the new item table rejects people from another household.
TEST_F(Migraciones, La0005ExigeQueResponsableYCreadorSeanDelHogar) {
  ArbolMemoria cuatro(primeras(4));
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, cuatro));
  // Datos viejos, incluso uno que ya cruzaba hogares: la reconstrucción copia sin revisar.
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1','Uno','2026-01-01T00:00:00Z'),"
                            "('h2','Dos','2026-01-01T00:00:00Z')"));
  // p2 belongs to h2, yet i1 in h1 is assigned to p2; the schema of the first four files accepts
  // it.
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES "
                            "('p1','h1','Ana','11','adulto'), ('p2','h2','Beto',NULL,'menor')"));
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en, asignado_a) "
                            "VALUES ('i1','h1','Pan','tarea','p1','chat','2026-01-01T00:00:00Z', 'p2')"));
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, **ArbolEmbebido()));
  // i1 survives with its assignment and title, and p1 keeps its telegram_id and role through all
  // later migrations.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM item WHERE id = 'i1' AND asignado_a = 'p2' AND titulo = 'Pan'"), 1);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM persona WHERE telegram_id = '11' AND rol = 'adulto'"), 1);

  // Each case is one insert and whether it must succeed; only the first is valid. telegram_id '11'
  // is refused even in h2, so it is unique across households, and generado_por must name an
  // existing item.
  struct Caso {
    const char* que;
    const char* sql;
    bool ok;
  } casos[] = {
      {"creador del hogar", "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en) VALUES ('a','h1','x','tarea','p1','chat','t')", true},
      {"creador de otro hogar", "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en) VALUES ('b','h1','x','tarea','p2','chat','t')", false},
      {"responsable de otro hogar", "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en, asignado_a) VALUES ('c','h1','x','tarea','p1','chat','t','p2')", false},
      {"tipo inválido", "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en) VALUES ('d','h1','x','cosa','p1','chat','t')", false},
      {"generado_por inexistente", "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, origen, creado_en, generado_por) VALUES ('e','h1','x','tarea','p1','chat','t','nadie')", false},
      {"telegram repetido", "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES ('p3','h2','C','11','adulto')", false},
  };
  // has_value() is true when Ejecutar succeeded, so one expectation covers both accepted and
  // rejected inserts, and the message names the case.
  for (const auto& c : casos) EXPECT_EQ(db_->Ejecutar(ctx_, c.sql).has_value(), c.ok) << c.que;
}

// Migrates to 14, inserts spending in the 'fun' and 'imprevistos' bags, then runs the rest to see
// 0015 rewrite only 'fun'.
TEST_F(Migraciones, La0015PasaLaBolsaFunAVariables) {
  ArbolMemoria catorce(primeras(14));
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, catorce));
  ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1','Uno','t')"));
  ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p1','h1','Ana','adulto')"));
  ASSERT_TRUE(db_->Ejecutar(ctx_, "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p1b','h1','Bea','adulto')"));
  ASSERT_TRUE(db_->Ejecutar(ctx_,
                            "INSERT INTO gasto (id, persona_id, centavos, concepto, bolsa, cuando, creado_en) VALUES "
                            "('g1','p1',1250,'cine','fun','c','t'), ('g2','p1',900,'goma','imprevistos','c','t')"));
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, **ArbolEmbebido()));
  // g1 now sits in 'variables' with its 1250 cents kept and the later tarjeta_id column empty.
  EXPECT_EQ(entero("SELECT COUNT(*) FROM gasto WHERE id='g1' AND bolsa='variables' AND centavos=1250 AND tarjeta_id IS NULL"), 1);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM gasto WHERE id='g2' AND bolsa='imprevistos'"), 1);
  // After the migration 'fun' itself is refused, so the allowed bag values changed, not just the
  // stored rows.
  EXPECT_FALSE(db_->Ejecutar(ctx_, "INSERT INTO gasto (id, persona_id, centavos, concepto, bolsa, cuando, creado_en) VALUES ('g3','p1',1,'x','fun','c','t')"));
}

// El esquema final es el contrato con toda base creada: columna por columna.
TEST_F(Migraciones, EsquemaFinal) {
  // Builds the whole schema, then compares it with literal expectations.
  ASSERT_TRUE(migraciones::Run(ctx_, *db_, **ArbolEmbebido()));
  // nombre|tipo|notnull|default|pk de cada columna, en orden.
  std::map<std::string, std::vector<std::string>> esperado = {
      {"schema_migrations", {"version|TEXT|0||1", "aplicada_en|TEXT|1||0"}},
      {"pulsacion", {"clave|TEXT|0||1", "resultado|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"hogar",
       {"id|TEXT|0||1", "nombre|TEXT|1||0", "zona|TEXT|1|'America/Santo_Domingo'|0", "creado_en|TEXT|1||0",
        "digest_en|TEXT|0||0", "digest_semanal_en|TEXT|0||0", "digest_hora|INTEGER|1|7|0",
        "escrituras|INTEGER|1|0|0", "escrito_en|TEXT|0||0"}},
      {"persona",
       {"id|TEXT|0||1", "hogar_id|TEXT|1||0", "nombre|TEXT|1||0", "telegram_id|TEXT|0||0", "nacimiento|TEXT|0||0",
        "rol|TEXT|1||0", "ciclo|TEXT|1|'quincenal'|0", "ingreso_centavos|INTEGER|1|0|0",
        "imprevistos_centavos|INTEGER|1|0|0", "meta_ahorro_centavos|INTEGER|1|0|0",
        "variables_centavos|INTEGER|1|0|0", "moneda|TEXT|1|''|0", "ingreso_origen_centavos|INTEGER|1|0|0",
        "tasa_centavos|INTEGER|1|0|0", "recibe_todo|INTEGER|1|0|0"}},
      {"item",
       {"id|TEXT|0||1", "hogar_id|TEXT|1||0", "titulo|TEXT|1||0", "tipo|TEXT|1||0", "inicio|TEXT|0||0",
        "fin|TEXT|0||0", "todo_el_dia|INTEGER|1|0|0", "lista|TEXT|0||0", "asignado_a|TEXT|0||0",
        "completado_en|TEXT|0||0", "creado_por|TEXT|1||0", "origen|TEXT|1||0", "creado_en|TEXT|1||0",
        "estimado|INTEGER|1|0|0", "cadencia|TEXT|0||0", "generado_por|TEXT|0||0", "recordado_en|TEXT|0||0",
        "cambios|INTEGER|1|0|0", "cambiado_en|TEXT|0||0"}},
      {"escritura",
       {"token|TEXT|0||1", "hogar_id|TEXT|1||0", "accion|TEXT|1||0", "item_id|TEXT|1||0", "antes|TEXT|0||0",
        "despues|TEXT|1||0", "creado_en|TEXT|1||0", "deshecho_en|TEXT|0||0", "hijo_id|TEXT|0||0"}},
      {"dedup", {"clave|TEXT|0||1", "item_id|TEXT|1||0", "expira_en|TEXT|1||0"}},
      {"perfil",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "contenido|TEXT|1||0", "version|INTEGER|1||0",
        "actualizado_en|TEXT|1||0", "actualizado_por|TEXT|1||0"}},
      {"uso_modelo",
       {"id|TEXT|0||1", "hogar_id|TEXT|1||0", "modelo|TEXT|1||0", "proposito|TEXT|1||0", "entrada|INTEGER|1||0",
        "salida|INTEGER|1||0", "cache_escrito|INTEGER|1||0", "cache_leido|INTEGER|1||0", "creado_en|TEXT|1||0"}},
      {"novedad",
       {"id|TEXT|0||1", "hogar_id|TEXT|1||0", "autor_id|TEXT|1||0", "texto|TEXT|1||0", "creado_en|TEXT|1||0",
        "avisado_en|TEXT|0||0", "item_id|TEXT|0||0", "cuando|TEXT|0||0"}},
      {"compromiso",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "nombre|TEXT|1||0", "centavos|INTEGER|1||0", "dia|INTEGER|0||0",
        "creado_en|TEXT|1||0", "baja_en|TEXT|0||0"}},
      {"gasto",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "centavos|INTEGER|1||0", "concepto|TEXT|1||0", "bolsa|TEXT|1||0",
        "tarjeta_id|TEXT|0||0", "cuando|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"meta",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "nombre|TEXT|1||0", "objetivo|INTEGER|1||0", "fecha|TEXT|0||0",
        "creado_en|TEXT|1||0", "cerrada_en|TEXT|0||0"}},
      {"aporte",
       {"id|TEXT|0||1", "meta_id|TEXT|1||0", "centavos|INTEGER|1||0", "cuando|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"sueno",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "tipo|TEXT|1||0", "cuando|TEXT|1||0", "creado_en|TEXT|1||0",
        "avisado_en|TEXT|0||0"}},
      {"tarjeta",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "nombre|TEXT|1||0", "dia_corte|INTEGER|0||0",
        "dia_pago|INTEGER|0||0", "creado_en|TEXT|1||0", "baja_en|TEXT|0||0"}},
      {"ingreso",
       {"id|TEXT|0||1", "persona_id|TEXT|1||0", "centavos|INTEGER|1||0", "moneda|TEXT|1|''|0",
        "monto_origen|INTEGER|1|0|0", "tasa_centavos|INTEGER|1|0|0", "cuando|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"tasa_cambio", {"moneda|TEXT|1||1", "dia|TEXT|1||2", "centavos|INTEGER|1||0", "creado_en|TEXT|1||0"}},
      {"calendario", {"persona_id|TEXT|0||1", "hash|TEXT|1||0", "creado_en|TEXT|1||0", "pendiente|INTEGER|1|0|0"}},
      {"bandeja",
       {"orden|INTEGER|0||1", "update_id|INTEGER|1||0", "telegram_id|TEXT|1||0", "chat_id|INTEGER|1||0",
        "texto|TEXT|1||0", "nombre|TEXT|1||0", "foto_id|TEXT|1||0", "callback_id|TEXT|1||0",
        "recibido_en|TEXT|1||0", "intentos|INTEGER|1|0|0", "avance|TEXT|0||0", "respuesta|TEXT|0||0",
        "contestado_en|TEXT|0||0", "mensaje_id|INTEGER|0||0", "trozos|INTEGER|1|0|0", "armada_en|TEXT|0||0",
        "grupo|TEXT|1|''|0", "sellado|INTEGER|1|0|0",
        "adjunto|TEXT|0||0", "oido|TEXT|0||0"}},
      {"uso_voz",
       {"id|TEXT|0||1", "hogar_id|TEXT|1||0", "modelo|TEXT|1||0", "segundos|INTEGER|1||0", "dolares|REAL|1||0",
        "creado_en|TEXT|1||0"}},
      {"invitacion",
       {"hash|TEXT|0||1", "hogar_id|TEXT|1||0", "rol|TEXT|1||0", "invitador_id|TEXT|1||0", "creado_en|TEXT|1||0",
        "expira_en|TEXT|1||0", "usado_en|TEXT|0||0"}},
      {"desconocido", {"telegram_id|TEXT|1||1", "que|TEXT|1||2", "contestado_en|TEXT|1||0"}},
      {"aviso_enviado",
       {"chat_id|INTEGER|1||1", "mensaje_id|INTEGER|1||2", "item_id|TEXT|1||0", "texto|TEXT|1||0",
        "inicio|TEXT|0||0", "enviado_en|TEXT|1||0"}},
      {"pospuesto",
       {"pulsacion|TEXT|0||1", "item_id|TEXT|1||0", "persona_id|TEXT|1||0", "chat_id|INTEGER|1||0",
        "cuando|TEXT|1||0", "enviado_en|TEXT|0||0"}},
      {"pulsacion", {"clave|TEXT|0||1", "resultado|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"preferencia_aviso",
       {"persona_id|TEXT|0||1", "silencio_desde|INTEGER|0||0", "silencio_hasta|INTEGER|0||0",
        "sin_novedades|INTEGER|1|0|0", "de_la_casa|INTEGER|0||0", "diario|INTEGER|0||0", "semanal|INTEGER|0||0",
        "novedades|INTEGER|0||0"}},
      {"preferencia_sueno", {"persona_id|TEXT|1||1", "nino_id|TEXT|1||2", "quiere|INTEGER|1||0"}},
      {"aviso_retenido",
       {"id|INTEGER|0||1", "persona_id|TEXT|1||0", "hogar_id|TEXT|1||0", "chat_id|INTEGER|1||0", "tipo|TEXT|1||0",
        "item_id|TEXT|0||0", "inicio|TEXT|0||0", "texto|TEXT|1||0", "creado_en|TEXT|1||0"}},
      {"lista_mensaje",
       {"chat_id|INTEGER|1||1", "mensaje_id|INTEGER|1||2", "hogar_id|TEXT|1||0", "items|TEXT|1||0",
        "creado_en|TEXT|1||0"}},
  };
  // operator[] creates an empty entry for each table found, so an extra or missing table makes the
  // maps differ before columns are even compared.
  std::map<std::string, std::vector<std::string>> real;
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
                             [&](const Fila& f) -> Res<void> {
                               real[f.Texto(0)];
                               return {};
                             }));
  for (auto& [tabla, cols] : real) {
    ASSERT_TRUE(db_->Consultar(ctx_, "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk FROM pragma_table_info(?)",
                               {tabla}, [&](const Fila& f) -> Res<void> {
                                 // pk is the column's position in the primary key, 0 outside it:
                                 // tasa_cambio shows moneda 1 and dia 2 for its two-column key.
                                 cols.push_back(f.Texto(0) + "|" + f.Texto(1) + "|" + f.Texto(2) + "|" + f.Texto(3) +
                                                "|" + f.Texto(4));
                                 return {};
                               }));
  }
  // Vectors compare element by element, so column order counts as much as names, types, null rules
  // and defaults.
  EXPECT_EQ(real, esperado);

  // Índices: nombre, tabla y, en los parciales, su condición.
  std::map<std::string, std::string> indices_esperados = {
      {"item_hogar_abiertos_orden", "item(hogar_id, inicio IS NULL, inicio, creado_en) WHERE completado_en IS NULL"},
      {"item_hogar_inicio", "item(hogar_id, inicio) WHERE completado_en IS NULL"},
      {"item_hogar_orden", "item(hogar_id, inicio IS NULL, inicio, creado_en)"},
      {"item_sin_dueno", "item(hogar_id) WHERE asignado_a IS NULL AND completado_en IS NULL"},
      {"item_estimado", "item(hogar_id, inicio) WHERE estimado = 1 AND completado_en IS NULL"},
      {"item_por_recordar", "item(inicio) WHERE recordado_en IS NULL AND completado_en IS NULL AND todo_el_dia = 0"},
      {"escritura_hogar", "escritura(hogar_id, creado_en)"},
      {"dedup_expira", "dedup(expira_en)"},
      {"invitacion_expira", "invitacion(expira_en)"},
      {"perfil_version", "UNIQUE perfil(persona_id, version)"},
      {"uso_hogar_fecha", "uso_modelo(hogar_id, creado_en)"},
      {"uso_voz_hogar_fecha", "uso_voz(hogar_id, creado_en)"},
      {"novedad_pendiente", "novedad(creado_en) WHERE avisado_en IS NULL"},
      {"compromiso_persona", "compromiso(persona_id) WHERE baja_en IS NULL"},
      {"gasto_persona_cuando", "gasto(persona_id, cuando)"},
      {"gasto_tarjeta", "gasto(tarjeta_id) WHERE tarjeta_id IS NOT NULL"},
      {"meta_persona", "meta(persona_id) WHERE cerrada_en IS NULL"},
      {"aporte_meta", "aporte(meta_id)"},
      {"sueno_persona_cuando", "sueno(persona_id, cuando)"},
      {"tarjeta_persona", "tarjeta(persona_id) WHERE baja_en IS NULL"},
      {"ingreso_persona_cuando", "ingreso(persona_id, cuando)"},
      {"item_hogar_hecho", "item(hogar_id, inicio) WHERE completado_en IS NOT NULL"},
      {"item_hogar_recurrente", "item(hogar_id, inicio) WHERE completado_en IS NULL AND cadencia IS NOT NULL"},
      {"bandeja_pendiente", "bandeja(orden) WHERE contestado_en IS NULL"},
      {"bandeja_contestada", "bandeja(contestado_en) WHERE contestado_en IS NOT NULL"},
      {"aviso_enviado_item", "aviso_enviado(item_id)"},
      {"pospuesto_pendiente", "pospuesto(cuando) WHERE enviado_en IS NULL"},
      {"pulsacion_creada", "pulsacion(creado_en)"},
      {"lista_mensaje_creado", "lista_mensaje(creado_en)"},
      {"aviso_retenido_persona", "aviso_retenido(persona_id, id)"},
  };
  std::map<std::string, std::string> indices;
  // Indices SQLite makes for PRIMARY KEY and UNIQUE constraints have no sql, so only explicitly
  // created indices are compared.
  ASSERT_TRUE(db_->Consultar(
      ctx_, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", {},
      [&](const Fila& f) -> Res<void> {
        std::string sql = f.Texto(2);
        // Normaliza espacios para comparar la forma, no el formato del archivo.
        std::string plano;
        // Newlines and tabs become spaces and runs of spaces collapse, so a multi-line CREATE
        // INDEX reads as one line.
        for (char c : sql) {
          if (c == '\n' || c == '\t') c = ' ';
          if (c == ' ' && !plano.empty() && plano.back() == ' ') continue;
          plano.push_back(c);
        }
        // Everything after ' ON ' is table, columns and WHERE; removing all spaces turns 'CREATE
        // INDEX dedup_expira ON dedup (expira_en)' into 'dedup(expira_en)'.
        auto on = plano.find(" ON ");
        std::string resto = plano.substr(on + 4);
        resto.erase(std::remove(resto.begin(), resto.end(), ' '), resto.end());
        // UNIQUE is lost once the text before ON is dropped, so it is restored as a prefix.
        std::string unico = plano.rfind("CREATE UNIQUE", 0) == 0 ? "UNIQUE " : "";
        indices[f.Texto(0)] = unico + resto;
        return {};
      }));
  std::map<std::string, std::string> esperados_sin_espacios;
  // v is a copy, so the expected map stays as written; 'UNIQUE perfil(persona_id, version)' drops
  // its 7-character prefix, loses its spaces and becomes 'UNIQUE perfil(persona_id,version)'.
  for (auto [k, v] : indices_esperados) {
    std::string u = v.rfind("UNIQUE ", 0) == 0 ? "UNIQUE " : "";
    if (!u.empty()) v = v.substr(7);
    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
    esperados_sin_espacios[k] = u + v;
  }
  // Both sides are spaceless, so names, columns, order and conditions count, not layout.
  EXPECT_EQ(indices, esperados_sin_espacios);

  // Claves foráneas de item: las dos compuestas contra persona(id, hogar_id).
  std::vector<std::string> fks;
  ASSERT_TRUE(db_->Consultar(ctx_, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('item') ORDER BY id, seq", {},
                             [&](const Fila& f) -> Res<void> {
                               fks.push_back(f.Texto(0) + "." + f.Texto(2) + "<-" + f.Texto(1));
                               return {};
                             }));
  // Once sorted, key order no longer matters; each composite key against persona gives a hogar_id
  // row plus an id row, so persona.hogar_id<-hogar_id appears twice.
  std::sort(fks.begin(), fks.end());
  EXPECT_EQ(fks, (std::vector<std::string>{"hogar.id<-hogar_id", "item.id<-generado_por", "persona.hogar_id<-hogar_id",
                                           "persona.hogar_id<-hogar_id", "persona.id<-asignado_a",
                                           "persona.id<-creado_por"}));
}

}  // namespace
}  // namespace tuk::migraciones
