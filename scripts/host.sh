#!/usr/bin/env bash
# Hosts a game for friends in one step: builds the game server when it is not built yet,
# keeps its accounts in your data folder, starts it with name sign-in on every address of
# this machine, and prints the addresses your friends type into the game's "Server..." box.
#
#   scripts/host.sh [--port N] [--password | --password-file FILE]
#                   [--tls-cert FILE --tls-key FILE]
#
#   --port N              the port to listen on (default 24650)
#   --password            make a new random password that players must give; it is printed
#                         and kept in a file only you can read, beside the database
#   --password-file FILE  players must give the password in FILE
#   --tls-cert, --tls-key serve https with this certificate chain and key (PEM)
#
# The database is ${XDG_DATA_HOME:-~/.local/share}/volbrand2d/host/accounts.db. Ctrl-C stops
# the server cleanly. VOLBRAND_SERVER_PROGRAM names a server program to use instead of the
# one built here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  sed -n '6,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}
fail() {
  echo "host.sh: $*" >&2
  exit 2
}

port=24650
make_password=0
password_file=""
tls_cert=""
tls_key=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || fail "--port needs a value"; port="$2"; shift 2 ;;
    --password) make_password=1; shift ;;
    --password-file) [ $# -ge 2 ] || fail "--password-file needs a value"; password_file="$2"; shift 2 ;;
    --tls-cert) [ $# -ge 2 ] || fail "--tls-cert needs a value"; tls_cert="$2"; shift 2 ;;
    --tls-key) [ $# -ge 2 ] || fail "--tls-key needs a value"; tls_key="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; fail "unknown option $1" ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) fail "--port needs a whole number from 1 to 65535, found '$port'" ;;
esac
if [ "${#port}" -gt 5 ] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  fail "--port needs a whole number from 1 to 65535, found '$port'"
fi
if [ "$make_password" = 1 ] && [ -n "$password_file" ]; then
  fail "give --password or --password-file, not both"
fi
if { [ -n "$tls_cert" ] && [ -z "$tls_key" ]; } || { [ -z "$tls_cert" ] && [ -n "$tls_key" ]; }; then
  fail "--tls-cert and --tls-key go together"
fi

# The server program: given, built already, or built now (the server preset, into build-server/).
server="${VOLBRAND_SERVER_PROGRAM:-}"
if [ -z "$server" ]; then
  for candidate in "$root/build-server/volbrand-server" "$root/build/volbrand-server"; do
    if [ -x "$candidate" ]; then
      server="$candidate"
      break
    fi
  done
fi
if [ -z "$server" ]; then
  echo "building the game server (into build-server/; scripts/setup.sh installs what it needs)" >&2
  (cd "$root" && cmake --preset server >&2 && cmake --build --preset server --target volbrand-server >&2)
  server="$root/build-server/volbrand-server"
fi
[ -x "$server" ] || fail "no server program at $server"

data="${XDG_DATA_HOME:-$HOME/.local/share}/volbrand2d/host"
mkdir -p "$data"
chmod 700 "$data"

# Ten letters from an alphabet without look-alikes (no i, l, o): about 45 bits.
random_password() {
  local alphabet=abcdefghjkmnpqrstuvwxyz made="" byte
  while [ "${#made}" -lt 10 ]; do
    for byte in $(od -An -tu1 -N 32 /dev/urandom); do
      # 230 = 10 * 23: bytes past it would favour the first letters.
      if [ "$byte" -lt 230 ] && [ "${#made}" -lt 10 ]; then
        made+="${alphabet:$((byte % 23)):1}"
      fi
    done
  done
  printf '%s' "$made"
}

password=""
if [ "$make_password" = 1 ]; then
  password="$(random_password)"
  password_file="$data/password"
  (
    umask 077
    rm -f "$password_file"
    printf '%s\n' "$password" >"$password_file"
  )
  chmod 600 "$password_file"
elif [ -n "$password_file" ]; then
  [ -r "$password_file" ] || fail "cannot read the password file $password_file"
fi

# Every address: IPv6 too when this machine has it (the server then takes IPv4 on the same
# socket), else IPv4 alone.
ipv6=0
if [ -e /proc/net/if_inet6 ] && [ "$(cat /proc/sys/net/ipv6/conf/all/disable_ipv6 2>/dev/null || echo 1)" = 0 ]; then
  ipv6=1
fi
if [ "$ipv6" = 1 ]; then listen="[::]:$port"; else listen="0.0.0.0:$port"; fi

# This machine's addresses others can reach: not loopback, not link-local.
addresses() {
  if command -v ip >/dev/null 2>&1; then
    ip -o addr show scope global 2>/dev/null | awk '$3 == "inet" || $3 == "inet6" { sub("/.*", "", $4); print $4 }'
  elif command -v hostname >/dev/null 2>&1; then
    hostname -I 2>/dev/null | tr ' ' '\n'
  fi
}
scheme=http
[ -n "$tls_cert" ] && scheme=https
urls=()
while IFS= read -r address; do
  case "$address" in
    '' | 127.* | ::1 | fe80:*) continue ;;
    *:*) [ "$ipv6" = 1 ] && urls+=("$scheme://[$address]:$port") ;;
    *) urls+=("$scheme://$address:$port") ;;
  esac
done < <(addresses)

echo "Hosting a Volbrand 2D game on port $port."
if [ "${#urls[@]}" -gt 0 ]; then
  echo "Friends type one of these into the game's \"Server...\" box:"
  for url in "${urls[@]}"; do echo "    $url"; done
else
  echo "This machine has no network address others can reach; only it can join:"
  echo "    $scheme://127.0.0.1:$port"
fi
if [ -n "$password" ]; then
  echo "Server password: $password"
  echo "    (kept in $password_file, readable by you alone)"
elif [ -n "$password_file" ]; then
  echo "Players give the password in $password_file."
fi
echo "Ctrl-C stops the server."

args=(--listen "$listen" --database "$data/accounts.db" --name-sign-in)
[ -n "$password_file" ] && args+=(--password-file "$password_file")
[ -n "$tls_cert" ] && args+=(--tls-cert "$tls_cert" --tls-key "$tls_key")
# The server takes this process's place, so Ctrl-C (SIGINT) reaches it and stops it cleanly.
exec "$server" "${args[@]}"
