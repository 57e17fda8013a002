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
# A moment whose name is not plain ASCII is found by the name the editor shows.
"$render" --midi "$midi" --out "$work/out.wav" --tail 0 --moment "yö" >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "the factory moment yö did not render"; }
grep -q 'moment yö, eco mode off' "$work/out" || { cat "$work/out"; fail "the summary does not name the moment yö"; }

"$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 || { cat "$work/out"; fail "a plain render failed"; }
grep -q 'moment kelvo, eco mode off' "$work/out" || { cat "$work/out"; fail "a plain render should start from kelvo without eco"; }
# A moment that plays only its texture set (the microphones at their floor) is heard from the first block: the
# render starts the layer reloads that the moment asks for and waits for them, as no message loop runs here.
if [ -n "${KELVO_TEST_LIBRARY:-}" ]; then
    "$render" --midi "$midi" --out "$work/out.wav" --tail 0 --library "$KELVO_TEST_LIBRARY" --moment usva >"$work/out" 2>&1 \
        || { cat "$work/out"; fail "the texture moment did not render"; }
    peak=$(sed -n 's/.*peak \(-*[0-9.]*\) dBFS.*/\1/p' "$work/out" | head -n 1)
    [ -n "$peak" ] || { cat "$work/out"; fail "no peak in the summary"; }
    awk -v p="$peak" 'BEGIN { exit !(p > -40) }' || { cat "$work/out"; fail "the texture moment peaks at $peak dBFS: its texture set was not heard"; }
fi
echo "ok"
