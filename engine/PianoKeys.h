#pragma once

/** Keys from this note up have no damper and ring on after key-up. */
constexpr int firstUndampedNote = 84;

/** The soft pedal lowers a note's level by up to this fraction (a quarter, about -2.5 dB). */
constexpr float softPedalDepth = 0.25f;
