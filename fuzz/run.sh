#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it. Usage: fuzz/run.sh [TARGET] [SECONDS]   (TARGET: content (default), wire, login
# or server; SECONDS default 600; a bare number as the first argument is the time for the
# content target).
#   content: the content readers (notation, maps, weapons, movement)
#   wire:    the wire message readers, with a write-and-read-back check
#   login:   the sign-in server's request handling, one connection per input
#   server:  the game server's lobby fed scripts of client messages from four clients
# Needs clang 16; installs it if missing. libstdc++ 12 offers std::expected only when the
# compiler announces C++20 concepts at 202002, which clang 16 implements but announces as
# 201907, hence the -D below.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="content"
if [[ $# -gt 0 && ! "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
seconds="${1:-600}"
case "$target" in
  content|wire|login|server) ;;
  *) echo "usage: fuzz/run.sh [content|wire|login|server] [SECONDS]" >&2; exit 2 ;;
esac
if ! command -v clang++-16 >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi
out="$root/build-fuzz"
sources=()
extra=()
if [[ "$target" == content ]]; then
  corpus="$out/corpus"
  mkdir -p "$corpus"
  cp -n "$root"/assets/*.ron "$root"/assets/maps/*.ron "$corpus/" 2>/dev/null || true
elif [[ "$target" == login ]]; then
  corpus="$out/corpus-login"
  mkdir -p "$corpus"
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
  sources=("$root/src/client/account/login_http.cpp")
elif [[ "$target" == server ]]; then
  corpus="$out/corpus-server"
  mkdir -p "$corpus"
  # Scripts: "N message" from client N, "t" a tick, "x N" a dropped connection.
  seed() { printf '%b' "$2" > "$corpus/seed-$1.txt"; }
  seed room '0 {"type":"create_room","team_size":1}\n1 {"type":"join_room","code":"HJKMNP"}\n0 {"type":"start_match"}\nt\nt\n'
  seed fight '0 {"type":"create_room","team_size":2}\n1 {"type":"join_room","code":"hjkmnp"}\n2 {"type":"join_room","code":"HJKMNP"}\n0 {"type":"start_match"}\n1 {"type":"input","move_axis":[0.0,1.0],"sprint":true,"aim_at":[0.0,-19.0],"fire_held":true,"fire_pressed":true,"reload":false}\nt\nt\nt\nx 2\nt\n0 {"type":"leave_room"}\nt\n'
  seed refusals '0 {"type":"start_match"}\n0 {"type":"create_room","team_size":9}\n1 {"type":"join_room","code":"ZZZZZZ"}\n0 {"type":"input","move_axis":[null,1e39],"sprint":false,"aim_at":[null,null],"fire_held":false,"fire_pressed":true,"reload":true}\n'
  extra=(-dict="$root/fuzz/wire.dict")
  sources=("$root"/src/core/*.cpp "$root/src/server/lobby.cpp")
else
  corpus="$out/corpus-wire"
  mkdir -p "$corpus"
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
[[ "$target" == login || "$target" == server ]] || sources=("$root"/src/core/*.cpp)
clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root/fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/${target}_fuzz"
cd "$out"
max_len=8192
[[ "$target" == login ]] && max_len=20000
"./${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  "${extra[@]}" "$corpus"
