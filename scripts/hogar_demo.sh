#!/usr/bin/env bash
# Crea un hogar de demostración (Casa Demo, con Ana adulta y Luis menor) en una base de tuk
# y escribe sus ids, para probar la API HTTP sin pasar por Telegram:
#   bash scripts/hogar_demo.sh [ruta de la base, por defecto tuk.db]
# La base se migra antes con el ejecutable compilado (build/release/tuk, o TUK_BIN).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-tuk.db}"
bin="${TUK_BIN:-$raiz/build/release/tuk}"
if [ ! -x "$bin" ]; then
  echo "no encuentro el ejecutable en $bin: compila con 'bash scripts/compilar.sh release' o pon TUK_BIN" >&2
  exit 1
fi
"$bin" -migrate-only -db "$base" 2>/dev/null
command -v sqlite3 >/dev/null || { echo "falta sqlite3 (bash scripts/instalar.sh lo instala)" >&2; exit 1; }

# Ids con la forma de un UUID, del azar del sistema.
uuid() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | sed -E 's/(.{8})(.{4})(.{4})(.{4})(.{12})/\1-\2-\3-\4-\5/'; }
hogar="$(uuid)"
ana="$(uuid)"
luis="$(uuid)"
ahora="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
sqlite3 "$base" <<SQL
PRAGMA foreign_keys = ON;
BEGIN;
INSERT INTO hogar (id, nombre, creado_en) VALUES ('$hogar', 'Casa Demo', '$ahora');
INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('$ana', '$hogar', 'Ana', 'adulto');
INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('$luis', '$hogar', 'Luis', 'menor');
COMMIT;
SQL
echo "HOGAR_ID=$hogar"
echo "ANA_ID=$ana"
echo "LUIS_ID=$luis"
