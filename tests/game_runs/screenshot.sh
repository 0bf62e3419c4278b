#!/usr/bin/env bash
# End-to-end runs of the screenshot mode under a virtual display, from a folder with nothing
# else in it (built-in data and the built-in font): the program draws the sign-in screen,
# saves a 1280 x 800 PNG, prints "saved FILE at N fps" and exits 0; a file that cannot be
# written gives one line on standard error and a non-zero exit, and nothing else is printed.
#
#   bash screenshot.sh VOLBRAND2D MAPCHECK SOURCE_DIR
set -u

game_built=$1

if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is missing: install xvfb and xauth (scripts/setup.sh does)"
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/run"
cp "$game_built" "$tmp/bin/volbrand2d"
game="$tmp/bin/volbrand2d"
failures=0

fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

# run ARGS...: runs the game in the empty folder under a virtual display; sets $status and
# leaves standard output and error in $tmp/out and $tmp/err.
run() {
    status=0
    (cd "$tmp/run" && xvfb-run -a "$game" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null) || status=$?
}

# A PNG's width and height from its header, as "W H".
png_size() {
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
    set -- $bytes
    echo "$(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 )) $(( ($5 << 24) | ($6 << 16) | ($7 << 8) | $8 ))"
}

# ---- A screenshot after half a second ----------------------------------------------------------

run --screenshot out.png --after 0.5
if [[ $status -ne 0 ]]; then
    fail "screenshot: exit status $status; standard error: $(cat "$tmp/err")"
elif [[ -s $tmp/err ]]; then
    fail "screenshot: unexpected standard error: $(cat "$tmp/err")"
elif [[ $(wc -l <"$tmp/out") -ne 1 ]] || ! grep -Eq '^saved out\.png at [0-9]+ fps$' "$tmp/out"; then
    fail "screenshot: standard output is not one 'saved out.png at N fps' line: $(cat "$tmp/out")"
elif [[ $(head -c 8 "$tmp/run/out.png" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    fail "screenshot: out.png is not a PNG file"
elif [[ $(png_size "$tmp/run/out.png") != "1280 800" ]]; then
    fail "screenshot: out.png is $(png_size "$tmp/run/out.png") pixels, expected 1280 800"
else
    echo "ok   screenshot: $(cat "$tmp/out")"
fi

# ---- The path is printed as given, and the file is a PNG whatever its name ---------------------

mkdir -p "$tmp/run/shots"
run --after 0 --screenshot shots/first.frame
if [[ $status -ne 0 ]] || ! grep -Eq '^saved shots/first\.frame at [0-9]+ fps$' "$tmp/out"; then
    fail "--after 0: status $status, output: $(cat "$tmp/out") $(cat "$tmp/err")"
elif [[ $(png_size "$tmp/run/shots/first.frame") != "1280 800" ]]; then
    fail "--after 0: shots/first.frame is not a 1280 x 800 PNG"
else
    echo "ok   --after 0 saves the first frame: $(cat "$tmp/out")"
fi

# ---- A file that cannot be written ---------------------------------------------------------

run --screenshot missing/folder/out.png --after 0
lines=$(wc -l <"$tmp/err")
if [[ $status -eq 0 ]]; then
    fail "unwritable file: exit status 0"
elif [[ $status -gt 128 ]]; then
    fail "unwritable file: the program died with signal $((status - 128))"
elif [[ -s $tmp/out ]]; then
    fail "unwritable file: unexpected standard output: $(cat "$tmp/out")"
elif [[ $lines -ne 1 ]] ||
     ! grep -q "^cannot save the screenshot: cannot write missing/folder/out.png: " "$tmp/err"; then
    fail "unwritable file: standard error is not one clear line: $(cat "$tmp/err")"
else
    echo "ok   unwritable file: $(cat "$tmp/err")"
fi

# ---- No display at all: one line, status 1, no crash -------------------------------------------

status=0
(cd "$tmp/run" && env -u DISPLAY "$game" --screenshot never.png >"$tmp/out" 2>"$tmp/err" </dev/null) ||
    status=$?
if [[ $status -ne 1 || -s $tmp/out ||
      $(cat "$tmp/err") != "cannot set up drawing: no display to open the window on" ]]; then
    fail "no display: status $status, output: $(cat "$tmp/out") $(cat "$tmp/err")"
else
    echo "ok   no display: $(cat "$tmp/err")"
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
