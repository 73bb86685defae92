#!/usr/bin/env bash
# Lectura de .env con las mismas reglas que el cargador del ejecutable: vale la primera línea
# de cada clave, clave y valor recortados, "#" al comienzo es comentario, sin comillas ni
# escapes. Se usa con `source` desde los demás scripts; nunca imprime un valor.

# Imprime el número de la primera línea de ARCHIVO cuya clave es CLAVE y, en la siguiente
# línea, "x" si trae valor o nada si está vacía. Sin esa clave (o sin archivo) no imprime nada.
tuk_env_linea() {
  local archivo="$1" clave="$2"
  [ -f "$archivo" ] || return 0
  awk -v clave="$clave" '
    { l = $0; sub(/\r$/, "", l); sub(/^[ \t]+/, "", l) }
    l ~ /^#/ { next }
    {
      i = index(l, "="); if (i == 0) next
      k = substr(l, 1, i - 1); sub(/[ \t]+$/, "", k)
      if (k != clave) next
      v = substr(l, i + 1); sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
      print NR; print (v == "" ? "" : "x"); exit
    }' "$archivo"
}

# Cierto si ARCHIVO le da a CLAVE un valor no vacío (sin mirar el entorno).
tuk_env_tiene() {
  [ "$(tuk_env_linea "$1" "$2" | sed -n 2p)" = "x" ]
}

# Cierto si el ejecutable, arrancado con el entorno actual en la carpeta de ARCHIVO, vería
# CLAVE con valor: el entorno manda aunque esté vacío; si falta, decide el archivo.
tuk_env_vera() {
  local archivo="$1" clave="$2"
  if [ -n "${!clave+x}" ]; then
    [ -n "${!clave}" ]
  else
    tuk_env_tiene "$archivo" "$clave"
  fi
}
