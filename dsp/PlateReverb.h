#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <vector>

/** Figure-eight plate reverb: a mono input through a pre-delay and four input diffusers into a two-branch tank
    of modulated allpasses and damped delays, plus eight early reflections. Inside the tank the part below 1 kHz
    and the part above decay with their own factors, set by "reverbSize" and "reverbDamping". Switched off, the
    wet part fades out over 20 ms and the stage clears itself once. */
class ReverbStage
{
public:
    /** Preparing thread: sizes every line for the rate and clears all state; the stage is idle afterwards. */
    void prepare (double sampleRate);
    /** Preparing thread (releaseResources), and the stage itself once faded out: silences every line and state;
        the line sizes and positions stay. */
    void reset();
    /** Audio thread. on is "reverbOn"; reads "reverbMix" (when on), "reverbSize" and "reverbDamping". The input
        is the average of left and right (left alone for a mono buffer); writes only the first two channels. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept;

    ReverbStage() = default;

    /** Line lengths are given at this rate and scaled to the running one. */
    static constexpr double referenceRate = 29761.0;
    /** A length given at the reference rate, in samples at a rate: the nearest integer, at least 1. */
    static int scaledLength (int lengthAtReference, double sampleRate) noexcept;

private:
    struct Allpass
    {
        std::vector<float> line;
        int position = 0;
        float coefficient = 0.0f;
    };

    struct DampedDelay
    {
        std::vector<float> line;
        int position = 0;
        float damp1 = 0.0f, damp2 = 0.0f;
    };

    struct Line
    {
        std::vector<float> samples;
        int position = 0;
    };

    struct OutputTap
    {
        const std::vector<float>* line = nullptr;
        const int* position = nullptr; // the line's write position: the tap reads behind the sample last written
        int offset = 0;
        float sign = 1.0f;
    };

    double sampleRate = 44100.0;
    std::array<Allpass, 4> diffusers;
    Allpass tankAllpassA;
    DampedDelay tankDelayA;
    Allpass tankAllpassB;
    DampedDelay tankDelayB;
    Line reflections;
    std::array<int, 8> reflectionOffsets {};
    std::array<float, 8> reflectionGains {};
    std::array<OutputTap, 7> leftTaps, rightTaps;
    Line preDelay;
    float lowBandA = 0.0f, lowBandB = 0.0f;
    float modPhaseA = 0.0f, modPhaseB = 0.0f;
    juce::SmoothedValue<float> mixSmoother;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (ReverbStage) // the output taps point at its own lines
};
