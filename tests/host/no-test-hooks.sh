#!/bin/sh
# Fails when a built product binary holds the name of a test hook ("kelvoTest"): among its dynamic symbols (what a
# host's process could resolve or call) or anywhere in its bytes (a name it would look up at run time).
#
#   no-test-hooks.sh VST3_BUNDLE STANDALONE
set -u
bundle=$1
standalone=$2
pattern=kelvoTest

module=$(find "$bundle/Contents" -name '*.so' -type f | head -n 1)
if [ -z "$module" ]; then
    echo "no module inside $bundle"
    exit 1
fi

failed=0
for binary in "$module" "$standalone"; do
    if [ ! -s "$binary" ]; then
        echo "missing: $binary"
        failed=1
        continue
    fi
    symbols=$(nm -D "$binary") || { echo "nm could not read $binary"; failed=1; continue; }
    if printf '%s\n' "$symbols" | grep -q "$pattern"; then
        echo "$binary exports or imports a test hook:"
        printf '%s\n' "$symbols" | grep "$pattern"
        failed=1
    fi
    if grep -a -q "$pattern" "$binary"; then
        echo "$binary holds the text of a test hook:"
        grep -a -o "[[:alnum:]_]*$pattern[[:alnum:]_]*" "$binary" | sort -u
        failed=1
    fi
    echo "checked $binary"
done
exit $failed
