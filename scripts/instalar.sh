#!/usr/bin/env bash
# Instala las dependencias del proyecto desde paquetes de Debian.
# Idempotente: si todo está instalado no toca apt. Con "fuzz" instala además lo que pide
# scripts/fuzz.sh (clang 16 con libFuzzer); con "llamadas", lo que pide
# scripts/revisar_llamadas.sh (strace, systemd-analyze, openssl, unshare, ip); con "bench",
# la base de comparación en Node.js de scripts/bench_servidor.sh (Node.js, npm y
# better-sqlite3 compilado aquí, en build/node). La suite no necesita ninguno.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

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
  libcairo2-dev libpango1.0-dev libpng-dev fonts-dejavu-core  # los dibujos que se mandan como foto
  espeak-ng opus-tools  # solo las pruebas de notas de voz: hacen notas OGG/Opus de verdad
  tzdata ca-certificates
)
case "${1:-}" in
  fuzz) PAQUETES+=(clang-16 libclang-rt-16-dev) ;;
  llamadas) PAQUETES+=(strace systemd openssl util-linux iproute2) ;;
esac
if [ "${1:-}" = "bench" ]; then
  # Un node que ya esté (de otra fuente) se usa tal cual; si no, el de Debian con sus cabeceras.
  if ! command -v node >/dev/null; then PAQUETES+=(nodejs libnode-dev); fi
  if ! command -v npm >/dev/null; then PAQUETES+=(npm); fi
  PAQUETES+=(python3 make)
fi

# better-sqlite3 se compila con las cabeceras del node instalado: los binarios hechos y las
# cabeceras que node-gyp bajaría de otro sitio no se pueden traer aquí.
instalar_node() {
  local dir="$raiz/build/node"
  if node -e "require('$dir/node_modules/better-sqlite3')" 2>/dev/null; then return 0; fi
  local mayor version=12.4.1 nodedir
  mayor="$(node -p 'process.versions.node.split(".")[0]')"
  [ "$mayor" -ge 20 ] || version=11.10.0
  nodedir="$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")"
  [ -f "$nodedir/include/node/node_api.h" ] || { echo "faltan las cabeceras de node en $nodedir/include/node" >&2; return 1; }
  echo "compilando better-sqlite3@$version para node $(node --version) (unos minutos)" >&2
  mkdir -p "$dir"
  npm_config_build_from_source=true npm_config_nodedir="$nodedir" \
    npm install --prefix "$dir" --no-audit --no-fund --loglevel=error "better-sqlite3@$version" >&2
}

faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

if [ ${#faltan[@]} -gt 0 ]; then
  echo "instalando: ${faltan[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi

if [ "${1:-}" = "bench" ]; then instalar_node; fi
