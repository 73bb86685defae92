#!/usr/bin/env bash
# Deja un TUK_TOKEN que sirva en el .env de la carpeta actual, para el modo HTTP.
# Se llama con `source` desde correr.sh (así puede quitar un TUK_TOKEN vacío del entorno).
#
# - Un TUK_TOKEN no vacío en el entorno manda: no se toca nada.
# - Uno vacío en el entorno se quita: el cargador de .env respeta hasta un valor vacío, y
#   con él el servicio no arrancaría nunca.
# - En .env vale la primera línea TUK_TOKEN (la que lee el cargador). Si trae valor, listo.
#   Si está vacía, se reemplaza ahí mismo; si no hay ninguna, se agrega en su propia línea
#   (con un salto antes si el archivo no terminaba en uno).
# - .env queda en modo 0600. El token nunca se imprime.

# shellcheck source=env_leer.sh
source "$(dirname "${BASH_SOURCE[0]}")/env_leer.sh"

tuk_preparar_token() {
  local env_archivo="${1:-.env}"
  if [ -n "${TUK_TOKEN:-}" ]; then
    return 0
  fi
  unset TUK_TOKEN
  local actual=""
  local linea=0
  if [ -f "$env_archivo" ]; then
    # Número de la primera línea cuya clave recortada es TUK_TOKEN, y si trae valor.
    local res
    res="$(tuk_env_linea "$env_archivo" TUK_TOKEN)"
    if [ -n "$res" ]; then
      linea="$(printf '%s\n' "$res" | sed -n 1p)"
      actual="$(printf '%s\n' "$res" | sed -n 2p)"
    fi
  fi
  if [ -n "$actual" ]; then
    return 0
  fi
  local viejo_umask
  viejo_umask="$(umask)"
  umask 077
  local token
  token="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  [ -f "$env_archivo" ] || : > "$env_archivo"
  chmod 600 "$env_archivo"
  if [ "$linea" -gt 0 ]; then
    local tmp
    tmp="$(mktemp "${env_archivo}.XXXXXX")"
    awk -v n="$linea" -v t="$token" 'NR == n { print "TUK_TOKEN=" t; next } { print }' "$env_archivo" > "$tmp"
    chmod 600 "$tmp"
    mv -f "$tmp" "$env_archivo"
  else
    if [ -s "$env_archivo" ] && [ "$(tail -c 1 "$env_archivo" | od -An -tx1 | tr -d ' ')" != "0a" ]; then
      printf '\n' >> "$env_archivo"
    fi
    printf 'TUK_TOKEN=%s\n' "$token" >> "$env_archivo"
  fi
  umask "$viejo_umask"
  echo "generé un TUK_TOKEN nuevo y lo guardé en $(cd "$(dirname "$env_archivo")" && pwd)/$(basename "$env_archivo") (léelo de ahí para llamar a la API)" >&2
}
