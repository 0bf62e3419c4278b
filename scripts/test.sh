#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the whole suite on the
# release build, again under AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on,
# halting on the first report), the threaded tests under ThreadSanitizer, and a short run of
# every fuzz target over its corpus. Each build is a CMake preset (CMakePresets.json), so
# `cmake --preset asan && cmake --build --preset asan && ctest --preset asan` reproduces one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root"
step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

step "tests: release"
ctest --preset release

for preset in asan tsan; do
  step "build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  step "tests: $preset"
  ctest --preset "$preset"
done

step "fuzz: every target for 30 s"
"$root/fuzz/run.sh" all 30
step "done"
