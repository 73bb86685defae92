#!/usr/bin/env bash
# Instala lo que falte, compila la versión Release y arranca tuk (modo HTTP por defecto,
# sobre tuk.db). Los argumentos pasan tal cual al ejecutable: scripts/correr.sh -bot
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh"
dir="$(bash "$raiz/scripts/compilar.sh" release)"

# El modo HTTP necesita TUK_TOKEN: si no hay uno que sirva, se genera en .env (modo 0600);
# nunca se imprime.
modo_http=1
for a in "$@"; do
  case "$a" in -bot|--bot|-bot=true|--bot=true|-migrate-only|--migrate-only) modo_http=0 ;; esac
done
if [ "$modo_http" = 1 ]; then
  # shellcheck source=token_env.sh
  source "$raiz/scripts/token_env.sh"
  tuk_preparar_token .env
fi
exec "$dir/tuk" "$@"
