#!/usr/bin/env bash
# The standalone application and JACK: started with no JACK server (a socket left behind by an ended server in its
# place) it never loads the JACK library, so it opens no JACK client; a server started while it runs is found and its
# JACK type made (the library is loaded for it); started while a server runs, with its settings asking for JACK, it
# plays through JACK (its ports appear on the server). The server is jackd on its dummy back end, under a name of the
# test's own, so that no other test's server is seen. Every wait is bounded by time.
#
# usage: standalone-jack.sh STANDALONE_BINARY
set -uo pipefail
app="$1"
. "$(dirname "$0")/../support/fresh-home.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY (run under xvfb-run)"; exit 1; }
for tool in jackd jack_wait jack_lsp xdotool python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/kelvo installs it)"; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -f "$socket"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    local log
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
    done
    exit 1
}

fresh_home "$work/home"
# Only the test's own server: a name nobody else uses, no promiscuous server, no PipeWire socket.
export JACK_DEFAULT_SERVER="kelvo-jack-test-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
unset JACK_PROMISCUOUS_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
# Where jackd listens for this server (the JACK library names it so).
socket="/dev/shm/jack_${JACK_DEFAULT_SERVER}_$(id -u)_0"

start_app() {   # LOG: starts the application, its settings asking for JACK, and waits for its window
    # Written anew for each start: the application saves its own set-up as it ends.
    cat >"$XDG_CONFIG_HOME/Kelvo.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot; audioOutputDeviceName=&quot;system&quot;/&gt;"/>
</PROPERTIES>
XML
    "$app" >"$work/$1" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    shown() {
        kill -0 "$app_pid" 2>/dev/null || fail "the application exited"
        [ -n "$(xdotool search --onlyvisible --pid "$app_pid" --name '^Kelvo$' 2>/dev/null | head -n 1)" ]
    }
    wait_until 60 shown || fail "no window titled Kelvo appeared"
}
end_app() {
    kill -TERM "$app_pid"
    ended() { ! kill -0 "$app_pid" 2>/dev/null; }
    wait_until 15 ended || fail "the application did not end within 15 s of SIGTERM"
}
jack_loaded() { grep -q 'libjack\.so' "/proc/$app_pid/maps"; }

# 1. No server, only the socket file of one that ended: nobody listens on it. The devices are scanned before the
#    window appears, so by then a JACK type would have loaded the library.
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' "$socket" \
    || fail "cannot leave a socket file at $socket"
start_app app-no-server.log
! jack_loaded || fail "the JACK library is loaded though no JACK server runs: $(grep -m 1 'libjack' "/proc/$app_pid/maps")"
! grep -q "Cannot connect to server" "$work/app-no-server.log" || fail "the application tried to open a JACK client"

# 2. A server started while the application runs: it is found within a few looks, and the JACK type made.
rm -f "$socket"
jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
jack_pid=$!
pids+=("$jack_pid")
jack_up() { kill -0 "$jack_pid" 2>/dev/null && [ "$(timeout 10 jack_wait -c 2>/dev/null)" = running ]; }
wait_until 60 jack_up || fail "the JACK server did not start"
wait_until 60 jack_loaded || fail "a JACK server started after the application was not offered within 60 s"
end_app

# 3. Started while the server runs, with the settings asking for JACK: its output ports appear on the server.
start_app app-with-server.log
has_ports() { jack_lsp 2>/dev/null | grep -q '^Kelvo:out'; }
wait_until 60 has_ports || fail "the application has no JACK output (ports: $(jack_lsp 2>/dev/null | tr '\n' ' '))"
end_app
echo "standalone-jack: ok"
