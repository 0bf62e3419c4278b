#!/usr/bin/env bash
# Two game programs play one match on the real game server, under one virtual display. The
# server runs a one-second match (--dev-sign-in, a free port read from its "listening on"
# line); each program resumes a session saved in its own XDG_CONFIG_HOME for an account made
# through the server's API. The host creates a room of one a side and starts as soon as the
# guest is in (--create 1 --start), printing "room code: X"; the guest joins with that code.
# Both save a picture once the results are on screen. A third program joins with a code no
# room has and must show the room-code screen with the server's refusal.
#
# Checked: the programs' exit statuses and output, the pictures' pixels (the results table,
# the room-code screen's refusal) and the server's event lines (room opened, match started,
# match ended, room closed, no secret). Every program runs under `timeout`, everything started
# is ended on exit, and the run prints its wall time. The pictures are copied to
# /tmp/two_programs_host.png, /tmp/two_programs_guest.png and /tmp/two_programs_refused.png for
# people to look at.
#
#   bash two_programs.sh VOLBRAND2D MAPCHECK SOURCE_DIR VOLBRAND_SERVER
set -u

if [[ -z ${4:-} ]]; then
    echo "skipped: this build has no game server"
    exit 77
fi
game=$(realpath "$1")
server_program=$(realpath "$4")
for tool in Xvfb python3 timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: install it (scripts/setup.sh does)"
        exit 1
    fi
done
# The system's Python when there is one: a version manager's shim on the PATH can take a second
# to start.
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3

# The match's length and the pause before the room comes back, in seconds. Each program's
# picture is taken this long after its own start: the guest's once it has joined (a second or
# two on a busy machine), played the match and seen the room come back; the host's also waits
# for the guest to start, so it is the later one.
match_seconds=1
results_pause=0.2
guest_after=5
host_after=8
lost_after=2.5
limit=40  # seconds any one program may run

began=$(date +%s%N)
tmp=$(mktemp -d)
pids=()
# Ends what this script started, by its process ids: each is a `timeout`, which passes TERM on
# to its program and sends KILL 2 seconds later if the program is still there.
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

failures=0
fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}
elapsed() { echo "$(( ($(date +%s%N) - began) / 1000000 )) ms"; }

# wait_for FILE PATTERN SECONDS PID: waits until a line of FILE matches the extended regular
# expression PATTERN (true), PID ends or the time is up (false).
wait_for() {
    local deadline=$(( $(date +%s%N) + $3 * 1000000000 ))
    while ! grep -Eq "$2" "$1" 2>/dev/null; do
        if ! kill -0 "$4" 2>/dev/null || (( $(date +%s%N) > deadline )); then
            grep -Eq "$2" "$1" 2>/dev/null
            return
        fi
        sleep 0.02
    done
}

# ---- The server and the display ---------------------------------------------------------------

timeout -k 2 "$limit" "$server_program" --listen 127.0.0.1:0 --dev-sign-in --database "$tmp/accounts.db" \
    --match-seconds "$match_seconds" --results-pause "$results_pause" \
    >"$tmp/server.out" 2>"$tmp/server.err" </dev/null &
server_pid=$!
pids+=("$server_pid")

# Xvfb picks a free display itself and writes its number on descriptor 3.
timeout -k 2 "$limit" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" \
    >"$tmp/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
pids+=("$xvfb_pid")

if ! wait_for "$tmp/server.out" '^listening on http://127\.0\.0\.1:[0-9]+$' 10 "$server_pid"; then
    echo "FAIL the server did not say where it listens: $(cat "$tmp/server.out" "$tmp/server.err")"
    exit 1
fi
url=$(sed -n 's/^listening on //p' "$tmp/server.out")

# ---- Three accounts with saved sessions -------------------------------------------------------

# accounts NAME...: for each, signs in as dev:NAME, picks the username NAME and saves the
# session where the game looks for it, $tmp/NAME/config/volbrand/session.json (the program's
# XDG_CONFIG_HOME), readable by its owner only. Prints the session tokens, one a line.
accounts() {
    "$python" - "$url" "$tmp" "$@" <<'EOF'
import json, os, sys, urllib.request

url, tmp, names = sys.argv[1], sys.argv[2], sys.argv[3:]

def call(method, path, body, token=None):
    request = urllib.request.Request(url + path, data=json.dumps(body).encode(), method=method,
                                     headers={"Content-Type": "application/json"})
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)

for name in names:
    token = call("POST", "/api/auth/google", {"id_token": "dev:" + name})["session_token"]
    call("PUT", "/api/me/username", {"username": name}, token)
    folder = os.path.join(tmp, name, "config", "volbrand")
    os.makedirs(folder, mode=0o700)
    file = os.open(os.path.join(folder, "session.json"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(file, json.dumps({"server": url, "token": token}, separators=(",", ":")).encode())
    os.close(file)
    print(token)
EOF
}

for name in host guest lost; do mkdir -p "$tmp/$name/run"; done
if ! accounts host guest lost >"$tmp/tokens" || [[ $(wc -l <"$tmp/tokens") -ne 3 ]]; then
    echo "FAIL could not make the accounts: $(cat "$tmp/tokens")"
    exit 1
fi
mapfile -t tokens <"$tmp/tokens"
if ! wait_for "$tmp/display" '^[0-9]+$' 10 "$xvfb_pid"; then
    echo "FAIL Xvfb did not start: $(cat "$tmp/xvfb.log")"
    exit 1
fi
display=":$(head -n 1 "$tmp/display")"
echo "     server, display, accounts and sessions ready after $(elapsed)"

# ---- The programs -----------------------------------------------------------------------------

# play NAME NICENESS ARGS...: starts the game as NAME in the background at NICENESS, from an
# empty folder, with its own configuration and home folders, on the virtual display; sets $pid.
play() {
    local name=$1 niceness=$2
    shift 2
    (cd "$tmp/$name/run" &&
        exec env DISPLAY="$display" HOME="$tmp/$name" XDG_CONFIG_HOME="$tmp/$name/config" nice -n "$niceness" \
            timeout -k 2 "$limit" "$game" --server "$url" "$@" >"$tmp/$name/out" 2>"$tmp/$name/err" </dev/null) &
    pid=$!
    pids+=("$pid")
}

play host 0 --create 1 --start --screenshot results.png --after "$host_after"
host_pid=$pid

if ! wait_for "$tmp/host/out" '^room code: [A-Z0-9]{6}$' 20 "$host_pid"; then
    echo "FAIL the host printed no room code: $(cat "$tmp/host/out" "$tmp/host/err")"
    exit 1
fi
code=$(sed -n 's/^room code: //p' "$tmp/host/out")
echo "     room code $code printed after $(elapsed)"
play guest 0 --join "$code" --screenshot results.png --after "$guest_after"
guest_pid=$pid
# A well-formed code of no room; this one runs at a lower priority, off the match's way.
wrong=ACDEFG
[[ $code == "$wrong" ]] && wrong=GFEDCA
play lost 5 --join "$wrong" --screenshot refused.png --after "$lost_after"
lost_pid=$pid
# For the figures alone: the checks come later, from the whole output.
wait_for "$tmp/server.out" "^match started in $code" "$limit" "$guest_pid" && echo "     match started after $(elapsed)"
wait_for "$tmp/server.out" "^match ended in $code" "$limit" "$guest_pid" && echo "     match ended after $(elapsed)"

statuses=()
for pid in "$guest_pid" "$lost_pid" "$host_pid"; do  # in the order they are due
    status=0
    wait "$pid" || status=$?
    statuses+=("$status")
    echo "     a program ended after $(elapsed)"
done
statuses=("${statuses[2]}" "${statuses[0]}" "${statuses[1]}")  # host, guest, lost

# Everyone is gone: the server drains at once and exits.
kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
kill -TERM "$xvfb_pid"

# ---- The programs' exits and output -----------------------------------------------------------

index=0
for name in host guest lost; do
    status=${statuses[$index]}
    index=$((index + 1))
    picture=results.png
    [[ $name == lost ]] && picture=refused.png
    saved="^saved $picture at [0-9]+ fps$"
    expected_lines=1
    [[ $name == host ]] && expected_lines=2
    # Standard error is not checked: the sound library may write there on a machine with no
    # sound card.
    if [[ $status -ne 0 ]]; then
        fail "$name: exit status $status; standard error: $(cat "$tmp/$name/err")"
    elif [[ $(wc -l <"$tmp/$name/out") -ne $expected_lines ]] || ! tail -n 1 "$tmp/$name/out" | grep -Eq "$saved"; then
        fail "$name: standard output is not as expected: $(cat "$tmp/$name/out")"
    else
        echo "ok   $name: $(tail -n 1 "$tmp/$name/out")"
    fi
done

# ---- The pictures -----------------------------------------------------------------------------

# check_pictures NAME FILE KIND ...: for each, the pixels that tell the screen apart, KIND
# "results" (the results table of two: a row of our team, one of theirs) or "refused" (the
# room-code form with the server's refusal under it). Prints "NAME: what is wrong", a line each.
check_pictures() {
    "$python" - "$@" <<'EOF'
import struct, sys, zlib

def decode(path, last_row):
    """Rows 0 to last_row of an 8-bit RGB or RGBA PNG, as bytes; its size; bytes per pixel."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat = 8, []
    while pos < len(data):
        size, chunk = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if chunk == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6) or body[12] != 0:
                raise ValueError(f"a PNG this check cannot read (depth {depth}, colour type {colour})")
            bpp = 4 if colour == 6 else 3
        elif chunk == b"IDAT":
            idat.append(body)
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    low = int.from_bytes(b"\x7f" * stride, "big")
    high = int.from_bytes(b"\x80" * stride, "big")
    prev, rows = bytearray(stride), []
    for y in range(min(height, last_row + 1)):
        start = y * (stride + 1)
        kind_of_filter, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind_of_filter == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind_of_filter == 2:  # bytewise sums without carries, all at once
            a, b = int.from_bytes(line, "big"), int.from_bytes(prev, "big")
            line = bytearray((((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(stride, "big"))
        elif kind_of_filter == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif kind_of_filter == 4:
            for i in range(stride):
                a, b = (line[i - bpp] if i >= bpp else 0), prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return (width, height), bpp, rows

def colour(r, g, b):
    return (round(r * 255), round(g * 255), round(b * 255))

# The palette (src/client/draw/palette.hpp) and the widgets' fills (src/client/menus/ui.hpp).
background = colour(0.06, 0.07, 0.09)
gold = colour(0.98, 0.78, 0.18)
white = (255, 255, 255)
orange = colour(0.97, 0.52, 0.16)
orange_hover = colour(1.0, 0.63, 0.3)
team_blue = colour(0.33, 0.62, 0.98)
team_red = colour(0.93, 0.30, 0.32)
message_red = colour(1.0, 0.45, 0.45)

def near(a, b):
    return all(abs(x - y) <= 3 for x, y in zip(a, b))

def check(path, kind):
    size, bpp, rows = decode(path, 800)
    if size != (1280, 800):
        return [f"{size[0]} x {size[1]} pixels, expected 1280 x 800"]
    problems = []

    def pixel(x, y):
        return tuple(rows[y][x * bpp:x * bpp + 3])

    def expect(name, x, y, *wanted):
        if not any(near(pixel(x, y), w) for w in wanted):
            problems.append(f"{name} at ({x}, {y}) is {pixel(x, y)}, expected {' or '.join(map(str, wanted))}")

    def expect_many(name, x0, x1, y0, y1, at_least, *wanted):
        count = sum(any(near(pixel(x, y), w) for w in wanted) for y in range(y0, y1) for x in range(x0, x1))
        if count < at_least:
            problems.append(f"{name}: {count} pixels of {' or '.join(map(str, wanted))} in x {x0}..{x1}, "
                            f"y {y0}..{y1}, expected {at_least} or more")

    expect("the background", 20, 20, background)
    expect("the background", 1260, 780, background)
    if kind == "results":
        # 1280 x 800 with two rows: the table is 860 wide from x 210, the hazard stripes at
        # y 80, the title's baseline at 180, the rows at 256 and 332 (after the gap between
        # the teams), each with a 6-pixel stripe of its team's colour, the button 30 below.
        expect_many("the hazard stripes", 210, 1070, 80, 90, 2000, gold)
        expect_many("the title", 400, 880, 100, 185, 1000, white, team_blue, team_red)
        expect("our row's stripe", 212, 284, team_blue)
        expect("their row's stripe", 212, 360, team_red)
        expect("the gap between the rows", 212, 322, background)
        expect_many("our name, in orange", 234, 600, 260, 300, 50, orange)
        expect("the back button", 440, 440, orange, orange_hover)
        expect("below the button", 640, 520, background)
    else:
        # The form hangs from y 200 (a quarter of 800): the text box at 340, the Join button
        # at 430, Back at 510, and the refusal's baseline at 620, in the messages' red.
        expect("the text box's orange outline", 431, 370, orange)
        expect("the join button", 440, 440, orange, orange_hover)
        expect_many("the refusal", 200, 1080, 596, 626, 300, message_red)
    return problems

arguments = sys.argv[1:]
for name, path, kind in zip(arguments[0::3], arguments[1::3], arguments[2::3]):
    try:
        problems = check(path, kind)
    except (OSError, ValueError, zlib.error, struct.error) as error:
        problems = [str(error)]
    for problem in problems:
        print(f"{name}: {problem}")
EOF
}

cp "$tmp/host/run/results.png" /tmp/two_programs_host.png 2>/dev/null
cp "$tmp/guest/run/results.png" /tmp/two_programs_guest.png 2>/dev/null
cp "$tmp/lost/run/refused.png" /tmp/two_programs_refused.png 2>/dev/null
problems=$(check_pictures host "$tmp/host/run/results.png" results guest "$tmp/guest/run/results.png" results \
    lost "$tmp/lost/run/refused.png" refused 2>&1)
for name in host guest lost; do
    kind=results
    [[ $name == lost ]] && kind=refused
    if grep -q "^$name: " <<<"$problems"; then
        picture=/tmp/two_programs_$name.png
        [[ $name == lost ]] && picture=/tmp/two_programs_refused.png
        fail "the $name's picture is not the $kind screen (see $picture):
$(grep "^$name: " <<<"$problems")"
    else
        echo "ok   $name: the picture shows the $kind screen"
    fi
done
if [[ -n $problems ]] && ! grep -Eq '^(host|guest|lost): ' <<<"$problems"; then
    fail "the pictures could not be checked: $problems"
fi

# ---- The server's side ------------------------------------------------------------------------

# The event lines in order, then the lines of its stop; the wrong code makes none.
result='(red won|blue won|a draw); kills: red [0-9]+, blue [0-9]+'
expected_lines=(
    "^listening on ${url//./\\.}$"
    "^room opened $code \\(1 a side\\): 1 player; rooms open: 1$"
    "^match started in $code: red 1 v blue 1 on hangar; matches running: 1$"
    "^match ended in $code: $result$"
    "^room closed $code: 0 players; rooms open: 0$"
    "^stopping$"
    "^stopped after [0-9]+ connections, [0-9]+ messages in, [0-9]+ out$"
)
mapfile -t lines <"$tmp/server.out"
if [[ $server_status -ne 0 ]]; then
    fail "server: exit status $server_status; standard error: $(cat "$tmp/server.err")"
elif [[ ${#lines[@]} -ne ${#expected_lines[@]} ]]; then
    fail "server: ${#lines[@]} lines, expected ${#expected_lines[@]}: $(cat "$tmp/server.out")"
else
    ok=1
    for i in "${!expected_lines[@]}"; do
        if ! [[ ${lines[$i]} =~ ${expected_lines[$i]} ]]; then
            fail "server: line $((i + 1)) is '${lines[$i]}', expected /${expected_lines[$i]}/"
            ok=0
        fi
    done
    [[ $ok -eq 1 ]] && echo "ok   server: ${lines[1]} / ${lines[2]} / ${lines[3]} / ${lines[4]}"
fi
for token in "${tokens[@]}"; do
    if grep -qF "$token" "$tmp/server.out" "$tmp/server.err"; then
        fail "server: a session token is in its output"
    fi
done

echo "     wall time $(elapsed)"
if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
