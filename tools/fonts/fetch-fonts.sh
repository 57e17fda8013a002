#!/usr/bin/env bash
# Puts the editor's three typefaces into resources/, from pinned npm packages of the published open fonts:
#   IBMPlexSans-Regular.ttf, CormorantGaramond-Regular.ttf, CormorantGaramond-Bold.ttf
# and their SIL Open Font License texts beside them (OFL-IBMPlexSans.txt, OFL-CormorantGaramond.txt).
# npm checks each package against the registry's integrity hash. Safe to run again: present files are kept.
#
#   tools/fonts/fetch-fonts.sh [--check]     --check only reports whether the fonts are in place (exit 1 if not)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
DEST="$ROOT/resources"
CACHE_DIR="${KELVO_FONT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvo/fonts/npm}"

# Exact versions: the font files, and so the editor's text, must not change under us.
PLEX_PACKAGE="@expo-google-fonts/ibm-plex-sans"
PLEX_VERSION="0.4.1"
CORMORANT_PACKAGE="@expo-google-fonts/cormorant-garamond"
CORMORANT_VERSION="0.4.1"

# target file <- file inside its package
FILES=(
    "IBMPlexSans-Regular.ttf|$PLEX_PACKAGE/400Regular/IBMPlexSans_400Regular.ttf"
    "CormorantGaramond-Regular.ttf|$CORMORANT_PACKAGE/400Regular/CormorantGaramond_400Regular.ttf"
    "CormorantGaramond-Bold.ttf|$CORMORANT_PACKAGE/700Bold/CormorantGaramond_700Bold.ttf"
    "OFL-IBMPlexSans.txt|$PLEX_PACKAGE/LICENSE_FONT"
    "OFL-CormorantGaramond.txt|$CORMORANT_PACKAGE/LICENSE_FONT"
)

all_present() {
    local entry
    for entry in "${FILES[@]}"; do
        [ -s "$DEST/${entry%%|*}" ] || return 1
    done
}

if [ "${1:-}" = "--check" ]; then
    all_present && exit 0
    echo "fonts missing in $DEST: run tools/fonts/fetch-fonts.sh" >&2
    exit 1
fi

all_present && exit 0

command -v npm >/dev/null || { echo "fetch-fonts: npm is needed (apt-get install npm)" >&2; exit 1; }
mkdir -p "$CACHE_DIR" "$DEST"
if [ ! -f "$CACHE_DIR/package.json" ]; then
    printf '{ "name": "kelvo-fonts", "private": true }\n' > "$CACHE_DIR/package.json"
fi
npm install --prefix "$CACHE_DIR" --no-audit --no-fund --loglevel=error --save-exact \
    "$PLEX_PACKAGE@$PLEX_VERSION" "$CORMORANT_PACKAGE@$CORMORANT_VERSION" >&2 \
    || { echo "fetch-fonts: npm install failed (is the npm registry reachable?)" >&2; exit 1; }

for entry in "${FILES[@]}"; do
    target="${entry%%|*}"
    source="$CACHE_DIR/node_modules/${entry#*|}"
    [ -s "$source" ] || { echo "fetch-fonts: $source is missing from its package" >&2; exit 1; }
    cp "$source" "$DEST/$target.tmp" && mv "$DEST/$target.tmp" "$DEST/$target"
done
echo "fonts in place in $DEST" >&2
