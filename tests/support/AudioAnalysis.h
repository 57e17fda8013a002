#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelvo::test
{
    /** RMS of a channel's range in dBFS (-200 for silence). */
    double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count);
    /** Peak magnitude over all channels of a range, in dBFS. */
    double peakDb (const juce::AudioBuffer<float>& audio, int start, int count);
    /** Fundamental frequency of a channel's range, searched within half an octave of the expected one, by
        normalised autocorrelation with parabolic refinement of the best lag. 0 when nothing periodic. */
    double estimateFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int count,
                              double sampleRate, double expectedHz);
    /** Cents from a reference frequency. */
    double centsBetween (double frequency, double reference);
    /** Largest sample-to-sample step of a channel's range: a click shows as a step far above the signal's own. */
    float largestStep (const juce::AudioBuffer<float>& audio, int channel, int start, int count);
    /** Magnitude of a channel's range at one frequency (Goertzel), in dB relative to full-scale sine. */
    double levelAtDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count, double sampleRate, double hz);
}
