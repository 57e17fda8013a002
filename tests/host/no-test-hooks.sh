#!/bin/sh
# Fails when a shipped binary carries a test hook: the name "kelvoTest" among its dynamic symbols (what a host's
# process could resolve or call) or anywhere in its bytes (a name it would look up at run time), or a definition of a
# name that the test support defines (the program's own open() of support/HeldOpens.cpp, the real-time guard's
# allocator and locks, the fixtures' functions): a product linked with a test's objects. The names are read from the
# test support's own built objects, archives and modules, so they follow its sources.
#
#   no-test-hooks.sh VST3_BUNDLE PROGRAM... -- TEST_SUPPORT_FILE...
#
# A program is a shipped executable (the standalone, kelvo-render). A test support file is an object or archive (its
# external definitions count) or a shared module (its exported definitions count).
set -u
# sort and comm compare in one collation.
LC_ALL=C
export LC_ALL
pattern=kelvoTest

if [ $# -lt 1 ]; then
    echo "usage: $0 VST3_BUNDLE PROGRAM... -- TEST_SUPPORT_FILE..."
    exit 1
fi
bundle=$1
shift

module=$(find "$bundle/Contents" -name '*.so' -type f | head -n 1)
if [ -z "$module" ]; then
    echo "no module inside $bundle"
    exit 1
fi

products=$module
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    products="$products
$1"
    shift
done
[ $# -gt 0 ] && shift

failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/no-test-hooks.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# The names the test support defines: external definitions that are its own (T, D, B, R and the like), not the
# weak ones (W, V, u) that every file including a header shares with the product (inline functions, templates).
# main is every program's.
: > "$work/support"
if [ $# -eq 0 ]; then
    echo "no test support files named"
    failed=1
fi
for file in "$@"; do
    if [ ! -s "$file" ]; then
        echo "missing test support file: $file"
        failed=1
        continue
    fi
    case $file in
        *.so) options="-D --defined-only" ;;
        *) options="--defined-only --extern-only" ;;
    esac
    # shellcheck disable=SC2086
    if ! nm -P $options "$file" > "$work/nm" 2> "$work/nm-errors"; then
        echo "nm could not read $file:"
        cat "$work/nm-errors"
        failed=1
        continue
    fi
    awk 'NF >= 2 && $2 ~ /^[ABCDGRST]$/ && $1 != "main" { print $1 }' "$work/nm" >> "$work/support"
done
sort -u "$work/support" -o "$work/support"
if [ "$failed" -eq 0 ] && [ ! -s "$work/support" ]; then
    echo "the test support files define no names: $*"
    failed=1
fi
# open() must be among them, or the list is not the test support's.
if [ "$failed" -eq 0 ] && ! grep -qx open "$work/support"; then
    echo "the test support files do not define open(): $*"
    failed=1
fi

printf '%s\n' "$products" > "$work/products"
while IFS= read -r binary; do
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

    # Everything the binary defines, exported or kept to itself (its symbol table when it has one).
    { nm -P -D --defined-only "$binary"; nm -P --defined-only "$binary" 2>/dev/null; } \
        | awk 'NF >= 2 && $2 !~ /^[UwvN]$/ { print $1 }' | sort -u > "$work/defined"
    sort -u "$work/support" | comm -12 - "$work/defined" > "$work/both"
    if [ -s "$work/both" ]; then
        echo "$binary defines names of the test support (linked with a test's objects):"
        c++filt < "$work/both" 2>/dev/null || cat "$work/both"
        failed=1
    fi
    echo "checked $binary"
done < "$work/products"
exit $failed
