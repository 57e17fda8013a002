#!/usr/bin/env bash
# The standalone application's own settings file (~/.config/Kelvo.settings: its audio set-up and the saved state of
# the processor) is checked before it is read. A deeply nested document there crashed every start, and a FIFO hung
# it; such a file is left as it is and the application starts with its defaults. A value holding nested XML (the
# audio set-up is read back as XML) is dropped. Each case starts the application with a fresh HOME holding the
# file, waits for its window and ends it.
set -euo pipefail
app="$1"
. "$(dirname "$0")/../support/fresh-home.sh"
[ -n "${DISPLAY:-}" ] || { echo "standalone-settings: no DISPLAY (run under xvfb-run)"; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "standalone-settings: $*"; exit 1; }

# nested N OPEN CLOSE: OPEN N times, then CLOSE N times.
nested() { awk -v n="$1" -v o="$2" -v c="$3" 'BEGIN { for (i = 0; i < n; i++) printf "%s", o; for (i = 0; i < n; i++) printf "%s", c }'; }

shows_window() {
    xwininfo -root -tree 2>/dev/null | grep -q '"Kelvo"' && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$home/app.log"; fail "$name: the application died at its start"; }
    return 1
}
ended() { ! kill -0 "$pid" 2>/dev/null; }

# starts NAME HOME: the application starts with HOME, shows its window and ends when asked.
starts() {
    local name="$1" home="$2"
    (fresh_home "$home" && exec "$app") >"$home/app.log" 2>&1 &
    pid=$!
    wait_until 15 shows_window || { kill -KILL "$pid"; fail "$name: no window within 15 s (the start hangs)"; }
    kill -TERM "$pid"
    wait_until 5 ended && { wait "$pid" || true; return 0; }
    kill -KILL "$pid"
    fail "$name: the application did not end within 5 s of SIGTERM"
}

declaration='<?xml version="1.0" encoding="UTF-8"?>'

# A document nested 50,000 deep: refused unread, and never written over.
home="$root/nested"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>'; nested 50000 '<a>' '</a>'; printf '</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/nested.copy"
starts "a deeply nested settings file" "$home"
cmp -s "$home/.config/Kelvo.settings" "$root/nested.copy" || fail "the refused settings file was changed"

# A FIFO: never opened, and still there afterwards.
home="$root/fifo"; mkdir -p "$home/.config"
mkfifo "$home/.config/Kelvo.settings"
starts "a FIFO as the settings file" "$home"
[ -p "$home/.config/Kelvo.settings" ] || fail "the FIFO was replaced"

# A plain file whose audio set-up holds XML nested 50,000 deep as its text: the file is read, the value dropped.
home="$root/value"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe" val="kept"/>\n  <VALUE name="audioSetup" val="'
  nested 50000 '&lt;a&gt;' '&lt;/a&gt;'; printf '"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
starts "an audio set-up nested deeply" "$home"
grep -q 'name="probe" val="kept"' "$home/.config/Kelvo.settings" || fail "the readable file lost its values"

# An audio set-up of escaped XML whose value nests character references escaped twice (3.5 MB, within the size
# limit): JUCE's reader walked the value anew for each one, which held the window back for most of a minute. Refused
# unread, and never written over.
home="$root/references"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;'
  awk 'BEGIN { for (i = 0; i < 460000; i++) printf "&amp;amp;" }'; printf '&quot;/&gt;"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/references.copy"
starts "an audio set-up nesting escaped references" "$home"
cmp -s "$home/.config/Kelvo.settings" "$root/references.copy" || fail "the refused settings file was changed"

# One element of 200,000 distinct attribute names (2.6 MB) in the application's own settings file and in the
# product's: JUCE's reader keeps each new name in one sorted array, moving its tail for each, which held the window
# back for two minutes and more. Both refused unread, and never written over.
home="$root/names"; mkdir -p "$home/.config/Sallowen"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe"'
  awk 'BEGIN { for (i = 0; i < 200000; i++) printf " n%d=\"1\"", i }'; printf ' val="1"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$home/.config/Sallowen/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/names.copy"
starts "settings files of 200,000 distinct names" "$home"
cmp -s "$home/.config/Kelvo.settings" "$root/names.copy" || fail "the refused settings file was changed"
cmp -s "$home/.config/Sallowen/Kelvo.settings" "$root/names.copy" || fail "the refused product settings file was changed"

echo "standalone-settings: ok"
