#!/usr/bin/env python3
"""Writes kelvo-demo.mid: a short pedalled piano piece for hearing Kelvo without a display.

About 24 seconds at 72 BPM: a chord progression in the left hand, a melody in the right, soft to loud,
with the sustain pedal changed at every chord. Run it again to regenerate the file."""
import struct, sys, os

TICKS = 480
TEMPO_US = 833333  # 72 BPM

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)

events = []  # (tick, order, bytes)
def note(start_beats, length_beats, key, velocity):
    on = int(start_beats * TICKS); off = int((start_beats + length_beats) * TICKS)
    events.append((on, 1, bytes([0x90, key, velocity])))
    events.append((off, 0, bytes([0x80, key, 64])))
def pedal(beat, down):
    events.append((int(beat * TICKS), 2 if down else 0, bytes([0xB0, 64, 127 if down else 0])))

# C  Am  F  G  C/E  Dm7  G7  C
chords = [(48, [60, 64, 67]), (45, [60, 64, 69]), (41, [60, 65, 69]), (43, [59, 62, 67]),
          (40, [60, 64, 67]), (38, [60, 65, 69]), (43, [59, 65, 67]), (36, [60, 64, 67, 72])]
melody = [[76, 79, 77, 76], [76, 72, 74, 76], [77, 76, 74, 72], [74, 71, 72, 74],
          [76, 79, 84, 83], [81, 77, 76, 74], [74, 77, 79, 83], [84]]
for bar, ((bass, chord), line) in enumerate(zip(chords, melody)):
    start = bar * 4
    loud = 30 + bar * 8                       # a slow crescendo, soft to forte
    pedal(start + 0.05, False)
    pedal(start + 0.15, True)
    note(start, 4, bass, min(127, loud + 10))
    note(start, 4, bass - 12, min(127, loud))
    for i, key in enumerate(chord):
        note(start + 1 + i * 0.02, 2.9, key, min(127, loud - 5 + i * 3))
    step = 4 / len(line)
    for i, key in enumerate(line):
        note(start + i * step, step * 0.95, key, min(127, loud + 15 + (8 if i == 0 else 0)))
end = len(chords) * 4 + 2
pedal(end, False)

events.sort()
track = bytearray()
track += vlq(0) + b'\xFF\x51\x03' + TEMPO_US.to_bytes(3, 'big')
track += vlq(0) + b'\xFF\x03' + vlq(10) + b'kelvo demo'
last = 0
for tick, _, data in events:
    track += vlq(tick - last) + data
    last = tick
track += vlq(0) + b'\xFF\x2F\x00'

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'kelvo-demo.mid')
with open(out, 'wb') as f:
    f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, TICKS))
    f.write(b'MTrk' + struct.pack('>I', len(track)) + track)
print(out)
