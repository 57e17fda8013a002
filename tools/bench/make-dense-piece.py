#!/usr/bin/env python3
"""Writes dense-300s.mid, a dense five-minute piece for the streaming benchmark (kelvo-render --bench).

    python3 tools/bench/make-dense-piece.py [OUT.mid] [--seconds 300] [--seed 7]

150 bars of 4/4 at 120 BPM (2 s a bar) and a short ending: chords in both hands on the beats, a run of 32nd notes
up and down the keyboard over each bar, inner-voice eighths, the sustain pedal changed at every bar. The harmony
walks through a cycle of keys and its sections come back (A B A C ...) with the dynamics swelling from pianissimo to
fortissimo and back, so every velocity and the whole keyboard from A0 to C8 are played, and notes recur as they do in
real music: the same keys at the same loudness, seconds to minutes apart. About 32 notes a second, like the 60-second
reference piece. The output depends only on the arguments (a seeded generator of Python's own); running it again
gives the same file byte for byte.
"""

import argparse
import random
import struct
import sys

TICKS_PER_BEAT = 480
BEAT_SECONDS = 0.5                      # 120 BPM
TEMPO_US = int(BEAT_SECONDS * 1_000_000)
LOWEST, HIGHEST = 21, 108               # A0 .. C8

# Chord shapes (semitones above the root) and the order in which the roots move (a cycle of fifths through
# related keys); each section is eight bars.
SHAPES = [(0, 4, 7), (0, 3, 7), (0, 4, 7, 11), (0, 3, 7, 10), (0, 4, 7, 10), (0, 5, 7)]
SECTION_BARS = 8
SECTIONS = {
    "A": [(0, 0), (7, 0), (9, 1), (5, 0), (2, 3), (7, 4), (0, 2), (7, 0)],
    "B": [(9, 1), (2, 3), (7, 4), (0, 2), (5, 2), (11, 3), (4, 1), (9, 3)],
    "C": [(5, 0), (10, 4), (3, 2), (8, 0), (1, 2), (6, 5), (11, 4), (4, 0)],
}
FORM = "ABACABAD"                        # D: section A a fifth higher


def velocity_curve(bar, bars):
    """Swells from pianissimo to fortissimo and back several times over the piece (every velocity is reached)."""
    phase = (bar % 24) / 24.0
    swell = 1.0 - abs(2.0 * phase - 1.0)           # 0 .. 1 .. 0 over 24 bars
    return 12 + swell * 110                         # 12 .. 122


def clamp_key(k):
    while k < LOWEST:
        k += 12
    while k > HIGHEST:
        k -= 12
    return k


def build(seconds, seed):
    rng = random.Random(seed)
    bars = max(1, int(seconds / (4 * BEAT_SECONDS)) - 1)
    events = []   # (tick, order, bytes): order puts note-offs and pedal-ups before note-ons at one tick

    def note(start_tick, length_ticks, key, velocity):
        key = clamp_key(key)
        velocity = max(1, min(127, int(round(velocity))))
        events.append((start_tick, 2, bytes([0x90, key, velocity])))
        events.append((start_tick + max(1, length_ticks), 0, bytes([0x80, key, 0])))

    def pedal(tick, down):
        events.append((tick, 1 if down else 0, bytes([0xB0, 64, 127 if down else 0])))

    bar_ticks = 4 * TICKS_PER_BEAT
    sections = []
    for letter in FORM * 4:
        if letter == "D":
            sections.extend([((root + 7) % 12, shape) for root, shape in SECTIONS["A"]])
        else:
            sections.extend(SECTIONS[letter])

    for bar in range(bars):
        t0 = bar * bar_ticks
        root, shape_index = sections[bar % len(sections)]
        shape = SHAPES[shape_index]
        loud = velocity_curve(bar, bars)

        # The pedal is changed just after each downbeat: up, then down again.
        if bar > 0:
            pedal(t0 + 10, False)
        pedal(t0 + 40, True)

        # Left hand: the chord on each beat in the bass, octave and fifth, its register moving bar by bar.
        bass = 24 + root + 12 * ((bar // 4) % 2)
        for beat in range(4):
            accent = 1.0 if beat in (0, 2) else 0.8
            for k in (bass, bass + 7, bass + 12):
                note(t0 + beat * TICKS_PER_BEAT, TICKS_PER_BEAT - 20, k, loud * accent + rng.uniform(-6, 6))

        # Right hand: the chord on beats 1 and 3 in the middle or high register.
        top = 60 + root + 12 * ((bar // 2) % 3) - 12
        for beat in (0, 2):
            for interval in shape:
                note(t0 + beat * TICKS_PER_BEAT, 2 * TICKS_PER_BEAT - 40, top + interval, loud + rng.uniform(-8, 8))

        # An inner voice of eighths through the chord.
        for step in range(8):
            interval = shape[step % len(shape)]
            note(t0 + step * TICKS_PER_BEAT // 2, TICKS_PER_BEAT // 2 - 10, 48 + root + interval,
                 loud * 0.7 + rng.uniform(-10, 10))

        # A run of 32nd notes through the chord's tones, up or down, from a register that moves over the keyboard.
        start = 28 + ((bar * 7) % 5) * 12 + root
        direction = 1 if bar % 2 == 0 else -1
        if direction < 0:
            start += 36
        tones = [start + 12 * (i // len(shape)) + shape[i % len(shape)] for i in range(32)]
        if direction < 0:
            tones = [start - (t - start) for t in tones]
        for i, key in enumerate(tones):
            rise = (i / 31.0) * 20 - 10 if direction > 0 else 10 - (i / 31.0) * 20
            note(t0 + i * TICKS_PER_BEAT // 8, TICKS_PER_BEAT // 8, key, loud * 0.85 + rise + rng.uniform(-5, 5))

    # The ending: a low and a high chord held with the pedal, then everything let go.
    end = bars * bar_ticks
    pedal(end + 10, False)
    pedal(end + 40, True)
    for k in (21, 33, 45, 57, 64, 67, 72, 76, 79, 84, 88, 96, 100, 108):
        note(end, 3 * TICKS_PER_BEAT, k, 100)
    pedal(end + 4 * TICKS_PER_BEAT, False)
    return events


def write_midi(path, events):
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    track += b"\x00\xff\x51\x03" + TEMPO_US.to_bytes(3, "big")
    track += b"\x00\xff\x58\x04\x04\x02\x18\x08"
    last = 0
    for tick, _, data in events:
        delta = tick - last
        last = tick
        vlq = [delta & 0x7F]
        delta >>= 7
        while delta:
            vlq.append(0x80 | (delta & 0x7F))
            delta >>= 7
        track += bytes(reversed(vlq)) + data
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default="dense-300s.mid")
    parser.add_argument("--seconds", type=float, default=300.0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    if not 2.0 <= args.seconds <= 4 * 3600:
        sys.exit("make-dense-piece: --seconds must be from 2 to 14400")
    events = build(args.seconds, args.seed)
    write_midi(args.out, events)
    notes = sum(1 for e in events if e[2][0] == 0x90)
    print(f"{args.out}: {notes} notes over {args.seconds:.0f} s ({notes / args.seconds:.1f} a second)")


if __name__ == "__main__":
    main()
