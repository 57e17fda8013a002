#!/bin/sh
# kelvo-render's --moment and --eco, offline and with --bench: an unknown moment is refused with a message and a
# non-zero exit before anything renders; a known one and eco mode are reported in the summary.
# usage: render-options.sh KELVO_RENDER MIDI_FILE WORK_FOLDER
set -u
render="$1"
midi="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home"

fail() { echo "FAIL: $*"; exit 1; }

for mode in "--out $work/out.wav" "--bench"; do
    # shellcheck disable=SC2086
    if "$render" --midi "$midi" $mode --tail 0 --moment "no such moment" >"$work/out" 2>"$work/err"; then
        fail "$mode: an unknown moment was accepted"
    fi
    grep -q 'no moment named "no such moment"' "$work/err" || { cat "$work/err"; fail "$mode: no message naming the moment"; }
done

"$render" --midi "$midi" --out "$work/out.wav" --tail 0 --moment hiljaa --eco reverbMix=0.2 >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "a factory moment with eco did not render"; }
grep -q 'moment hiljaa, eco mode on' "$work/out" || { cat "$work/out"; fail "the summary does not report the moment and eco"; }

"$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 || { cat "$work/out"; fail "a plain render failed"; }
grep -q 'moment kelvo, eco mode off' "$work/out" || { cat "$work/out"; fail "a plain render should start from kelvo without eco"; }
echo "ok"
