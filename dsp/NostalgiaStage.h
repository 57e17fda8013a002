#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The nostalgia macro's stage (wow, flutter, age). */
class NostalgiaStage
{
public:
    NostalgiaStage();

    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread; amount 0..1. */
    void process (juce::AudioBuffer<float>& buffer, float amount) noexcept;

private:
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (NostalgiaStage)
};

/** The warmth macro's stage, driven by the processor's level follower. */
struct WarmthStage
{
    /** Audio thread: the block's RMS over all channels, followed with a fast attack and a 0.5 s release.
        Returns the new follower value. */
    static float followLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, float follower) noexcept;
    /** Audio thread: a tanh knee at a fixed fraction of the followed level; amount 0..1. */
    static void process (juce::AudioBuffer<float>& buffer, float amount, float levelFollower) noexcept;
};
