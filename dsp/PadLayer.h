#pragma once

#include "dsp/ShimmerNetwork.h"
#include "dsp/SpectralFreeze.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <cstdint>
#include <vector>

/** Pad and shimmer layer driven by "padOn" and the atmosphere macro: feeds the piano (or a captured loop of it,
    forwards through the spectral freeze or backwards) into the shimmer network, widens the result and
    crossfades it with the dry signal by the pad mix. Runs on the processor's buffer in place, first two channels. */
class PadLayer
{
public:
    PadLayer();

    /** Host's preparing thread: sizes and clears everything for the rate (the block size does not matter). */
    void prepare (double sampleRate, int maxBlockSize);
    /** Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept;
    /** Audio thread: the pad is off and its mix and tail have died away, so the block road may skip it. */
    bool isSilent() const noexcept;

    /** Grain length in samples for "padGrain" 0..1: 256·2^(4·grain), within 128..8192. Any thread. */
    static int grainLengthFor (float grain) noexcept;

    /** Written by the block road each block (audio thread): "padOn" or the atmosphere macro is up. */
    bool enabled = true;
    ShimmerReverb shimmer;

    /** For tools and tests; audio thread, or any thread while no block runs. */
    bool isLoopCaptured() const noexcept { return loopCaptured; }
    int getLoopLength() const noexcept { return loopLength; }
    int getCapturedSamples() const noexcept { return filled; }
    float getBloomGain() const noexcept { return bloomGain; }
    float getTailLevel() const noexcept { return tailLevel; }
    /** True while the network is stopped by the half second of silent input. */
    bool isNetworkResting() const noexcept { return silentSamples > (int64_t) (sampleRate * silenceSeconds); }
    /** The targets the last block gave the smoothers (after the atmosphere macro's pulls). */
    struct Targets { float size, decay, diffusion, shimmer, modDepth, damping, mix; };
    Targets getTargets() const noexcept { return targets; }

    /** Silent input for this long stops the network. */
    static constexpr double silenceSeconds = 0.5;

private:
    struct Decorrelator
    {
        std::vector<float> line;
        int pos = 0;
        inline float process (float in) noexcept;
    };

    juce::AudioBuffer<float> capture;
    int writePos = 0;
    int filled = 0;
    bool loopCaptured = false;
    int loopStart = 0;
    int loopLength = 0;
    double playPos = 0.0;
    float bloomLevel = 0.0f;
    float bloomGain = 1.0f;
    int64_t silentSamples = 0;
    float bloomAttack = 1.0f, bloomRelease = 1.0f;
    float followerCoefficient = 0.01f;
    double sampleRate = 44100.0;
    std::array<Decorrelator, 4> decorrelators;
    // The mix starts at 0: prepare keeps each smoother where it stands, and a mix above 0 before the first block
    // would keep a pad that is off running and ducking the first notes until it had ramped down.
    juce::SmoothedValue<float> sizeSmoother { 0.5f }, diffusionSmoother { 0.9f }, shimmerSmoother { 0.5f },
        decaySmoother { 0.5f }, mixSmoother { 0.0f };
    float tailLevel = 0.0f;
    SpectralFreeze freezeLeft, freezeRight;
    Targets targets {};

    void record (const float* const* channels, int numChannels, int n) noexcept;
    inline void moveBloom (float level) noexcept;

    JUCE_DECLARE_NON_COPYABLE (PadLayer)
};
