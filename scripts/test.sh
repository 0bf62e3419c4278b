#!/usr/bin/env bash
# Installs what is needed, checks the C++ layout (.clang-format, with clang-format-14),
# builds everything and runs every test: the whole suite on the release build, again under
# AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on, halting on the first
# report), the threaded tests under ThreadSanitizer, the server built alone without the
# client's libraries, a short run of every fuzz target over its corpus, and the Windows
# build with its tests under Wine (scripts/build-windows.sh, scripts/test-windows.sh). Each
# Linux build is a CMake preset (CMakePresets.json), so
# `cmake --preset asan && cmake --build --preset asan && ctest --preset asan` reproduces one.
#
# The whole run has a budget (VOLBRAND_TEST_BUDGET minutes, 88 unless set): past it, every
# process of the run is stopped and the script fails, naming the step it was in. Each test
# has its own, smaller limit (VOLBRAND_TEST_TIMEOUT in CMakeLists.txt), so this is the last
# guard, for a hang outside any test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
budget="${VOLBRAND_TEST_BUDGET:-88}"

if [ -z "${VOLBRAND_TEST_STEP_FILE:-}" ]; then
  VOLBRAND_TEST_STEP_FILE="$(mktemp)"
  export VOLBRAND_TEST_STEP_FILE
  trap 'rm -f "$VOLBRAND_TEST_STEP_FILE"' EXIT
  started=$SECONDS
  # timeout runs the script in a process group of its own and signals the whole group, so
  # no test, build or fuzzer outlives the budget.
  status=0
  timeout --kill-after=30s "${budget}m" "$root/scripts/test.sh" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    printf '\nscripts/test.sh: STOPPED after %d s: the run passed its budget of %s minutes during "%s"\n' \
      "$((SECONDS - started))" "$budget" "$(cat "$VOLBRAND_TEST_STEP_FILE")" >&2
  fi
  exit "$status"
fi

step() {
  printf '%s' "$1" >"$VOLBRAND_TEST_STEP_FILE"
  printf '\n== %s (%s)\n' "$1" "$(date +%T)"
}

step "setup"
"$root/scripts/setup.sh"
"$root/scripts/build-windows.sh" --setup

# The Windows build (its libraries from Debian's sources, about 10 minutes on a fresh machine,
# then the game's cross-build) runs in the background from here on, at the lowest priority:
# it takes the time the Linux builds and tests leave a processor idle (a third of it during
# the tests) and yields it back at once. "build: windows" waits for it and shows its output.
# It runs in a process group of its own (job control on for that one start), stopped when this
# script ends for any reason. Not a session of its own: the kernel would give a new session a
# scheduling group of its own, with an equal share of the processors whatever its niceness.
windows_log="$root/build-windows/background.log"
mkdir -p "$root/build-windows"
set -m
nice -n 19 env JOBS=2 "$root/scripts/build-windows.sh" </dev/null >"$windows_log" 2>&1 &
windows_pid=$!
set +m
stop_windows() {
  kill -- -"$windows_pid" 2>/dev/null || true
  kill "$windows_pid" 2>/dev/null || true
}
trap stop_windows EXIT
trap 'stop_windows; exit 143' TERM
trap 'stop_windows; exit 130' INT
# The layout first: it takes seconds, and a file out of format fails the run before any build.
step "format"
git -C "$root" ls-files -z '*.cpp' '*.hpp' | (cd "$root" && xargs -0 clang-format-14 --dry-run --Werror)

step "build: release"
"$root/scripts/build.sh"
cd "$root"

step "tests: release"
ctest --preset release

for preset in asan tsan; do
  step "build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  step "tests: $preset"
  ctest --preset "$preset"
done

# The server alone, configured with the client's libraries out of reach: it must need none.
step "build: server alone"
cmake --preset server >/dev/null
cmake --build --preset server
step "tests: server alone"
ctest --preset server

step "fuzz: every target for 30 s"
"$root/fuzz/run.sh" all 30

# Windows: the cross-build started after setup (its libraries come from a cache outside the
# tree after the first run), and its tests under Wine.
step "build: windows"
windows_status=0
wait "$windows_pid" || windows_status=$?
cat "$windows_log"
if [ "$windows_status" -ne 0 ]; then
  echo "scripts/build-windows.sh failed with status $windows_status" >&2
  exit 1
fi
step "tests: windows (Wine)"
"$root/scripts/test-windows.sh"
step "done"
