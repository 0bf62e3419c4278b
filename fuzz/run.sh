#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# through the `fuzz` CMake preset, and runs one or all of them.
# Usage: fuzz/run.sh [TARGET|all] [SECONDS]   (TARGET default content; SECONDS default 600,
# per target; a bare number as the first argument is the time for the content target).
#   content: the content readers (notation, maps, weapons, movement)
#   wire:    the wire message readers, with a write-and-read-back check
#   login:   the sign-in server's request handling, one connection per input
#   server:  the game server's lobby fed scripts of client messages from four clients
#   backend: the account service's replies as the game reads them
#   url:     the game server's URL and the redirect rule (a URL, a newline, a Location)
#   id_token: the server's sign-in token checker, with keys of its own to sign with
# Each target starts from a few seeds written below, the inputs in fuzz/regressions/ that once
# found a fault, and its dictionary in fuzz/; what it finds grows its corpus in
# build-fuzz/corpus-TARGET. Exits non-zero on the first finding. `all` runs as many targets at
# once as there are cores (FUZZ_JOBS sets another number), each logged to build-fuzz/log-TARGET.txt.
# FUZZ_RUNS=N stops each target after N executions, if its time is not up first.
# FUZZ_FORK=N runs each target as N worker processes sharing one corpus (libFuzzer's -fork),
# counting their executions together.
# Needs clang 16; installs it if missing. libstdc++ 12 offers std::expected only when the
# compiler announces C++20 concepts at 202002, which clang 16 implements but announces as
# 201907, hence the -D in the preset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="content"
if [[ $# -gt 0 && ! "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
seconds="${1:-600}"
all=(content wire login server backend url id_token)
case "$target" in
  content|wire|login|server|backend|url|id_token) targets=("$target") ;;
  all) targets=("${all[@]}") ;;
  *) echo "usage: fuzz/run.sh [content|wire|login|server|backend|url|id_token|all] [SECONDS]" >&2; exit 2 ;;
esac
if ! command -v clang++-16 >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- $(printf '%s_fuzz ' "${targets[@]}") >/dev/null
out="$root/build-fuzz"

# A quarantine of 10 MB (the default is 256) still holds freed memory long enough to catch a
# use after free within one input, and spares each input the page faults of walking through
# fresh memory: the server target runs its slowest inputs a fifth to a third faster, and each
# target needs about a fifth of the memory. ASAN_OPTIONS set by the caller come after, so
# they win.
export ASAN_OPTIONS="quarantine_size_mb=10${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

run_one() {
  local target="$1"
  local corpus="$out/corpus-$target"
  local extra=()
  local max_len=8192
  mkdir -p "$corpus"
  # Inputs that once found a fault stay in every run.
  cp -n "$root/fuzz/regressions/$target"-* "$corpus/" 2>/dev/null || true
  if [[ "$target" == content ]]; then
    cp -n "$root"/assets/*.ron "$root"/assets/maps/*.ron "$corpus/" 2>/dev/null || true
    extra=(-dict="$root/fuzz/content.dict")
  elif [[ "$target" == login ]]; then
    # One connection per file; the first byte sets how the bytes arrive (here: whole buffers).
    seed() { { printf '\x00'; printf "$2"; } > "$corpus/seed-$1.http"; }
    state=0123456789abcdef0123456789abcdef
    seed page "GET /?state=$state HTTP/1.1\r\nHost: localhost:4000\r\n\r\n"
    seed parts "GET /?x=1&state=$state&y HTTP/1.1\r\n\r\n"
    seed token "POST /token?state=$state HTTP/1.1\r\nContent-Length: 12\r\n\r\n eyJ.tok.en\n"
    seed upper "POST /token?state=$state HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\nabc"
    seed forbidden "GET /?state=ffff HTTP/1.1\r\n\r\n"
    seed missing "GET /index.html HTTP/1.1\r\n\r\n"
    extra=(-dict="$root/fuzz/login.dict")
  elif [[ "$target" == backend ]]; then
    # Two bytes of status (little-endian, 100 + value % 500), then the body.
    seed() { { printf "$2"; printf '%s' "$3"; } > "$corpus/seed-$1.reply"; }
    seed signed-in '\x64\x00' '{"session_token":"abc","user":{"id":"u1","username":null}}'
    seed player '\x64\x00' '{"id":"u1","username":"ann","extra":[1,2]}'
    seed refused '\x2c\x01' '{"error":"that username is taken"}'
    seed unauthorized '\x2d\x01' '{"error":"no"}'
    seed unavailable '\x93\x01' 'Service down'
    extra=(-dict="$root/fuzz/backend.dict")
  elif [[ "$target" == url ]]; then
    # The URL (or a server address), a newline, then the Location.
    seed() { printf '%b' "$2" > "$corpus/seed-$1.txt"; }
    seed path 'ws://127.0.0.1:9000/api/ws\n/other?x=1'
    seed address 'https://volbrand.example:8443/game/\nhttps://volbrand.example/api/ws'
    seed upgrade 'ws://volbrand.example/api/ws\nwss://Volbrand.Example:8443/api/ws#f'
    seed downgrade 'wss://volbrand.example/api/ws\nhttp://volbrand.example/api/ws'
    seed scheme-relative 'wss://[::1]:9000/api/ws\n//[::1]:9001/api/ws'
    seed elsewhere 'ws://h:1/api/ws\nws://other:1/api/ws'
    seed refused 'ws://h/api/ws\nother/path'
    extra=(-dict="$root/fuzz/url.dict")
  elif [[ "$target" == id_token ]]; then
    # First byte: 0 a token as it is; 1 a header and claims (one line each) that the target
    # signs; 2 the same with a bit of the signature flipped (the next byte says which);
    # 3 a key file.
    seed() { printf '%b' "$2" > "$corpus/seed-$1.bin"; }
    claims='{"iss":"https://securetoken.google.com/volbrand-fuzz","aud":"volbrand-fuzz","sub":"player-1","iat":1700000000,"exp":1700003600}'
    seed good "\\x01{\"alg\":\"RS256\",\"kid\":\"fuzz-key\",\"typ\":\"JWT\"}\\n$claims"
    seed other-key "\\x01{\"alg\":\"RS256\",\"kid\":\"other-key\"}\\n$claims"
    seed flipped "\\x02\\x41{\"alg\":\"RS256\",\"kid\":\"fuzz-key\"}\\n$claims"
    seed expired "\\x01{\"alg\":\"RS256\",\"kid\":\"fuzz-key\"}\\n{\"iss\":\"https://securetoken.google.com/volbrand-fuzz\",\"aud\":\"volbrand-fuzz\",\"sub\":\"p\",\"iat\":1.5e9,\"exp\":1699999940}"
    seed raw '\x00eyJhbGciOiJSUzI1NiIsImtpZCI6ImZ1enota2V5In0.eyJzdWIiOiJwIn0.c2lnbmF0dXJl'
    seed none '\x00eyJhbGciOiJub25lIn0.eyJzdWIiOiJwIn0.'
    seed keys '\x03{"k":"-----BEGIN PUBLIC KEY-----\\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAL\\n-----END PUBLIC KEY-----\\n"}'
    extra=(-dict="$root/fuzz/id_token.dict")
  elif [[ "$target" == server ]]; then
    # Scripts: "N message" from client N, "t" a tick, "x N" a dropped connection.
    seed() { printf '%b' "$2" > "$corpus/seed-$1.txt"; }
    seed room '0 {"type":"create_room","team_size":1}\n1 {"type":"join_room","code":"HJKMNP"}\n0 {"type":"start_match"}\nt\nt\n'
    seed fight '0 {"type":"create_room","team_size":2}\n1 {"type":"join_room","code":"hjkmnp"}\n2 {"type":"join_room","code":"HJKMNP"}\n0 {"type":"start_match"}\n1 {"type":"input","move_axis":[0.0,1.0],"sprint":true,"aim_at":[0.0,-19.0],"fire_held":true,"fire_pressed":true,"reload":false}\nt\nt\nt\nx 2\nt\n0 {"type":"leave_room"}\nt\n'
    seed refusals '0 {"type":"start_match"}\n0 {"type":"create_room","team_size":9}\n1 {"type":"join_room","code":"ZZZZZZ"}\n0 {"type":"input","move_axis":[null,1e39],"sprint":false,"aim_at":[null,null],"fire_held":false,"fire_pressed":true,"reload":true}\n'
    extra=(-dict="$root/fuzz/wire.dict")
  else
    # A few messages of each family to start from.
    seed() { printf '%s' "$2" > "$corpus/seed-$1.json"; }
    seed hello '{"type":"hello","version":4,"session":"tok"}'
    seed input '{"type":"input","move_axis":[0.0,-1.0],"sprint":false,"aim_at":[12.5,3.25],"fire_held":true,"fire_pressed":false,"reload":false}'
    seed ping '{"type":"ping","sent":12.75}'
    seed welcome '{"type":"welcome","username":"Ana"}'
    seed room '{"type":"room","code":"K7Q2ZP","team_size":2,"players":[{"name":"Ana","team":"Red","host":true}],"you_are_host":true,"playing":false}'
    seed started '{"type":"match_started","you":3,"map":"hangar"}'
    seed snapshot '{"type":"snapshot","time_left":90.5,"red_kills":2,"blue_kills":3,"players":[{"id":7,"name":"Ana","team":"Blue","position":[1.5,-2.0],"aim":[0.0,1.0],"health":0.75,"alive":true,"respawn_in":0.0,"slot":3,"weapon":"M4","category":"AssaultRifle","mode":"Auto","ammo":25,"magazine":30,"reload_progress":null,"swapping":false,"kills":3,"deaths":1,"assists":2,"best_streak":2,"next_weapon":"AK"}],"bullets":[[1.0,2.0,0.6,-0.8]],"events":[{"Shot":{"player":1,"muzzle":[0.5,1.0],"direction":[1.0,0.0],"category":"Shotgun"}},{"Hit":{"victim":2,"by":1,"at":[1.0,1.0],"damage":34.5,"direction":[0.6,0.8]}},{"Kill":{"killer":1,"victim":2,"at":[1.0,1.0]}},{"NewWeapon":{"player":1,"slot":14,"name":"Frying Pan"}},{"Over":{"Won":"Red"}}],"result":{"Won":"Red"}}'
    seed pong '{"type":"pong","sent":3}'
    seed event '{"Over":"Draw"}'
    extra=(-dict="$root/fuzz/wire.dict")
  fi
  [[ "$target" == login ]] && max_len=20000
  # A server script of 4 KiB is some forty messages or two thousand ticks.
  [[ "$target" == server ]] && max_len=4096
  echo "== $target: $seconds s"
  local asked=()
  [[ -n "${FUZZ_RUNS:-}" ]] && asked+=(-runs="$FUZZ_RUNS")
  [[ -n "${FUZZ_FORK:-}" ]] && asked+=(-fork="$FUZZ_FORK")
  (cd "$out" && "./${target}_fuzz" -max_total_time="$seconds" "${asked[@]}" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "${extra[@]}" "$corpus")
}

if [[ ${#targets[@]} -eq 1 ]]; then
  run_one "${targets[0]}"
  exit
fi

# Several targets: as many at once as there are cores, each into its own log, shown whole as
# it ends; the first finding stops the rest.
jobs_at_once="${FUZZ_JOBS:-$(nproc)}"
declare -A log_of=()
running=0
failed=0
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  running=$((running - 1))
  cat "${log_of[$pid]}"
  if [[ $status -ne 0 ]]; then
    echo "fuzz: ${log_of[$pid]} ended with status $status" >&2
    failed=1
  fi
}
for t in "${targets[@]}"; do
  while [[ $running -ge $jobs_at_once ]]; do finish_one; done
  [[ $failed -ne 0 ]] && break
  run_one "$t" > "$out/log-$t.txt" 2>&1 &
  log_of[$!]="$out/log-$t.txt"
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do finish_one; done
exit "$failed"
