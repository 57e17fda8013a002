#!/usr/bin/env bash
# Starts the standalone application on the current X display with a fresh HOME, waits for its window,
# checks that it keeps running for a few seconds and that it ends when asked.
set -euo pipefail
app="$1"
[ -n "${DISPLAY:-}" ] || { echo "standalone-smoke: no DISPLAY (run under xvfb-run)"; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" "$app" >"$home/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window="$(xwininfo -root -tree 2>/dev/null | grep -m1 '"Kelvo"' || true)"
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "standalone-smoke: the application exited early"; cat "$home/app.log"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "standalone-smoke: no window titled Kelvo appeared"; kill "$pid"; exit 1; }
echo "window: $window"

sleep 3
kill -0 "$pid" 2>/dev/null || { echo "standalone-smoke: the application died while idle"; cat "$home/app.log"; exit 1; }

kill -TERM "$pid"
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { echo "standalone-smoke: ok"; exit 0; }
    sleep 0.1
done
echo "standalone-smoke: the application did not end within 5 s of SIGTERM"
kill -KILL "$pid"
exit 1
