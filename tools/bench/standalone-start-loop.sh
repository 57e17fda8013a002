#!/usr/bin/env bash
# Starts the standalone application again and again while busy loops, more of them than there are cores, hold every
# core, with no JACK server for it to find, and counts the starts that crash. A start is the application reaching its
# window (or dying first) and then being ended with SIGTERM; a crash is an end by a signal other than that TERM (a
# SIGSEGV mostly), a start that died before its window, or a window that never came. Each start has a fresh home.
# The JACK library's own complaints are counted beside: "Cannot create message buffer" is the one it prints when its
# thread did not start in time, the one seen before its crashes.
#
# usage: [STARTS=60] [BUSY_THREADS=2×cores] [APP_NICE=0] [JACK_SERVER=0] standalone-start-loop.sh STANDALONE_BINARY...
#   Each binary is started STARTS times, the binaries taking turns (two builds compared meet the same load). Runs on
#   an Xvfb display of its own. Prints one line a start and each binary's figures at the end; KEEP_LOGS=FOLDER keeps
#   the logs of the starts that crashed. APP_NICE starts the application at that niceness, behind the busy loops;
#   JACK_SERVER=1 runs a JACK server (jackd, dummy back end) for the application to find, under the loop's own name.
#   SLOW_JACK_THREADS=1 preloads slow-jack-threads.c (compiled here with cc): the JACK library's threads start late,
#   which turns the rare crash of a loaded machine into a certain one wherever a JACK client is opened.
#   HOLD_SECONDS (2, or 8 with SLOW_JACK_THREADS) keeps each application running that long after its window appears
#   before it is ended: a late thread that crashes it does so while it is watched.
set -uo pipefail
apps=("$@")
[ "${#apps[@]}" -gt 0 ] || { echo "usage: standalone-start-loop.sh STANDALONE_BINARY..."; exit 2; }
starts="${STARTS:-60}"
busy="${BUSY_THREADS:-$(( $(nproc) * 2 ))}"
. "$(dirname "$0")/../../tests/support/fresh-home.sh"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/kelvo installs it)"; exit 1; }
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
ulimit -c 0

# Time for a start on a machine this loaded, and for its end.
window_seconds=120
end_seconds=30
# Longer with late JACK threads than their delay (6 s) less the time a start takes to its window.
hold_seconds="${HOLD_SECONDS:-$([ "${SLOW_JACK_THREADS:-0}" = 1 ] && echo 8 || echo 2)}"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_until 60 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

preload=""
if [ "${SLOW_JACK_THREADS:-0}" = 1 ]; then
    cc -shared -fPIC -O1 -o "$work/slow-jack-threads.so" "$(dirname "$0")/slow-jack-threads.c" -ldl \
        || { echo "cannot compile slow-jack-threads.c"; exit 1; }
    preload="$work/slow-jack-threads.so"
fi

# No server the application could reach but the loop's own: a server name nobody uses, no PipeWire socket.
export JACK_DEFAULT_SERVER="kelvo-start-loop-$$" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
unset JACK_PROMISCUOUS_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
if [ "${JACK_SERVER:-0}" = 1 ]; then
    jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
    pids+=($!)
    jack_up() { [ "$(timeout 10 jack_wait -c 2>/dev/null)" = running ]; }
    wait_until 60 jack_up || { echo "the JACK server did not start"; cat "$work/jack.log"; exit 1; }
fi

for _ in $(seq "$busy"); do
    ( while :; do :; done ) &
    pids+=($!)
done

declare -A crashes clean buffer_failures clients_tried total_ms
for app in "${apps[@]}"; do
    crashes[$app]=0 clean[$app]=0 buffer_failures[$app]=0 clients_tried[$app]=0 total_ms[$app]=0
done

shown_or_dead() {
    window="$(xdotool search --onlyvisible --pid "$pid" --name '^Kelvo$' 2>/dev/null | head -n 1)"
    [ -n "$window" ] || ! kill -0 "$pid" 2>/dev/null
}
ended() { ! kill -0 "$pid" 2>/dev/null; }

for n in $(seq "$starts"); do
    for a in "${!apps[@]}"; do
        app="${apps[$a]}"
        rm -rf "$work/home"
        fresh_home "$work/home"
        log="$work/app.log"
        begin=$(( $(date +%s%N) / 1000000 ))
        LD_PRELOAD="$preload" nice -n "${APP_NICE:-0}" "$app" >"$log" 2>&1 &
        pid=$!
        window=""
        wait_until "$window_seconds" shown_or_dead
        ms=$(( $(date +%s%N) / 1000000 - begin ))
        outcome=""
        if [ -n "$window" ] && ! wait_until "$hold_seconds" ended; then
            kill -TERM "$pid" 2>/dev/null
            wait_until "$end_seconds" ended || { kill -KILL "$pid" 2>/dev/null; outcome="did not end"; }
        elif [ -n "$window" ]; then
            outcome="died after its window"
        elif kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null
            outcome="no window"
        else
            outcome="died before its window"
        fi
        wait "$pid"
        status=$?
        if [ -z "$outcome" ] && [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
            outcome="ended by signal $(( status - 128 )) (status $status)"
        elif [ -n "$outcome" ]; then
            outcome="$outcome (status $status)"
        fi
        grep -q "Cannot create message buffer" "$log" && buffer_failures[$app]=$(( buffer_failures[$app] + 1 ))
        grep -q "Cannot connect to server" "$log" && clients_tried[$app]=$(( clients_tried[$app] + 1 ))
        if [ -n "$outcome" ]; then
            crashes[$app]=$(( crashes[$app] + 1 ))
            echo "start $n of $app: CRASH: $outcome after $ms ms"
            if [ -n "${KEEP_LOGS:-}" ]; then
                mkdir -p "$KEEP_LOGS"
                cp "$log" "$KEEP_LOGS/$(basename "$app")-start-$n.log"
            fi
        else
            clean[$app]=$(( clean[$app] + 1 ))
            total_ms[$app]=$(( total_ms[$app] + ms ))
            echo "start $n of $app: window after $ms ms"
        fi
    done
done

echo "busy threads: $busy on $(nproc) cores; application niceness: ${APP_NICE:-0}; held ${hold_seconds} s;" \
     "JACK server: $([ "${JACK_SERVER:-0}" = 1 ] && echo running || echo none);" \
     "the JACK library's threads started late: $([ -n "$preload" ] && echo yes || echo no)"
for app in "${apps[@]}"; do
    echo "$app: starts: $starts, crashes: ${crashes[$app]}," \
         "the JACK library's message thread not started in time: ${buffer_failures[$app]}," \
         "JACK client tried: ${clients_tried[$app]}$([ "${clean[$app]}" -gt 0 ] && echo ", mean time to the window: $(( total_ms[$app] / clean[$app] )) ms")"
done
exit 0
