#!/usr/bin/env bash
# Two game programs, started with no account and no session, sign in by name through the
# first screen on a game server that takes name sign-in behind a password, then play one
# match: the host creates a room of 2 a side from the menu, the guest joins it with the code
# the host printed, and the host starts as soon as both teams have a player (--start).
# Everything a player does is done with the mouse and the keyboard through xdotool, on one
# virtual display wide enough to set the two windows side by side.
#
# A step whose screen was not up yet when its clicks came (a slow start under a sanitizer)
# is tried again after Escape, which backs out of every screen on the way; each step waits
# for what it leads to: the session file the game saves, the room code on the host's
# output, the server's "match started" line.
#
# Checked: both programs' exit statuses and output, the saved sessions (for this server, the
# owner's alone), the pictures (the results table), the server's event lines, and that
# neither the password nor a session token is in the server's output. The pictures are
# copied to /tmp/name_sign_in_host.png and /tmp/name_sign_in_guest.png for people to look at.
#
#   bash name_sign_in.sh VOLBRAND2D MAPCHECK SOURCE_DIR VOLBRAND_SERVER
set -u

if [[ -z ${4:-} ]]; then
    echo "skipped: this build has no game server"
    exit 77
fi
game=$(realpath "$1")
server_program=$(realpath "$4")
for tool in Xvfb xdotool python3 timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: install it (scripts/setup.sh does)"
        exit 1
    fi
done
password='open sesame 42'
# Each program's picture is taken this long after its start: by then the match (one second)
# has been played and the results table is up, even with every step tried twice.
after=20
limit=60  # seconds any one program may run

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

# ---- The server and the display ---------------------------------------------------------------

printf '%s\n' "$password" >"$tmp/password"
chmod 600 "$tmp/password"
start_server "$limit" --name-sign-in --password-file "$tmp/password" --database "$tmp/accounts.db" \
    --match-seconds 1 --results-pause 0.2
start_display $((limit * 2)) 2600x900
server_address
display_name
export DISPLAY=$display

# ---- Playing with the mouse and the keyboard --------------------------------------------------

# play NAME ARGS...: starts the game as NAME in the background from an empty folder, with its
# own configuration and home folders; sets $pid.
play() {
    local name=$1
    shift
    mkdir -p "$tmp/$name/run"
    (cd "$tmp/$name/run" &&
        exec env HOME="$tmp/$name" XDG_CONFIG_HOME="$tmp/$name/config" \
            timeout -k 2 "$limit" "$game" --server "$url" --screenshot results.png --after "$after" "$@" \
            >"$tmp/$name/out" 2>"$tmp/$name/err" </dev/null) &
    pid=$!
    pids+=("$pid")
}

# window_of NAME X PID: waits for a game window that is not one of the windows already set
# aside, moves it to X, and sets $window.
placed=()
window_of() {
    local deadline=$(( $(date +%s) + 20 )) id
    window=
    while [[ -z $window ]] && (( $(date +%s) < deadline )) && kill -0 "$3" 2>/dev/null; do
        for id in $(xdotool search --name '^Volbrand 2D$' 2>/dev/null); do
            [[ " ${placed[*]} " == *" $id "* ]] || window=$id
        done
        [[ -n $window ]] || sleep 0.1
    done
    if [[ -z $window ]]; then
        echo "FAIL $1: no window appeared: $(cat "$tmp/$1/err")"
        exit 1
    fi
    placed+=("$window")
    xdotool windowmove --sync "$window" "$2" 0 2>/dev/null || xdotool windowmove "$window" "$2" 0
    # The first frames (fonts, shaders) and the server's answer on how it signs in.
    sleep 1
}

# At 1280 x 800: the first screen's first button ("Play as..." when the server offers names
# alone) hangs from 35% of the height; the menu and the room-size screen from 22%.
click() {  # click WINDOW X Y
    xdotool windowraise "$1" windowfocus --sync "$1" mousemove --window "$1" "$2" "$3" click 1
}
type_in() {  # type_in WINDOW TEXT...: types, then keys
    local window=$1 text=$2
    shift 2
    xdotool windowfocus --sync "$window" type --delay 20 "$text"
    [[ $# -eq 0 ]] || xdotool key --delay 30 "$@"
}
back_out() { xdotool windowfocus --sync "$1" key Escape; sleep 0.5; }

# sign_in NAME WINDOW PID: "Play as...", the name, Tab, the password, Enter; done once the
# game has saved its session.
sign_in() {
    local session="$tmp/$1/config/volbrand/session.json" try
    for try in 1 2 3 4 5; do
        click "$2" 640 442
        sleep 0.3
        type_in "$2" "$1" Tab
        type_in "$2" "$password" Return
        if wait_for "$session" '"token"' 3 "$3"; then
            tries=$try
            return 0
        fi
        back_out "$2"
    done
    return 1
}

# arrive NAME X ARGS...: starts NAME's game, sets its window at X and signs in; sets $pid and
# $window.
arrive() {
    local name=$1 x=$2
    shift 2
    play "$name" "$@"
    window_of "$name" "$x" "$pid"
    if ! sign_in "$name" "$window" "$pid"; then
        echo "FAIL $name: not signed in: $(cat "$tmp/$name/out" "$tmp/$name/err")"
        exit 1
    fi
    echo "     $name signed in by name after $(elapsed) (try $tries)"
}

# ---- The host: signs in, creates a room ---------------------------------------------------------

arrive host 0 --start
host_pid=$pid
host_window=$window
for _ in 1 2 3 4 5; do
    click "$host_window" 640 318  # "Create a room"
    sleep 0.5
    click "$host_window" 640 318  # "2 v 2"
    wait_for "$tmp/host/out" '^room code: [A-Z0-9]{6}$' 5 "$host_pid" && break
    back_out "$host_window"
done
if ! grep -Eq '^room code: [A-Z0-9]{6}$' "$tmp/host/out"; then
    echo "FAIL host: no room code: $(cat "$tmp/host/out" "$tmp/host/err")"
    exit 1
fi
code=$(sed -n 's/^room code: //p' "$tmp/host/out")
echo "     room $code opened after $(elapsed)"

# ---- The guest: signs in, joins with the code -----------------------------------------------------

arrive guest 1300
guest_pid=$pid
guest_window=$window
for _ in 1 2 3 4 5; do
    click "$guest_window" 640 398  # "Join with a code"
    sleep 0.5
    type_in "$guest_window" "$code" Return
    wait_for "$tmp/server.out" "^match started in $code" 5 "$guest_pid" && break
    back_out "$guest_window"
done
wait_for "$tmp/server.out" "^match started in $code" 1 "$guest_pid" && echo "     match started after $(elapsed)"
wait_for "$tmp/server.out" "^match ended in $code" 10 "$guest_pid" && echo "     match ended after $(elapsed)"

statuses=()
for pid in "$host_pid" "$guest_pid"; do
    status=0
    wait "$pid" || status=$?
    statuses+=("$status")
done
kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?

# ---- The programs, their sessions and pictures ------------------------------------------------

index=0
for name in host guest; do
    status=${statuses[$index]}
    index=$((index + 1))
    expected_lines=1
    [[ $name == host ]] && expected_lines=2
    if [[ $status -ne 0 ]]; then
        fail "$name: exit status $status; standard error: $(cat "$tmp/$name/err")"
    elif [[ $(wc -l <"$tmp/$name/out") -ne $expected_lines ]] ||
        ! tail -n 1 "$tmp/$name/out" | grep -Eq '^saved results.png at [0-9]+ fps$'; then
        fail "$name: standard output is not as expected: $(cat "$tmp/$name/out")"
    else
        echo "ok   $name: $(tail -n 1 "$tmp/$name/out")"
    fi
    session="$tmp/$name/config/volbrand/session.json"
    if ! grep -qF "\"server\":\"$url\"" "$session" 2>/dev/null; then
        fail "$name: the saved session is not for $url: $(cat "$session" 2>&1)"
    elif [[ $(stat -c %a "$session") != 600 ]]; then
        fail "$name: the saved session is readable by others ($(stat -c %a "$session"))"
    else
        echo "ok   $name: session saved for $url"
    fi
done

cp "$tmp/host/run/results.png" /tmp/name_sign_in_host.png 2>/dev/null
cp "$tmp/guest/run/results.png" /tmp/name_sign_in_guest.png 2>/dev/null
problems=$("$python" "$(dirname "$0")/check_pictures.py" host "$tmp/host/run/results.png" results \
    guest "$tmp/guest/run/results.png" results 2>&1)
for name in host guest; do
    if grep -q "^$name: " <<<"$problems"; then
        fail "the $name's picture is not the results table (see /tmp/name_sign_in_$name.png):
$(grep "^$name: " <<<"$problems")"
    else
        echo "ok   $name: the picture shows the results table"
    fi
done

# ---- The server's side ------------------------------------------------------------------------

result='(red won|blue won|a draw); kills: red [0-9]+, blue [0-9]+'
for line in "^room opened $code \\(2 a side\\): 1 player; rooms open: 1$" \
    "^match started in $code: red 1 v blue 1 on hangar; matches running: 1$" \
    "^match ended in $code: $result$"; do
    if grep -Eq "$line" "$tmp/server.out"; then
        echo "ok   server: $(grep -E "$line" "$tmp/server.out")"
    else
        fail "server: no line /$line/ in: $(cat "$tmp/server.out")"
    fi
done
[[ $server_status -eq 0 ]] || fail "server: exit status $server_status; standard error: $(cat "$tmp/server.err")"
if grep -qF "$password" "$tmp/server.out" "$tmp/server.err"; then
    fail "server: the password is in its output"
fi
for name in host guest; do
    token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$tmp/$name/config/volbrand/session.json" 2>/dev/null)
    if [[ -n $token ]] && grep -qF "$token" "$tmp/server.out" "$tmp/server.err"; then
        fail "server: $name's session token is in its output"
    fi
done

echo "     wall time $(elapsed)"
if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
