#!/usr/bin/env bash
# End-to-end runs of the program's start-up, each from a temporary folder: option errors and
# data errors end the program with exit status 1 and the exact lines on standard error, before
# any window opens. Also checks the shipped map with the map checker.
#
#   bash startup.sh VOLBRAND2D MAPCHECK SOURCE_DIR
#
# The same runs check the Windows build under Wine: VOLBRAND_RUNNER=wine and the two .exe files
# (scripts/test-windows.sh does this), with the same expected texts and statuses. A name
# with letters outside ASCII checks that arguments reach the programs whole.
set -u

game_built=$1
mapcheck=$(realpath "$2")
source_dir=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

read -r -a runner <<<"${VOLBRAND_RUNNER:-}"
ext=""
[[ $game_built == *.exe ]] && ext=".exe"

# Run a copy of the program from a folder of our own, so that no assets folder beside the
# build's binary takes part.
mkdir -p "$tmp/bin"
cp "$game_built" "$tmp/bin/volbrand2d$ext"
game="$tmp/bin/volbrand2d$ext"

usage='usage: volbrand2d [--map NAME] [--server URL] [--practice] [--create PER_TEAM | --join CODE] [--start] [--screenshot FILE [--after SECONDS]]'
failures=0

# expect NAME PROGRAM FOLDER STDERR -- ARGS...
# Runs PROGRAM with ARGS inside FOLDER and checks exit status 1, nothing on standard output
# and exactly STDERR (which ends with a line break) on standard error.
expect() {
    local name=$1 program=$2 folder=$3 expected_err=$4
    if [[ $# -lt 5 || $5 != -- ]]; then
        echo "expect $name: the arguments must follow --" >&2
        exit 2
    fi
    shift 5
    local status=0
    (cd "$folder" && "${runner[@]}" "$program" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null) || status=$?
    # A Windows program's text streams end lines with CR LF, and it writes paths with its own
    # separator; the texts are otherwise the same.
    [[ -n $ext ]] && sed -i -e 's/\r$//' -e 's|\\|/|g' "$tmp/err"
    printf '%s' "$expected_err" >"$tmp/expected"
    if [[ $status -ne 1 ]]; then
        echo "FAIL $name: exit status $status, expected 1"
        failures=$((failures + 1))
    elif [[ -s $tmp/out ]]; then
        echo "FAIL $name: unexpected standard output:"
        cat "$tmp/out"
        failures=$((failures + 1))
    elif ! cmp -s "$tmp/err" "$tmp/expected"; then
        echo "FAIL $name: standard error differs"
        echo "--- expected"; cat "$tmp/expected"
        echo "--- got"; cat "$tmp/err"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# A fresh empty folder under the temporary one.
folder() {
    mkdir -p "$tmp/$1"
    echo "$tmp/$1"
}

# ---- Option errors: the message, then the usage text ----------------------------------------

empty=$(folder empty)
expect "--help is unknown" "$game" "$empty" "unknown option '--help'
$usage
" -- --help
expect "--create 4x" "$game" "$empty" "--create needs a whole number, got '4x'
$usage
" -- --create 4x
expect "--after -1" "$game" "$empty" "--after needs a number of seconds, got '-1'
$usage
" -- --after -1
expect "--map as the last argument" "$game" "$empty" "--map needs a value
$usage
" -- --practice --map

# ---- Data errors -----------------------------------------------------------------------------

expect "no assets folder: the built-in maps" "$game" "$empty" \
    "cannot load the game's data: no map called 'x'; available maps: hangar
" -- --map x

two_maps=$(folder two-maps)
mkdir -p "$two_maps/assets/maps"
touch "$two_maps/assets/maps/a.ron" "$two_maps/assets/maps/b.ron"
expect "the working directory's assets folder" "$game" "$two_maps" \
    "cannot load the game's data: map: no map called 'x'; available maps: a, b
" -- --map x

no_maps=$(folder no-maps)
mkdir -p "$no_maps/assets"
cp "$source_dir/assets/weapons.ron" "$source_dir/assets/movement.ron" "$no_maps/assets/"
expect "an assets folder without maps is ignored" "$game" "$no_maps" \
    "cannot load the game's data: no map called 'x'; available maps: hangar
" -- --map x

# Beside the program, and the working directory's folder first.
mkdir -p "$tmp/bin/assets/maps"
touch "$tmp/bin/assets/maps/c.ron"
expect "the assets folder beside the program" "$game" "$empty" \
    "cannot load the game's data: map: no map called 'x'; available maps: c
" -- --map x
expect "the working directory wins over the program's folder" "$game" "$two_maps" \
    "cannot load the game's data: map: no map called 'x'; available maps: a, b
" -- --map x
rm -rf "$tmp/bin/assets"

# A packaged application: the program in a sibling folder of Resources.
mkdir -p "$tmp/package/MacOS" "$tmp/package/Resources/assets/maps"
cp "$game" "$tmp/package/MacOS/volbrand2d$ext"
touch "$tmp/package/Resources/assets/maps/r.ron"
expect "a packaged application's Resources" "$tmp/package/MacOS/volbrand2d$ext" "$empty" \
    "cannot load the game's data: map: no map called 'x'; available maps: r
" -- --map x

# A found folder must be complete: no falling back to the built-in data.
no_movement=$(folder no-movement)
cp -r "$source_dir/assets" "$no_movement/"
rm "$no_movement/assets/movement.ron"
expect "movement.ron missing" "$game" "$no_movement" \
    "cannot load the game's data: cannot read assets/movement.ron: No such file or directory
" --

bad_weapons=$(folder bad-weapons)
cp -r "$source_dir/assets" "$bad_weapons/"
sed -i 's/^        Melee,$//' "$bad_weapons/assets/weapons.ron"
expect "a chain without the pan" "$game" "$bad_weapons" \
    "cannot load the game's data: weapons: the chain must end with a melee weapon (the pan)
" --

# ---- The map checker on the shipped map ------------------------------------------------------

# From a folder whose name is in three scripts, given relative to the working folder, as a map
# author would type it; and a file that is not there, which fails with status 1.
maps=$(folder "karten-größe-日本")
cp "$source_dir/assets/maps/hangar.ron" "$maps/"
status=0
line=$(cd "$tmp" && "${runner[@]}" "$mapcheck" "karten-größe-日本/hangar.ron" "karten-größe-日本/nosuch.ron") || status=$?
expected="karten-größe-日本/hangar.ron: ok: Hangar, 24.0 x 44.0 m, 36 pieces, 8 spawns, 2 spawn areas, 10 targets
karten-größe-日本/nosuch.ron: cannot read karten-größe-日本/nosuch.ron: No such file or directory"
if [[ $status -eq 1 && ${line//$'\r'/} == "$expected" ]]; then
    echo "ok   the map checker passes the shipped map and fails a missing one"
else
    echo "FAIL the map checker: status $status, output:"
    echo "$line"
    echo "--- expected"
    echo "$expected"
    failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
