#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** Felt-layer samples. */
struct FeltBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Adds a short felt layer to each played note. Entry points run on the audio thread. */
struct FeltLayerPlayer
{
    /** Host's preparing thread, no block running: the host rate; every voice stops. */
    void prepare (double newSampleRate) noexcept { juce::ignoreUnused (newSampleRate); }
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }
    /** One felt layer of a note, with its crossfade weight. */
    void trigger (int note, int layer, float weight, float pitchOffset, float levelOffsetDb, float velocityOffsetDb,
                  float feltGain, float velocityGain, float jitterDb, float velocity) noexcept
    {
        juce::ignoreUnused (note, layer, weight, pitchOffset, levelOffsetDb, velocityOffsetDb, feltGain, velocityGain, jitterDb, velocity);
    }
    void releaseNote (int note) noexcept { juce::ignoreUnused (note); }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<FeltBank> bank;
    juce::uint32 random = 1;   // 32-bit generator x = x * 1664525 + 1013904223
    int eventOffset = 0;
};

/** Loader thread: the bank of a "felt" folder, or null. */
FeltBank* scanFeltFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
