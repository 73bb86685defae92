#!/usr/bin/env bash
# Carga contra el ejecutable real en loopback con wrk: crear_item (títulos distintos, sin
# expresión de tiempo) y buscar_items (200 de un hogar con 1.000 abiertos) a 1, 8 y 32
# conexiones keep-alive. En la misma corrida, tres bases:
# - crudo: las mismas sentencias de un crear_item por la API C de SQLite, una transacción y
#   un sync por creación (bench/servidor/crudo.c, compilado aquí): el límite de escribir de a
#   una, que la confirmación en lotes debe superar;
# - Node: las mismas dos rutas en Node.js con better-sqlite3 (bench/servidor/node_servidor.js;
#   el módulo lo instala `scripts/instalar.sh bench` en build/node). Si falta, se dice y se
#   sigue sin esas razones;
# - bench_http_base: cpp-httplib desnudo con los mismos ajustes y el mismo recibo fijo (el
#   techo de HTTP).
# Cada ronda corre crudo, y para cada número de conexiones tuk y Node alternados; las
# razones se toman por ronda y se juzgan por la mediana de las rondas (TUK_BENCH_REPETICIONES,
# 3 si falta). Imprime cifras, razones y qué metas se cumplieron; informa, no falla por una
# meta perdida.
#
# Uso: scripts/bench_servidor.sh [carpeta de compilación Release con -DTUK_BENCH=ON]
#      (sin carpeta compila la variante bench de scripts/compilar.sh). TUK_BENCH_DURACION
#      cambia los 5 s de cada corrida; la base de datos va en TMPDIR (/tmp si falta);
#      TUK_BENCH_NODE_MODULOS, la carpeta node_modules con better-sqlite3 (build/node/node_modules).
set -euo pipefail
export LC_ALL=C  # números con punto decimal para awk y wrk
raiz="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-}"
if [ -z "$dir" ]; then dir="$(bash "$raiz/scripts/compilar.sh" bench)"; fi
dir="$(cd "$dir" && pwd)"
duracion="${TUK_BENCH_DURACION:-5s}"

segs_corrida="${duracion%s}"
[[ "$segs_corrida" =~ ^[0-9]+$ ]] || { echo "TUK_BENCH_DURACION debe ser segundos enteros (5s): $duracion" >&2; exit 2; }

tuk="$dir/tuk"
base="$dir/bench/servidor/bench_http_base"
for f in "$tuk" "$base"; do
  [ -x "$f" ] || { echo "falta $f (compila tuk y bench_http_base)" >&2; exit 1; }
done
for p in wrk sqlite3 curl jq cc; do
  command -v "$p" >/dev/null || { echo "falta $p" >&2; exit 1; }
done
modulos="${TUK_BENCH_NODE_MODULOS:-$raiz/build/node/node_modules}"
hay_node=1
if ! command -v node >/dev/null || [ ! -d "$modulos/better-sqlite3" ]; then
  hay_node=0
  echo "sin Node.js con better-sqlite3 en $modulos (scripts/instalar.sh bench lo instala): van sin esas razones" >&2
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/tuk_bench_servidor_XXXXXX")"
pid_tuk=""
pid_base=""
pid_node=""
pid_wrk=""

# Para un proceso propio por su pid: TERM, y KILL si no se fue en 5 s.
parar() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
limpiar() {
  parar "$pid_wrk"
  parar "$pid_node"
  parar "$pid_base"
  parar "$pid_tuk"
  rm -rf "$tmp"
}
trap limpiar EXIT
trap 'exit 130' INT TERM

# Token desechable de la corrida: va por el entorno, nunca por argv ni a la salida.
TUK_TOKEN="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export TUK_TOKEN
auth="Authorization: Bearer $TUK_TOKEN"

# --- Base de datos: dos hogares con un miembro cada uno; 1.000 abiertos en el de buscar ---
db="$tmp/tuk.db"
(cd "$tmp" && "$tuk" -migrate-only -db "$db") 2>"$tmp/migrar.log" || { cat "$tmp/migrar.log" >&2; exit 1; }
uuid() { cat /proc/sys/kernel/random/uuid; }
hogar_crear="$(uuid)"; persona_crear="$(uuid)"
hogar_buscar="$(uuid)"; persona_buscar="$(uuid)"
sqlite3 "$db" >/dev/null <<SQL
INSERT INTO hogar (id, nombre, creado_en) VALUES
  ('$hogar_crear', 'Casa crear', '2026-01-01T00:00:00Z'),
  ('$hogar_buscar', 'Casa buscar', '2026-01-01T00:00:00Z');
INSERT INTO persona (id, hogar_id, nombre, rol) VALUES
  ('$persona_crear', '$hogar_crear', 'Ana', 'adulto'),
  ('$persona_buscar', '$hogar_buscar', 'Beto', 'adulto');
-- El mismo reparto que bench_tools: con hora, de todo el día, estimados, sin fecha, con lista.
WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < 999)
INSERT INTO item (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en,
                  creado_por, origen, creado_en, estimado)
SELECT printf('0195b000-0000-7000-8000-%012d', j), '$hogar_buscar', 'pendiente ' || j,
       CASE WHEN j % 3 = 0 THEN 'evento' ELSE 'tarea' END,
       CASE WHEN j % 4 <> 3 THEN strftime('%Y-%m-%dT%H:%M:%SZ', '2026-03-05 12:00:00', '+' || (53 * j) || ' minutes') END,
       CASE WHEN j % 8 = 0 THEN strftime('%Y-%m-%dT%H:%M:%SZ', '2026-03-05 12:00:00', '+' || (53 * j + 60) || ' minutes') END,
       j % 10 = 5, CASE WHEN j % 5 = 0 THEN 'súper' END, CASE WHEN j % 2 = 0 THEN '$persona_buscar' END, NULL,
       '$persona_buscar', 'carga', strftime('%Y-%m-%dT%H:%M:%SZ', '2026-03-01 00:00:00', '+' || j || ' seconds'),
       j % 13 = 0
FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL

# Las bases de crudo y de Node: copias de la misma, en el mismo disco, antes de tocarla.
cp "$db" "$tmp/crudo.db"
cp "$db" "$tmp/node.db"
echo "== compilando crudo" >&2
cc -O2 -o "$tmp/crudo" "$raiz/bench/servidor/crudo.c" -lsqlite3

# --- Servidor real ---
puerto_libre() {
  local p
  for _ in $(seq 50); do
    p=$((30000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}
arrancar_tuk() {
  local puerto="$1"
  (cd "$tmp" && TUK_PUERTO="$puerto" exec "$tuk" -db "$db") 2>"$tmp/tuk.log" &
  pid_tuk=$!
  for _ in $(seq 100); do
    if ! kill -0 "$pid_tuk" 2>/dev/null; then wait "$pid_tuk" 2>/dev/null || true; pid_tuk=""; return 1; fi
    local st
    st="$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "$auth" -d "{\"hogar_id\":\"$hogar_crear\"}" \
      "http://127.0.0.1:$puerto/tools/contexto_hogar" || true)"
    [ "$st" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}
puerto_tuk=""
for _ in 1 2 3; do
  p="$(puerto_libre)"
  if arrancar_tuk "$p"; then puerto_tuk="$p"; break; fi
  parar "$pid_tuk"; pid_tuk=""
done
[ -n "$puerto_tuk" ] || { echo "tuk no arrancó:" >&2; cat "$tmp/tuk.log" >&2; exit 1; }
url_tuk="http://127.0.0.1:$puerto_tuk"

# Recibos de muestra: comprueban los datos y son el cuerpo fijo del servidor base.
curl -s -X POST -H "$auth" -d "{\"hogar_id\":\"$hogar_buscar\"}" "$url_tuk/tools/buscar_items" >"$tmp/buscar.json"
curl -s -X POST -H "$auth" \
  -d "{\"hogar_id\":\"$hogar_crear\",\"titulo\":\"muestra\",\"tipo\":\"tarea\",\"creado_por\":\"$persona_crear\",\"origen\":\"wrk\"}" \
  "$url_tuk/tools/crear_item" >"$tmp/crear.json"
n_items="$(jq '.items | length' "$tmp/buscar.json")"
[ "$n_items" = 200 ] || { echo "buscar_items devolvió $n_items ítems, se esperaban 200" >&2; exit 1; }
[ "$(jq '.ok and (.token_deshacer | length > 0)' "$tmp/crear.json")" = true ] || {
  echo "crear_item de muestra falló: $(cat "$tmp/crear.json")" >&2; exit 1; }
leer_mem() { awk -v k="$1:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$pid_tuk/status"; }
rss_inicio="$(leer_mem VmRSS)"

# --- Servidor base ---
"$base" --servir "$tmp/buscar.json" "$tmp/crear.json" >"$tmp/base.puerto" 2>"$tmp/base.log" &
pid_base=$!
for _ in $(seq 100); do
  grep -q '^puerto ' "$tmp/base.puerto" 2>/dev/null && break
  kill -0 "$pid_base" 2>/dev/null || { cat "$tmp/base.log" >&2; exit 1; }
  sleep 0.1
done
url_base="http://127.0.0.1:$(awk '/^puerto / { print $2 }' "$tmp/base.puerto")"

# --- Servidor Node ---
url_node=""
if [ "$hay_node" = 1 ]; then
  NODE_PATH="$modulos" node "$raiz/bench/servidor/node_servidor.js" "$tmp/node.db" >"$tmp/node.puerto" 2>"$tmp/node.log" &
  pid_node=$!
  for _ in $(seq 100); do
    grep -q '^puerto ' "$tmp/node.puerto" 2>/dev/null && break
    kill -0 "$pid_node" 2>/dev/null || { cat "$tmp/node.log" >&2; exit 1; }
    sleep 0.1
  done
  url_node="http://127.0.0.1:$(awk '/^puerto / { print $2 }' "$tmp/node.puerto")"
  n_node="$(curl -s -X POST -H "$auth" -d "{\"hogar_id\":\"$hogar_buscar\"}" "$url_node/tools/buscar_items" | jq '.items | length')"
  [ "$n_node" = 200 ] || { echo "Node: buscar_items devolvió $n_node ítems" >&2; exit 1; }
fi

# --- Corridas de wrk ---
# Latencia de wrk a milisegundos (us, ms, s, m).
a_ms() {
  awk '{ v = $1 + 0; u = $1; sub(/^[0-9.]+/, "", u);
         if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000;
         printf "%.2f", v }'
}
declare -A rps p50 p99 no2xx errs reqs colgadas
etiqueta="$(date +%s)"
# Conexiones con una petición que lleva más de 1 s sin leer (Recv-Q > 0 y lastrcv > 1000
# ms en ss): el pool de hilos atiende una conexión keep-alive por hilo, y wrk no cuenta la
# latencia de lo que nunca se contestó. El máximo de dos muestras a media corrida.
sin_atender() {  # puerto
  local segs="${duracion%s}" n max=0 i
  [[ "$segs" =~ ^[0-9]+$ && "$segs" -ge 4 ]] || { echo "-"; return; }
  sleep 2
  for i in 1 2; do
    n="$(ss -Htin state established "( sport = :$1 )" | awk '
      /^[0-9]/ { q = $1 + 0; next }
      q > 0 && match($0, /lastrcv:[0-9]+/) && substr($0, RSTART + 8, RLENGTH - 8) + 0 > 1000 { n++ }
      END { print n + 0 }')"
    [ "$n" -gt "$max" ] && max="$n"
    sleep 1.5
  done
  echo "$max"
}
correr() {  # ruta servidor conexiones [sufijo de la clave]
  local ruta="$1" srv="$2" c="$3" sufijo="${4:-}" url hilos f args
  url="$url_tuk"; [ "$srv" = base ] && url="$url_base"; [ "$srv" = node ] && url="$url_node"
  hilos=$((c < 2 ? c : 2))
  f="$tmp/wrk_${ruta}_${srv}_${c}${sufijo}.txt"
  args=("$hogar_buscar")
  # El sufijo de la repetición va en la etiqueta: títulos repetidos serían duplicados que
  # no escriben nada.
  [ "$ruta" = crear_item ] && args=("$hogar_crear" "$persona_crear" "$etiqueta-$srv-$c${sufijo:+r${sufijo#\#}}")
  echo "== wrk $ruta $srv c=$c$sufijo" >&2
  # Lo que quedó sucio de la fase anterior (las creaciones) se baja a disco ahora y no en
  # medio de la corrida.
  sync
  wrk -t"$hilos" -c"$c" -d"$duracion" --timeout 10s --latency -s "$raiz/bench/servidor/$ruta.lua" \
    "$url/tools/$ruta" -- "${args[@]}" >"$f" &
  pid_wrk=$!
  local k="$ruta|$srv|$c$sufijo"
  colgadas[$k]="$(sin_atender "${url##*:}")"
  wait "$pid_wrk" || { echo "wrk falló: $(cat "$f")" >&2; exit 1; }
  pid_wrk=""
  rps[$k]="$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$f")"
  p50[$k]="$(awk '$1 == "50%" { print $2 }' "$f" | a_ms)"
  p99[$k]="$(awk '$1 == "99%" { print $2 }' "$f" | a_ms)"
  no2xx[$k]="$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$f")"
  no2xx[$k]="${no2xx[$k]:-0}"
  errs[$k]="$(awk '/Socket errors:/ { gsub(/,/, ""); print $4 + $6 + $8 + $10 }' "$f")"
  errs[$k]="${errs[$k]:-0}"
  reqs[$k]="$(awk '/requests in/ { print $1 }' "$f")"
}
declare -A crudo
correr_crudo() {  # ronda
  echo "== crudo ronda $1" >&2
  sync
  crudo[$1]="$("$tmp/crudo" "$tmp/crudo.db" "$hogar_crear" "$persona_crear" "$segs_corrida" "$etiqueta-$1" |
    awk '$1 == "req/s" { print $2 }')"
}
conexiones=(1 8 32)
# El disco y el planificador de esta máquina cambian de un minuto a otro: cada ronda repite
# todas las corridas, alternando tuk y sus bases, y las metas se juzgan por la mediana de las
# razones de cada ronda. La clave de la ronda r > 1 lleva el sufijo "#r".
repeticiones="${TUK_BENCH_REPETICIONES:-3}"
[[ "$repeticiones" =~ ^[1-9][0-9]*$ ]] || { echo "TUK_BENCH_REPETICIONES inválido: $repeticiones" >&2; exit 2; }
suf() { [ "$1" = 1 ] && echo "" || echo "#$1"; }
for c in "${conexiones[@]}"; do correr buscar_items base "$c"; correr crear_item base "$c"; done
for r in $(seq "$repeticiones"); do
  correr_crudo "$r"
  for c in "${conexiones[@]}"; do
    correr crear_item tuk "$c" "$(suf "$r")"
    [ "$hay_node" = 1 ] && correr crear_item node "$c" "$(suf "$r")"
  done
  # Buscar no depende de cuánto crece la tabla: el índice de orden lee solo la página.
  for c in "${conexiones[@]}"; do
    correr buscar_items tuk "$c" "$(suf "$r")"
    [ "$hay_node" = 1 ] && correr buscar_items node "$c" "$(suf "$r")"
  done
done
# Otra vez buscar, ahora sobre la tabla crecida, y con las cachés de páginas de todas las
# conexiones del pool llenas antes de leer la memoria.
filas_item="$(sqlite3 "$db" "SELECT count(*) FROM item")"
correr buscar_items tuk 32 "+"

rss_fin="$(leer_mem VmRSS)"
hwm_fin="$(leer_mem VmHWM)"
hilos_tuk="$(awk '$1 == "Threads:" { print $2 }' "/proc/$pid_tuk/status")"
creados="$(sqlite3 "$db" "SELECT count(*) FROM item WHERE hogar_id = '$hogar_crear' AND origen = 'wrk' AND titulo <> 'muestra'")"
pedidos=0
for r in $(seq "$repeticiones"); do
  for c in "${conexiones[@]}"; do pedidos=$((pedidos + ${reqs[crear_item|tuk|$c$(suf "$r")]:-0})); done
done
errores_tool="$(grep -c 'error de tool' "$tmp/tuk.log" || true)"

# --- Tabla ---
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "-" }'; }
mediana() { tr ' ' '\n' | awk 'NF && $1 != "-"' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "servidor HTTP de herramientas: wrk $duracion por corrida, -t min(c,2), keep-alive, --latency, --timeout 10s"
echo "crudo = las sentencias de crear_item por la API C de SQLite, una transacción y un sync cada una, en bucle: req/s por ronda:" \
  "$(for r in $(seq "$repeticiones"); do printf '%s ' "${crudo[$r]}"; done)"
echo "node = Node.js $(node --version 2>/dev/null || echo '-') con better-sqlite3, mismas rutas y mismo trabajo; base = cpp-httplib desnudo, mismo recibo fijo"
echo "sin-atender = conexiones con una petición sin leer hace más de 1 s (ss, a media corrida): wrk no las ve en la latencia"
printf '%-13s %-5s %6s %9s %9s %9s %8s %7s %7s %10s %9s %9s %9s\n' \
  ruta srv conex 'req/s' 'p50 ms' 'p99 ms' p99/p50 no-2xx err-sock sin-atender tuk/base tuk/node tuk/crudo
fila() {  # ruta servidor clave ronda
  local k="$3" r="${4:-}" vs_base="" vs_node="" vs_crudo="" c
  c="${k##*|}"; c="${c%%#*}"
  if [ "$2" = tuk ] && [ -n "$r" ]; then
    vs_base="$(div "${rps[$k]}" "${rps[$1|base|$c]}")"
    vs_node="$(div "${rps[$k]}" "${rps[$1|node|$c$(suf "$r")]:-}")"
    [ "$1" = crear_item ] && vs_crudo="$(div "${rps[$k]}" "${crudo[$r]}")"
  fi
  printf '%-13s %-5s %6s %9s %9s %9s %8s %7s %7s %10s %9s %9s %9s\n' "$1" "$2" "${k##*|}" "${rps[$k]}" "${p50[$k]}" \
    "${p99[$k]}" "$(div "${p99[$k]}" "${p50[$k]}")" "${no2xx[$k]}" "${errs[$k]}" "${colgadas[$k]}" "$vs_base" \
    "$vs_node" "$vs_crudo"
}
for ruta in crear_item buscar_items; do
  for c in "${conexiones[@]}"; do
    fila "$ruta" base "$ruta|base|$c"
    for r in $(seq "$repeticiones"); do
      fila "$ruta" tuk "$ruta|tuk|$c$(suf "$r")" "$r"
      [ "$hay_node" = 1 ] && fila "$ruta" node "$ruta|node|$c$(suf "$r")"
    done
  done
done
k="buscar_items|tuk|32+"
printf '%-13s %-5s %6s %9s %9s %9s %8s %7s %7s %10s\n' buscar_items 'tuk+' 32 "${rps[$k]}" "${p50[$k]}" \
  "${p99[$k]}" "$(div "${p99[$k]}" "${p50[$k]}")" "${no2xx[$k]}" "${errs[$k]}" "${colgadas[$k]}" \
  "$(div "${rps[$k]}" "${rps[buscar_items|base|32]}")"
echo "tuk+ = la misma búsqueda tras las creaciones, con $filas_item filas en la tabla de ítems (antes 1.001):" \
  "$(div "${rps[$k]}" "${rps[buscar_items|tuk|32]}") del ritmo con la tabla chica"
echo
echo "servidor tuk: VmRSS al arrancar $rss_inicio MB; tras las corridas VmRSS $rss_fin MB, VmHWM $hwm_fin MB; hilos $hilos_tuk"
echo "crear_item: $creados ítems creados por wrk para $pedidos respuestas contadas; líneas \"error de tool\": $errores_tool"

# --- Razones, mediana de las rondas ---
razones() {  # ruta c numerador(tuk) denominador(node|crudo|p50)
  local out="" r k
  for r in $(seq "$repeticiones"); do
    k="$1|tuk|$2$(suf "$r")"
    case "$3" in
      node) out="$out $(div "${rps[$k]}" "${rps[$1|node|$2$(suf "$r")]:-}")" ;;
      crudo) out="$out $(div "${rps[$k]}" "${crudo[$r]}")" ;;
      p50) out="$out $(div "${p99[$k]}" "${p50[$k]}")" ;;
    esac
  done
  echo "$out"
}
echo
echo "razones (mediana de $repeticiones rondas; entre paréntesis, las de cada ronda):"
declare -A med
for c in "${conexiones[@]}"; do
  for par in "crear_item crudo" "crear_item node" "buscar_items node" "buscar_items p50" "crear_item p50"; do
    set -- $par
    rs="$(razones "$1" "$c" "$2")"
    med[$1|$2|$c]="$(echo $rs | mediana)"
    nombre="$1 / $2"; [ "$2" = p50 ] && nombre="$1 p99 / p50"
    printf '  c=%-3s %-24s %6s  (%s)\n' "$c" "$nombre" "${med[$1|$2|$c]}" "$(echo $rs)"
  done
done

# --- Metas ---
cumple() { if [ "$1" = 1 ]; then echo "CUMPLIDA   "; else echo "NO CUMPLIDA"; fi; }
al_menos() { awk -v r="$1" -v m="$2" 'BEGIN { print (r != "-" && r + 0 >= m) ? 1 : 0 }'; }
ok_buscar=1 detalle=""
for c in "${conexiones[@]}"; do
  detalle="$detalle c=$c: ${med[buscar_items|p50|$c]};"
  [ "$(awk -v r="${med[buscar_items|p50|$c]}" 'BEGIN { print (r != "-" && r + 0 <= 3) ? 1 : 0 }')" = 1 ] || ok_buscar=0
  for r in $(seq "$repeticiones"); do
    k="buscar_items|tuk|$c$(suf "$r")"
    # Una conexión que nunca recibe respuesta no entra en el p99 de wrk, pero su latencia
    # es toda la corrida: con una sola vez, la meta no se da por cumplida.
    if [ "${colgadas[$k]}" != "-" ] && [ "${colgadas[$k]}" -gt 0 ]; then
      detalle="$detalle (${colgadas[$k]} conexiones sin atender más de 1 s)"
      ok_buscar=0
    fi
  done
done
ok_mem="$(awk -v a="$rss_fin" -v b="$hwm_fin" 'BEGIN { print (a != "" && b != "" && a + 0 < 40 && b + 0 < 40) ? 1 : 0 }')"
echo
echo "metas (8 conexiones salvo que se diga):"
echo "  $(cumple "$(al_menos "${med[crear_item|crudo|8]}" 1.5)")  crear_item / crudo >= 1.5 (mejor 2): ${med[crear_item|crudo|8]}"
if [ "$hay_node" = 1 ]; then
  echo "  $(cumple "$(al_menos "${med[crear_item|node|8]}" 2)")  crear_item / Node >= 2: ${med[crear_item|node|8]}"
  echo "  $(cumple "$(al_menos "${med[buscar_items|node|8]}" 3)")  buscar_items (200 de 1.000) / Node >= 3: ${med[buscar_items|node|8]}"
else
  echo "  (sin Node: las metas contra Node no se miden en esta corrida)"
fi
echo "  $(cumple "$ok_buscar")  buscar_items p99 <= 3 x p50 en cada número de conexiones:$detalle"
echo "  $(cumple "$ok_mem")  memoria residente del servidor < 40 MB: VmRSS $rss_fin MB, VmHWM $hwm_fin MB"
