#!/usr/bin/env bash
# Revisa que el filtro de llamadas al sistema de deploy/tuk.service deje pasar todo lo que tuk
# usa: una llamada negada por la unidad tumbaría el servicio de verdad y no las pruebas.
#
#   bash scripts/revisar_llamadas.sh            traza y revisa (varios minutos)
#   bash scripts/revisar_llamadas.sh --lista F  solo revisa los nombres de F contra la unidad
#
# Trazar: compila Release y la configuración de prueba, corre las pruebas de punta a punta de
# los dos modos (y la matriz de fallas, menos la del reloj, que mete libfaketime en el proceso,
# y la del disco lleno, que corre tuk como root) con el tuk de Release bajo `strace -f` y sin
# ser root, y además una vuelta del bot por HTTPS y por DNS en un espacio de red propio (sin
# tráfico afuera). Junta los nombres de las llamadas en
# deploy/llamadas_tuk.txt, dice qué familias de sockets y qué rutas de /proc, /sys y /tmp abrió,
# y revisa cada nombre contra los SystemCallFilter= de la unidad (grupos expandidos con
# `systemd-analyze syscall-filter`). Sale con 1 si alguna llamada quedaría negada.
# Necesita strace, systemd-analyze, openssl, unshare e ip: bash scripts/instalar.sh llamadas
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
unidad="$repo/deploy/tuk.service"
lista=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lista) lista="$2"; shift 2 ;;
    --unidad) unidad="$2"; shift 2 ;;
    *) echo "uso: revisar_llamadas.sh [--lista ARCHIVO] [--unidad ARCHIVO]" >&2; exit 2 ;;
  esac
done
command -v systemd-analyze >/dev/null 2>&1 || { echo "falta systemd-analyze: bash scripts/instalar.sh llamadas" >&2; exit 2; }

# ------------------------------------------------------------------- lo que la unidad permite
declare -A grupos=()
# Los nombres de un grupo, con sus subgrupos expandidos, en la lista global `nombres`; un
# nombre suelto entra tal cual. Sin subcapas: un grupo desconocido termina el script.
expandir() {
  local g="$1" x miembros
  if [ "${g:0:1}" != "@" ]; then
    nombres+=("$g")
    return
  fi
  [ -z "${grupos[$g]+x}" ] || return 0
  grupos[$g]=1
  miembros="$(systemd-analyze syscall-filter "$g" 2>/dev/null | awk 'NR > 1 && $1 !~ /^#/ && NF { print $1 }')"
  [ -n "$miembros" ] || { echo "grupo desconocido: $g" >&2; exit 2; }
  for x in $miembros; do expandir "$x"; done
}

declare -A permitidas=()
primera=1
while IFS= read -r valor; do
  negar=0
  if [ "${valor:0:1}" = "~" ]; then negar=1; valor="${valor:1}"; fi
  if [ "$primera" = 1 ] && [ "$negar" = 1 ]; then
    echo "la unidad empieza con una lista de negadas; aquí solo se revisan listas de permitidas" >&2
    exit 2
  fi
  primera=0
  grupos=()
  nombres=()
  for item in $valor; do expandir "$item"; done
  for n in "${nombres[@]}"; do
    if [ "$negar" = 1 ]; then unset "permitidas[$n]"; else permitidas[$n]=1; fi
  done
done < <(sed -n 's/^SystemCallFilter=//p' "$unidad")
if [ "$primera" = 1 ]; then
  echo "$unidad no tiene SystemCallFilter=: nada que revisar" >&2
  exit 2
fi

# Revisa cada nombre de un archivo (uno por renglón, "#" comentario) contra las permitidas.
revisar() {
  local archivo="$1" n total=0 negadas=()
  while IFS= read -r n; do
    n="${n%%#*}"
    n="${n//[[:space:]]/}"
    [ -n "$n" ] || continue
    total=$((total + 1))
    [ -n "${permitidas[$n]+x}" ] || negadas+=("$n")
  done < "$archivo"
  if [ ${#negadas[@]} -gt 0 ]; then
    echo "negadas por $(basename "$unidad"): ${negadas[*]}"
    return 1
  fi
  echo "las $total llamadas de $(basename "$archivo") están permitidas por $(basename "$unidad")"
}

if [ -n "$lista" ]; then
  revisar "$lista"
  exit $?
fi

# ------------------------------------------------------------------------------------ trazar
for h in strace openssl unshare ip; do
  command -v "$h" >/dev/null 2>&1 || { echo "falta $h: bash scripts/instalar.sh llamadas" >&2; exit 2; }
done
bash "$repo/scripts/instalar.sh" llamadas
# Solo lo que se corre: tuk de Release y los ejecutables de las pruebas de punta a punta.
compilar() {
  local variante="$1"
  shift
  if [ -f "$repo/build/$variante/build.ninja" ]; then
    cmake --build "$repo/build/$variante" --target "$@" -- -j"$(nproc)" >&2
    echo "$repo/build/$variante"
  else
    bash "$repo/scripts/compilar.sh" "$variante"
  fi
}
release="$(compilar release tuk)"
prueba="$(compilar prueba tuk prueba_e2e_arranque prueba_e2e_servidor prueba_e2e_bot prueba_e2e_dinero \
  prueba_e2e_cerebro prueba_e2e_recordador prueba_fallas)"

trabajo="$(mktemp -d /tmp/tuk_llamadas_XXXXXX)"
trap 'rm -rf "$trabajo"' EXIT
mkdir -p "$trabajo/trazas" "$trabajo/casa"
# Las pruebas y tuk corren como nobody, igual que el servicio corre sin ser root: como root,
# SQLite le pasa a cada -wal el dueño de la base con fchown, cosa que el servicio nunca hace.
chmod 0755 "$trabajo"
chown 65534:65534 "$trabajo/trazas" "$trabajo/casa"
sin_root=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# De cada línea de strace queda el nombre de la llamada; de socket(), la familia y el tipo; de
# las que abren archivos, la ruta. Sin repetidos, para que la traza de una prueba de carga no
# pese gigas.
cat > "$trabajo/resumir.awk" <<'FIN'
match($0, /^[0-9]+ +[a-z0-9_]+\(/) {
  s = substr($0, RSTART, RLENGTH - 1); sub(/^[0-9]+ +/, "", s)
  clave = s
  if (s == "socket" && match($0, /socket\([A-Z0-9_]+, [A-Z0-9_|]+/)) {
    clave = substr($0, RSTART, RLENGTH); sub(/\|SOCK_(CLOEXEC|NONBLOCK)/, "", clave); sub(/\|SOCK_(CLOEXEC|NONBLOCK)/, "", clave)
    clave = "familia " substr(clave, 8)
    if (!(s in v)) { v[s]; print s }
  } else if ((s == "openat" || s == "open" || s == "stat" || s == "newfstatat" || s == "statx" || s == "access" || s == "faccessat2") && match($0, /"[^"]*"/)) {
    r = substr($0, RSTART + 1, RLENGTH - 2)
    if (r ~ /^\/(proc|sys|tmp|home|dev)\//) { if (!(s in v)) { v[s]; print s }; clave = "ruta " r }
  }
  if (!(clave in v)) { v[clave]; print clave }
}
FIN
# El envoltorio que las pruebas arrancan como si fuera tuk. Con -D strace queda de nieto
# suelto: el pid que ve la prueba es el de tuk, y sus señales le llegan a él.
cat > "$trabajo/tuk" <<FIN
#!/bin/sh
exec strace -D -f -qq -e signal=none -s 0 -o "|awk -f $trabajo/resumir.awk > $trabajo/trazas/t.\$\$.parcial && mv $trabajo/trazas/t.\$\$.parcial $trabajo/trazas/t.\$\$" "$release/tuk" "\$@"
FIN
chmod +x "$trabajo/tuk"

fallidas=0
correr_prueba() {
  local exe="$1" filtro="${2:-*}"
  echo "trazando $(basename "$exe") ($filtro)" >&2
  if ! TUK_BIN="$trabajo/tuk" "${sin_root[@]}" "$exe" --gtest_filter="$filtro" --gtest_brief=1 > "$trabajo/salida.txt" 2>&1; then
    fallidas=$((fallidas + 1))
    grep -E '^\[  FAILED  \]' "$trabajo/salida.txt" | sort -u >&2 || true
  fi
}
cd /tmp
# Fuera de la traza: la señal durante las migraciones espera a que /proc/PID/exe sea TUK_BIN,
# que aquí es el envoltorio; y el disco lleno corre tuk como root de un espacio de usuarios
# propio (para montar su tmpfs), y como root SQLite llama fchown, cosa que el servicio, que
# corre como tuk, nunca hace.
correr_prueba "$prueba/tests/e2e/prueba_e2e_arranque" "-Senales/SenalesArranque.DuranteLasMigraciones/*"
correr_prueba "$prueba/tests/servidor/prueba_e2e_servidor"
correr_prueba "$prueba/tests/bot/prueba_e2e_bot"
correr_prueba "$prueba/tests/bot/prueba_e2e_dinero"
correr_prueba "$prueba/tests/cerebro/prueba_e2e_cerebro"
correr_prueba "$prueba/tests/recordatorio/prueba_e2e_recordador"
correr_prueba "$prueba/tests/fallas/prueba_fallas" "-MatrizReloj.*:MatrizDisco.*"

# HTTPS y DNS de verdad, en un espacio de montajes y de red propio: un certificado propio entra
# al almacén de confianza solo ahí, openssl s_server hace de Telegram en 127.0.0.1:8443, y un
# nombre que no está en /etc/hosts va a un resolvedor en 127.0.0.1 que no contesta. Nada sale
# de este espacio de red.
echo "trazando el bot por HTTPS y por DNS" >&2
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$trabajo/clave.pem" -out "$trabajo/cert.pem" >/dev/null 2>&1
cat /etc/ssl/certs/ca-certificates.crt "$trabajo/cert.pem" > "$trabajo/confianza.crt"
echo "nameserver 127.0.0.1" > "$trabajo/resolv.conf"
cat > "$trabajo/vuelta.sh" <<FIN
set -eu
mount --bind "$trabajo/confianza.crt" /etc/ssl/certs/ca-certificates.crt
mount --bind "$trabajo/resolv.conf" /etc/resolv.conf
ip link set lo up
openssl s_server -quiet -www -accept 8443 -cert "$trabajo/cert.pem" -key "$trabajo/clave.pem" </dev/null >/dev/null 2>&1 &
servidor=\$!
# Espera a que escuche, con un tope generoso.
for _ in \$(seq 1 200); do ss -ltn | grep -q ':8443 ' && break; sleep 0.05; done
cd "$trabajo/casa"
for url in https://localhost:8443 https://api.telegram.org; do
  TUK_TELEGRAM_TOKEN=1:x TUK_CODIGO_ALTA=x TUK_TELEGRAM_URL=\$url ${sin_root[*]} "$trabajo/tuk" -bot -db tuk.db >> salida.txt 2>&1 || true
done
kill \$servidor
FIN
unshare -m -n --propagation private bash "$trabajo/vuelta.sh"
# Que la vuelta de verdad habló TLS y preguntó al DNS, y no murió antes.
grep -q "no pude identificarme ante Telegram" "$trabajo/casa/salida.txt" || {
  echo "la vuelta por HTTPS no llegó a hablar con Telegram:" >&2
  cat "$trabajo/casa/salida.txt" >&2
  exit 1
}
echo "la vuelta por HTTPS y DNS terminó así (se espera que Telegram no conteste como Telegram):"
grep "no pude identificarme ante Telegram" "$trabajo/casa/salida.txt" | sed 's/^[0-9/]* [0-9:]* /  /'

# strace escribe al terminar, después de que tuk ya salió: se espera a que no quede ninguna
# traza a medias (tope de 2 minutos).
for _ in $(seq 1 1200); do
  compgen -G "$trabajo/trazas/*.parcial" >/dev/null || break
  sleep 0.1
done
if compgen -G "$trabajo/trazas/*.parcial" >/dev/null; then
  echo "quedaron trazas sin terminar" >&2
  exit 1
fi
procesos=$(find "$trabajo/trazas" -type f | wc -l)
cat "$trabajo"/trazas/t.* | sort -u > "$trabajo/todo.txt"
salida="$repo/deploy/llamadas_tuk.txt"
{
  echo "# Llamadas al sistema que hizo tuk (Release) en las pruebas de punta a punta de los dos"
  echo "# modos, la matriz de fallas y una vuelta por HTTPS y DNS. Las escribe"
  echo "# scripts/revisar_llamadas.sh; la suite revisa que deploy/tuk.service las permita todas."
  grep -Ev '^(familia|ruta) ' "$trabajo/todo.txt"
} > "$salida"
echo "procesos de tuk trazados: $procesos; llamadas distintas: $(grep -cv '^#' "$salida")"
echo "familias de sockets: $(sed -n 's/^familia //p' "$trabajo/todo.txt" | tr '\n' ';' | sed 's/;$//;s/;/; /g')"
echo "rutas abiertas en /proc, /sys, /tmp, /home y /dev:"
sed -n 's/^ruta /  /p' "$trabajo/todo.txt" | sed -E 's#/tuk_prueba_[A-Za-z0-9]+#/tuk_prueba_*#; s#/proc/[0-9]+/#/proc/PID/#' | sort -u
if [ "$fallidas" -gt 0 ]; then
  echo "ojo: $fallidas ejecutables de prueba tuvieron fallas bajo strace (arriba); sus llamadas se revisan igual"
fi
revisar "$salida"
