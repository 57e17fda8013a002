#!/bin/sh
# The review gallery: every sheet is written, decodes and is not blank; a single sheet can be asked for; the check
# mode refuses a missing, undecodable or blank sheet; an unknown sheet and a folder that cannot be made fail.
# usage: gallery-sheets.sh KELVO_GALLERY OUT_FOLDER WORK_FOLDER
set -u
gallery="$1"
out="$2"
work="$3"
rm -rf "$out" "$work"
mkdir -p "$work"
. "$(dirname "$0")/../support/fresh-home.sh"
fresh_home "$work/home"

fail() { echo "FAIL: $*"; exit 1; }
# A full run of the gallery took 173 s on two cores shared with two other tools on a loaded machine; a sheet alone
# takes seconds. A run that goes on three times as long hangs.
gallery_limit=600
run_gallery() { bounded "$gallery_limit" "$gallery" "$@"; }
sheets="images ink type surfaces controls rows windows microphones faders envelope moments velocity response statusbar banner settings dialogs topstrip splash drawer marks pen face editor pictures"

run_gallery --out "$out" >"$work/written" 2>"$work/err" || { cat "$work/err"; fail "the gallery failed"; }
for sheet in $sheets; do
    grep -qx "$out/$sheet.png" "$work/written" || { cat "$work/written"; fail "$sheet.png was not reported"; }
    [ -s "$out/$sheet.png" ] || fail "$sheet.png is missing or empty"
done
[ "$(wc -l <"$work/written")" -eq "$(echo $sheets | wc -w)" ] || { cat "$work/written"; fail "expected one line per sheet"; }
run_gallery --out "$out" --verify >"$work/verify" 2>&1 || { cat "$work/verify"; fail "a written sheet failed the check"; }
cat "$work/verify"

# One sheet on its own.
run_gallery --out "$work/one" --sheet ink >"$work/written" 2>&1 || { cat "$work/written"; fail "--sheet ink failed"; }
[ "$(ls "$work/one")" = "ink.png" ] || { ls "$work/one"; fail "--sheet ink wrote other files"; }
run_gallery --out "$work/one" --sheet ink --verify >/dev/null 2>&1 || fail "the single sheet failed the check"

# The check mode refuses what is not a proper sheet.
run_gallery --out "$work/one" --sheet type --verify >/dev/null 2>&1 && fail "a missing sheet passed the check"
printf 'not a picture' >"$work/one/type.png"
run_gallery --out "$work/one" --sheet type --verify >/dev/null 2>&1 && fail "an undecodable sheet passed the check"
python3 - "$work/one/type.png" <<'PY' || fail "could not write the blank fixture"
import struct, sys, zlib
width, height = 300, 200
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
rows = b"".join(b"\x00" + bytes((0x14, 0x10, 0x08)) * width for _ in range(height))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
run_gallery --out "$work/one" --sheet type --verify >"$work/err" 2>&1 && fail "a blank sheet passed the check"
grep -q "blank" "$work/err" || { cat "$work/err"; fail "the blank sheet was not called blank"; }

# Usage errors and a folder that cannot be made.
run_gallery --out "$work/two" --sheet nosuch >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown sheet was not a usage error"
[ -e "$work/two" ] && fail "an unknown sheet still made the folder"
: >"$work/afile"
run_gallery --out "$work/afile/sub" --sheet ink >/dev/null 2>"$work/err" && fail "an impossible folder was accepted"
grep -q "cannot create" "$work/err" || { cat "$work/err"; fail "no message for the impossible folder"; }
# A sheet that cannot be written (a folder stands in its place) fails the run and is not reported as written.
mkdir -p "$work/three/ink.png/inside"
run_gallery --out "$work/three" --sheet ink >"$work/written" 2>"$work/err" && fail "an unwritable sheet was reported as success"
grep -q "ink.png not written" "$work/err" || { cat "$work/err"; fail "no message for the unwritable sheet"; }
[ -s "$work/written" ] && { cat "$work/written"; fail "the unwritable sheet was printed as written"; }
echo "gallery sheets ok"
