#!/usr/bin/env bash
# Compara dos ejecutables de tuk (antes y después de un cambio) en la carga de escritura
# del servidor HTTP: crear_item con wrk a 8 y 32 conexiones keep-alive, alternando A y B en
# la misma corrida (A B A B ...) para que el ruido de la máquina caiga parejo. Cada
# ejecutable sirve su propia base nueva. Imprime peticiones por segundo de cada corrida, la
# mediana por lado y la razón B/A, y las respuestas que no fueron 2xx (deben ser 0).
#
# Uso: scripts/bench_escrituras_ab.sh TUK_A TUK_B
#      TUK_BENCH_REPETICIONES (3 si falta) y TUK_BENCH_DURACION (5s si falta).
set -euo pipefail
export LC_ALL=C
raiz="$(cd "$(dirname "$0")/.." && pwd)"
a="$(readlink -f "$1")"; b="$(readlink -f "$2")"
reps="${TUK_BENCH_REPETICIONES:-3}"
dur="${TUK_BENCH_DURACION:-5s}"
for p in wrk sqlite3; do command -v "$p" >/dev/null || { echo "falta $p" >&2; exit 1; }; done
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tuk_ab_XXXXXX")"
pid=""
limpiar() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap limpiar EXIT
TUK_TOKEN="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export TUK_TOKEN

puerto_libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Arranca `bin` sobre una base nueva con un hogar y una persona; deja pid y puerto.
arrancar() {
  local bin="$1" dir="$2"
  mkdir -p "$dir"
  "$bin" -migrate-only -db "$dir/tuk.db" 2>/dev/null
  sqlite3 "$dir/tuk.db" "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h', 'Casa', '2026-01-01T00:00:00Z');
    INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('p', 'h', 'Ana', 'adulto');"
  puerto="$(puerto_libre)"
  (cd "$dir" && TUK_PUERTO="$puerto" exec "$bin" -db tuk.db 2>"$dir/log") &
  pid=$!
  for _ in $(seq 100); do
    grep -q "escuchando en" "$dir/log" 2>/dev/null && curl -s -o /dev/null "http://127.0.0.1:$puerto/" && return 0
    sleep 0.1
  done
  echo "no arrancó $bin" >&2; cat "$dir/log" >&2; exit 1
}

declare -A cifras
no2xx=0
for c in 8 32; do
  for r in $(seq "$reps"); do
    for lado in A B; do
      bin="$a"; [ "$lado" = B ] && bin="$b"
      arrancar "$bin" "$tmp/$lado-$c-$r"
      f="$tmp/wrk-$lado-$c-$r.txt"
      wrk -t2 -c"$c" -d"$dur" --timeout 10s -s "$raiz/bench/servidor/crear_item.lua" \
        "http://127.0.0.1:$puerto/tools/crear_item" -- h p "$lado$c$r" >"$f"
      kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
      rps="$(awk '/Requests\/sec/ {print $2}' "$f")"
      malas="$(awk '/Non-2xx/ {print $5}' "$f")"
      no2xx=$((no2xx + ${malas:-0}))
      cifras[$lado-$c]="${cifras[$lado-$c]:-} $rps"
      echo "c=$c corrida $r $lado: $rps pet/s, no 2xx: ${malas:-0}"
    done
  done
done
mediana() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for c in 8 32; do
  ma="$(echo "${cifras[A-$c]}" | mediana)"; mb="$(echo "${cifras[B-$c]}" | mediana)"
  echo "crear_item c=$c: A $ma pet/s, B $mb pet/s, B/A $(awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", b/a}')"
done
echo "respuestas no 2xx en total: $no2xx"
