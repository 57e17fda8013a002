#pragma once

#include "dsp/PinkNoiseFilter.h"
#include "dsp/ShelfDesign.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <random>
#include <vector>

/** The nostalgia macro's stage: one knob that darkens the top, drives a soft saturation, adds slow wow and fast
    flutter through a modulated delay, thins the bass, adds pink surface noise and makes up the level.
    Owned by the processor; prepare on the host's preparing thread, process on the audio thread. */
class NostalgiaStage
{
public:
    NostalgiaStage();

    /** Host's preparing thread: sizes and clears the lines, clears the filters, restarts the noise sequence. */
    void prepare (double sampleRate);
    /** Audio thread; amount 0..1. Processes at most the first two channels in place; below 0.001 (or an empty
        buffer) it leaves the buffer and its own state alone. */
    void process (juce::AudioBuffer<float>& buffer, float amount) noexcept;

private:
    double sampleRate = 44100.0;
    /** The high-shelf cut, per channel. */
    std::array<BiquadDF1, 2> shelf;
    /** The bass cut, per channel. */
    std::array<BiquadDF1, 2> highPass;
    /** The amount the filters were designed for; -1 forces a redesign. */
    float lastAmount = -1.0f;
    /** The modulated delay lines, one per channel, sharing one write index. */
    std::array<std::vector<float>, 2> wowLines;
    int writeIndex = 0;
    /** Wow (0.5 Hz) and flutter (5.5 Hz) oscillator phases, radians. */
    float slowPhase = 0.0f, fastPhase = 0.0f;
    /** The smoothed switch that blends the modulated read in and out, and its per-sample step. */
    float wowMix = 0.0f;
    float wowMixCoefficient = 0.0f;
    /** Surface noise, per channel: white from the generator, pinked by the filter. */
    std::array<std::mt19937, 2> noiseGenerators;
    std::array<PinkNoiseFilter, 2> pinkFilters;

    JUCE_DECLARE_NON_COPYABLE (NostalgiaStage)
};

/** The warmth macro's stage, driven by the processor's level follower (a processor field, 0 after preparing). */
struct WarmthStage
{
    /** Audio thread: the block's RMS over all channels, followed with a fast attack and a 0.5 s release.
        Returns the new follower value. */
    static float followLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, float follower) noexcept;
    /** Audio thread: a tanh knee at a fixed fraction of the followed level; amount 0..1. */
    static void process (juce::AudioBuffer<float>& buffer, float amount, float levelFollower) noexcept;
    /** Audio thread: the same for a block road that changes amount and follower once per block. Both glide across
        the block from the previous block's values to this block's, so the knee never jumps at a block edge; a
        follower that jumped on a sudden attack (to more than four times its old value) is taken at once, as the
        attack itself is. A block with both amounts at 0.001 or less is left alone. */
    static void process (juce::AudioBuffer<float>& buffer, float amountBefore, float amount, float followerBefore,
                         float follower) noexcept;
};
