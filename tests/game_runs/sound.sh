#!/usr/bin/env bash
# End-to-end run of the game's sound: practice under a virtual display with OpenAL Soft
# writing its output to a WAV file instead of a sound card. The mouse is clicked in the
# window once (a shot); the recording must be silent before the click and loud after it. A
# second run without a click must stay silent throughout, and a run where OpenAL has no
# device at all must still play, saying once on standard error that it runs without sound.
# Prints the peak and RMS of the recording before and after the shot.
#
#   bash sound.sh VOLBRAND2D MAPCHECK SOURCE_DIR
set -u

game_built=$1

for tool in xvfb-run xdotool python3; do
    if ! command -v $tool >/dev/null; then
        echo "$tool is missing: scripts/setup.sh installs it"
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/run"
cp "$game_built" "$tmp/bin/volbrand2d"
game="$tmp/bin/volbrand2d"
failures=0
unset ALSOFT_DRIVERS

fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

# The device: a WAV file writer at 44.1 kHz, 16-bit stereo.
wave_conf() {
    printf 'drivers=wave\nfrequency=44100\nchannels=stereo\nsample-type=int16\n[wave]\nfile=%s\n' "$1" >"$tmp/alsoft.conf"
}

# What runs under the virtual display: the game for 4 seconds of practice, and a click in
# its window CLICK_AT seconds after the window appears (never for "none"), whose time after
# the window appeared goes to $tmp/clicked.
cat >"$tmp/session.sh" <<'SESSION'
game=$1 tmp=$2 click_at=$3
"$game" --practice --screenshot shot.png --after 4 >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
window=$(timeout 20 xdotool search --sync --name '^Volbrand 2D$' | head -1)
appeared=$(date +%s.%N)
if [[ -n $window && $click_at != none ]]; then
    sleep "$click_at"
    xdotool mousemove --window "$window" 640 560 click 1
    awk -v a="$appeared" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }' >"$tmp/clicked"
fi
wait $pid
SESSION

# play CLICK_AT: runs the session under a virtual display big enough for the window, with
# OpenAL Soft configured by $tmp/alsoft.conf. Leaves the status in $status and the outputs
# in $tmp/out and $tmp/err.
play() {
    rm -f "$tmp/clicked"
    status=0
    (cd "$tmp/run" && ALSOFT_CONF="$tmp/alsoft.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
        bash "$tmp/session.sh" "$game" "$tmp" "$1") || status=$?
}

# measure WAV FROM TO: "PEAK RMS ONSET LENGTH": the peak and RMS between FROM and TO seconds
# (TO may be "end") as fractions of full scale, the first second the level passes 1% and
# the recording's length in seconds.
measure() {
    python3 - "$@" <<'PY'
import struct, sys, math
path, start, stop = sys.argv[1], float(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()
# Walk the RIFF chunks: the format, then the samples (the data size may be unset while a
# writer is still open, so the rest of the file counts).
pos, fmt, samples = 12, None, None
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if tag == b"fmt ":
        fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
    if tag == b"data":
        samples = data[pos + 8:pos + 8 + size] if pos + 8 + size <= len(data) else data[pos + 8:]
        break
    pos += 8 + size + (size & 1)
kind, channels, rate, _, _, bits = fmt
if bits == 16:
    values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(samples) // 2), samples[: len(samples) // 2 * 2])]
elif bits == 32:
    values = list(struct.unpack("<%df" % (len(samples) // 4), samples[: len(samples) // 4 * 4]))
else:
    sys.exit("unexpected sample size %d" % bits)
frames = len(values) // channels
first = int(start * rate) * channels
last = len(values) if stop == "end" else min(len(values), int(float(stop) * rate) * channels)
part = values[first:last]
peak = max((abs(v) for v in part), default=0.0)
rms = math.sqrt(sum(v * v for v in part) / len(part)) if part else 0.0
onset = next((i // channels / rate for i, v in enumerate(values) if abs(v) > 0.01), -1)
print("%.5f %.5f %.3f %.2f" % (peak, rms, onset, frames / rate))
PY
}

# ---- A shot 1.5 s after the window appears ---------------------------------------------

wave_conf "$tmp/shot.wav"
play 1.5
if [[ $status -ne 0 ]]; then
    fail "shot: exit status $status; standard error: $(cat "$tmp/err")"
elif [[ -s $tmp/err ]]; then
    fail "shot: unexpected standard error: $(cat "$tmp/err")"
elif [[ ! -s $tmp/clicked ]]; then
    fail "shot: the window never appeared, so nothing was clicked"
elif [[ ! -s $tmp/shot.wav ]]; then
    fail "shot: OpenAL wrote no recording"
else
    clicked=$(cat "$tmp/clicked")
    # The recording starts as the window opens (the audio opens right after it), so the
    # click lands near 1.5 s into it. Before 1.0 s is the time before the shot.
    read -r peak_before rms_before _ length <<<"$(measure "$tmp/shot.wav" 0 1.0)"
    read -r peak_after rms_after onset _ <<<"$(measure "$tmp/shot.wav" 1.0 end)"
    echo "     clicked ${clicked}s after the window appeared; recording ${length}s, first sound at ${onset}s"
    echo "     before the shot (0-1.0 s): peak $peak_before, RMS $rms_before"
    echo "     after the shot (1.0 s-end): peak $peak_after, RMS $rms_after"
    if python3 -c "import sys; sys.exit(0 if $peak_before < 0.001 else 1)"; then
        if python3 -c "import sys; sys.exit(0 if $peak_after > 0.05 and $rms_after > 0.001 and max(1.0, $clicked - 0.5) <= $onset <= $clicked + 1.0 else 1)"; then
            echo "ok   shot: silent before the click, loud after it"
        else
            fail "shot: the recording is not loud just after the click"
        fi
    else
        fail "shot: the recording is not silent before the click"
    fi
fi

# ---- No click: silence throughout --------------------------------------------------------

wave_conf "$tmp/quiet.wav"
play none
if [[ $status -ne 0 || -s $tmp/err ]]; then
    fail "no click: status $status, standard error: $(cat "$tmp/err")"
else
    read -r peak rms _ length <<<"$(measure "$tmp/quiet.wav" 0 end)"
    if python3 -c "import sys; sys.exit(0 if $peak < 0.001 and $length > 2.0 else 1)"; then
        echo "ok   no click: ${length}s of silence (peak $peak)"
    else
        fail "no click: peak $peak over ${length}s, expected silence"
    fi
fi

# ---- No audio device: the game plays silently and says so once ---------------------------

printf 'drivers=nothing-here\n' >"$tmp/alsoft.conf"
play none
if [[ $status -ne 0 ]]; then
    fail "no device: exit status $status; standard error: $(cat "$tmp/err")"
elif [[ $(cat "$tmp/err") != "no audio device: the game runs without sound" ]]; then
    fail "no device: standard error is not the one line: $(cat "$tmp/err")"
elif ! grep -Eq '^saved shot\.png at [0-9]+ fps$' "$tmp/out"; then
    fail "no device: the game did not run on: $(cat "$tmp/out")"
else
    echo "ok   no device: $(cat "$tmp/err")"
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
