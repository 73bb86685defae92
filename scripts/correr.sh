#!/usr/bin/env bash
# Instala lo que falte, compila la versión Release y arranca tuk (modo HTTP por defecto,
# sobre tuk.db). Los argumentos pasan tal cual al ejecutable: scripts/correr.sh -bot
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh"
dir="$(bash "$raiz/scripts/compilar.sh" release)"

# El modo HTTP necesita TUK_TOKEN. Si ni el entorno ni .env lo tienen, se genera uno al
# azar en .env (modo 0600) para que el primer arranque sirva; nunca se imprime.
modo_http=1
for a in "$@"; do
  case "$a" in -bot|--bot|-bot=true|--bot=true|-migrate-only|--migrate-only) modo_http=0 ;; esac
done
if [ "$modo_http" = 1 ] && [ -z "${TUK_TOKEN:-}" ] && ! grep -Eq '^[[:space:]]*TUK_TOKEN[[:space:]]*=[[:space:]]*[^[:space:]]' .env 2>/dev/null; then
  umask 077
  token="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  [ -f .env ] || : > .env
  chmod 600 .env
  printf 'TUK_TOKEN=%s\n' "$token" >> .env
  echo "generé un TUK_TOKEN nuevo y lo guardé en $(pwd)/.env (léelo de ahí para llamar a la API)" >&2
fi
exec "$dir/tuk" "$@"
