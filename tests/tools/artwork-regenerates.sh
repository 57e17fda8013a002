#!/bin/sh
# kelvo-artwork redraws every image of resources/ and the resting text's list byte for byte (fixed seeds, no clock),
# and the committed files follow the rules the editor's measuring code relies on.
# usage: artwork-regenerates.sh KELVO_ARTWORK RESOURCES_FOLDER WORK_FOLDER
set -u
artwork="$1"
resources="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
. "$(dirname "$0")/../support/fresh-home.sh"
# kelvo-artwork --out took 53 s and --check 38 s on two cores shared with two other tools on a loaded machine: a run
# that goes on five times as long hangs.
artwork_limit=300
run_artwork() { bounded "$artwork_limit" "$artwork" "$@"; }

run_artwork --out "$work/out" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: kelvo-artwork --out failed"; exit 1; }

count=0
differ=""
for drawn in "$work/out"/*; do
    name=$(basename "$drawn")
    count=$((count + 1))
    if [ ! -f "$resources/$name" ]; then
        differ="$differ $name(not-in-resources)"
    elif ! cmp -s "$drawn" "$resources/$name"; then
        differ="$differ $name"
    fi
done
# Every image in resources/ (all but the fonts) must come from the tool.
for kept in "$resources"/*.png "$resources"/*.jpg; do
    name=$(basename "$kept")
    [ -f "$work/out/$name" ] || differ="$differ $name(not-drawn)"
done

if [ "$count" -ne 55 ]; then
    echo "FAIL: kelvo-artwork wrote $count files, not 55 (54 images and resting-text.txt)"
    exit 1
fi
if [ -n "$differ" ]; then
    echo "FAIL: these images differ from resources/:$differ"
    exit 1
fi

run_artwork --check "$resources" || { echo "FAIL: the images in resources/ break the measuring rules"; exit 1; }
echo "all 54 images and the resting text's list regenerate byte for byte"
