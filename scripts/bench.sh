#!/usr/bin/env bash
# Compila en Release con los benchmarks y corre los pedidos (todos si no se nombra ninguno).
# Cada benchmark informa su línea base medida en la misma corrida; la cifra es la razón.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh"
dir="$(bash "$raiz/scripts/compilar.sh" bench)"
if [ $# -eq 0 ]; then set -- $(cd "$dir/bench" && find . -maxdepth 2 -type f -name 'bench_*' -perm -u+x -printf '%f\n' | sort); fi
for b in "$@"; do
  exe="$(find "$dir/bench" -maxdepth 2 -type f -name "$b" | head -1)"
  echo "== $b" >&2
  "$exe" --benchmark_counters_tabular=true
done
