#!/usr/bin/env bash
# scripts/host.sh run as a host runs it: on a free port with --password, it prints an address
# and the password, keeps the password in a file of mode 600 and the database in the data
# folder, and a player signs in with curl at the printed address; SIGINT stops it cleanly.
#   tests/server/host_script_test.sh SERVER_PROGRAM
# Exit status 77 (skipped) when the server program or curl is missing.
set -euo pipefail
server="${1:-}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ -z "$server" ] || [ ! -x "$server" ]; then
  echo "skipped: the server program is not built"
  exit 77
fi
if ! command -v curl >/dev/null || ! command -v python3 >/dev/null; then
  echo "skipped: needs curl and python3"
  exit 77
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- host.sh's output:" >&2
  cat "$work/out" >&2 || true
  echo "--- its standard error:" >&2
  cat "$work/err" >&2 || true
  exit 1
}

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')"
XDG_DATA_HOME="$work/data" VOLBRAND_SERVER_PROGRAM="$server" \
  "$root/scripts/host.sh" --port "$port" --password >"$work/out" 2>"$work/err" &
pid=$!

for _ in $(seq 200); do
  grep -q '^listening on ' "$work/out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "host.sh ended before the server listened"
  sleep 0.1
done
grep -q '^listening on ' "$work/out" || fail "the server did not say where it listens within 20 s"

# The addresses come before the server's own lines.
first_url_line="$(grep -n -m1 -E '^    https?://' "$work/out" | cut -d: -f1)"
listening_line="$(grep -n -m1 '^listening on ' "$work/out" | cut -d: -f1)"
if [ -z "$first_url_line" ] || [ "$first_url_line" -gt "$listening_line" ]; then
  fail "no address printed before the server's lines"
fi
url="$(sed -n "${first_url_line}p" "$work/out" | tr -d ' ')"
case "$url" in
  "http://"*":$port") ;;
  *) fail "the printed address $url is not on port $port" ;;
esac
password="$(sed -n 's/^Server password: \([a-z]*\)$/\1/p' "$work/out")"
[ "${#password}" -eq 10 ] || fail "no ten-letter password printed"

folder="$work/data/volbrand2d/host"
[ "$(stat -c %a "$folder/password")" = 600 ] || fail "the password file's mode is not 600"
[ "$(cat "$folder/password")" = "$password" ] || fail "the password file does not hold the printed password"
[ -f "$folder/accounts.db" ] || fail "no database in $folder"
grep -q 'warning: names and passwords cross the network in the clear' "$work/err" ||
  fail "no warning of names and passwords in the clear"

request() { # METHOD PATH [BODY] [TOKEN]: prints the status, the body into $work/body
  local args=(-sS --max-time 10 -o "$work/body" -w '%{http_code}' -X "$1")
  [ -n "${3:-}" ] && args+=(-H 'Content-Type: application/json' --data "$3")
  [ -n "${4:-}" ] && args+=(-H "Authorization: Bearer $4")
  curl "${args[@]}" "$url$2"
}

[ "$(request GET /api/sign-in-methods)" = 200 ] || fail "GET /api/sign-in-methods"
[ "$(cat "$work/body")" = '{"methods":["name"],"password":true}' ] || fail "methods: $(cat "$work/body")"
[ "$(request POST /api/auth/name '{"username":"ann","password":"wrong"}')" = 401 ] || fail "a wrong password was let in"
[ "$(request POST /api/auth/name "{\"username\":\"ann\",\"password\":\"$password\"}")" = 200 ] ||
  fail "the printed password did not sign in: $(cat "$work/body")"
token="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["session_token"])' "$work/body")"
[ "$(request GET /api/me '' "$token")" = 200 ] || fail "GET /api/me with the new session"
grep -q '"username":"ann"' "$work/body" || fail "the session is not ann's: $(cat "$work/body")"

kill -INT "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the server did not stop within 10 s of SIGINT"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the server exited with $status"
grep -q '^stopped after ' "$work/out" || fail "the server did not say it stopped"
echo "host.sh: served $url, signed ann in with the printed password, stopped on SIGINT"
