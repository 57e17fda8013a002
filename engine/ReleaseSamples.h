#pragma once

#include "dsp/HandOverSlot.h"
#include "engine/SampleTriple.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>

/** Key-release samples of a library's "release" folder. */
struct ReleaseBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Plays the damper's sound when a key is let go. Entry points run on the audio thread. */
struct ReleaseSamplePlayer
{
    /** Host's preparing thread, no block running: the host rate; every voice stops. */
    void prepare (double newSampleRate) noexcept { juce::ignoreUnused (newSampleRate); }
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }
    void trigger (int note, float velocity, float baseGain, double heldSeconds, const std::array<float, 3>& micGains) noexcept
    {
        juce::ignoreUnused (note, velocity, baseGain, heldSeconds, micGains);
    }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<ReleaseBank> bank;
    int eventOffset = 0;
};

/** Loader thread: the bank of a "release" folder for the microphones of micMask, or null. */
ReleaseBank* scanReleaseFolder (const juce::File& folder, juce::AudioFormatManager& formats, int micMask, const juce::Thread* thread);
