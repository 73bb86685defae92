#!/usr/bin/env bash
# Configura y compila una variante: release (servicio), prueba (ASan + UBSan, -Werror),
# bench (benchmarks) o fuzz (objetivos de libFuzzer con clang 16).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
variante="${1:-release}"
# Rutas relativas para ccache: otra copia del repositorio (la de CI) reaprovecha la caché.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}"
case "$variante" in
  release)
    dir="$raiz/build/release"
    opciones=(-DCMAKE_BUILD_TYPE=Release) ;;
  prueba)
    dir="$raiz/build/prueba"
    opciones=(-DCMAKE_BUILD_TYPE=Debug -DTUK_SANITIZE=ON -DTUK_WERROR=ON -DTUK_TESTS=ON) ;;
  bench)
    dir="$raiz/build/bench"
    opciones=(-DCMAKE_BUILD_TYPE=Release -DTUK_BENCH=ON) ;;
  fuzz)
    dir="$raiz/build/fuzz"
    opciones=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "variante desconocida: $variante (release, prueba, bench o fuzz)" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$raiz" -B "$dir" -G Ninja "${opciones[@]}" >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)" >&2
echo "$dir"
