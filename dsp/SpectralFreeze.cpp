#include "dsp/SpectralFreeze.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Per hop, the resynthesis moves this share of the way toward the requested state (frozen or live). */
    constexpr float freezeBlendStep = 0.08f;
    /** The captured spectrum follows the input until the blend reaches this (about 36 hops, 0.4 s at 48 kHz). */
    constexpr float freezeCaptureEnd = 0.95f;
    /** Hann analysis and synthesis windows at 75 % overlap sum to 1.5; this undoes it. */
    constexpr float overlapGain = 0.6666667f;
}

SpectralFreeze::SpectralFreeze() = default;

void SpectralFreeze::prepare()
{
    inputRing.assign ((size_t) ringSize, 0.0f);
    outputRing.assign ((size_t) ringSize, 0.0f);
    inputPos = outputPos = 0;
    spectrum.assign ((size_t) (2 * frameSize), 0.0f);
    for (auto* bins : { &lastPhase, &outputPhase, &frozenMagnitude, &frozenAdvance })
        bins->assign ((size_t) binCount, 0.0f);
    freezeBlend = 0.0f;
    hopCounter = 0;
    window.resize ((size_t) frameSize);
    for (int m = 0; m < frameSize; ++m)
        window[(size_t) m] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * m / frameSize));
}

void SpectralFreeze::reset() noexcept
{
    freezeBlend = 0.0f;
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
}

void SpectralFreeze::processSample (float in, float& out, bool freeze) noexcept
{
    if (inputRing.empty() || outputRing.empty())
    {
        out = in;
        return;
    }

    inputRing[(size_t) inputPos] = in;
    inputPos = (inputPos + 1) & (ringSize - 1);
    out = outputRing[(size_t) outputPos];
    outputRing[(size_t) outputPos] = 0.0f;
    outputPos = (outputPos + 1) & (ringSize - 1);

    if (++hopCounter < hopSize)
        return;
    hopCounter = 0;
    processFrame (freeze);
}

void SpectralFreeze::processFrame (bool freeze) noexcept
{
    float* data = spectrum.data();
    const float* w = window.data();

    // The newest frame of input, oldest first, in two contiguous runs of the ring.
    const int first = (inputPos - frameSize) & (ringSize - 1);
    const int run = std::min (frameSize, ringSize - first);
    for (int j = 0; j < run; ++j)
        data[j] = inputRing[(size_t) (first + j)] * w[j];
    for (int j = run; j < frameSize; ++j)
        data[j] = inputRing[(size_t) (j - run)] * w[j];
    std::fill (data + frameSize, data + 2 * frameSize, 0.0f);
    fft.performRealOnlyForwardTransform (data, true);

    freezeBlend += ((freeze ? 1.0f : 0.0f) - freezeBlend) * freezeBlendStep;
    const bool capturing = freeze && freezeBlend < freezeCaptureEnd;
    const float live = 1.0f - freezeBlend;

    // The phase arithmetic runs in double: the expected advance of the top bins is over 1600 radians, where a
    // float keeps only about 1e-4 of a radian and the resynthesis would no longer return the input.
    constexpr double dPi = juce::MathConstants<double>::pi, dTwoPi = juce::MathConstants<double>::twoPi;
    for (int k = 0; k < binCount; ++k)
    {
        const float re = data[2 * k], im = data[2 * k + 1];
        const float a = std::sqrt (re * re + im * im);
        const float p = std::atan2 (im, re);
        const double expected = dTwoPi * hopSize * k / frameSize;
        double d = std::fmod ((double) p - (double) lastPhase[(size_t) k] - expected + dPi, dTwoPi);
        if (d < 0.0)
            d += dTwoPi;
        d = d - dPi + expected;
        lastPhase[(size_t) k] = p;

        if (capturing)
        {
            frozenMagnitude[(size_t) k] = a;
            frozenAdvance[(size_t) k] = (float) d;
        }

        double phase = (double) outputPhase[(size_t) k] + freezeBlend * (double) frozenAdvance[(size_t) k] + live * d;
        phase -= dTwoPi * std::floor (phase / dTwoPi);
        outputPhase[(size_t) k] = (float) phase;
        const float m = freezeBlend * frozenMagnitude[(size_t) k] + live * a;
        data[2 * k] = m * (float) std::cos (phase);
        data[2 * k + 1] = m * (float) std::sin (phase);
    }

    fft.performRealOnlyInverseTransform (data);

    const int room = ringSize - outputPos;
    const int firstRun = std::min (frameSize, room);
    float* ring = outputRing.data();
    for (int j = 0; j < firstRun; ++j)
        ring[outputPos + j] += data[j] * w[j] * overlapGain;
    for (int j = firstRun; j < frameSize; ++j)
        ring[j - firstRun] += data[j] * w[j] * overlapGain;
}
