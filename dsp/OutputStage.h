#pragma once

#include "dsp/PinkNoiseFilter.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

/** Filtered pink-noise room tone, used when the library has no room loop: pink noise with its top rolled off
    at 7 kHz, a boosted rumble below 90 Hz, and a slow random sway of about 12 % in level. */
class AmbientNoiseGenerator
{
public:
    /** Host's preparing thread: coefficients for the rate (floored at 8 kHz), filters and states cleared. */
    void prepare (double sampleRate);
    /** Audio thread: adds noise at the given level to the first two channels, each channel its own noise. */
    void render (juce::AudioBuffer<float>& buffer, float level, juce::Random& random) noexcept;

private:
    struct ChannelState
    {
        float low = 0.0f, high = 0.0f, sway = 0.0f;
    };

    float sampleRate = 44100.0f;
    float lowCoefficient = 0.0f, highCoefficient = 0.0f, swayCoefficient = 0.0f;
    std::array<PinkNoiseFilter, 2> pinkFilters;
    std::array<ChannelState, 2> channels;
};

/** The output limiter's state (owned by the processor): a look-ahead delay per channel and one shared gain.

    The gain is worked out from the peak of everything in the delay line, so it has reached what the loudest
    sample there needs before that sample leaves: the peak over the look-ahead window (a running maximum),
    followed by a release follower, averaged over the look-ahead length. The average turns every drop of the
    gain into a straight ramp over the look-ahead and can never sit above the window's requirement, so no
    sample leaves louder than the ceiling and none is clipped. */
struct LookaheadLimiter
{
    /** Look-ahead in samples: 128 at 44.1 kHz, scaled with the rate and never below 128. */
    static int lookaheadForRate (double sampleRate) noexcept;

    static constexpr float ceiling = 0.95f;

    /** The gain computation's memory besides the gain itself: the running peak of the window and the recent
        gains that the applied gain is the mean of. */
    struct Window
    {
        /** Host's preparing thread: sizes for a look-ahead and clears (no peaks, every recent gain 1). */
        void prepare (int lookahead);

        // Running maximum: a ring of (sample count, peak) whose peaks fall from the oldest entry to the newest.
        std::vector<float> peakValues;
        std::vector<juce::uint32> peakTimes;
        int peakFront = 0, peakCount = 0;
        juce::uint32 time = 0;

        // The last look-ahead gains of the release follower and their sum.
        std::vector<float> recentGains;
        double recentGainSum = 0.0;
        int recentGainPos = 0;
    };

    /** Audio thread. right may be null (mono): the right line is then fed from the left input. gain is the
        release follower's state (1 after preparation); window must be prepared for this look-ahead. */
    static void process (float* left, float* right, int numSamples, float sampleRate, int lookahead,
                         std::vector<float>& delayLeft, std::vector<float>& delayRight,
                         int& writePos, float& gain, Window& window) noexcept;
};
