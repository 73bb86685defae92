#!/usr/bin/env bash
# Instala lo que falte, compila la versión Release y arranca tuk (modo HTTP por defecto,
# sobre tuk.db). Los argumentos pasan tal cual al ejecutable: scripts/correr.sh -bot
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh"
dir="$(bash "$raiz/scripts/compilar.sh" release)"

# -migrate-only gana aunque venga -bot: entonces no arranca ningún modo.
modo=http
for a in "$@"; do
  case "$a" in
    -migrate-only|--migrate-only|-migrate-only=true|--migrate-only=true) modo=migrar ;;
    -bot|--bot|-bot=true|--bot=true) [ "$modo" = migrar ] || modo=bot ;;
  esac
done

# shellcheck source=env_leer.sh
source "$raiz/scripts/env_leer.sh"
case "$modo" in
  http)
    # El modo HTTP necesita TUK_TOKEN: si no hay uno que sirva, se genera en .env (modo
    # 0600); nunca se imprime.
    # shellcheck source=token_env.sh
    source "$raiz/scripts/token_env.sh"
    tuk_preparar_token .env
    ;;
  bot)
    # Sin clave del modelo el bot arranca igual, pero el primer mensaje libre recibe un "no sé
    # conversar": mejor decirlo aquí, en una línea, que dejar que lo descubra desde el teléfono.
    if ! tuk_env_vera .env ANTHROPIC_API_KEY; then
      if [ -n "${ANTHROPIC_API_KEY+x}" ] && tuk_env_tiene .env ANTHROPIC_API_KEY; then
        echo "ojo: ANTHROPIC_API_KEY está vacía en el entorno y tapa la de .env, así que el bot solo va a atender comandos; quítala (unset ANTHROPIC_API_KEY) y vuelve a arrancarlo" >&2
      else
        echo "ojo: sin ANTHROPIC_API_KEY el bot solo va a atender comandos, no a conversar; pon ANTHROPIC_API_KEY=tu-clave en $(pwd)/.env y vuelve a arrancarlo" >&2
      fi
    fi
    # Sin servicio de voz las notas de voz reciben una frase fija: que el operador lo sepa.
    if ! tuk_env_vera .env TUK_VOZ_URL; then
      echo "voz apagada: sin TUK_VOZ_URL el bot no oye notas de voz (pide que se las escriban); para oírlas pon TUK_VOZ_URL, TUK_VOZ_CLAVE, TUK_VOZ_MODELO y TUK_VOZ_PRECIO en $(pwd)/.env" >&2
    fi
    ;;
esac
exec "$dir/tuk" "$@"
