#!/usr/bin/env bash
# Atajo de `tuk -respaldo`: copia en caliente de la base, segura mientras el servicio corre
# (la API de respaldo de SQLite), revisada con PRAGMA integrity_check antes de tomar su
# nombre, tuk-AAAAMMDD-HHMMSS.db (UTC). Ya no necesita la shell sqlite3.
#
# Uso: scripts/respaldo.sh [base, por defecto tuk.db] [carpeta, por defecto respaldos]
# Crea la carpeta si falta (0700) y escribe la ruta de la copia. El tuk que usa: $TUK_BIN,
# el del PATH o el de build/release. Restaurar: docs/operar.md.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-tuk.db}"
carpeta="${2:-respaldos}"
tuk="${TUK_BIN:-}"
if [ -z "$tuk" ]; then
  tuk="$(command -v tuk || true)"
  [ -n "$tuk" ] || tuk="$repo/build/release/tuk"
fi
[ -x "$tuk" ] || { echo "no encuentro tuk (bash scripts/compilar.sh release, o TUK_BIN=ruta)" >&2; exit 1; }
[ -f "$base" ] || { echo "no existe la base $base" >&2; exit 1; }
umask 077
mkdir -p "$carpeta"
exec "$tuk" -db "$base" -respaldo "$carpeta"
