#!/usr/bin/env bash
# Instala las dependencias del proyecto desde paquetes de Debian.
# Idempotente: si todo está instalado no toca apt. Con "fuzz" instala además lo que pide
# scripts/fuzz.sh (clang 16 con libFuzzer), y con "llamadas" lo que pide
# scripts/revisar_llamadas.sh (strace, systemd-analyze, openssl, unshare, ip); la suite no
# necesita ninguno de los dos.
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
  tzdata ca-certificates
)
case "${1:-}" in
  fuzz) PAQUETES+=(clang-16 libclang-rt-16-dev) ;;
  llamadas) PAQUETES+=(strace systemd openssl util-linux iproute2) ;;
esac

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
