#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

/** Sympathetic string resonance: 88 key resonators excited by the piano's output. */
class SympatheticResonance
{
public:
    SympatheticResonance();

    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, bool sustainDown, const std::array<bool, 128>& keyDown, float amount) noexcept;

    /** Eco mode: fewer resonators. Written by any thread (relaxed), read by the audio thread. */
    std::atomic<bool> ecoMode { false };

private:
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (SympatheticResonance)
};
