#!/bin/sh
# kelvo-artwork --check holds the marks to their rules: an icon whose ink fills too little of its canvas, or sits off
# its centre, or goes faint when the editor draws it at 12 to 24 px, or holds a filled region wider than two pen
# widths, is refused, and so is an intro letter that does not stand on the intro's baseline, an edge mark that lays
# too much ink across a row's title, and dust with a pixel brighter than the faintest value text or a mark long
# enough to read as a stroke; then the dust brighter than half the faintest value text, an edge mark's hairline
# across a row title's letters, a save sigil smaller to the eye than its neighbours and an empty bay with ink inside
# its frame; dust or film grain within 3 px of a glyph the resting editor draws, and a slate whose ends smear when
# the longest name stretches it. The committed images pass; the ones they replaced did not.
# usage: artwork-marks-rules.sh KELVO_ARTWORK RESOURCES_FOLDER PREVIOUS_FOLDER BEFORE_PEN_FOLDER WORK_FOLDER
#        BEFORE_LOOK_FOLDER
set -u
artwork="$1"
resources="$2"
previous="$3"
beforepen="$4"
work="$5"
beforelook="$6"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../support/fresh-home.sh"
# kelvo-artwork --out took 53 s and --check 38 s on two cores shared with two other tools on a loaded machine: a run
# that goes on five times as long hangs.
artwork_limit=300
run_artwork() { bounded "$artwork_limit" "$artwork" "$@"; }

# A copy of resources/ with some files replaced; prints what --check says and returns its status.
check_with() {
    folder="$work/$1"
    shift
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$resources"/*.png "$resources"/*.jpg "$resources"/*.txt "$folder"/
    while [ $# -gt 1 ]; do
        cp "$1" "$folder/$2"
        shift 2
    done
    run_artwork --check "$folder" >"$folder.log" 2>&1
}

# White-on-transparent PNG fixtures: a filled rectangle, or its outline of a given thickness.
write_png() { # FILE WIDTH HEIGHT X0 Y0 X1 Y1 THICKNESS(0 = filled)
    python3 - "$@" <<'PY' || fail "could not write the fixture $1"
import struct, sys, zlib
path, w, h, x0, y0, x1, y1, t = sys.argv[1], *map(int, sys.argv[2:])
ink = b"\xff" * 4
def row(y):
    r = bytearray(4 * w)
    if y0 <= y < y1:
        if t == 0 or y < y0 + t or y >= y1 - t:
            r[4 * x0:4 * x1] = ink * (x1 - x0)
        else:
            r[4 * x0:4 * (x0 + t)] = ink * t
            r[4 * (x1 - t):4 * x1] = ink * t
    return b"\x00" + bytes(r)
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
rows = b"".join(row(y) for y in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(path, "wb").write(png)
PY
}

# The committed marks pass, and --check prints what it measured of each icon.
check_with committed || { cat "$work/committed.log"; fail "the committed images break the rules"; }
for icon in icon-prev icon-next icon-close icon-undo icon-redo; do
    grep -q "^$icon.png: ink box .* widest filled region .* px: peak" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for $icon"; }
done
grep -q "^A6-edge-on.png: [0-9.]* px of full ink across" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the edge mark"; }
grep -q "^dust-overlay.jpg: brightest luma [0-9]* .* longest mark [0-9.]* px at 1x" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the dust"; }

# The icons these replaced filled too little of their canvas: each is refused for that.
check_with previous "$previous/icon-prev.png" icon-prev.png "$previous/icon-next.png" icon-next.png \
    "$previous/icon-close.png" icon-close.png "$previous/icon-undo.png" icon-undo.png \
    "$previous/icon-redo.png" icon-redo.png && fail "the previous icons passed"
for icon in icon-prev icon-next icon-close icon-undo icon-redo; do
    grep -q "^$icon.png: the ink box spans" "$work/previous.log" || { cat "$work/previous.log"; fail "$icon was not refused for its fill"; }
done

# The solid icons, the edge ticks and the dust that the pen's versions replaced: each is refused for what it did.
check_with beforepen "$beforepen/icon-prev.png" icon-prev.png "$beforepen/icon-next.png" icon-next.png \
    "$beforepen/icon-close.png" icon-close.png "$beforepen/icon-undo.png" icon-undo.png \
    "$beforepen/icon-redo.png" icon-redo.png "$beforepen/A6-edge-on.png" A6-edge-on.png \
    "$beforepen/A6-edge-drag.png" A6-edge-drag.png "$beforepen/dust-overlay.jpg" dust-overlay.jpg \
    && fail "the solid icons, edge ticks and dust passed"
for icon in icon-prev icon-next icon-close icon-undo icon-redo; do
    grep -q "^$icon.png: a filled region .* px wide at 24 px" "$work/beforepen.log" || { cat "$work/beforepen.log"; fail "$icon was not refused for its filled region"; }
done
for edge in A6-edge-on A6-edge-drag; do
    grep -q "^$edge.png: the mark puts .* px of full ink across a row of the title" "$work/beforepen.log" || { cat "$work/beforepen.log"; fail "$edge was not refused for its ink across the title"; }
done
grep -q "^dust-overlay.jpg: a pixel of luma .* more than half the faintest value text" "$work/beforepen.log" || { cat "$work/beforepen.log"; fail "the bright dust was not refused"; }
grep -q "^dust-overlay.jpg: a mark .* px long at 1x" "$work/beforepen.log" || { cat "$work/beforepen.log"; fail "the dust's long hairs were not refused"; }

# The dust, edge marks, save sigil and empty bay the last pass replaced: the dust lifted the ground nearly as much as
# the faintest value text, the marks' hairline crossed a row title's letters, the page read a size smaller than the
# sigils beside it, and the bay's hatching read as a broken widget.
grep -q "^sigil-tallenna.png: ink box .* area [0-9]* % of their median" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the save sigil"; }
grep -q "^D3-empty-bay.png: ink inside the frame none" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the empty bay"; }
check_with beforelook "$beforelook/dust-overlay.jpg" dust-overlay.jpg "$beforelook/A6-edge-on.png" A6-edge-on.png \
    "$beforelook/A6-edge-drag.png" A6-edge-drag.png "$beforelook/sigil-tallenna.png" sigil-tallenna.png \
    "$beforelook/D3-empty-bay.png" D3-empty-bay.png && fail "the dust, edge marks, sigil and bay before this pass passed"
grep -q "^dust-overlay.jpg: a pixel of luma 131 lifts the ground 0.103, more than half the faintest value text" "$work/beforelook.log" || { cat "$work/beforelook.log"; fail "the dust was not refused at half the faintest text"; }
for edge in A6-edge-on A6-edge-drag; do
    grep -q "^$edge.png: the mark puts .* px of full ink across a row of the title" "$work/beforelook.log" || { cat "$work/beforelook.log"; fail "$edge was not refused for its hairline across the title"; }
done
grep -q "^sigil-tallenna.png: the ink box 73 x 91 is smaller to the eye than its neighbours'" "$work/beforelook.log" || { cat "$work/beforelook.log"; fail "the small save sigil was not refused"; }
grep -q "^D3-empty-bay.png: ink inside the bay's frame" "$work/beforelook.log" || { cat "$work/beforelook.log"; fail "the hatched bay was not refused"; }

# The dust before it kept clear of the resting editor's text: specks and a fibre lay within 3 px of its letters (one
# at the foot of a knob's value).
grep -q "^dust-overlay.jpg: [0-9]* resting text boxes, grown by 3 px: no dust inside" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the dust by the resting text"; }
check_with beforetext "$beforelook/dust-overlay-text.jpg" dust-overlay.jpg && fail "the dust touching the resting text passed"
grep -q "^dust-overlay.jpg: a mark of luma [0-9]* at x [0-9]*, y [0-9]* touches the resting text at" "$work/beforetext.log" || { cat "$work/beforetext.log"; fail "the dust by the resting text was not refused"; }

# The slate's ends, stretched as far as the longest name stretches them, stay strokes; the ends they replaced smeared
# into horizontal streaks.
grep -q "^B1-slate.png: stretched 2.3 at 1.0x, its ends' widest run [0-9]* px (at most 5)$" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the slate's ends"; }
check_with beforeslate "$beforelook/B1-slate.png" B1-slate.png && fail "the smeared slate ends passed"
grep -q "^B1-slate.png: stretched 2.3 at 1.0x, an end smears [0-9]* px across (at most 5)" "$work/beforeslate.log" || { cat "$work/beforeslate.log"; fail "the smeared slate ends were not refused"; }

# The film grain keeps out of the same boxes by the list the editor embeds; before that list it flickered over the
# resting text (about 29 of its dots a frame), and a list that leaves a box out lets it back there.
grep -q "^film grain: 0.0 of [0-9]* dots per frame land within 3 px of a resting glyph$" "$work/committed.log" || { cat "$work/committed.log"; fail "no figures for the grain by the resting text"; }
check_with nograinlist /dev/null resting-text.txt && fail "the grain with no resting text list passed"
grep -q "^film grain: [0-9.]* dots per frame land within 3 px of the resting text" "$work/nograinlist.log" || { cat "$work/nograinlist.log"; fail "the grain over the resting text was not refused"; }
sed 1d "$resources/resting-text.txt" >"$work/short-list.txt"
check_with shortlist "$work/short-list.txt" resting-text.txt && fail "a resting text list missing a box passed"
grep -q "^resting-text.txt: the resting text at .* is not listed: the grain paints over it" "$work/shortlist.log" || { cat "$work/shortlist.log"; fail "the list missing a box was not refused"; }

# Fixtures, one fault each (1254 px canvases; 80 % of the side is 1003 px):
#   a solid block of 60 %: too small; a block of 80 % pushed to a corner: off centre;
#   an 80 % frame of 6 px lines: the right size, but a hairline at 12 px; a letter ending 60 rows above the baseline.
write_png "$work/small.png" 1254 1254 376 376 878 878 0
write_png "$work/corner.png" 1254 1254 40 40 1043 1043 150
write_png "$work/hairline.png" 1254 1254 125 125 1128 1128 6
write_png "$work/floating.png" 471 705 150 60 300 250 0

check_with small "$work/small.png" icon-close.png && fail "a small icon passed"
grep -q "^icon-close.png: the ink box spans 40.0 % of the canvas" "$work/small.log" || { cat "$work/small.log"; fail "the small icon's fill was not reported"; }

check_with corner "$work/corner.png" icon-prev.png && fail "an icon off its centre passed"
grep -q "^icon-prev.png: the ink box is off the canvas centre" "$work/corner.log" || { cat "$work/corner.log"; fail "the icon off centre was not reported"; }
grep -q "^icon-prev.png: the ink box spans" "$work/corner.log" && { cat "$work/corner.log"; fail "the corner icon's fill was wrongly refused"; }

check_with hairline "$work/hairline.png" icon-undo.png && fail "a hairline icon passed"
grep -q "^icon-undo.png: faint at 12 px" "$work/hairline.log" || { cat "$work/hairline.log"; fail "the hairline icon was not found faint at 12 px"; }
grep -q "^icon-undo.png: the ink box" "$work/hairline.log" && { cat "$work/hairline.log"; fail "the hairline icon's box was wrongly refused"; }

check_with floating "$work/floating.png" splash_4.png && fail "a letter off the baseline passed"
grep -q "^splash_4.png: the letter ends at row 250, off the baseline" "$work/floating.log" || { cat "$work/floating.log"; fail "the floating letter was not reported"; }

# Exactly the planted faults: nothing else in the copies was refused (the pictures' figures are printed, not refused).
for case in small corner hairline floating; do
    others=$(grep -v "^icon-\|^splash_4.png\|ink box .* px: peak" "$work/$case.log" | grep -v "^all " \
        | grep -v "^intro-background.jpg.*: longest flat band\|^paper-texture.jpg [a-z]*: 8 px blocks" \
        | grep -v "^F1-piano.png: ink centred\|^piano-top-down.png: 0 inked pixels outside the case$" \
        | grep -v "^A6-edge-[a-z]*.png: [0-9.]* px of full ink across\|^dust-overlay.jpg: brightest luma" \
        | grep -v "^dust-overlay.jpg: [0-9]* resting text boxes, grown by 3 px: no dust inside$" \
        | grep -v "^film grain: 0.0 of [0-9]* dots per frame land within 3 px of a resting glyph$" \
        | grep -v "^B1-slate.png: stretched 2.3 at [0-9.]*x, its ends' widest run [0-9]* px (at most [0-9]*)$" \
        | grep -v "^sigil-tallenna.png: ink box .* of their median\|^D3-empty-bay.png: ink inside the frame none")
    [ -z "$others" ] || { echo "$others"; fail "$case: other files were refused"; }
done
echo "the marks' rules hold and refuse what breaks them"
