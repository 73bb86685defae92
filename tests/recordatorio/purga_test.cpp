// Lo que solo sirve un tiempo se barre con los avisos enviados: los mensajes de /lista (con
// todos sus ids), los «en 10 min» y las pulsaciones anotadas. Lo reciente se queda.
#include <gtest/gtest.h>

#include "comun/tiempo_texto.h"
#include "recordatorio/avisos.h"
#include "util/base_migrada.h"
#include "util/temporal.h"

namespace tuk::recordatorio {
namespace {

TEST(Purga, LoViejoSeBarreYLoRecienteQueda) {
  prueba::CarpetaTemporal dir;
  auto db = prueba::BaseMigrada(dir.Archivo("tuk.db"));
  comun::Ctx ctx;
  const absl::Time ahora = absl::FromCivil(absl::CivilSecond(2026, 12, 18, 12, 0, 0), absl::UTCTimeZone());
  auto hace = [&](absl::Duration d) { return comun::TextoUTC(ahora - d); };
  ASSERT_TRUE(db->Ejecutar(ctx,
                           "INSERT INTO lista_mensaje (chat_id, mensaje_id, hogar_id, items, creado_en) VALUES "
                           "(1, 1, 'h', '[]', ?), (1, 2, 'h', '[]', ?), (1, 3, 'h', '[]', ?)",
                           {hace(absl::Hours(24 * 40)), hace(absl::Hours(24 * 10)), hace(absl::Hours(1))}));
  ASSERT_TRUE(db->Ejecutar(ctx,
                           "INSERT INTO pospuesto (pulsacion, item_id, persona_id, chat_id, cuando, enviado_en) VALUES "
                           "('a', 'i', 'p', 1, ?, ?), ('b', 'i', 'p', 1, ?, NULL), ('c', 'i', 'p', 1, ?, NULL)",
                           {hace(absl::Hours(72)), hace(absl::Hours(72)), hace(absl::Hours(60)),
                            hace(absl::Minutes(-5))}));
  ASSERT_TRUE(db->Ejecutar(ctx,
                           "INSERT INTO pulsacion (clave, resultado, creado_en) VALUES ('x', '{}', ?), ('y', '{}', ?)",
                           {hace(absl::Hours(72)), hace(absl::Hours(1))}));
  Avisos avisos(db);
  ASSERT_TRUE(avisos.PurgarEnviados(ctx, ahora - kVidaAvisoEnviado));
  auto contar = [&](const char* sql) { return db->Entero(ctx, sql).value_or(-1); };
  EXPECT_EQ(contar("SELECT COUNT(*) FROM lista_mensaje"), 2) << "la de hace 40 días se va";
  EXPECT_EQ(contar("SELECT COUNT(*) FROM pospuesto"), 1) << "queda el que todavía no toca";
  EXPECT_EQ(contar("SELECT COUNT(*) FROM pulsacion"), 1);
}

}  // namespace
}  // namespace tuk::recordatorio
