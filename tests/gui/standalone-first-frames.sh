#!/usr/bin/env bash
# A new user's first start of the standalone, its first frames as the screen shows them, grabbed 20 times a second
# from before the launch until the intro splash's picture has come in. While the splash waits for its picture (it
# decodes in the background, and on a busy machine the window is up first) it must draw nothing brighter than the
# picture that follows: no frame before the picture comes in may have a mean luminance above that of the frame with
# the picture in by more than a tenth. Measured over the window's middle (400 x 300 pixels), where the picture is
# lightest and the eye meets the card first; the whole screen's figures are printed beside them.
#
# usage: standalone-first-frames.sh STANDALONE_BINARY
# Needs Xvfb, ffmpeg and python3. The start needs no library: the splash covers whatever lies beneath it.
set -uo pipefail
. "$(dirname "$0")/../support/fresh-home.sh"
app="$(readlink -f "$1")"
for tool in Xvfb ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/kelvo installs it)"; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# A user who never started the program: no settings, so the splash shows.
fresh_home "$work/home"

# A display of our own, the size the window opens centred in.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start within 30 s"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# One ffmpeg reads the whole screen throughout, scaled down 5 times (a pixel of the grab is the mean of 25 of the
# screen's). The first frame is the first grab that differs from the screen before the launch; the picture comes in
# with the first grab after it that differs from it by a mean of more than 3 levels a pixel; the frame with the
# picture in is the first grab 0.6 s after that, when its fade (0.9 s, easing out) has all but ended and the wordmark
# has not begun to rise. Every wait is bounded by time.
cat >"$work/first-frames.py" <<'PY'
import subprocess, sys, time
app, display, log = sys.argv[1:4]
sw, sh, k = 1280, 800, 5
w, h = sw // k, sh // k
# The window's middle: 400 x 300 screen pixels about the screen's centre, where the window opens.
mx0, my0, mx1, my1 = (sw // 2 - 200) // k, (sh // 2 - 150) // k, (sw // 2 + 200) // k, (sh // 2 + 150) // k
grabber = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "20", "-video_size",
                            "%dx%d" % (sw, sh), "-i", display, "-vf", "scale=%d:%d:flags=area" % (w, h),
                            "-f", "rawvideo", "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE)
def grab():
    raw = grabber.stdout.read(w * h)
    if len(raw) < w * h:
        sys.exit("FAIL: the screen could not be grabbed")
    return raw
def middle(raw):
    return [raw[y * w + x] for y in range(my0, my1) for x in range(mx0, mx1)]
def mean(values):
    return sum(values) / max(1, len(values))
def difference(a, b):
    return mean([abs(x - y) for x, y in zip(a, b)])

grab()
before = middle(grab())
start = time.monotonic()
proc = subprocess.Popen([app], stdout=open(log, "w"), stderr=subprocess.STDOUT)
first = None      # the window's first frame
waiting = []      # (time, middle's mean, screen's mean) of every frame before the picture comes in
arrived = None    # time of the first grab that shows the picture coming in
pictured = None
while time.monotonic() - start < 60:
    raw = grab()
    now = time.monotonic() - start
    m = middle(raw)
    if first is None:
        if difference(m, before) <= 4:
            continue
        first = m
    if arrived is None:
        if difference(m, first) <= 3:
            waiting.append((now, mean(m), mean(raw)))
            continue
        arrived = now
    if now >= arrived + 0.6:
        pictured = (now, mean(m), mean(raw))
        break
grabber.kill()
proc.terminate()
try:
    proc.wait(10)
except subprocess.TimeoutExpired:
    proc.kill()

if first is None:
    sys.exit("FAIL: no window within 60 s")
if pictured is None:
    sys.exit("FAIL: the splash's picture did not come in within 60 s")
print("first frame %.2f s after the launch; %d frames before the picture came in (%.2f s), mean luminance of the "
      "middle %s (whole screen %s); the picture in at %.2f s: middle %.1f (whole screen %.1f)"
      % (waiting[0][0], len(waiting), arrived, " ".join("%.1f" % f[1] for f in waiting[:12]),
         " ".join("%.1f" % f[2] for f in waiting[:12]), pictured[0], pictured[1], pictured[2]))
brightest = max(f[1] for f in waiting)
if brightest > pictured[1] * 1.1:
    sys.exit("FAIL: a frame before the picture (mean luminance %.1f) is brighter than the picture that follows "
             "(%.1f) by more than a tenth" % (brightest, pictured[1]))
print("ok")
PY
python3 "$work/first-frames.py" "$app" "$DISPLAY" "$work/app.log"
status=$?
[ $status -eq 0 ] || { echo "--- app.log"; tail -n 20 "$work/app.log"; }
exit $status
