#!/usr/bin/env bash
# Instala las dependencias del proyecto desde paquetes de Debian.
# Idempotente: si todo está instalado no toca apt. Con "fuzz" instala además lo que pide
# scripts/fuzz.sh (clang 16 con libFuzzer); la suite no lo necesita.
set -euo pipefail

PAQUETES=(
  g++ cmake ninja-build pkg-config ccache
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev
  libcpp-httplib-dev
  nlohmann-json3-dev
  libabsl-dev
  libre2-dev
  libutf8proc-dev
  libssl-dev
  libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  wrk jq curl
  faketime libfaketime
  libical-dev  # solo las pruebas del calendario: el servicio no la usa
  tzdata ca-certificates
)
if [ "${1:-}" = "fuzz" ]; then
  PAQUETES+=(clang-16 libclang-rt-16-dev)
fi

faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

if [ ${#faltan[@]} -eq 0 ]; then
  exit 0
fi

echo "instalando: ${faltan[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
