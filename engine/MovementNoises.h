#pragma once

#include "dsp/HandOverSlot.h"
#include "engine/SampleTriple.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** Loops the player-movement recording and lets it swell with the playing. Entry points run on the audio thread. */
struct MovementNoisePlayer
{
    /** Host's preparing thread, no block running: the host rate; every voice stops. */
    void prepare (double newSampleRate) noexcept { juce::ignoreUnused (newSampleRate); }
    void renderBlock (juce::AudioBuffer<float>&, bool on, float volume, int intensity, bool noteOn) noexcept
    {
        juce::ignoreUnused (on, volume, intensity, noteOn);
    }

    HandOverSlot<SampleTriple> bank;
};

/** Loader thread: the three intensities of a "movement" folder, or null. */
SampleTriple* scanMovementFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
