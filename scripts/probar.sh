#!/usr/bin/env bash
# Instala lo que falte, compila la configuración de prueba (ASan + UBSan) y corre todas
# las pruebas con CTest.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh"
dir="$(bash "$raiz/scripts/compilar.sh" prueba)"
cd "$dir"
exec ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
