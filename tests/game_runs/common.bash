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
