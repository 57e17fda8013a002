#!/usr/bin/env bash
# Starts the standalone application on the current X display with a fresh HOME, waits for its window,
# checks that it keeps running for a few seconds and that it ends when asked.
set -euo pipefail
app="$1"
. "$(dirname "$0")/../support/fresh-home.sh"
[ -n "${DISPLAY:-}" ] || { echo "standalone-smoke: no DISPLAY (run under xvfb-run)"; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
fresh_home "$home"
"$app" >"$home/app.log" 2>&1 &
pid=$!

window=""
find_window() {
    # This process's own window (JUCE gives it the process id): other tests' windows share the display.
    window="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kelvo$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "standalone-smoke: the application exited early"; cat "$home/app.log"; exit 1; }
    return 1
}
wait_until 10 find_window || { echo "standalone-smoke: no window titled Kelvo appeared"; kill "$pid"; exit 1; }
echo "window: $window"

sleep 3
kill -0 "$pid" 2>/dev/null || { echo "standalone-smoke: the application died while idle"; cat "$home/app.log"; exit 1; }

kill -TERM "$pid"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 5 ended && { echo "standalone-smoke: ok"; exit 0; }
echo "standalone-smoke: the application did not end within 5 s of SIGTERM"
kill -KILL "$pid"
exit 1
