#!/usr/bin/env bash
# Corrida larga de `tuk -bot` contra los pares falsos con carga mixta constante; mide RSS,
# descriptores e hilos cada 10 s y dice si quedaron planos (ver bench/soak/soak.cpp).
# Uso: scripts/soak.sh [segundos, 3600 si falta] [mensajes por segundo, 2 si falta]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(bash "$raiz/scripts/compilar.sh" bench)"
ninja -C "$dir" soak >&2
exec "$dir/bench/soak/soak" "${1:-3600}" "${2:-2}"
