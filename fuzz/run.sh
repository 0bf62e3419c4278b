#!/usr/bin/env bash
# Builds the content fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it. Usage: fuzz/run.sh [SECONDS]   (default 600)
# Needs clang 16; installs it if missing. libstdc++ 12 offers std::expected only when the
# compiler announces C++20 concepts at 202002, which clang 16 implements but announces as
# 201907, hence the -D below.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
if ! command -v clang++-16 >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi
out="$root/build-fuzz"
mkdir -p "$out" "$out/corpus"
cp -n "$root"/assets/*.ron "$root"/assets/maps/*.ron "$out/corpus/" 2>/dev/null || true
clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root/fuzz/content_fuzz.cpp" \
  "$root"/src/core/{notation,map,number_text,weapons,movement,rng}.cpp -o "$out/content_fuzz"
cd "$out"
./content_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 corpus
