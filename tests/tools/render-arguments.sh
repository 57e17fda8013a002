#!/bin/sh
# kelvo-render refuses every argument it cannot use before it renders: each bad argument exits non-zero with a
# message that names it (and, for numbers, the range it must lie in), and no audio file appears.
# usage: render-arguments.sh KELVO_RENDER MIDI_FILE WORK_FOLDER
set -u
render="$1"
midi="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work/home" "$work/outdir"
. "$(dirname "$0")/../support/fresh-home.sh"
. "$(dirname "$0")/../support/script-fixtures.sh"
fresh_home "$work/home"
# A library of one sound for the renders that must succeed, given by --library: none is in reach of the search.
tiny="$work/tiny/Kelvo Samples"
tiny_library "$tiny"

fail() { echo "FAIL: $*"; exit 1; }
failures=0

# refused NAME ARG...: the render must fail, say NAME in its message, and leave no file behind; its exit code is left
# in $code. ARG... may start with "timeout SECONDS KELVO_RENDER" for a case that could hang, or with "env VAR=VALUE...
# KELVO_RENDER" for one that needs an environment of its own.
refused() {
    name="$1"; shift
    rm -f "$work/out.wav"
    case "$1" in timeout | env) ;; *) set -- "$render" "$@" ;; esac
    "$@" >"$work/stdout" 2>"$work/stderr"
    code=$?
    if [ "$code" -eq 0 ]; then
        echo "FAIL: [$*] exited 0"; cat "$work/stdout" "$work/stderr"; failures=$((failures + 1)); return
    fi
    if ! grep -qF -- "$name" "$work/stderr"; then
        echo "FAIL: [$*] the message does not name $name:"; cat "$work/stderr"; failures=$((failures + 1))
    fi
    if grep -q '^written' "$work/stdout"; then
        echo "FAIL: [$*] says it wrote a file"; failures=$((failures + 1))
    fi
    if [ -e "$work/out.wav" ] || [ -n "$(ls -A "$work/outdir")" ]; then
        echo "FAIL: [$*] left a file behind"; failures=$((failures + 1)); rm -rf "$work/out.wav" "$work/outdir"/*
    fi
}

out="--out $work/out.wav"
# Numbers: not a number, not finite, out of range, not whole where a count is asked for; and a missing value.
# shellcheck disable=SC2086
while read -r flag value range; do
    tail="--tail 0"
    [ "$flag" = "--tail" ] && tail=""
    refused "$flag" --midi "$midi" $out $tail "$flag" "$value"
    if [ "$range" != "-" ]; then
        grep -qF -- "$range" "$work/stderr" || { echo "FAIL: $flag $value: the message gives no range \"$range\""; cat "$work/stderr"; failures=$((failures + 1)); }
    fi
done <<TABLE
--rate nan 8000 to 384000
--rate inf -
--rate -inf -
--rate 7999 8000 to 384000
--rate 384001 -
--rate 48k -
--block 0 1 to 65536
--block 65537 -
--block 1.5 -
--block nan -
--tail nan 0 to
--tail inf -
--tail 1e12 -
--tail -1 -
--tail 3s -
--bits 8 16, 24 or 32
--bits 20 -
--bits nan -
--runs 0 1 to
--runs nan -
TABLE

# shellcheck disable=SC2086
{
    refused "--rate" --midi "$midi" $out --tail 0 --rate
    refused "--out" --midi "$midi" --tail 0 --out
    refused "--rat" --midi "$midi" $out --tail 0 --rat 44100
    refused "--tail" --midi "$midi" $out --tail 0 --tail 1
    # Parameter overrides are numbers too, held to the parameter's own range.
    refused "reverbMix" --midi "$midi" $out --tail 0 reverbMix=nan
    refused "reverbMix" --midi "$midi" $out --tail 0 reverbMix=1.5
    refused "reverbMix" --midi "$midi" $out --tail 0 reverbMix=lots
    refused "noSuchParameter" --midi "$midi" $out --tail 0 noSuchParameter=1
    refused "--midi" --midi "$work/no-such.mid" $out --tail 0
}

# The output must be a file that can be written: not in a folder that does not exist, not under a regular file
# (as root, permissions alone would not stop the write), not an existing folder.
: >"$work/regular"
refused "--out" --midi "$midi" --tail 0 --out "$work/missing/out.wav"
[ -e "$work/missing" ] && fail "a missing output folder was created"
refused "--out" --midi "$midi" --tail 0 --out "$work/regular/out.wav"
refused "--out" --midi "$midi" --tail 0 --out "$work/outdir"
[ -d "$work/outdir" ] || fail "an output naming a folder removed the folder"
# A path ending in a slash (or in "/.") names a folder, not the file before it.
for target in "$work/out.wav/" "$work/out.wav/." "$work/outdir/out.wav/"; do
    refused "--out" --midi "$midi" --tail 0 --out "$target"
    grep -qF "names a folder" "$work/stderr" || { cat "$work/stderr"; fail "--out $target: the refusal does not say why"; }
done

# The MIDI file must be a regular file (opening a FIFO waits for a writer for good), and the output must not be the
# MIDI file itself, by its own name or through a link (the audio would replace the piece).
mkfifo "$work/fifo.mid"
# shellcheck disable=SC2086
refused "--midi" timeout 20 "$render" --midi "$work/fifo.mid" $out --tail 0
cp "$midi" "$work/piece.mid"
ln -s piece.mid "$work/link.mid"
for target in "$work/piece.mid" "$work/link.mid" "$work/./piece.mid"; do
    refused "--out" --midi "$work/piece.mid" --tail 0 --out "$target"
    cmp -s "$midi" "$work/piece.mid" || fail "--out naming the MIDI file ($target) changed it"
done
rm -f "$work/fifo.mid" "$work/piece.mid" "$work/link.mid"

# The MIDI file is checked and then read: a FIFO put in its place in between must not make the render wait. One
# process puts the piece and a FIFO at one path in turn while renders read it; each is refused after reading the
# piece (its benchmark would keep too many blocks), refuses the FIFO, or says it cannot read it, at once.
mkfifo "$work/turn.fifo"
cp "$midi" "$work/turn.mid"
python3 -I -S - "$work/turn.mid" "$work/turn.fifo" "$work/turning.mid" "$work/stop" <<'PY' &
import os, sys
piece, fifo, target, stop = sys.argv[1:]
staged = target + ".staged"
while not os.path.exists(stop):
    for _ in range(200):
        for source in (piece, fifo):
            try:
                os.link(source, staged)
                os.replace(staged, target)
            except OSError:
                pass
PY
turner=$!
hung=0
for run in $(seq 1 30); do
    timeout 10 "$render" --bench --midi "$work/turning.mid" --rate 384000 --block 1 --tail 600 >/dev/null 2>"$work/stderr"
    code=$?
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        hung=$((hung + 1))
    elif [ "$code" -ne 2 ] || ! grep -qE -- '--midi|--block' "$work/stderr"; then
        echo "FAIL: run $run with the MIDI file turning into a FIFO: exit $code"; cat "$work/stderr"; failures=$((failures + 1))
    fi
done
: >"$work/stop"
wait "$turner"
[ "$hung" -eq 0 ] || { echo "FAIL: $hung of 30 renders waited on a FIFO put in place of the MIDI file"; failures=$((failures + 1)); }
rm -f "$work/turn.fifo" "$work/turn.mid" "$work/turning.mid" "$work/turning.mid.staged" "$work/stop"

# A library under a folder whose name is not UTF-8 (here a Latin-1 name) is refused with a message, not loaded as
# nothing and rendered as silence.
latin1="$work/$(printf 'Kl\344nge')/Kelvo Samples"
mkdir -p "$latin1/normal/close"
if [ -n "${KELVO_TEST_LIBRARY:-}" ]; then
    for f in "$KELVO_TEST_LIBRARY"/normal/close/C4_*; do cp "$f" "$latin1/normal/close/"; done
fi
refused "--library" --midi "$midi" --out "$work/out.wav" --tail 0 --library "$latin1"
grep -q 'UTF-8' "$work/stderr" || { cat "$work/stderr"; fail "the refusal of the library does not say why"; }

# The same library found by the search (through $XDG_DATA_HOME) is passed over: with no other in reach the render has
# no sounds to play and refuses, saying why it passed that one over.
mkdir -p "$work/$(printf 'Kl\344nge')/data/Sallowen"
mv "$latin1" "$work/$(printf 'Kl\344nge')/data/Sallowen/"
refused "no piano sounds" env XDG_DATA_HOME="$work/$(printf 'Kl\344nge')/data" "$render" --midi "$midi" --out "$work/out.wav" --tail 0
LC_ALL=C grep -q 'passed over.*not valid UTF-8' "$work/stderr" || { cat "$work/stderr"; fail "the search's passing over the library is not explained"; }

# Without piano sounds a render would be silence: a script bouncing a folder of pieces would get silent files and no
# failure. It writes nothing, exits 1 and names the folders it took the sounds from or searched: with no library in
# reach, the search's folders; with the saved library away, that folder; with --library naming a folder without
# samples, that folder. The benchmark refuses alike.
# noSounds TEXT ARG...: as refused, with exit code 1 and TEXT in the message.
noSounds() {
    text="$1"; shift
    refused "no piano sounds" "$@"
    [ "$code" -eq 1 ] || { echo "FAIL: [$*] exit $code, not 1"; failures=$((failures + 1)); }
    grep -qF -- "$text" "$work/stderr" || { echo "FAIL: [$*] the message does not name \"$text\":"; cat "$work/stderr"; failures=$((failures + 1)); }
}
settings="$HOME/.config/Sallowen/Kelvo.settings"
# shellcheck disable=SC2086
for mode in "--out $work/out.wav" "--bench"; do
    noSounds "$XDG_DATA_HOME/Sallowen" --midi "$midi" $mode --tail 0
    for folder in "$HOME/Documents/Sallowen" "$(cd "$(dirname "$render")" && pwd)"; do
        grep -qF -- "$folder" "$work/stderr" || { echo "FAIL: $mode: the search's folder $folder is not named"; cat "$work/stderr"; failures=$((failures + 1)); }
    done
done
[ ! -e "$settings" ] || ! grep -q libraryPath "$settings" || fail "a search that found nothing saved a library"
away="$work/away/Kelvo Samples"
mkdir -p "$(dirname "$settings")"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="libraryPath" val="%s"/>\n</PROPERTIES>\n' \
    "$away" >"$settings"
noSounds "the saved library $away is not there" --midi "$midi" $out --tail 0
grep -qF -- "$XDG_DATA_HOME/Sallowen" "$work/stderr" || { cat "$work/stderr"; fail "with the saved library away, the search's folders are not named"; }
rm -f "$settings"
mkdir -p "$work/empty"
noSounds "no piano sounds in $work/empty" --midi "$midi" $out --tail 0 --library "$work/empty"
noSounds "no piano sounds in $work/empty" --midi "$midi" --bench --tail 0 --library "$work/empty"
rmdir "$work/empty"

# The edges of every range are accepted, and the file is written where --out says.
"$render" --midi "$midi" --out "$work/outdir/edges.wav" --tail 0 --rate 8000 --block 65536 --bits 16 reverbMix=1 --library "$tiny" \
    >"$work/stdout" 2>&1 || { cat "$work/stdout"; fail "a render at the edges of the ranges failed"; }
[ -s "$work/outdir/edges.wav" ] || fail "the render at the edges wrote no file"
grep -qF "written: $work/outdir/edges.wav" "$work/stdout" || { cat "$work/stdout"; fail "no 'written' line naming the file"; }

# Arguments that look usable but are not, each refused as a bad argument (exit code 2) before anything renders.
rm -f "$work/outdir"/*
# refusedArgument NAME TEXT ARG...: as refused, with exit code 2 and TEXT in the message.
refusedArgument() {
    text="$2"; n="$1"; shift 2
    refused "$n" "$@"
    [ "$code" -eq 2 ] || { echo "FAIL: [$*] exit $code, not 2"; failures=$((failures + 1)); }
    grep -qF -- "$text" "$work/stderr" || { echo "FAIL: [$*] the message does not say \"$text\":"; cat "$work/stderr"; failures=$((failures + 1)); }
}

# A piece of four events (two notes of 480 ticks each) with the time division of its header given in hexadecimal.
pieceWithDivision() {
    python3 -I -S - "$1" "$2" <<'PY'
import struct, sys
track = bytes([0x00, 0x90, 60, 64, 0x83, 0x60, 0x80, 60, 0, 0x00, 0x90, 64, 64, 0x83, 0x60, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, int(sys.argv[2], 16)) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
}

# The header's time division must time the events: with 0 ticks per quarter note (or per SMPTE frame) they have no
# times, and their ticks must not be taken for seconds. The same piece at 480 ticks per quarter note lasts 1 s.
pieceWithDivision "$work/piece-480.mid" 01E0
"$render" --midi "$work/piece-480.mid" --out "$work/sample.wav" --tail 0 --library "$tiny" >"$work/stdout" 2>&1 \
    || { cat "$work/stdout"; fail "the piece at 480 ticks per quarter note did not render"; }
grep -q '^audio: 1.00 s' "$work/stdout" || { cat "$work/stdout"; fail "the piece at 480 ticks per quarter note does not last 1 s"; }
# shellcheck disable=SC2086
while read -r division says; do
    pieceWithDivision "$work/division.mid" "$division"
    refusedArgument "--midi" "$says" --midi "$work/division.mid" $out --tail 0
done <<TABLE
0000 0 ticks per quarter note
E700 0 ticks per SMPTE frame
TABLE

# --runs belongs to --bench, and a parameter takes one value.
# shellcheck disable=SC2086
{
    refusedArgument "--runs" "--bench" --midi "$midi" $out --tail 0 --runs 3
    refusedArgument "reverbMix" "more than once" --midi "$midi" $out --tail 0 reverbMix=0.2 masterGain=-6 reverbMix=0.5
    refusedArgument "reverbMix" "more than once" --midi "$midi" $out --tail 0 reverbMix=0.2 reverbMix=0.2
}

# The audio must not be written into the library it is rendered from, named by --library or found by the search,
# by any path to it: it would replace a sample, or join the samples of the next load. The library here holds one
# playable sample (the 1 s piece rendered above).
lib="$work/data/Sallowen/Kelvo Samples"
mkdir -p "$lib/normal/close"
cp "$work/sample.wav" "$lib/normal/close/C4_v64_rr1.wav"
ln -s "data/Sallowen/Kelvo Samples" "$work/library-link"
before=$(ls -lR "$work/data")
for target in "$lib/normal/close/C4_v64_rr1.wav" "$lib/normal/close/C4_v100_rr1.wav" "$lib/render.wav" \
              "$work/library-link/normal/close/C4_v64_rr1.wav" "$lib/normal/../normal/close/C4_v64_rr1.wav"; do
    refusedArgument "--out" "inside the sample library" --midi "$midi" --tail 0 --library "$lib" --out "$target"
    refusedArgument "--out" "inside the sample library" env HOME="$work/search-home" XDG_CONFIG_HOME="$work/search-home/config" \
        XDG_DATA_HOME="$work/data" "$render" --midi "$midi" --tail 0 --out "$target"
done
cmp -s "$work/sample.wav" "$lib/normal/close/C4_v64_rr1.wav" || fail "a render replaced the library's sample"
[ "$(ls -lR "$work/data")" = "$before" ] || { ls -lR "$work/data"; fail "a refused render changed the library"; }
# Beside the library, not in it, is fine.
"$render" --midi "$work/piece-480.mid" --out "$work/data/Sallowen/beside.wav" --tail 0 --library "$lib" >"$work/stdout" 2>&1 \
    || { cat "$work/stdout"; fail "a render beside the library was refused"; }
rm -rf "$work/data" "$work/search-home" "$work/library-link" "$work/sample.wav" "$work/piece-480.mid" "$work/division.mid" "$work/tiny"

[ "$failures" -eq 0 ] || fail "$failures refusals went wrong"
echo "ok"
