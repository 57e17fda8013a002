#!/usr/bin/env bash
# The standalone application tried as a new user would: a fresh HOME whose data folder holds the demo library,
# a display of its own (large enough for the biggest window) and a JACK server on its dummy back end, so the
# application gets an audio device and really renders. The script waits for the splash to end, takes screenshots
# of the whole window at the three sizes and with each door, the drawer and the settings panel open, plays A4 on
# the on-screen keyboard and finds the note in the application's JACK output (level and pitch), then saves the
# moment with ctrl+S and finds its file.
#
# usage: standalone-new-user.sh STANDALONE_BINARY GALLERY_FOLDER
# Exits 77 (skipped) when no demo library is present: tools/kelvo prepares it in ~/.local/share/Sallowen, or
# KELVO_DEMO_LIBRARY names a library root.
set -uo pipefail
app="$1"
gallery="$2"
. "$(dirname "$0")/../support/fresh-home.sh"

library="${KELVO_DEMO_LIBRARY:-${XDG_DATA_HOME:-$HOME/.local/share}/Sallowen/Kelvo Samples}"
if [ ! -d "$library/normal/close" ]; then
    echo "no demo library at $library (tools/kelvo test prepares it)"
    exit 77
fi
for tool in Xvfb xdotool jackd jack_wait jack_rec ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/kelvo installs it)"; exit 1; }
done

# Design size of the editor, and the screen of the test's own display.
design_w=1134
design_h=680
screen_w=1920
screen_h=1200

work="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in app jack xvfb rec; do
        [ -s "$work/$log.log" ] && { echo "--- $log.log"; tail -n 20 "$work/$log.log"; }
    done
    exit 1
}

# poll SECONDS COMMAND...: runs the command every 0.1 s until it succeeds; false when the time runs out.
poll() { wait_until "$@"; }

# The user's folders: nothing in them but the library, found where a download would have put it.
home="$work/home"
fresh_home "$home"
mkdir -p "$XDG_DATA_HOME/Sallowen"
ln -s "$library" "$XDG_DATA_HOME/Sallowen/Kelvo Samples"
moments="$XDG_CONFIG_HOME/Sallowen/Kelvo/Presets"

# A display of our own: the largest window does not fit on the shared test display, and clicks must not land in
# another test's window.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
poll 60 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# An audio device: JACK with its dummy back end runs without sound hardware and pulls audio from its clients.
export JACK_DEFAULT_SERVER="kelvo-test-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# A loaded CI machine can be slow to answer a cycle: a long client timeout keeps the application connected.
jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
jack_pid=$!
pids+=("$jack_pid")
# jack_wait's own time-out does not hold while a server is still coming up on a loaded machine (a run on two busy
# cores failed after 130 s): each look is bounded, and they go on for a minute.
jack_up() { kill -0 "$jack_pid" 2>/dev/null && [ "$(timeout 10 jack_wait -c 2>/dev/null)" = running ]; }
poll 60 jack_up || fail "the JACK server did not start"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

alive() { kill -0 "$app_pid" 2>/dev/null || fail "the application exited"; }
find_window() { window="$(xdotool search --onlyvisible --name '^Kelvo$' 2>/dev/null | head -n 1)"; [ -n "$window" ]; }
poll 60 find_window || fail "no window titled Kelvo appeared"
# The pointer starts in the middle of the screen, over the editor: park it in a corner no window size reaches, so
# nothing shows a hover the user did not make.
xdotool mousemove $(( screen_w - 1 )) $(( screen_h - 1 ))

# The window's geometry; the editor sits centred horizontally inside the border, at the bottom of the window.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
    border=$(( (win_w - ed_w) / 2 ))
    ed_x=$(( win_x + border ))
    ed_y=$(( win_y + win_h - border - ed_h ))
}
ed_w=$design_w
ed_h=$design_h
# The application may still be placing its window just after it appears (on a busy machine, after our move): the
# window is asked to the corner again until it is seen there.
at_origin() {
    geometry
    [ "$win_x" -eq 0 ] && [ "$win_y" -eq 0 ] && return 0
    xdotool windowmove "$window" 0 0 >/dev/null 2>&1
    return 1
}
poll 30 at_origin || fail "the window did not move to the screen's corner (it is at $win_x,$win_y)"

# grab FILE [x y w h]: the editor (or the given screen area) as PNG or, for .rgb, raw RGB bytes; a .small.rgb
# is shrunk by 4 each way first, which keeps comparisons in Python quick.
grab() {
    local file="$1" x="${2:-$ed_x}" y="${3:-$ed_y}" w="${4:-$ed_w}" h="${5:-$ed_h}"
    local format=()
    [[ "$file" == *.small.rgb ]] && format=(-vf "scale=iw/4:ih/4:flags=area")
    [[ "$file" == *.rgb ]] && format+=(-f rawvideo -pix_fmt rgb24)
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 "${format[@]}" \
        "$file" || fail "cannot grab the screen"
}
window_shot() { grab "$gallery/$1" "$win_x" "$win_y" "$win_w" "$win_h"; echo "wrote $gallery/$1"; }

cat >"$work/measure.py" <<'PY'
import struct, sys, wave

def rgb(path):
    with open(path, "rb") as f:
        return f.read()

if sys.argv[1] == "settled":      # FILE LAST: prints the mean of the bytes (0..255); true when bright and as LAST
    data = rgb(sys.argv[2])
    level = sum(data) / max(1, len(data))
    print(round(level, 1))
    sys.exit(0 if level > 150 and abs(level - float(sys.argv[3])) < 1 else 1)
elif sys.argv[1] == "changed":    # A B THRESHOLD: true when the mean absolute difference (0..255) is above it
    a, b = rgb(sys.argv[2]), rgb(sys.argv[3])
    sys.exit(0 if sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a)) > float(sys.argv[4]) else 1)
else:                              # the recordings of the application's JACK output
    def recording(path, from_byte=0, to_byte=None):
        """The samples (full scale = 1) of a 16-bit WAV file as jack_rec writes it, from the frame at from_byte up to
        to_byte, the byte where they begin and the bytes of a frame. A recording is read up to the end of the file:
        one still being written, or ended before its length went into the header, holds more than its header says."""
        with open(path, "rb") as f:
            head = f.read(4096)
            assert head[:4] == b"RIFF" and head[8:12] == b"WAVE", "not a WAV file"
            pos, channels = 12, 1
            while pos + 8 <= len(head):
                kind, size = head[pos:pos + 4], struct.unpack("<I", head[pos + 4:pos + 8])[0]
                if kind == b"fmt ":
                    channels, _, _, _, bits = struct.unpack("<HIIHH", head[pos + 10:pos + 24])
                    assert bits == 16, "expected 16-bit samples"
                elif kind == b"data":
                    start, frame_bytes = pos + 8, 2 * channels
                    first = start + max(0, (int(from_byte) - start) // frame_bytes) * frame_bytes
                    f.seek(first)
                    body = f.read() if to_byte is None else f.read(max(0, int(to_byte) - first))
                    if 0 < size < first - start + len(body):
                        body = body[:max(0, start + size - first)]
                    body = body[:len(body) // frame_bytes * frame_bytes]
                    samples = struct.unpack("<%dh" % (len(body) // 2), body)[::channels]
                    return [v / 32768.0 for v in samples], first, frame_bytes
                pos += 8 + size + (size & 1)
        return [], 0, 2

    rate = 48000                   # the JACK server's rate
    if sys.argv[1] == "peak":      # FILE: the loudest sample
        x, _, _ = recording(sys.argv[2])
        print("%.5f" % max((abs(v) for v in x), default=0.0))
    elif sys.argv[1] == "onset":   # FILE FROM_BYTE IDLE_PEAK: the byte of the first sample after FROM_BYTE that stands
        x, first, frame_bytes = recording(sys.argv[2], sys.argv[3])
        level = max(0.01, 4 * float(sys.argv[4]))        # out of the idle output as a note must
        onset = next((i for i, v in enumerate(x) if abs(v) >= level), None)
        if onset is None:
            sys.exit(1)
        print(first + onset * frame_bytes)
    elif sys.argv[1] == "note":    # FILE ONSET_BYTE RELEASE_BYTE: peak, fundamental (Hz) and the stretches measured
        # The note while the key was held, from 50 ms after its onset (past the hammer's attack), a second of it at
        # most. A loaded JACK server drops cycles, and the recording then holds silence or a seam where they were:
        # the pitch is found in 2048-frame stretches of their own, those holding a run of digital silence left out,
        # and the median of their pitches taken, so that a few stretches spoiled by a seam cannot move it.
        x, _, _ = recording(sys.argv[2], sys.argv[3], sys.argv[4])
        peak = max((abs(v) for v in x), default=0.0)
        note = x[rate // 20:rate // 20 + rate]
        n, hop, silent_run = 2048, 1024, 32
        lags = range(rate // 1000, rate // 200 + 1)      # 1000 down to 200 Hz
        pitches = []
        for start in range(0, len(note) - n + 1, hop):
            w = note[start:start + n]
            if "0" * silent_run in "".join("0" if v == 0.0 else "1" for v in w):
                continue
            energy = [0.0]                                 # energy[i]: the energy of w[:i]
            for v in w:
                energy.append(energy[-1] + v * v)
            if energy[-1] < 1e-6:
                continue
            # Normalised autocorrelation: 1 at a lag where the stretch repeats itself exactly, whatever its level.
            scores = [sum(map(float.__mul__, w[:n - lag], w[lag:]))
                      / max(1e-12, (energy[n - lag] * (energy[n] - energy[lag])) ** 0.5) for lag in lags]
            best = max(scores)
            # The shortest lag that comes close to the best is the period: twice and three times it repeat as well.
            first = next((i for i in range(1, len(scores) - 1)
                          if scores[i] >= 0.9 * best and scores[i - 1] <= scores[i] >= scores[i + 1]), None)
            if first is None or best < 0.5:
                continue
            a, b, c = scores[first - 1], scores[first], scores[first + 1]
            denom = a - 2 * b + c
            lag = lags[first] + (0.5 * (a - c) / denom if denom else 0.0)
            pitches.append(rate / lag)
        pitches.sort()
        hz = pitches[len(pitches) // 2] if pitches else 0.0
        print("%.5f %.1f %d" % (peak, hz, len(pitches)))
PY
measure() { python3 -I -S "$work/measure.py" "$@"; }

# Design coordinates to screen coordinates at the current size.
sx() { echo $(( ed_x + $1 * ed_w / design_w )); }
sy() { echo $(( ed_y + $1 * ed_h / design_h )); }
click() { alive; xdotool mousemove "$(sx "$1")" "$(sy "$2")" click 1; }

# The splash covers the editor and fades out by itself: it is over when the white keys of the on-screen
# keyboard show at full brightness and stay so.
keys_bright() {
    alive
    grab "$work/keys.rgb" "$(sx 40)" "$(sy 668)" $(( 1060 * ed_w / design_w )) 4
    local now status
    now="$(measure settled "$work/keys.rgb" "$keys_last")"
    status=$?
    keys_last="$now"
    return $status
}
keys_last=0
poll 60 keys_bright || fail "the splash did not end (white keys at brightness $keys_last)"
mkdir -p "$gallery"

# 1. The whole window at the three sizes the editor allows: smallest, design, largest.
size_matches() { at_origin && [ $(( win_w - want_chrome_w )) -eq "$ed_w" ] && [ $(( win_h - want_chrome_h )) -eq "$ed_h" ]; }
want_chrome_w=$(( win_w - design_w ))
want_chrome_h=$(( win_h - design_h ))
for size in 907x544 1814x1088 1134x680; do
    ed_w=${size%x*} ed_h=${size#*x}
    xdotool windowsize "$window" $(( ed_w + want_chrome_w )) $(( ed_h + want_chrome_h ))
    poll 30 size_matches || fail "the window did not take the size $size at the corner (it is ${win_w}x${win_h} at $win_x,$win_y)"
    sleep 0.3   # one repaint of the editor after the resize
    alive
    window_shot "standalone-$size.png"
done

# 2. Each door, the drawer and the settings panel at the design size; each must change what the face shows,
#    and a click on the band below (or ctrl+comma for the settings) must put the face back.
xdotool windowactivate "$window" >/dev/null 2>&1 || xdotool windowfocus "$window"
grab "$work/face.small.rgb"
face_changed() { grab "$work/now.small.rgb"; measure changed "$work/face.small.rgb" "$work/now.small.rgb" "$1"; }
face_back() { ! face_changed 3; }
open_shot() { # name, then the action that opens it (a design point to click, or keys)
    local name="$1"; shift
    "$@"
    poll 30 face_changed 6 || fail "opening $name changed nothing on screen"
    sleep 0.6   # the opening ease
    window_shot "standalone-$name.png"
}
for door in "workbench 960 562" "response 1031 562" "finish 1087 562"; do
    read -r name x y <<<"$door"
    open_shot "$name" click "$x" "$y"
    click 300 600
    xdotool mousemove $(( screen_w - 1 )) $(( screen_h - 1 ))
    poll 30 face_back || fail "the $name door did not close when the band below it was clicked"
done
open_shot drawer click 567 54
click 300 600
xdotool mousemove $(( screen_w - 1 )) $(( screen_h - 1 ))
poll 30 face_back || fail "the drawer did not close when the band below it was clicked"
open_shot settings xdotool key --clearmodifiers ctrl+comma
xdotool key --clearmodifiers ctrl+comma
poll 30 face_back || fail "ctrl+comma did not close the settings panel"

# 3. A4 on the on-screen keyboard (the 29th white key from A0), heard in the application's JACK output.
ports="$(jack_lsp 2>/dev/null | grep '^Kelvo:out' | head -n 1)"
[ -n "$ports" ] || fail "the application has no JACK output (ports: $(jack_lsp 2>/dev/null | tr '\n' ' '))"
rate=48000                      # the JACK server's rate (jackd -r above)
bytes_per_second=$(( rate * 2 ))  # jack_rec -b 16 on one port
jack_rec -f "$work/idle.wav" -d 1 -b 16 "$ports" >"$work/rec.log" 2>&1 || fail "jack_rec failed: $(cat "$work/rec.log")"
idle_peak="$(measure peak "$work/idle.wav")"

# The note is recorded as it is played. jack_rec writes its file as the recording goes, so the file's size tells how
# far it has come: the key goes down once the recording runs, and up once the recording holds 0.8 s of the note
# after its onset. Its ring buffer holds 2.7 s, so that a disk thread held up on a busy machine loses nothing.
note_wav="$work/note.wav"
jack_rec -f "$note_wav" -d 60 -b 16 -B 131072 "$ports" >"$work/rec.log" 2>&1 &
rec_pid=$!
pids+=("$rec_pid")
recorded() { stat -c %s "$note_wav" 2>/dev/null || echo 0; }
recorded_past() { kill -0 "$rec_pid" 2>/dev/null || fail "jack_rec ended early: $(cat "$work/rec.log")"; [ "$(recorded)" -ge "$1" ]; }
poll 60 recorded_past $(( bytes_per_second / 5 )) || fail "the recording holds nothing after a minute"
press_at="$(recorded)"
a4_x=$(( 16 + (28 * 2 + 1) * 1102 / 52 / 2 ))
alive
xdotool mousemove "$(sx $a4_x)" "$(sy 670)" mousedown 1
heard() { onset_at="$(measure onset "$note_wav" "$press_at" "$idle_peak")"; }
poll 60 heard || { xdotool mouseup 1; fail "no note in the recording a minute after the key went down"; }
poll 60 recorded_past $(( onset_at + bytes_per_second * 8 / 10 )) || { xdotool mouseup 1; fail "the recording stalled"; }
release_at="$(recorded)"
xdotool mouseup 1
kill "$rec_pid" 2>/dev/null
wait "$rec_pid" 2>/dev/null
read -r note_peak note_hz stretches <<<"$(measure note "$note_wav" "$onset_at" "$release_at")"
echo "output: idle peak $idle_peak, with the key held peak $note_peak at $note_hz Hz (median of $stretches stretches of the recording)"
python3 - "$idle_peak" "$note_peak" "$note_hz" "$stretches" <<'PY' || fail "the note is not in the output as A4"
import sys
idle, peak, hz, stretches = map(float, sys.argv[1:])
assert peak > 0.01, "no note: peak %.5f" % peak
assert stretches >= 5, "only %d stretches of the note are free of dropouts" % stretches
assert peak > 4 * idle, "the note is not above the idle output (%.5f against %.5f)" % (peak, idle)
assert abs(hz - 440.0) < 440.0 * 0.03, "the note sounds at %.1f Hz, not A4" % hz
PY

# 4. ctrl+S saves the moment under its own name; a factory moment is saved as "<name> (oma)".
before="$(ls "$moments" 2>/dev/null | sort)"
xdotool key --clearmodifiers ctrl+s
new_moment() { comm -13 <(echo "$before") <(ls "$moments" 2>/dev/null | sort) | grep -q '\.xml$'; }
poll 30 new_moment || fail "ctrl+S wrote no new moment file into $moments"
saved="$(comm -13 <(echo "$before") <(ls "$moments" | sort) | grep '\.xml$')"
echo "saved: $saved"
[[ "$saved" == *" (oma).xml" ]] || fail "the factory moment was saved as \"$saved\", not under \"<name> (oma)\""
grep -q '<' "$moments/$saved" || fail "the saved moment file is empty"

alive
kill -TERM "$app_pid"
poll 5 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the application did not end within 5 s of SIGTERM"
echo "standalone-new-user: ok"
