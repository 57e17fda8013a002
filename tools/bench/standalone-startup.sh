#!/usr/bin/env bash
# The standalone application as a new user starts it, on a display of its own: how soon its window shows its first
# frame and (on a first start) the intro splash's picture, from screenshots of the screen ten times a second from
# the launch; then what the idle process costs on the face, with a door window open and with the drawer open: its
# CPU (from /proc/PID/stat) and its wake-ups (context switches of all its threads, from /proc/PID/task/*/status; a
# count that does not depend on the machine's load), with the threads that wake most. Runs the application with
# whatever CPU affinity the script itself has (start it with taskset to pin it).
#
# usage: standalone-startup.sh STANDALONE_BINARY [IDLE_SECONDS (30)] [--no-splash]
# By default the start is a new user's first: the intro splash shows, and its picture is timed. With --no-splash the
# intro is marked as already shown in the settings file, so the first frame is the face's. (--splash, the default,
# is accepted too.)
# Needs Xvfb, xdotool, ffmpeg and python3, and the demo library (KELVO_DEMO_LIBRARY or ~/.local/share/Sallowen).
set -uo pipefail
app="$(readlink -f "$1")"
idle="${2:-30}"
splash="--splash"
[ "${3:-}" = "--no-splash" ] && splash="--no-splash"

library="${KELVO_DEMO_LIBRARY:-${XDG_DATA_HOME:-$HOME/.local/share}/Sallowen/Kelvo Samples}"
[ -d "$library/normal/close" ] || { echo "no demo library at $library"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
# The program keeps its settings in the user's application-data folder, which JUCE takes from XDG_CONFIG_HOME.
settings="$XDG_CONFIG_HOME/Sallowen/Kelvo.settings"
mkdir -p "$XDG_DATA_HOME/Sallowen" "$(dirname "$settings")"
ln -s "$library" "$XDG_DATA_HOME/Sallowen/Kelvo Samples"
if [ "$splash" = "--no-splash" ]; then
    cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="introShown" val="1"/>
</PROPERTIES>
XML
fi

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"

# Grabs the screen's middle (where the window opens) 10 times a second from before the launch, with one ffmpeg
# reading the display throughout (scaled down to 100 x 75, so that judging a grab costs next to nothing). The first
# frame is the first grab that is no longer as the screen was before the launch. On a first start that frame is the
# splash's gradient, drawn once while its picture decodes; the splash's picture is the first grab after it that
# differs from it (by a mean of more than 3 levels a pixel: the picture fading in over the gradient). The middle of
# the picture is soft, so a photograph's detail there (the mean step between neighbouring pixels) is not a sign of
# it: that detail comes with the wordmark, 0.7 s into the splash's course. Each event came between the last grab
# that did not show it and the first that does: both times are printed, from the launch.
cat >"$work/first-frame.py" <<'PY'
import subprocess, sys, time
app, display, log, pidfile, splash = sys.argv[1:6]
w, h = 100, 75
grabber = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "10", "-video_size",
                            "400x300", "-i", display + "+440,250", "-vf", "scale=%d:%d:flags=area" % (w, h),
                            "-f", "rawvideo", "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE)
def grab():
    raw = grabber.stdout.read(w * h)
    return raw
def brightness(raw):
    return sum(raw) / max(1, len(raw))
def detail(raw):
    steps = 0
    for y in range(h):
        row = raw[y * w:(y + 1) * w]
        steps += sum(abs(a - b) for a, b in zip(row, row[1:]))
    return steps / (h * (w - 1))
base = brightness(grab())
base = brightness(grab())
start = time.monotonic()
proc = subprocess.Popen([app], stdout=open(log, "w"), stderr=subprocess.STDOUT)
open(pidfile, "w").write(str(proc.pid))
def difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a))
previous = 0.0
first = None
firstRaw = None
while time.monotonic() - start < 20:
    raw = grab()
    now = time.monotonic() - start
    level = brightness(raw)
    if first is None and abs(level - base) > 4:
        first = now
        firstRaw = raw
        print("first frame: between %.2f and %.2f s after launch (brightness %.1f, before launch %.1f, detail %.2f)"
              % (previous, now, level, base, detail(raw)), flush=True)
        if splash != "--splash":
            break
    elif first is not None:
        change = difference(raw, firstRaw)
        if change > 3:
            print("splash picture shown: between %.2f and %.2f s after launch (mean change from the first frame %.1f)"
                  % (previous, now, change), flush=True)
            break
    previous = now
else:
    print("first frame: none within 20 s" if first is None else "splash picture shown: none within 20 s")
grabber.kill()
PY
python3 "$work/first-frame.py" "$app" "$DISPLAY" "$work/app.log" "$work/pid" "$splash" &
launcher=$!
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
app_pid="$(cat "$work/pid")"
pids+=("$app_pid")
wait "$launcher"

# The settings the program read must be the ones this script wrote (on a first start it writes "introShown" there
# itself when the splash goes up).
sleep 0.5
if ! grep -q 'name="introShown" val="1"' "$settings" 2>/dev/null; then
    echo "the program keeps no settings at $settings: this script's settings were not the ones it read"
    exit 1
fi

# Context switches (voluntary and not) of every thread of the process, one line per thread: "TID NAME COUNT".
switches() {
    local t
    for t in /proc/"$app_pid"/task/*; do
        awk -v tid="${t##*/}" -v name="$(tr ' ' '_' <"$t/comm" 2>/dev/null)" \
            '/ctxt_switches/ { n += $2 } END { print tid, name, n }' "$t/status" 2>/dev/null
    done
}

# Process CPU over the idle time, as a share of one core, and the wake-ups per second, in total and of the three
# threads that woke most.
idle_cost() {
    local ticks=$(getconf CLK_TCK)
    local a b
    switches >"$work/switches.before"
    a=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
    sleep "$idle"
    b=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
    switches >"$work/switches.after"
    python3 - "$work/switches.before" "$work/switches.after" "$idle" "$a" "$b" "$ticks" <<'PY'
import sys
before_file, after_file, seconds, a, b, ticks = sys.argv[1:7]
seconds = float(seconds)
def read(path):
    out = {}
    for line in open(path):
        tid, name, n = line.split()
        out[tid] = (name, int(n))
    return out
before, after = read(before_file), read(after_file)
rates = []
for tid, (name, n) in after.items():
    rates.append(((n - before.get(tid, (name, 0))[1]) / seconds, name))
rates.sort(reverse=True)
total = sum(r for r, _ in rates)
top = ", ".join("%s %.0f" % (name, r) for r, name in rates[:3])
cpu = 100.0 * (int(b) - int(a)) / int(ticks) / seconds
print("%.1f %% of a core, %.0f wake-ups/s (%s) over %g s" % (cpu, total, top, seconds))
PY
}

window="$(xdotool search --onlyvisible --name '^Kelvo$' 2>/dev/null | head -n 1)"
[ -n "$window" ] || { echo "no window"; exit 1; }
xdotool windowmove --sync "$window" 0 0 >/dev/null 2>&1
xdotool mousemove 1279 799
sleep 8 # the library loads, the splash (if any) ends, the reveal settles
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(( (WIDTH - 1134) / 2 ))
ex=$(( X + border )); ey=$(( Y + HEIGHT - border - 680 ))
click() { xdotool mousemove $(( ex + $1 )) $(( ey + $2 )) click 1; xdotool mousemove 1279 799; sleep 2; }
# shot NAME: the window as PNG into $KELVO_SHOTS, when it is set (to check what each state showed).
shot() {
    [ -n "${KELVO_SHOTS:-}" ] || return 0
    ffmpeg -loglevel error -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 "$KELVO_SHOTS/$1.png"
}

shot face
echo "idle, face: $(idle_cost)"
click 1031 562
shot door
echo "idle, door window open: $(idle_cost)"
click 300 600
click 567 54
shot drawer
echo "idle, drawer open: $(idle_cost)"
