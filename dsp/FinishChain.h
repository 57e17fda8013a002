#pragma once

#include "dsp/ChorusDelay.h"
#include "dsp/PlateReverb.h"
#include "dsp/SaturationStage.h"
#include "dsp/TapeStage.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

class LoopPlayer;

/** The chain's state-variable filter ("filterOn", "filterCutoff", "filterReso", "filterMode") with gliding
    cutoff and resonance. Audio thread, except prepare and reset (host's preparing thread). */
class FilterStage
{
public:
    void prepare (double sampleRate);
    void reset();
    /** Audio thread. on is "filterOn" > 0.5. Switching on or off, and opening fully with no resonance (where the
        filter is bypassed), cross-fades between the filtered and the plain signal; once faded out the filter
        starts from cleared state when it comes back. A new mode fades the old one out and itself in. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept;
    /** Audio thread: the same with the values given (mode 0 low-pass, 1 high-pass, 2 band-pass). */
    void process (juce::AudioBuffer<float>& buffer, float cutoffHz, float resonance, int mode, bool on = true) noexcept;

private:
    juce::dsp::StateVariableTPTFilter<float> filter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoffSmoother { 20000.0f };
    juce::SmoothedValue<float> resonanceSmoother { 0.5f };
    bool needsReset = true;
    bool rampActive = true;
    double sampleRate = 44100.0;
    /** 1 while the filter is heard, 0 while it is bypassed, ramping between on a switch. */
    juce::SmoothedValue<float> switchFade { 0.0f };
    /** False after prepare: the first block takes its switch at once. */
    bool switchKnown = false;
};

/** Stereo width with a mono low end: the side signal below about 200 Hz is removed, above it scaled by
    min(1.5, 2 × width). Audio thread, except prepare (host's preparing thread). */
class WidthStage
{
public:
    void prepare (double sampleRate);
    /** Buffers with fewer than two channels are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, float width) noexcept;

private:
    double sampleRate = 44100.0;
    float sideLow = 0.0f;
};

/** Feed-forward compressor with a mean-square detector, a 6 dB soft knee, automatic make-up gain and a
    wet/dry mix ("compThreshold", "compRatio", "compAttack", "compRelease", "compMix"). Audio thread, except
    prepare and clearDetector (host's preparing thread). */
class CompressorStage
{
public:
    void prepare (double sampleRate);
    void clearDetector() noexcept { envelope = 0.0f; }
    /** Audio thread. on is "compOn" > 0.5. Switching on or off cross-fades between the compressed and the plain
        signal; while off and faded out the block and the detector are left alone. A new threshold or ratio glides
        in across the block. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept;

    struct Settings
    {
        float thresholdDb = -12.0f, ratio = 2.0f, attackMs = 10.0f, releaseMs = 200.0f, mix = 0.0f;
    };
    /** Audio thread: the same with the values given. */
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings, bool on = true) noexcept;

    /** The static curve: gain reduction in dB for a detector level (mean square) in dB above the threshold. */
    static float gainReductionDb (float overDb, float ratio) noexcept;
    /** The make-up gain in dB for a threshold and ratio. */
    static float makeUpGainDb (float thresholdDb, float ratio) noexcept;

private:
    double sampleRate = 44100.0;
    float envelope = 0.0f;
    juce::SmoothedValue<float> mixSmoother { 0.0f };
    juce::SmoothedValue<float> makeUpSmoother { 1.0f };
    /** 1 while the compressor is on, 0 while off, ramping between on a switch. */
    juce::SmoothedValue<float> switchFade { 0.0f };
    /** False after prepare: the first block takes its switch at once. */
    bool switchKnown = false;
    /** Threshold (dB) and slope the last block ended on; not known after prepare or a bypassed block (no glide). */
    float lastThreshold = 0.0f, lastSlope = 0.0f;
    bool curveKnown = false;
};

/** The finishing chain: compressor, saturation, filter, chorus, delay, reverb, lo-fi and tape, stereo width
    and DC blocker, each with its own switch.

    Until the first prepare, and again from a reset (the host's release) until the next prepare, the chain passes
    the signal through untouched: a host that sends a block after releasing must not reach the buffers that
    the reset emptied. */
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

    /** Whole-sample latency of the saturation stage's oversampling; part of the reported latency. Host's
        preparing thread (after prepare) or any thread while no prepare runs. */
    int getLatencySamples() const noexcept { return saturation.getLatencySamples(); }

    /** Preparing thread: the tape stage plays the vinyl and tape loops. */
    void setNoiseLoops (LoopPlayer* vinyl, LoopPlayer* tape) noexcept
    {
        tapeStage.vinylLoop = vinyl;
        tapeStage.tapeLoop = tape;
    }

private:
    void processDcBlocker (juce::AudioBuffer<float>& buffer) noexcept;

    // Units, in the order they are declared and prepared.
    FilterStage filter;
    SaturationStage saturation;
    ChorusStage chorus;
    DelayStage delay;
    ReverbStage reverb;
    TapeStage tapeStage;
    WidthStage width;
    CompressorStage compressor;

    // DC blocker on the first two channels.
    float dcLastInput[2] {}, dcLastOutput[2] {};
    float dcCoefficient = 0.995f;
    double sampleRate = 44100.0;

    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (FinishChain)
};
