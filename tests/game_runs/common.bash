# Shared by the end-to-end runs that start several programs: sourced, never run on its own
# (hence not a .sh, which CMake would take for a run of its own).
#
# Sets up $tmp (a fresh folder), $pids (what `cleanup` ends on exit), $failures, $began and
# $python, and defines:
#   fail TEXT                       counts a failure and says it
#   elapsed                         milliseconds since the run began, as "N ms"
#   wait_for FILE PATTERN SECS PID  waits until a line of FILE matches the extended regular
#                                   expression PATTERN (true), PID ends or the time is up
#                                   (false)
#   start_server, server_address    the game server ($server_program) on a free port, and
#                                   its address once it listens ($url)
#   start_display, display_name     Xvfb on a free display, and its name once it runs
#                                   ($display)

# The system's Python when there is one: a version manager's shim on the PATH can take a second
# to start.
# shellcheck disable=SC2034  # read by the scripts that source this file
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3

began=$(date +%s%N)
tmp=$(mktemp -d)
pids=()
failures=0

# Ends what the run started, by its process ids: each is a `timeout`, which passes TERM on to
# its program and sends KILL 2 seconds later if the program is still there.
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

fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

elapsed() { echo "$(( ($(date +%s%N) - began) / 1000000 )) ms"; }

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

# start_server SECONDS ARGS...: the game server $server_program on a free loopback port with
# ARGS, under `timeout`, its lines in $tmp/server.out and $tmp/server.err; sets $server_pid.
start_server() {
    local seconds=$1
    shift
    # shellcheck disable=SC2154  # set by the script that sources this file
    timeout -k 2 "$seconds" "$server_program" --listen 127.0.0.1:0 "$@" \
        >"$tmp/server.out" 2>"$tmp/server.err" </dev/null &
    server_pid=$!
    pids+=("$server_pid")
}

# server_address: waits for the server's "listening on" line and sets $url; ends the run when
# it does not come.
server_address() {
    if ! wait_for "$tmp/server.out" '^listening on http://127\.0\.0\.1:[0-9]+$' 10 "$server_pid"; then
        echo "FAIL the server did not say where it listens: $(cat "$tmp/server.out" "$tmp/server.err")"
        exit 1
    fi
    url=$(sed -n 's/^listening on //p' "$tmp/server.out")
}

# start_display SECONDS WIDTHxHEIGHT: Xvfb under `timeout`, which picks a free display itself
# and writes its number on descriptor 3; sets $xvfb_pid.
start_display() {
    timeout -k 2 "$1" Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp 3>"$tmp/display" \
        >"$tmp/xvfb.log" 2>&1 </dev/null &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
}

# display_name: waits for Xvfb's display number and sets $display (":N"); ends the run when it
# does not come.
display_name() {
    if ! wait_for "$tmp/display" '^[0-9]+$' 10 "$xvfb_pid"; then
        echo "FAIL Xvfb did not start: $(cat "$tmp/xvfb.log")"
        exit 1
    fi
    display=":$(head -n 1 "$tmp/display")"
}
