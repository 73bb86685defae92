#!/usr/bin/env bash
# Los botones de punta a punta: el ejecutable real en Release contra el Telegram falso y un
# modelo falso que no debe recibir ninguna llamada. Una pulsación (mediana y p99), 100 chats
# pulsando a la vez y /lista de 40 cosas, cada cifra contra /ayuda medido en la misma corrida.
#
# Uso: scripts/bench_botones.sh [pulsacion] [cien] [lista]
#      TUK_BENCH_PULSACIONES (300), TUK_BENCH_LISTAS (50), TUK_BENCH_RITMO (ver bench_botones).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/instalar.sh" >&2
dir="$(bash "$raiz/scripts/compilar.sh" bench)"
cmake --build "$dir" --target bench_botones tuk >&2
exec "$dir/bench/botones/bench_botones" "$@"
