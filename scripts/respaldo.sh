#!/usr/bin/env bash
# Copia en caliente de la base de tuk, segura mientras el servicio corre: usa la API de
# respaldo de SQLite (sqlite3 .backup), que copia una instantánea consistente aunque otro
# proceso esté escribiendo. Deja la copia con fecha junto a las demás y la revisa con
# PRAGMA integrity_check; si la revisión falla, borra la copia y sale con error.
#
# Uso: scripts/respaldo.sh [base, por defecto tuk.db] [carpeta, por defecto respaldos]
# Escribe la ruta de la copia. Para restaurar: parar tuk, poner la copia en lugar de tuk.db
# (y borrar tuk.db-wal y tuk.db-shm si quedaron), arrancar tuk.
set -euo pipefail
base="${1:-tuk.db}"
carpeta="${2:-respaldos}"
command -v sqlite3 >/dev/null || { echo "falta sqlite3 (bash scripts/instalar.sh lo instala)" >&2; exit 1; }
[ -f "$base" ] || { echo "no existe la base $base" >&2; exit 1; }
umask 077
mkdir -p "$carpeta"
destino="$carpeta/$(basename "$base" .db)-$(date -u +%Y%m%dT%H%M%SZ).db"
[ -e "$destino" ] && destino="${destino%.db}-$$.db"
tmp="$destino.parcial"
rm -f "$tmp"
# Con otro escritor, .backup reintenta mientras la base está ocupada (hasta 10 s por paso).
sqlite3 -cmd ".timeout 10000" "$base" ".backup '$tmp'"
revision="$(sqlite3 "$tmp" "PRAGMA integrity_check;")"
if [ "$revision" != "ok" ]; then
  rm -f "$tmp"
  echo "la copia no pasó integrity_check: $revision" >&2
  exit 1
fi
mv -f "$tmp" "$destino"
echo "$destino"
