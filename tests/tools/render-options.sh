#!/bin/sh
# kelvo-render's --moment and --eco, offline and with --bench: an unknown moment, or one whose file cannot be read,
# is refused with a message and a non-zero exit before anything renders; a known one and eco mode are reported in
# the summary.
# usage: render-options.sh KELVO_RENDER MIDI_FILE WORK_FOLDER
set -u
render="$1"
midi="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work/home"
. "$(dirname "$0")/../support/fresh-home.sh"
. "$(dirname "$0")/../support/script-fixtures.sh"
fresh_home "$work/home"
# A library of one sound where the search finds it: a render without piano sounds is refused.
tiny_library "$XDG_DATA_HOME/Sallowen/Kelvo Samples"

fail() { echo "FAIL: $*"; exit 1; }

for mode in "--out $work/out.wav" "--bench"; do
    # shellcheck disable=SC2086
    if "$render" --midi "$midi" $mode --tail 0 --moment "no such moment" >"$work/out" 2>"$work/err"; then
        fail "$mode: an unknown moment was accepted"
    fi
    grep -q 'no moment named "no such moment"' "$work/err" || { cat "$work/err"; fail "$mode: no message naming the moment"; }
done

# A moment file that cannot be read (a saved moment cut off after 300 bytes, an XML file that holds no moment) is
# refused by name with status 2, not rendered from other values under its name.
moments="$HOME/.config/Sallowen/Kelvo/Presets"
"$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 || { cat "$work/out"; fail "a plain render failed"; }
head -c 300 "$moments/kirkas.xml" >"$moments/evening.xml"
echo '<foo/>' >"$moments/foo.xml"
for name in evening foo; do
    status=0
    "$render" --midi "$midi" --out "$work/cut.wav" --tail 0 --moment "$name" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || { cat "$work/out" "$work/err"; fail "$name: a moment that cannot be read gave status $status, not 2"; }
    grep -q "the moment \"$name\" cannot be read" "$work/err" || { cat "$work/err"; fail "$name: the refusal does not name the moment"; }
    [ ! -e "$work/cut.wav" ] || fail "$name: a moment that cannot be read was rendered"
done

# A moment file that this user may not open for its permissions is refused as such with status 2, not called damaged.
# Root opens a file of mode 000 regardless: permissions_held makes the permissions bind the render.
cp "$moments/kirkas.xml" "$moments/locked.xml"
chmod 000 "$moments/locked.xml"
permissions_held cat "$moments/locked.xml" >/dev/null 2>&1 && fail "a file of mode 000 can be read here: the case cannot be made"
status=0
permissions_held "$render" --midi "$midi" --out "$work/locked.wav" --tail 0 --moment locked >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || { cat "$work/out" "$work/err"; fail "locked: a moment that cannot be opened gave status $status, not 2"; }
grep -q 'the moment "locked" cannot be opened: the permissions of .*locked.xml do not let this user read it' "$work/err" \
    || { cat "$work/err"; fail "locked: the refusal does not say that the file cannot be opened"; }
grep -q 'damaged' "$work/err" && { cat "$work/err"; fail "locked: a file that cannot be opened is called damaged"; }
[ ! -e "$work/locked.wav" ] || fail "locked: a moment that cannot be opened was rendered"
rm -f "$moments/locked.xml"

# "kelvo" that cannot be opened leaves the defaults to play, and the summary says that it cannot be opened.
chmod 000 "$moments/kelvo.xml"
permissions_held "$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 \
    || { chmod 644 "$moments/kelvo.xml"; cat "$work/out"; fail "a render with kelvo closed failed"; }
chmod 644 "$moments/kelvo.xml"
grep -q '; kelvo cannot be opened: defaults play, eco mode off' "$work/out" \
    || { cat "$work/out"; fail "the summary does not say that kelvo cannot be opened"; }

# "kelvo" that cannot be read (a folder in its place) leaves the defaults to play: the summary says so where it names
# the moment, and claims no "kelvo".
mv "$moments/kelvo.xml" "$work/kelvo.xml"
mkdir -p "$moments/kelvo.xml/inside"
"$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 || { cat "$work/out"; fail "a render without kelvo failed"; }
grep -q '; kelvo could not be read: defaults play, eco mode off' "$work/out" || { cat "$work/out"; fail "the summary does not say that kelvo could not be read"; }
grep -q 'moment kelvo' "$work/out" && { cat "$work/out"; fail "the summary claims kelvo"; }
rm -rf "$moments/kelvo.xml"
mv "$work/kelvo.xml" "$moments/kelvo.xml"

"$render" --midi "$midi" --out "$work/out.wav" --tail 0 --moment hiljaa --eco reverbMix=0.2 >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "a factory moment with eco did not render"; }
grep -q 'moment hiljaa, eco mode on' "$work/out" || { cat "$work/out"; fail "the summary does not report the moment and eco"; }
# A moment whose name is not plain ASCII is found by the name the editor shows.
"$render" --midi "$midi" --out "$work/out.wav" --tail 0 --moment "yö" >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "the factory moment yö did not render"; }
grep -q 'moment yö, eco mode off' "$work/out" || { cat "$work/out"; fail "the summary does not name the moment yö"; }

"$render" --midi "$midi" --out "$work/out.wav" --tail 0 >"$work/out" 2>&1 || { cat "$work/out"; fail "a plain render failed"; }
grep -q 'moment kelvo, eco mode off' "$work/out" || { cat "$work/out"; fail "a plain render should start from kelvo without eco"; }
# Eco mode is for live playing: the player's "cpuEcoMode" setting does not reach a render, which plays at full
# quality unless --eco asks (the library and the full sympathetic resonance, which eco mode lightens, make the
# difference audible).
if [ -n "${KELVO_TEST_LIBRARY:-}" ]; then
    settings="$HOME/.config/Sallowen/Kelvo.settings"
    eco_setting() {
        mkdir -p "$(dirname "$settings")"
        printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="cpuEcoMode" val="%s"/>\n</PROPERTIES>\n' \
            "$1" >"$settings"
    }
    for setting in 1 0; do
        eco_setting "$setting"
        "$render" --midi "$midi" --out "$work/plain-$setting.wav" --tail 0 --library "$KELVO_TEST_LIBRARY" sympatheticAmount=1 \
            >"$work/out" 2>&1 \
            || { cat "$work/out"; fail "a render with the eco setting at $setting failed"; }
        grep -q 'eco mode off' "$work/out" || { cat "$work/out"; fail "with the eco setting at $setting a render without --eco ran in eco mode"; }
    done
    eco_setting 1
    "$render" --midi "$midi" --out "$work/eco.wav" --tail 0 --library "$KELVO_TEST_LIBRARY" --eco sympatheticAmount=1 \
        >"$work/out" 2>&1 \
        || { cat "$work/out"; fail "a render with --eco failed"; }
    grep -q 'eco mode on' "$work/out" || { cat "$work/out"; fail "--eco did not render in eco mode"; }
    cmp -s "$work/plain-1.wav" "$work/plain-0.wav" || fail "with the eco setting on, a render without --eco differs from one with the setting off"
    cmp -s "$work/plain-1.wav" "$work/eco.wav" && fail "with the eco setting on, a render without --eco equals the --eco render"
    [ -s "$work/eco.wav" ] || fail "the --eco render wrote nothing"
    eco_setting 0
fi

# A moment that plays only its texture set (the microphones at their floor) is heard from the first block: the
# render starts the layer reloads that the moment asks for and waits for them, as no message loop runs here.
if [ -n "${KELVO_TEST_LIBRARY:-}" ]; then
    "$render" --midi "$midi" --out "$work/out.wav" --tail 0 --library "$KELVO_TEST_LIBRARY" --moment usva >"$work/out" 2>&1 \
        || { cat "$work/out"; fail "the texture moment did not render"; }
    peak=$(sed -n 's/.*peak \(-*[0-9.]*\) dBFS.*/\1/p' "$work/out" | head -n 1)
    [ -n "$peak" ] || { cat "$work/out"; fail "no peak in the summary"; }
    awk -v p="$peak" 'BEGIN { exit !(p > -40) }' || { cat "$work/out"; fail "the texture moment peaks at $peak dBFS: its texture set was not heard"; }

    # The files of a texture set are checked when the set is listed and opened one after another as it decodes: FIFOs
    # put in their place once the first is being read must hold up neither the render nor its end.
    lib="$work/swap/Kelvo Samples"
    textures="$lib/atmos/textures/usva"
    mkdir -p "$textures"
    cp -R "$KELVO_TEST_LIBRARY/normal" "$lib/"
    # The real recordings, copied to every note of the grid, so that the set takes a while to decode.
    real="$KELVO_TEST_LIBRARY/atmos/textures/usva"
    count=$(ls "$real" | grep -c '\.flac$')
    k=0
    for note in 24 27 30 33 36 39 42 45 48 51 54 57 60 63 66 69 72 75 78 81 84 87 90 93 96; do
        cp "$real/$(ls "$real" | grep '\.flac$' | sed -n "$((k % count + 1))p")" "$textures/n$note.flac"
        k=$((k + 1))
    done
    "$render" --midi "$midi" --out "$work/out.wav" --tail 0 --library "$lib" --moment usva >"$work/out" 2>&1 &
    pid=$!
    # Running, and not yet a zombie waiting to be collected.
    alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
    reading_a_texture() {
        ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "textures/usva/n" && return 0
        alive "$pid" || { cat "$work/out"; fail "the render ended before it read a texture file"; }
        return 1
    }
    wait_until 60 reading_a_texture || { kill -9 "$pid" 2>/dev/null; cat "$work/out"; fail "the render read no texture file"; }
    for f in "$textures"/n*.flac; do mkfifo "$f.fifo" && mv -f "$f.fifo" "$f"; done
    ended() { ! alive "$pid"; }
    wait_until 60 ended || { kill -9 "$pid"; cat "$work/out"; fail "the render hangs on a FIFO put in place of a texture file"; }
    wait "$pid" || { cat "$work/out"; fail "the render with FIFOs in its texture set failed"; }
    grep -q '^written' "$work/out" || { cat "$work/out"; fail "the render with FIFOs in its texture set wrote nothing"; }
fi
echo "ok"
