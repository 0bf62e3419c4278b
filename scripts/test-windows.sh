#!/usr/bin/env bash
# Runs the Windows build (scripts/build-windows.sh first) under Wine on a virtual display: the
# core, platform, client and drawing test programs, the start-up runs (the same expected
# texts and statuses as on Linux), then the game itself in its screenshot mode and with its
# sound recorded, and prints the counts (passed / failed / skipped). Exits 1
# when anything failed.
#   scripts/test-windows.sh [GTEST_FILTER]
# One wineserver serves every run; the Wine prefix lives in build-windows/wine. OpenSSL's
# certificate variables are cleared: Wine would pass the host's bundle on to the programs,
# which a Windows machine does not have.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-windows"
filter="${1:-*}"
limit="${VOLBRAND_TEST_TIMEOUT:-600}"
[ -x "$build/volbrand2d.exe" ] || { echo "no $build/volbrand2d.exe: run scripts/build-windows.sh first" >&2; exit 2; }

export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer dialogs: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset SSL_CERT_FILE SSL_CERT_DIR
logs="$build/wine-logs"
mkdir -p "$logs"

# A display of our own.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

start=$SECONDS
# A new prefix: wineboot reports the 32-bit helpers a 64-bit-only Wine lacks, which the
# programs do not need; the prefix is there all the same.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >"$logs/wineboot.log" 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix: $logs/wineboot.log" >&2; exit 2; }
fi
wineserver -p
echo "Wine prefix ready in $((SECONDS - start)) s"

passed=0 failed=0 skipped=0
failures=()
for program in core_tests platform_tests client_tests gfx_tests; do
  exe="$build/$program.exe"
  [ -f "$exe" ] || { echo "$program: not built"; failures+=("$program (not built)"); continue; }
  start=$SECONDS
  status=0
  (cd "$build" && timeout "$limit" wine "$exe" --gtest_filter="$filter" --gtest_color=no) \
    >"$logs/$program.log" 2>&1 || status=$?
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$logs/$program.log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$logs/$program.log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$logs/$program.log" | tail -1)
  p=${p:-0} f=${f:-0} s=${s:-0}
  # A program that ends without its summary (a crash, the time limit) counts as one failure.
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; failures+=("$program (exit $status, no summary)"); fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  grep '^\[  FAILED  \] [A-Za-z]' "$logs/$program.log" | sort -u | sed "s/^/$program: /" || true
  echo "$program: $p passed, $f failed, $s skipped ($((SECONDS - start)) s; log $logs/$program.log)"
done

# The programs' start-up as on Linux: bad options, missing or damaged data and the map checker,
# with the same texts on standard error and the same exit statuses (the Linux runs' script).
start=$SECONDS
status=0
VOLBRAND_RUNNER=wine timeout "$limit" bash "$root/tests/game_runs/startup.sh" "$build/volbrand2d.exe" \
  "$build/volbrand-mapcheck.exe" "$root" >"$logs/startup.log" 2>&1 || status=$?
p=$(grep -c '^ok ' "$logs/startup.log" || true)
f=$(grep -c '^FAIL ' "$logs/startup.log" || true)
if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; failures+=("startup (exit $status)"); fi
[ "$f" -eq 0 ] || failures+=("startup")
passed=$((passed + p)) failed=$((failed + f))
grep '^FAIL ' "$logs/startup.log" | sed 's/^/startup: /' || true
echo "startup: $p passed, $f failed ($((SECONDS - start)) s; log $logs/startup.log)"

# The game as a player starts it: practice, a screenshot after 3 s, and a picture that is more
# than the background. The file's name has letters outside any one code page: the command line
# reaches the game as UTF-16 and the name is made from it whole.
name="wine-shot-gr\u00f6\u00dfe-\u65e5\u672c.png"
name="$(printf "$name")"
shot="$build/$name"
rm -f "$shot"
start=$SECONDS
status=0
(cd "$build" && timeout 120 wine volbrand2d.exe --practice --screenshot "$name" --after 3) \
  >"$logs/screenshot.log" 2>&1 || status=$?
verdict=$(python3 - "$shot" <<'EOF'
import struct, sys, zlib
from collections import Counter
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    print("no picture"); sys.exit()
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h = struct.unpack(">II", body[:8])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
raw, stride, rows, prev = zlib.decompress(idat), 4 * w, [], bytearray(4 * w)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b, c = prev[i], prev[i - 4] if i >= 4 else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line)); prev = line
pixels = Counter(r[i:i + 3] for r in rows for i in range(0, stride, 4))
background, count = pixels.most_common(1)[0]
other = w * h - count
print(f"{w}x{h}, {other} of {w * h} pixels ({100 * other / (w * h):.1f}%) differ from the background "
      f"#{background.hex()}, {len(pixels)} colours" + (" ok" if other > w * h // 20 and len(pixels) > 16 else ""))
EOF
)
# (Wine's own ALSA lines about the missing sound card are left out.)
echo "screenshot: exit $status, $(grep -v '^ALSA' "$logs/screenshot.log" | head -c 300 | tr '\n' ' ')($((SECONDS - start)) s)"
echo "screenshot: $verdict"
if [ "$status" -eq 0 ] && [[ "$verdict" == *" ok" ]]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); failures+=("screenshot")
fi

# The sound through waveOut: Wine's ALSA output goes to a file (the ALSA configuration of a
# home folder of its own), practice runs 4 s and the window is clicked once (a shot) 1.5 s
# after it appears. The recording must be silent before the click and loud after it.
sound_home="$build/wine-sound"
rm -rf "$sound_home"
mkdir -p "$sound_home"
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' \
  "$sound_home/out.raw" >"$sound_home/.asoundrc"
start=$SECONDS
status=0
(cd "$build" && HOME="$sound_home" timeout 120 wine volbrand2d.exe --practice --screenshot wine-sound.png --after 4) \
  >"$logs/sound.log" 2>&1 &
game=$!
window=$(timeout 60 xdotool search --sync --name '^Volbrand 2D$' | head -1 || true)
opened=$SECONDS
if [ -n "$window" ]; then
  sleep 1.5
  xdotool mousemove --window "$window" 640 560 click 1
fi
wait "$game" || status=$?
sound=$(python3 - "$sound_home/out.raw" "$((opened - start))" <<'EOF'
import math, struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError:
    print("no recording"); sys.exit()
values = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
rate = 44100 * 2
def level(part):
    return (max((abs(v) for v in part), default=0) / 32768,
            math.sqrt(sum(v * v for v in part) / len(part)) / 32768 if part else 0.0)
# The stream opens with the window; the click comes 1.5 s later. Before 1.0 s is before it.
before, after = level(values[: rate]), level(values[rate:])
print("%.1f s recorded; before the shot peak %.4f rms %.4f, after it peak %.4f rms %.4f%s" % (
    len(values) / rate, *before, *after, " ok" if before[0] < 0.001 and after[0] > 0.05 else ""))
EOF
)
echo "sound: exit $status, window ${window:-never seen}; $(grep -v '^ALSA' "$logs/sound.log" | head -c 200 | tr '\n' ' ')($((SECONDS - start)) s)"
echo "sound: $sound"
if [ "$status" -eq 0 ] && [[ "$sound" == *" ok" ]]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); failures+=("sound")
fi

echo "under Wine: $passed passed, $failed failed, $skipped skipped"
[ ${#failures[@]} -eq 0 ] || echo "failed runs: ${failures[*]}"
[ "$failed" -eq 0 ]
