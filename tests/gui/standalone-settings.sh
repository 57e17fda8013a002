#!/usr/bin/env bash
# The standalone application's own settings file (~/.config/Kelvo.settings: its audio set-up and the saved state of
# the processor) is checked before it is read. A deeply nested document there crashed every start, and a FIFO hung
# it. A regular file that cannot be read is kept beside it as it was ("Kelvo.settings.unreadable") and the application
# starts with its defaults; a FIFO is left as it is. A value holding nested XML (the audio set-up is read back as
# XML) is dropped. A start while another instance holds the settings locks neither waits for them nor writes without
# them. Each case starts the application with a fresh HOME holding the file, waits for its window and ends it.
set -euo pipefail
app="$1"
. "$(dirname "$0")/../support/fresh-home.sh"
[ -n "${DISPLAY:-}" ] || { echo "standalone-settings: no DISPLAY (run under xvfb-run)"; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "standalone-settings: $*"; exit 1; }

# nested N OPEN CLOSE: OPEN N times, then CLOSE N times.
nested() { awk -v n="$1" -v o="$2" -v c="$3" 'BEGIN { for (i = 0; i < n; i++) printf "%s", o; for (i = 0; i < n; i++) printf "%s", c }'; }

# The window exists, unmapped, before the processor and its saved state are made; it is mapped once they are. Only
# this start's own window counts (by the process id JUCE gives it): other tests' windows share the display.
shows_window() {
    [ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kelvo$' 2>/dev/null)" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$home/app.log"; fail "$name: the application died at its start"; }
    return 1
}
ended() { ! kill -0 "$pid" 2>/dev/null; }

# starts NAME HOME: the application starts with HOME, shows its window and ends when asked (by SIGTERM, which it
# leaves to its default: status 143), never by a crash of its own.
starts() {
    local name="$1" home="$2" status=0
    (fresh_home "$home" && exec "$app") >"$home/app.log" 2>&1 &
    pid=$!
    wait_until 15 shows_window || { kill -KILL "$pid"; fail "$name: no window within 15 s (the start hangs)"; }
    kill -TERM "$pid"
    wait_until 5 ended || { kill -KILL "$pid"; fail "$name: the application did not end within 5 s of SIGTERM"; }
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { cat "$home/app.log"; fail "$name: the application ended with status $status"; }
}

declaration='<?xml version="1.0" encoding="UTF-8"?>'

# kept_aside FILE COPY: the refused FILE was moved beside itself as it was, and what is now at its place (if anything:
# a new settings file appears at the first change) is not it.
kept_aside() {
    cmp -s "$1.unreadable" "$2" || fail "$name: the refused settings file $1 was not kept aside as it was"
    [ ! -e "$1" ] || ! cmp -s "$1" "$2" || fail "$name: the refused settings file $1 is still in its place"
}

# A document nested 50,000 deep: refused unread, and kept aside.
home="$root/nested"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>'; nested 50000 '<a>' '</a>'; printf '</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/nested.copy"
name="a deeply nested settings file"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/nested.copy"

# A FIFO: never opened, and still there afterwards.
home="$root/fifo"; mkdir -p "$home/.config"
mkfifo "$home/.config/Kelvo.settings"
starts "a FIFO as the settings file" "$home"
[ -p "$home/.config/Kelvo.settings" ] || fail "the FIFO was replaced"

# A plain file whose audio set-up holds XML nested 400 deep as its text: the file is read, the value dropped. (Nested
# 50,000 deep, the value's character references alone cost the reader past its limit, and the whole file is refused.)
home="$root/value"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe" val="kept"/>\n  <VALUE name="audioSetup" val="'
  nested 400 '&lt;a&gt;' '&lt;/a&gt;'; printf '"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
starts "an audio set-up nested deeply" "$home"
[ ! -e "$home/.config/Kelvo.settings.unreadable" ] || fail "the readable file was kept aside"
grep -q 'name="probe" val="kept"' "$home/.config/Kelvo.settings" || fail "the readable file lost its values"

# An audio set-up of escaped XML whose value nests character references escaped twice (3.5 MB, within the size
# limit): JUCE's reader walked the value anew for each one, which held the window back for most of a minute. Refused
# unread, and kept aside.
home="$root/references"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;'
  awk 'BEGIN { for (i = 0; i < 460000; i++) printf "&amp;amp;" }'; printf '&quot;/&gt;"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/references.copy"
name="an audio set-up nesting escaped references"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/references.copy"

# One element of 200,000 distinct attribute names (2.6 MB) in the application's own settings file and in the
# product's: JUCE's reader keeps each new name in one sorted array, moving its tail for each, which held the window
# back for two minutes and more. Both refused unread, and kept aside.
home="$root/names"; mkdir -p "$home/.config/Sallowen"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe"'
  awk 'BEGIN { for (i = 0; i < 200000; i++) printf " n%d=\"1\"", i }'; printf ' val="1"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$home/.config/Sallowen/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/names.copy"
name="settings files of 200,000 distinct names"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/names.copy"
kept_aside "$home/.config/Sallowen/Kelvo.settings" "$root/names.copy"

# Markup spelled in overlong UTF-8 (C0 BC is '<' to JUCE's decoder, C0 BE '>', C0 A2 '"', C0 AF '/'): text to the
# check before the reader, elements and attributes to the reader. 40,000 hidden levels crashed every start from the
# application's own settings file, from the product's, and from a plain ASCII file whose saved processor state
# (JUCE's own base-64 form) held them; 200,000 hidden names in one value held the window back for most of a minute.
# hidden KIND: writes such a document of KIND (nesting, names, state; instruction: a state holding <r><?x?>b</r>) to
# stdout.
hidden() {
    python3 - "$1" <<'PY'
import struct, sys
o, c, q, s = b"\xc0\xbc", b"\xc0\xbe", b"\xc0\xa2", b"\xc0\xaf"
head = b'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
kind = sys.argv[1]
if kind == "nesting":
    body = head + (o + b"a" + c) * 40000 + (o + s + b"a" + c) * 40000 + b"</PROPERTIES>\n"
elif kind == "names":
    names = b"".join(b" n%d=" % i + q + b"1" + q for i in range(200000))
    body = head + b'  <VALUE name="probe" val="x' + q + names + b' last=' + q + b'1"/>\n</PROPERTIES>\n'
else:
    # The processor's session state as JUCE's standalone keeps it: "VC2!", length, text, a zero byte, written in
    # JUCE's base 64 ("<bytes>.<characters>", six bits a character from the lowest bit up).
    inner = b"<r><?x?>b</r>" if kind == "instruction" else (o + b"a" + c) * 40000
    xml = b'<?xml version="1.0" encoding="UTF-8"?>\n<Parameters presetName="kelvo">' + inner + b"</Parameters>"
    state = b"VC2!" + struct.pack("<I", len(xml)) + xml + b"\0"
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(state, "little")
    chars = "".join(table[(bits >> (6 * i)) & 63] for i in range((len(state) * 8 + 5) // 6))
    body = head + ('  <VALUE name="filterState" val="%d.%s"/>\n</PROPERTIES>\n' % (len(state), chars)).encode()
sys.stdout.buffer.write(body)
PY
}

home="$root/hidden-nesting"; mkdir -p "$home/.config/Sallowen"
hidden nesting >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$home/.config/Sallowen/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/hidden-nesting.copy"
name="settings files nesting markup hidden in overlong forms"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/hidden-nesting.copy"
kept_aside "$home/.config/Sallowen/Kelvo.settings" "$root/hidden-nesting.copy"

home="$root/hidden-names"; mkdir -p "$home/.config"
hidden names >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/hidden-names.copy"
name="a settings file of names hidden in overlong forms"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/hidden-names.copy"

# The file itself is plain and read; the state in it is refused and the processor keeps its own.
home="$root/hidden-state"; mkdir -p "$home/.config"
hidden state >"$home/.config/Kelvo.settings"
LC_ALL=C grep -q '[^ -~]' "$home/.config/Kelvo.settings" && fail "the saved-state fixture is not plain ASCII"
starts "a saved processor state nesting markup hidden in overlong forms" "$home"

# A processing instruction followed by text inside an element (13 bytes: <r><?x?>b</r>): JUCE's reader loops on it for
# good, and every start hung with no window, from either settings file, from an audio set-up (read back as XML by
# JUCE's standalone) and from a saved processor state. The settings files are refused unread and kept aside as they
# were; in a readable file the audio set-up alone is dropped, and the state is refused while the processor keeps its own.
home="$root/instruction"; mkdir -p "$home/.config/Sallowen"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe" val="kept"/>\n  <r><?x?>b</r>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$home/.config/Sallowen/Kelvo.settings"
cp "$home/.config/Kelvo.settings" "$root/instruction.copy"
name="settings files holding an instruction followed by text"
starts "$name" "$home"
kept_aside "$home/.config/Kelvo.settings" "$root/instruction.copy"
kept_aside "$home/.config/Sallowen/Kelvo.settings" "$root/instruction.copy"

home="$root/instruction-setup"; mkdir -p "$home/.config"
{ echo "$declaration"; printf '<PROPERTIES>\n  <VALUE name="probe" val="kept"/>\n  <VALUE name="audioSetup" val="'
  printf '&lt;DEVICESETUP deviceType=&quot;ALSA&quot;&gt;&lt;r&gt;&lt;?x?&gt;b&lt;/r&gt;&lt;/DEVICESETUP&gt;"/>\n</PROPERTIES>\n'; } >"$home/.config/Kelvo.settings"
starts "an audio set-up holding an instruction followed by text" "$home"
grep -q 'name="probe" val="kept"' "$home/.config/Kelvo.settings" || fail "the readable file lost its values"

home="$root/instruction-state"; mkdir -p "$home/.config"
hidden instruction >"$home/.config/Kelvo.settings"
LC_ALL=C grep -q '[^ -~]' "$home/.config/Kelvo.settings" && fail "the saved-state fixture is not plain ASCII"
starts "a saved processor state holding an instruction followed by text" "$home"

# Another instance holds the locks of both settings files through a whole first start. Each change of the start
# (the intro shown, ...) once waited up to 2 s for its lock on the message thread, holding the window back, and then
# wrote without it. Now the window shows, nothing is written while the locks are held, and once they are let go the
# running application writes what the start changed.
home="$root/locked"; mkdir -p "$home/.config/Sallowen"
product="$home/.config/Sallowen/Kelvo.settings"
name="a first start while another instance holds the settings locks"
exec 7<>"$home/.config/Sallowen/.Kelvo.settings.lock" 8<>"$home/.config/.Kelvo.settings.lock"
flock -n 7 && flock -n 8 || fail "$name: the locks could not be taken"
(fresh_home "$home" && exec "$app" 7<&- 8<&-) >"$home/app.log" 2>&1 &
pid=$!
wait_until 15 shows_window || { kill -KILL "$pid"; fail "$name: no window within 15 s (the start waits for the locks)"; }
for file in "$product" "$home/.config/Kelvo.settings"; do
    [ ! -e "$file" ] || { kill -KILL "$pid"; fail "$name: $file was written while another instance held its lock"; }
done
exec 7<&- 8<&-
intro_written() { grep -q 'name="introShown" val="1"' "$product" 2>/dev/null; }
wait_until 15 intro_written || { kill -KILL "$pid"; cat "$home/app.log"; fail "$name: the start's change was not written once the lock was free"; }
kill -TERM "$pid"
wait_until 5 ended || { kill -KILL "$pid"; fail "$name: the application did not end within 5 s of SIGTERM"; }
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { cat "$home/app.log"; fail "$name: the application ended with status $status"; }

echo "standalone-settings: ok"
