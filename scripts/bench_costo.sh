#!/usr/bin/env bash
# Un mes de una casa por el ejecutable real contra el Telegram falso y un modelo falso con
# las reglas de caché del servicio sobre un reloj simulado: llamadas por mensaje, tokens por
# clase, dólares por casa y mes según el libro de uso del ejecutable y el reparto del gasto.
#
# Uso: scripts/bench_costo.sh [COMMIT_ANTES]
#      Con COMMIT_ANTES, compila también ese commit en Release (en un worktree aparte, bajo
#      build/antes-<commit>) y lo mide antes, con la misma semilla.
#      TUK_BENCH_SEMILLA (7), TUK_BENCH_DIAS (30); TUK_MODELO=claude-haiku-4-5 mide ese modelo.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(bash "$raiz/scripts/compilar.sh" bench)"
cmake --build "$dir" --target bench_costo >&2
if [ $# -ge 1 ]; then
  commit="$(git -C "$raiz" rev-parse --short "$1")"
  antes="$raiz/build/antes-$commit"
  if [ ! -d "$antes/fuente" ]; then
    git -C "$raiz" worktree add --detach "$antes/fuente" "$commit" >&2
  fi
  export CCACHE_BASEDIR="$antes/fuente"
  if [ ! -f "$antes/release/build.ninja" ]; then
    cmake -S "$antes/fuente" -B "$antes/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$antes/release" --target tuk >&2
  export TUK_BENCH_A="$antes/release/tuk"
fi
exec "$dir/bench/costo/bench_costo"
