#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LoopPlayer;

/** The finishing chain: compressor, saturation, filter, chorus, delay, reverb, lo-fi and tape, stereo width
    and DC blocker, each with its own switch. */
class FinishChain
{
public:
    FinishChain();

    /** Host's preparing thread. */
    void prepare (double sampleRate, int maxBlockSize);
    /** Host's preparing thread (releaseResources): clears filter, oversampling, chorus, delay and reverb. */
    void reset();
    /** Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, double bpm) noexcept;

    /** Whole-sample latency of the saturation stage's oversampling; part of the reported latency. */
    int getLatencySamples() const noexcept { return saturationLatency; }

    /** Preparing thread: the tape stage plays the vinyl and tape loops. */
    void setNoiseLoops (LoopPlayer* vinyl, LoopPlayer* tape) noexcept { vinylLoop = vinyl; tapeLoop = tape; }

private:
    double sampleRate = 44100.0;
    int saturationLatency = 0;
    LoopPlayer* vinylLoop = nullptr;
    LoopPlayer* tapeLoop = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FinishChain)
};
