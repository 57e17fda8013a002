#!/usr/bin/env bash
# The demo-library builder completes a small library that was built before the derived layers existed: it
# keeps the converted recordings (same files, no source packages needed), adds the half-speed and vinyl banks,
# a texture set, a bed and the three noise loops in the layout and lengths the instrument reads, and a second
# run finds everything in place.
# usage: demo-library-layers.sh BUILDER WORK_FOLDER   (needs KELVO_TEST_LIBRARY, the small test library)
set -u
builder="$1"
work="$2"

if [ -z "${KELVO_TEST_LIBRARY:-}" ] || [ ! -d "$KELVO_TEST_LIBRARY/normal/close" ]; then
    echo "KELVO_TEST_LIBRARY is not set (tools/kelvo test sets it)"
    exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
lib="$work/dest/Kelvo Samples"
mkdir -p "$lib" "$work/bin"
# The library as the builder left it before the layers: recordings, texts and a one-line stamp.
cp -r "$KELVO_TEST_LIBRARY/normal" "$KELVO_TEST_LIBRARY/release" "$KELVO_TEST_LIBRARY/mechanical" \
    "$KELVO_TEST_LIBRARY/README.txt" "$lib/" || fail "cannot copy the test library"
awk '$0 == "Derived and generated layers" { exit } { print }' "$KELVO_TEST_LIBRARY/LICENSE-SAMPLES.txt" \
    >"$lib/LICENSE-SAMPLES.txt"
echo 04bdd0a17c6bb0ebcbd84ada00e98fbc5b92361bead2693aab9b8b6d08817d46 >"$lib/.kelvo-demo-library.stamp"
(cd "$lib" && find normal release mechanical -type f -exec sha256sum {} + | sort) >"$work/recordings.before"

# Completing must not need the source packages: an npm that fails and an empty package cache.
printf '#!/bin/sh\necho "npm must not run" >&2\nexit 1\n' >"$work/bin/npm"
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" KELVO_DEMO_LIBRARY_CACHE="$work/no-cache"

bash "$builder" --small --dest "$work/dest" >"$work/out" 2>&1 || { cat "$work/out"; fail "completing the library failed"; }

(cd "$lib" && find normal release mechanical -type f -exec sha256sum {} + | sort) >"$work/recordings.after"
cmp -s "$work/recordings.before" "$work/recordings.after" || fail "the converted recordings changed"

# path, channels, rate, lowest and highest length in frames
probe() {
    [ -f "$lib/$1" ] || fail "missing $1"
    info="$(ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate,duration_ts \
        -of csv=p=0 "$lib/$1")" || fail "$1 does not decode"
    IFS=, read -r rate channels frames <<EOF
$info
EOF
    [ "$channels" = "$2" ] && [ "$rate" = "$3" ] && [ "$frames" -ge "$4" ] && [ "$frames" -le "$5" ] \
        || fail "$1: $channels channels, $rate Hz, $frames frames; expected $2 channels, $3 Hz, $4..$5 frames"
}

# Banks: every key of the normal bank, named as the scan reads them, cut at 6 s.
for bank in halfspeed vinyl; do
    for key in A1 A3 C4 'D#4'; do probe "$bank/close/${key}_v113_rr1.flac" 2 48000 48000 288000; done
    [ "$(find "$lib/$bank/close" -type f | wc -l)" = 4 ] || fail "$bank/close holds other files"
done
# A texture set on the grid of every third note, the bed and the noise loops: whole loops of their length.
for note in 45 48 51; do probe "atmos/textures/usva/n$note.flac" 2 48000 240000 240000; done
probe atmos/beds/usva.flac 2 48000 576000 576000
for noise in vinyl tape room; do probe "noise/$noise.wav" 1 48000 288000 288000; done

grep -q 'Salamander Grand Piano V3 by Alexander Holm' "$lib/LICENSE-SAMPLES.txt" || fail "the attribution is gone"
for made in 'halfspeed/close/\*.flac (derived' 'atmos/textures/<set>/n<note>.flac (derived' \
    'noise/vinyl.wav, noise/tape.wav, noise/room.wav (generated)'; do
    grep -q "^$made" "$lib/LICENSE-SAMPLES.txt" || fail "the licence file does not say how $made was made"
done

bash "$builder" --small --dest "$work/dest" >"$work/out" 2>&1 || { cat "$work/out"; fail "the second run failed"; }
grep -q 'up to date' "$work/out" || { cat "$work/out"; fail "the second run did not find the library up to date"; }
echo "ok"
