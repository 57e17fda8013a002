#include "dsp/OutputStage.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** The room tone's filters work out their coefficients from no lower rate than this. */
    constexpr double ambientMinimumRate = 8000.0;
    /** Rumble corner: the pink noise below it is added again, at rumbleShare, for the weight of a real room. */
    constexpr float rumbleHz = 90.0f;
    constexpr float rumbleShare = 0.85f;
    /** Top corner: air handling and rooms have little hiss above it. */
    constexpr float airHz = 7000.0f;
    /** The level sways at this rate by this fraction, so the tone breathes instead of sounding like a fan. */
    constexpr float swayHz = 0.06f;
    constexpr float swayDepth = 0.12f;
    /** Largest white value drawn: keeps 2x - 1 inside -1..1 whatever the generator returns. */
    constexpr float whiteCeiling = 0.99999988f;

    inline float outputOnePoleCoefficient (float hz, float rate) noexcept
    {
        return 1.0f - std::exp (-juce::MathConstants<float>::twoPi * hz / rate);
    }

    inline float nextWhite (juce::Random& random) noexcept
    {
        return 2.0f * std::min (whiteCeiling, random.nextFloat()) - 1.0f;
    }
}

void AmbientNoiseGenerator::prepare (double newSampleRate)
{
    sampleRate = (float) juce::jmax (newSampleRate, ambientMinimumRate);
    for (auto& filter : pinkFilters)
        filter.prepare (newSampleRate);
    for (auto& state : channels)
        state = {};
    lowCoefficient = outputOnePoleCoefficient (rumbleHz, sampleRate);
    highCoefficient = outputOnePoleCoefficient (airHz, sampleRate);
    swayCoefficient = outputOnePoleCoefficient (swayHz, sampleRate);
}

void AmbientNoiseGenerator::render (juce::AudioBuffer<float>& buffer, float level, juce::Random& random) noexcept
{
    const int numChannels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    for (int c = 0; c < numChannels; ++c)
    {
        auto& pink = pinkFilters[(size_t) c];
        auto& state = channels[(size_t) c];
        float* out = buffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            const float p = pink.process (nextWhite (random));
            state.low += (p - state.low) * lowCoefficient;
            state.high += (p - state.high) * highCoefficient;
            state.sway += (nextWhite (random) - state.sway) * swayCoefficient;
            out[i] += (rumbleShare * state.low + state.high) * level * (1.0f + swayDepth * state.sway);
        }
    }
}

int LookaheadLimiter::lookaheadForRate (double sampleRate) noexcept
{
    // 128 samples (2.9 ms) at 44.1 kHz; std::lround rounds halves away from zero.
    return juce::jmax (128, (int) std::lround (sampleRate * 128.0 / 44100.0));
}

namespace
{
    /** The gain aims this fraction under the ceiling, so that rounding of the gain and of the product never
        lands a sample above it. */
    constexpr float ceilingHeadroom = 1.0e-6f;
    /** Recovery after a peak has left the window. */
    constexpr float releaseSeconds = 0.1f;
}

void LookaheadLimiter::Window::prepare (int lookahead)
{
    const auto length = (size_t) juce::jmax (1, lookahead);
    // The window holds the sample leaving the delay line and the look-ahead samples behind it.
    peakValues.assign (length + 1, 0.0f);
    peakTimes.assign (length + 1, 0);
    peakFront = peakCount = 0;
    time = 0;
    recentGains.assign (length, 1.0f);
    recentGainSum = (double) length;
    recentGainPos = 0;
}

void LookaheadLimiter::process (float* left, float* right, int numSamples, float sampleRate, int lookahead,
                                std::vector<float>& delayLeft, std::vector<float>& delayRight,
                                int& writePos, float& gain, Window& window) noexcept
{
    if (left == nullptr || lookahead <= 0 || (int) delayLeft.size() < lookahead
        || (int) window.recentGains.size() != lookahead || (int) window.peakValues.size() != lookahead + 1)
        return;

    const bool hasRightLine = (int) delayRight.size() >= lookahead;
    const float release = 1.0f - std::exp (-1.0f / (releaseSeconds * sampleRate));
    const float aim = ceiling * (1.0f - ceilingHeadroom);
    const int capacity = lookahead + 1;
    const double averageScale = 1.0 / (double) lookahead;

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = right != nullptr ? right[i] : inL;
        const float peak = std::max (std::abs (inL), std::abs (inR));

        // Running maximum over this sample and the look-ahead samples before it, the oldest of which leaves
        // the delay line now: drop what has left the window, drop the entries this peak hides, add it.
        const auto now = window.time++;
        while (window.peakCount > 0 && now - window.peakTimes[(size_t) window.peakFront] > (juce::uint32) lookahead)
        {
            if (++window.peakFront == capacity)
                window.peakFront = 0;
            --window.peakCount;
        }
        const auto ringIndex = [&window, capacity] (int offset)
        {
            const int k = window.peakFront + offset;
            return (size_t) (k < capacity ? k : k - capacity);
        };
        while (window.peakCount > 0 && window.peakValues[ringIndex (window.peakCount - 1)] <= peak)
            --window.peakCount;
        const auto slot = ringIndex (window.peakCount);
        window.peakValues[slot] = peak;
        window.peakTimes[slot] = now;
        ++window.peakCount;
        const float windowPeak = window.peakValues[(size_t) window.peakFront];

        // Down at once to what the window needs, back up with the release.
        const float target = windowPeak > aim ? aim / windowPeak : 1.0f;
        gain = target < gain ? target : std::min (target, gain + (target - gain) * release);

        // The applied gain is the mean of the last look-ahead follower gains. Each of them is at or below the
        // need of a sample still in the window, so the mean is too when that sample leaves.
        auto& recent = window.recentGains[(size_t) window.recentGainPos];
        window.recentGainSum += (double) gain - (double) recent;
        recent = gain;
        if (++window.recentGainPos == lookahead)
        {
            // Once per look-ahead, a fresh sum keeps rounding from piling up over hours.
            window.recentGainPos = 0;
            double sum = 0.0;
            for (const float g : window.recentGains)
                sum += (double) g;
            window.recentGainSum = sum;
        }
        const float applied = (float) (window.recentGainSum * averageScale);

        const float dL = delayLeft[(size_t) writePos];
        const float dR = hasRightLine ? delayRight[(size_t) writePos] : dL;
        delayLeft[(size_t) writePos] = inL;
        if (hasRightLine)
            delayRight[(size_t) writePos] = inR;
        writePos = (writePos + 1) % lookahead;

        left[i] = juce::jlimit (-1.0f, 1.0f, dL * applied);
        if (right != nullptr)
            right[i] = juce::jlimit (-1.0f, 1.0f, dR * applied);
    }
}
