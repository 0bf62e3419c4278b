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

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

# ---- The server and the display ---------------------------------------------------------------

start_server "$limit" --dev-sign-in --database "$tmp/accounts.db" \
    --match-seconds "$match_seconds" --results-pause "$results_pause"
start_display "$limit" 1280x1024
server_address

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
display_name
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

# check_pictures NAME FILE KIND ...: see check_pictures.py beside this script.
check_pictures() {
    "$python" "$(dirname "$0")/check_pictures.py" "$@"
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
