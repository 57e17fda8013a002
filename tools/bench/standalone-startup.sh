#!/usr/bin/env bash
# The standalone application as a new user starts it, on a display of its own: how soon its window shows its first
# frame (screenshots of the screen every 100 ms from launch until the window's area is no longer black), and the
# process's CPU (from /proc/PID/stat) over an idle stretch on the face, with a door window open and with the drawer
# open. Runs the application with whatever CPU affinity the script itself has (start it with taskset to pin it).
#
# usage: standalone-startup.sh STANDALONE_BINARY [IDLE_SECONDS (30)] [--splash]
# Without --splash the intro is marked as already shown, so the first frame is the face's; with it, the splash's.
# Needs Xvfb, xdotool, ffmpeg and python3, and the demo library (KELVO_DEMO_LIBRARY or ~/.local/share/Sallowen).
set -uo pipefail
app="$(readlink -f "$1")"
idle="${2:-30}"
splash="${3:-}"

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
mkdir -p "$XDG_DATA_HOME/Sallowen" "$XDG_CONFIG_HOME" "$HOME/Sallowen"
ln -s "$library" "$XDG_DATA_HOME/Sallowen/Kelvo Samples"
if [ "$splash" != "--splash" ]; then
    cat >"$HOME/Sallowen/Kelvo.settings" <<'XML'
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
# reading the display throughout, until it is no longer as it was before the launch. The frame came between the
# last grab that did not show it and the first that does: both times are printed, from the launch.
cat >"$work/first-frame.py" <<'PY'
import subprocess, sys, time
app, display, log, pidfile = sys.argv[1:5]
w, h = 400, 300
grabber = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "10", "-video_size",
                            "%dx%d" % (w, h), "-i", display + "+440,250", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                           stdout=subprocess.PIPE)
def grab():
    raw = grabber.stdout.read(w * h)
    return sum(raw) / max(1, len(raw))
base = grab()
base = grab()
start = time.monotonic()
proc = subprocess.Popen([app], stdout=open(log, "w"), stderr=subprocess.STDOUT)
open(pidfile, "w").write(str(proc.pid))
previous = 0.0
while time.monotonic() - start < 20:
    level = grab()
    now = time.monotonic() - start
    if abs(level - base) > 4:
        print("first frame: between %.2f and %.2f s after launch (brightness %.1f, before launch %.1f)"
              % (previous, now, level, base))
        break
    previous = now
else:
    print("first frame: none within 20 s")
grabber.kill()
PY
python3 "$work/first-frame.py" "$app" "$DISPLAY" "$work/app.log" "$work/pid" &
launcher=$!
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
app_pid="$(cat "$work/pid")"
pids+=("$app_pid")
wait "$launcher"

# Process CPU over the idle time, as a share of one core.
cpu() {
    local ticks=$(getconf CLK_TCK)
    local a b
    a=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
    sleep "$idle"
    b=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
    python3 -c "print(round(100.0 * ($b - $a) / $ticks / $idle, 1))"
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
echo "idle CPU, face: $(cpu) % of a core over $idle s"
click 1031 562
shot door
echo "idle CPU, door window open: $(cpu) % of a core over $idle s"
click 300 600
click 567 54
shot drawer
echo "idle CPU, drawer open: $(cpu) % of a core over $idle s"
