#!/usr/bin/env bash
# Instala tuk como servicio de systemd en una orden (como root):
#   bash scripts/instalar_servicio.sh --env .env
# Compila Release si hace falta, crea el usuario de sistema tuk, /var/lib/tuk (0750) y
# /var/lib/tuk/respaldos (0700), copia el ejecutable, las unidades (tuk.service y el respaldo
# diario tuk-respaldo.timer con su servicio) y la documentación, deja el .env en /var/lib/tuk
# (0600, de tuk) y habilita y arranca las unidades; una unidad que ya estaba habilitada y
# alguien paró queda parada (lo dice). Correrlo otra vez no cambia nada y lo dice;
# --desinstalar quita unidades, ejecutable y documentación y deja los datos.
#
# Dentro de /var/lib/tuk escribe el usuario tuk: nada de ahí se sigue si es un enlace (se
# rehúsa si .env o .env.anterior no son archivos comunes) y los temporales se arman fuera.
#
# Con --raiz DIR instala debajo de DIR como si fuera / (para empaquetar o probar): el usuario
# se escribe en DIR/etc/passwd, DIR/etc/group, DIR/etc/shadow y DIR/etc/gshadow (con
# useradd --prefix; se crean vacíos si faltan), se habilita con systemctl --root=DIR y nunca se
# toca el systemd ni las cuentas de esta máquina.
set -euo pipefail
# Modos previsibles para las carpetas que se crean de paso (los archivos llevan el suyo).
umask 022
repo="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=env_leer.sh
source "$repo/scripts/env_leer.sh"

uso() {
  cat <<'FIN'
uso: instalar_servicio.sh [--env ARCHIVO [--mover]] [--guardar-anterior] [--binario RUTA] [--raiz DIR]
     instalar_servicio.sh --desinstalar [--raiz DIR]
  --env ARCHIVO   el .env del servicio: se copia a /var/lib/tuk/.env (0600, del usuario tuk)
  --mover         con --env: lo mueve en vez de copiarlo (no queda otra copia del secreto)
  --guardar-anterior  con --env: el .env que se reemplaza queda en .env.anterior; sin esto
                  no se guarda, y un .env.anterior que quedó de antes se borra
  --binario RUTA  instala ese ejecutable en vez de compilar Release (build/release/tuk)
  --raiz DIR      instala debajo de DIR como si fuera /, sin tocar systemd ni las cuentas
  --desinstalar   quita la unidad, el ejecutable y el README; deja /var/lib/tuk y el usuario
FIN
}

falla() {
  echo "instalar_servicio: $*" >&2
  exit 1
}

argumentos="$*"
raiz=""
env_origen=""
mover=0
guardar_anterior=0
binario=""
desinstalar=0
while [ $# -gt 0 ]; do
  case "$1" in
    --env) [ $# -ge 2 ] || { uso >&2; exit 2; }; env_origen="$2"; shift 2 ;;
    --mover) mover=1; shift ;;
    --guardar-anterior) guardar_anterior=1; shift ;;
    --binario) [ $# -ge 2 ] || { uso >&2; exit 2; }; binario="$2"; shift 2 ;;
    --raiz) [ $# -ge 2 ] || { uso >&2; exit 2; }; raiz="$2"; shift 2 ;;
    --desinstalar) desinstalar=1; shift ;;
    -h|--help) uso; exit 0 ;;
    *) echo "instalar_servicio: opción desconocida: $1" >&2; uso >&2; exit 2 ;;
  esac
done
if [ "$mover" = 1 ] && [ -z "$env_origen" ]; then
  falla "--mover va con --env ARCHIVO"
fi
if [ "$desinstalar" = 1 ] && { [ -n "$env_origen" ] || [ -n "$binario" ]; }; then
  falla "--desinstalar no lleva --env ni --binario"
fi
# Dueños y modos exactos solo los puede poner root, también dentro de --raiz.
if [ "$(id -u)" -ne 0 ]; then
  falla "hay que correrlo como root: sudo bash scripts/instalar_servicio.sh $argumentos"
fi
if [ -n "$raiz" ]; then
  mkdir -p "$raiz"
  raiz="$(cd "$raiz" && pwd)"
  [ "$raiz" != "/" ] || raiz=""
fi

p_bin="$raiz/usr/local/bin/tuk"
p_unidad="$raiz/etc/systemd/system/tuk.service"
p_respaldo="$raiz/etc/systemd/system/tuk-respaldo.service"
p_reloj="$raiz/etc/systemd/system/tuk-respaldo.timer"
p_doc="$raiz/usr/local/share/doc/tuk/README.md"
p_doc_operar="$raiz/usr/local/share/doc/tuk/operar.md"
p_datos="$raiz/var/lib/tuk"
p_respaldos="$p_datos/respaldos"
p_env="$p_datos/.env"

cambios=0
hecho() {
  echo "$*"
  cambios=$((cambios + 1))
}

# systemctl contra el árbol de --raiz (sin el systemd de la máquina) o contra esta máquina.
ctl() {
  if [ -n "$raiz" ]; then
    systemctl --root="$raiz" "$@"
  else
    systemctl "$@"
  fi
}
# El systemd de esta máquina está corriendo (la misma prueba que usa sd_booted).
systemd_vivo() {
  [ -z "$raiz" ] && [ -d /run/systemd/system ]
}

# ---------------------------------------------------------------------------- desinstalar
if [ "$desinstalar" = 1 ]; then
  if command -v systemctl >/dev/null 2>&1; then
    for u in tuk.service tuk-respaldo.timer; do
      if systemd_vivo && systemctl is-active --quiet "$u"; then
        systemctl stop "$u"
        hecho "paré $u"
      fi
      if ctl is-enabled --quiet "$u" 2>/dev/null; then
        salida="$(ctl disable "$u" 2>&1)" || { echo "$salida" >&2; falla "no pude deshabilitar $u"; }
        hecho "deshabilité $u"
      fi
    done
  fi
  quitada=0
  for f in "$p_unidad" "$p_respaldo" "$p_reloj" "$p_bin" "$p_doc" "$p_doc_operar"; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      rm -f "$f"
      hecho "quité $f"
      case "$f" in "$p_unidad" | "$p_respaldo" | "$p_reloj") quitada=1 ;; esac
    fi
  done
  rmdir "$(dirname "$p_doc")" 2>/dev/null || true
  if [ "$quitada" = 1 ] && systemd_vivo; then
    systemctl daemon-reload
  fi
  if [ "$cambios" = 0 ]; then
    echo "nada que quitar: tuk no estaba instalado"
  fi
  if [ -d "$p_datos" ]; then
    echo "dejé $p_datos (la base, .env y los respaldos) y el usuario tuk; si ya no los quieres: rm -r $p_datos && userdel tuk"
  fi
  exit 0
fi

# ------------------------------------------------------------------------------- instalar
# Todo lo que puede fallar por lo que se pidió se revisa antes de tocar nada.
if [ -n "$env_origen" ] && [ ! -f "$env_origen" ]; then
  falla "no encuentro el .env $env_origen"
fi
if [ -n "$binario" ] && [ ! -x "$binario" ]; then
  falla "$binario no es un ejecutable"
fi
if [ "$guardar_anterior" = 1 ] && [ -z "$env_origen" ]; then
  falla "--guardar-anterior va con --env ARCHIVO"
fi
# La carpeta de datos es del usuario tuk: un enlace ahí (o un enlace duro a un archivo ajeno)
# haría que root escribiera, cambiara de dueño o copiara lo que el enlace apunta.
for f in "$p_env" "$p_env.anterior"; do
  if [ -L "$f" ] || { [ -e "$f" ] && [ ! -f "$f" ]; }; then
    falla "$f no es un archivo común (¿un enlace?): no toco nada; revísalo y bórralo a mano"
  fi
  if [ -f "$f" ] && [ "$(stat -c %h "$f")" != 1 ]; then
    falla "$f tiene otros nombres (enlace duro): no toco nada; revísalo y bórralo a mano"
  fi
done
if [ -L "$p_respaldos" ] || { [ -e "$p_respaldos" ] && [ ! -d "$p_respaldos" ]; }; then
  falla "$p_respaldos no es una carpeta (¿un enlace?): no toco nada; revísalo y bórralo a mano"
fi
command -v useradd >/dev/null 2>&1 || falla "falta useradd (paquete passwd)"

if [ -z "$binario" ]; then
  # Compila solo lo que cambió: si Release está al día, ninja no hace nada.
  bash "$repo/scripts/instalar.sh"
  # Con sudo se compila como quien lo pidió: build/ no queda de root en su repositorio.
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    binario="$(runuser -u "$SUDO_USER" -- bash "$repo/scripts/compilar.sh" release)/tuk"
  else
    binario="$(bash "$repo/scripts/compilar.sh" release)/tuk"
  fi
fi

# El usuario de sistema, sin casa propia fuera de la carpeta de datos y sin shell.
if [ -n "$raiz" ]; then
  mkdir -p "$raiz/etc"
  for f in passwd group shadow gshadow; do
    if [ ! -e "$raiz/etc/$f" ]; then
      : > "$raiz/etc/$f"
      case "$f" in shadow|gshadow) chmod 0640 "$raiz/etc/$f" ;; *) chmod 0644 "$raiz/etc/$f" ;; esac
    fi
  done
  existe_usuario() { awk -F: '$1 == "tuk" { e = 1 } END { exit !e }' "$raiz/etc/passwd"; }
  existe_grupo() { awk -F: '$1 == "tuk" { e = 1 } END { exit !e }' "$raiz/etc/group"; }
  useradd_() { useradd --prefix "$raiz" "$@"; }
  id_de() { awk -F: -v c="$1" '$1 == "tuk" { print $c; exit }' "$raiz/etc/passwd"; }
else
  existe_usuario() { getent passwd tuk >/dev/null; }
  existe_grupo() { getent group tuk >/dev/null; }
  useradd_() { useradd "$@"; }
  id_de() { getent passwd tuk | cut -d: -f"$1"; }
fi
if ! existe_usuario; then
  # Un grupo tuk que ya existe se usa; si no, se crea con el usuario.
  if existe_grupo; then grupo=(--gid tuk); else grupo=(--user-group); fi
  useradd_ --system --home-dir /var/lib/tuk --no-create-home --shell /usr/sbin/nologin "${grupo[@]}" tuk
  hecho "creé el usuario de sistema tuk"
fi
uid="$(id_de 3)"
gid="$(id_de 4)"
[ -n "$uid" ] && [ -n "$gid" ] || falla "no encuentro el uid del usuario tuk"

# Pone dueño y modo si no son los pedidos, y lo cuenta. Nunca a través de un enlace.
ajustar() {
  local ruta="$1" dueno="$2" modo="$3" antes
  [ ! -L "$ruta" ] || falla "$ruta es un enlace: no lo sigo"
  antes="$(stat -c '%u:%g %a' "$ruta")"
  if [ "$antes" != "$dueno $modo" ]; then
    chown -h "$dueno" "$ruta"
    chmod "$modo" "$ruta"
    hecho "arreglé $ruta: era ${antes/ / con modo }, ahora $dueno con modo $modo"
  fi
}

# Copia al lado y renombra: el ejecutable puede estar corriendo, y un lector nunca ve un
# archivo a medias. Dentro de la carpeta de datos el temporal se arma en la de arriba (de
# root, mismo disco): tuk no puede cambiarlo por un enlace antes del renombre, y el renombre
# reemplaza el nombre, no lo que un enlace apunte.
copiar() {
  local origen="$1" destino="$2" dueno="$3" modo="$4" tmp donde
  mkdir -p "$(dirname "$destino")"
  donde="$(dirname "$destino")"
  [ "$donde" != "$p_datos" ] || donde="$(dirname "$p_datos")"
  tmp="$(mktemp "$donde/.$(basename "$destino").XXXXXX")"
  cp -P "$origen" "$tmp"
  chown -h "$dueno" "$tmp"
  chmod "$modo" "$tmp"
  mv -fT "$tmp" "$destino"
}

# Instala ORIGEN en DESTINO si el contenido difiere (y deja nuevo=1); si es igual, solo revisa
# dueño y modo. No devuelve el resultado por el estado: set -e no rige dentro de una condición.
nuevo=0
instalar() {
  local origen="$1" destino="$2" dueno="$3" modo="$4"
  nuevo=0
  if [ -f "$destino" ] && cmp -s "$origen" "$destino"; then
    ajustar "$destino" "$dueno" "$modo"
    return 0
  fi
  copiar "$origen" "$destino" "$dueno" "$modo"
  hecho "instalé $destino"
  nuevo=1
}

if [ ! -d "$p_datos" ]; then
  mkdir -p "$(dirname "$p_datos")"
  install -d -o "$uid" -g "$gid" -m 0750 "$p_datos"
  hecho "creé $p_datos (0750, del usuario tuk)"
else
  ajustar "$p_datos" "$uid:$gid" 750
fi
if [ ! -d "$p_respaldos" ]; then
  install -d -o "$uid" -g "$gid" -m 0700 "$p_respaldos"
  hecho "creé $p_respaldos (0700, del usuario tuk)"
else
  ajustar "$p_respaldos" "$uid:$gid" 700
fi

instalar "$binario" "$p_bin" 0:0 755
hay_nuevo=$nuevo
instalar "$repo/deploy/tuk.service" "$p_unidad" 0:0 644
unidad_nueva=$nuevo
[ "$nuevo" = 0 ] || hay_nuevo=1
instalar "$repo/deploy/tuk-respaldo.service" "$p_respaldo" 0:0 644
[ "$nuevo" = 0 ] || unidad_nueva=1
instalar "$repo/deploy/tuk-respaldo.timer" "$p_reloj" 0:0 644
[ "$nuevo" = 0 ] || unidad_nueva=1
instalar "$repo/README.md" "$p_doc" 0:0 644
instalar "$repo/docs/operar.md" "$p_doc_operar" 0:0 644

if [ -n "$env_origen" ]; then
  if [ -f "$p_env" ] && cmp -s "$env_origen" "$p_env"; then
    :
  else
    if [ -f "$p_env" ] && [ "$guardar_anterior" = 1 ]; then
      # Pedido: el anterior puede traer un TUK_TOKEN o una clave que no están en el nuevo.
      copiar "$p_env" "$p_env.anterior" "$uid:$gid" 600
      hecho "guardé el .env anterior en $p_env.anterior"
    fi
    copiar "$env_origen" "$p_env" "$uid:$gid" 600
    hecho "puse $env_origen en $p_env (0600, del usuario tuk)"
    hay_nuevo=1
  fi
  if [ "$mover" = 1 ] && [ "$(realpath "$env_origen")" != "$(realpath "$p_env")" ]; then
    rm -f "$env_origen"
    hecho "borré $env_origen: el secreto queda solo en $p_env"
  fi
fi
# Un .env.anterior guarda el token viejo: solo queda si se pidió esta vez.
if [ "$guardar_anterior" = 0 ] && [ -f "$p_env.anterior" ]; then
  rm -f "$p_env.anterior"
  hecho "borré $p_env.anterior: guardaba el .env viejo con sus secretos (--guardar-anterior para conservarlo)"
fi
listo_env=0
if [ -f "$p_env" ]; then
  ajustar "$p_env" "$uid:$gid" 600
  listo_env=1
  for clave in TUK_TELEGRAM_TOKEN TUK_CODIGO_ALTA; do
    tuk_env_tiene "$p_env" "$clave" || echo "ojo: a $p_env le falta $clave: el bot no arranca sin ella"
  done
  tuk_env_tiene "$p_env" ANTHROPIC_API_KEY ||
    echo "ojo: $p_env no trae ANTHROPIC_API_KEY: el bot solo va a atender comandos, no a conversar"
fi

# --------------------------------------------------------------------------------- systemd
if ! command -v systemctl >/dev/null 2>&1; then
  echo "no hay systemctl en esta máquina: la unidad quedó en $p_unidad para cuando lo haya"
elif [ "$listo_env" = 0 ]; then
  # Habilitarla sin .env la dejaría reiniciándose cada 5 s para siempre.
  echo "falta $p_env: no habilito el servicio todavía; pon el .env con: bash scripts/instalar_servicio.sh --env RUTA${raiz:+ --raiz $raiz}"
else
  if systemd_vivo && [ "$unidad_nueva" = 1 ]; then
    systemctl daemon-reload
  fi
  # Solo se arranca lo que se habilita en esta corrida (la primera instalación). Una unidad ya
  # habilitada y parada la paró alguien, quizá para volver atrás o restaurar la base: se
  # deja así y se dice.
  recien_servicio=0
  recien_reloj=0
  for u in tuk.service tuk-respaldo.timer; do
    if ! ctl is-enabled --quiet "$u" 2>/dev/null; then
      # Fuera de un systemd vivo, systemctl escribe los enlaces sin hablar con nadie y avisa
      # de unidades que no ve; eso no es falla.
      salida="$(ctl enable "$u" 2>&1)" || { echo "$salida" >&2; falla "no pude habilitar $u"; }
      hecho "habilité $u"
      case "$u" in tuk.service) recien_servicio=1 ;; *) recien_reloj=1 ;; esac
    fi
  done
  if [ -n "$raiz" ]; then
    echo "instalado debajo de $raiz; el systemd de esta máquina no se tocó"
  elif ! systemd_vivo; then
    echo "systemd no está corriendo en esta máquina: tuk.service quedó habilitado para el próximo arranque; cuando systemd corra: systemctl daemon-reload && systemctl start tuk"
  elif ! systemctl is-active --quiet tuk.service; then
    if [ "$recien_servicio" = 1 ]; then
      systemctl start tuk.service
      hecho "arranqué tuk.service (journalctl -u tuk -f para ver su registro)"
    else
      echo "tuk.service está parado y así lo dejo (no arranco un servicio que alguien paró); cuando quieras: systemctl start tuk"
    fi
  elif [ "$hay_nuevo" = 1 ]; then
    systemctl restart tuk.service
    hecho "reinicié tuk.service para que tome los cambios"
  fi
  if systemd_vivo && ! systemctl is-active --quiet tuk-respaldo.timer; then
    if [ "$recien_reloj" = 1 ]; then
      systemctl start tuk-respaldo.timer
      hecho "arranqué tuk-respaldo.timer (un respaldo por día en $p_respaldos)"
    else
      echo "tuk-respaldo.timer está parado y así lo dejo; cuando quieras: systemctl start tuk-respaldo.timer"
    fi
  fi
fi

if [ "$cambios" = 0 ]; then
  echo "nada que cambiar: tuk ya estaba instalado y al día"
fi
