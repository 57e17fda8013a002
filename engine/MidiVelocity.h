#pragma once

#include <juce_core/juce_core.h>

/** The MIDI velocity 0..127 of a velocity 0..1, rounded. JUCE hands a note's velocity byte over as
    byte × (1 / 127) in single precision, which for some bytes (9, 13, 18, 26, 36, 52, 72, 104) lands a hair
    below the byte when multiplied back; truncating would turn them into the velocity below. Every conversion
    back to a MIDI velocity goes through here. Any thread. */
inline int toMidiVelocity (float velocity) noexcept
{
    return juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f));
}
