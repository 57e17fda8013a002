#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

/** One granular pitch shifter of the shimmer network. */
struct GrainCloud
{
    static constexpr int maxGrains = 8;
    /** Grains this shifter runs: 8, or 4 in eco mode; written by any thread, read by the audio thread. */
    std::atomic<int> grainCount { maxGrains };
};

/** The shimmer reverb of the pad layer, with its four pitch shifters. */
struct ShimmerReverb
{
    std::array<GrainCloud, 4> shifters;
};

/** Pad and shimmer layer driven by "padOn" and the atmosphere macro. */
class PadLayer
{
public:
    PadLayer();

    /** Host's preparing thread. */
    void prepare (double sampleRate, int maxBlockSize);
    /** Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept;
    /** Audio thread: the pad's tail has died away. */
    bool isSilent() const noexcept { return silent; }

    /** Written by the block road each block. */
    bool enabled = false;
    ShimmerReverb shimmer;

private:
    double sampleRate = 44100.0;
    bool silent = true;

    JUCE_DECLARE_NON_COPYABLE (PadLayer)
};
