#!/usr/bin/env bash
# Compila los objetivos de fuzzing con libFuzzer (clang 16, ASan + UBSan + LeakSanitizer) y
# corre cada uno el tiempo dado, de a tantos a la vez como núcleos haya. Parte del corpus de
# fuzz/corpus/<objetivo> sin tocarlo: lo que encuentra queda en build/fuzz/trabajo y las
# entradas que hacen fallar, en build/fuzz/hallazgos/<objetivo>. Al final, una línea por
# objetivo con ejecuciones y hallazgos; sale con 1 si hubo alguno.
# Uso: scripts/fuzz.sh [segundos por objetivo, 600 si falta] [objetivo ...]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
segundos="${1:-600}"
shift || true
bash "$raiz/scripts/instalar.sh" fuzz
dir="$(bash "$raiz/scripts/compilar.sh" fuzz)"
if [ $# -gt 0 ]; then
  objetivos=("$@")
else
  objetivos=()
  for c in "$raiz"/fuzz/corpus/*/; do objetivos+=("$(basename "$c")"); done
fi

correr() {
  local o="$1"
  local trabajo="$dir/trabajo/$o" hallazgos="$dir/hallazgos/$o"
  mkdir -p "$trabajo" "$hallazgos"
  # -rss_limit_mb: una entrada que infle la memoria también es un hallazgo.
  "$dir/fuzz/fuzz_$o" "$trabajo" "$raiz/fuzz/corpus/$o" \
    -max_total_time="$segundos" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$hallazgos/" >"$dir/trabajo/$o.log" 2>&1 || true
  local ejec hallados
  ejec="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/trabajo/$o.log" | awk '{print $2}' | tail -1)"
  hallados="$(find "$hallazgos" -type f | wc -l)"
  printf '%-18s %12s ejecuciones en %ss, corpus %5s, hallazgos %s\n' "$o" "${ejec:-?}" "$segundos" \
    "$(find "$trabajo" -type f | wc -l)" "$hallados"
}

export -f correr
export dir raiz segundos
printf '%s\n' "${objetivos[@]}" | xargs -P "$(nproc)" -I{} bash -c 'correr "$@"' _ {} | tee "$dir/resumen.txt"
if grep -q 'hallazgos [1-9]' "$dir/resumen.txt"; then
  echo "hubo hallazgos: ver $dir/hallazgos y $dir/trabajo/<objetivo>.log" >&2
  exit 1
fi
