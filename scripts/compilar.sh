#!/usr/bin/env bash
# Configura y compila una variante: release (servicio) o prueba (ASan + UBSan, -Werror).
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
  *) echo "variante desconocida: $variante (release, prueba o bench)" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$raiz" -B "$dir" -G Ninja "${opciones[@]}" >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)" >&2
echo "$dir"
