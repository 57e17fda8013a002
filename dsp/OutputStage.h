#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

/** Filtered pink-noise room tone, used when the library has no room loop. */
class AmbientNoiseGenerator
{
public:
    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread: adds noise at the given level to the first two channels. */
    void render (juce::AudioBuffer<float>& buffer, float level, juce::Random& random) noexcept;

private:
    float sampleRate = 44100.0f;
};

/** The output limiter's state (owned by the processor): a look-ahead delay per channel and one shared gain. */
struct LookaheadLimiter
{
    /** Look-ahead in samples: 128 at 44.1 kHz, scaled with the rate and never below 128. */
    static int lookaheadForRate (double sampleRate) noexcept;

    static constexpr float ceiling = 0.95f;

    /** Audio thread. right may be null (mono): the right line is then fed from the left input. */
    static void process (float* left, float* right, int numSamples, float sampleRate, int lookahead,
                         std::vector<float>& delayLeft, std::vector<float>& delayRight,
                         int& writePos, float& gain) noexcept;
};
