#include "dsp/ShimmerNetwork.h"
#include "dsp/Turns.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Chain line lengths in samples at 44.1 kHz, left and right: primes, so no two lines share a period. */
    constexpr double lineReferenceRate = 44100.0;
    constexpr int leftLineLengths[ShimmerReverb::chainLength] = { 311, 431, 619, 811, 1049, 1277, 1553, 1823, 2131, 2437,
                                                                 2777, 3121, 3499, 3911, 4297, 4759, 5303, 5821, 6343, 6833 };
    constexpr int rightLineLengths[ShimmerReverb::chainLength] = { 317, 439, 631, 821, 1051, 1283, 1559, 1831, 2137, 2441,
                                                                  2789, 3137, 3511, 3917, 4327, 4783, 5309, 5827, 6353, 6841 };
    /** Every line is long enough for the largest size factor ("padSize" 1) plus its sweep. */
    constexpr float maxSizeScale = 4.0f;
    /** Sweep depth of the chain lines and of the late lines, in samples (before the depth scale). */
    constexpr float chainDepth = 4.0f, lateDepth = 2.0f;
    /** Chain LFO rates run from 0.03 Hz (first line) to 2 Hz (last); the right chain runs 7 % faster. */
    constexpr float slowestRate = 0.03f, rateSpan = 1.97f, rightRateRatio = 1.07f;

    /** Late lines across the chain: base length, LFO start phase, rate. */
    struct LateLine { int base; float phase; float rate; };
    constexpr LateLine lateLineTable[4] = { { 167, 0.1f, 0.7f }, { 167, 0.6f, 0.75f }, { 263, 0.3f, 0.9f }, { 263, 0.8f, 0.95f } };
    /** Chain positions after which the late lines sit, and the share of their allpass coefficient. */
    constexpr int firstLateStage = 12, secondLateStage = 16;
    constexpr float lateCoefficientShare = 0.8f;

    /** Output taps: after these chain lines, at these levels. */
    constexpr int tapStages[4] = { 4, 9, 14, 19 };
    constexpr float tapLevels[4] = { 0.15f, 0.25f, 0.35f, 0.45f };

    constexpr uint32_t grainCloudSeeds[4] = { 48271u, 97523u, 63197u, 81649u };

    /** Diffusion 1 gives an allpass coefficient just below 1. */
    constexpr float diffusionToCoefficient = 0.93f;
    /** Loop gain from decay 0 (0.5) to decay 1 (0.999). */
    constexpr float decayGainFloor = 0.5f, decayGainSpan = 0.499f;
    /** Feedback crosses a quarter of each channel into the other. */
    constexpr float feedbackOwn = 0.75f, feedbackCross = 0.25f;
    /** Above this magnitude the feedback is softly clipped, so a full decay stays bounded near 3. */
    constexpr float softClipKnee = 2.0f;
    /** Values below this are taken as silence, so the network ends in zeros rather than denormals. */
    constexpr float tinyValue = 1.0e-20f;

    /** Cut-off smoothing per sample, and how far a cut-off moves before its filter is designed again. */
    constexpr float cutoffSmoothing = 0.002f;
    constexpr float cutoffRedesignHz = 0.5f;
    constexpr float defaultHighCutHz = 10000.0f, defaultLowCutHz = 60.0f;

    /** Shift ratios drift by ±0.2 % at 0.3 Hz, which keeps the shifted voices from sounding static. */
    constexpr float shimmerDriftHz = 0.3f, shimmerDriftAmount = 0.002f;
    /** Time constant of the rate, depth and pre-delay smoothing. */
    constexpr double parameterSmoothingSeconds = 0.05;
    /** Longest pre-delay. */
    constexpr double maxPreDelaySeconds = 0.2;
    /** Sizes and rates span 1/4 to 4 times their base: 0.25·16^x. */
    inline float quarterToFour (float x) noexcept { return 0.25f * std::pow (16.0f, x); }

    /** Grains restart with their phase jittered by up to ±5 % of a cycle, so the grains never lock together. */
    constexpr float grainPhaseJitter = 0.1f;
    /** Grains start this many samples further behind the write position than their length needs. */
    constexpr double grainGuard = 8.0;

    inline float flushTiny (float x) noexcept
    {
        return (std::isfinite (x) && std::abs (x) >= tinyValue) ? x : 0.0f;
    }

    inline float softClip (float x) noexcept
    {
        const float m = std::abs (x);
        if (m <= softClipKnee)
            return x;
        const float over = m - softClipKnee;
        return std::copysign (softClipKnee + over / (over + 1.0f), x);
    }
}

//==============================================================================
void ModulatedDelayLine::prepare (int newBaseLength, float maxScale, float phase, float rateHz, float newDepth, double sampleRate)
{
    baseLength = newBaseLength;
    depth = newDepth;
    length = (int) ((float) baseLength * maxScale) + (int) (6.0f * depth) + 16;
    buffer.assign ((size_t) length, 0.0f);
    pos = 0;
    lfoPhase = phase;
    lfoIncrement = (float) (rateHz / sampleRate);
    noise = 0.0f;
    noiseCoefficient = (float) std::exp (-1.8849558 / sampleRate); // exp (-2π·0.3 Hz / fs)
    seed = (uint32_t) (baseLength * 7919 + 13);
}

//==============================================================================
void GrainCloud::prepare()
{
    ring.assign ((size_t) ringSize, 0.0f);
    writePos = 0;
    for (int g = 0; g < maxGrains; ++g)
    {
        grains[(size_t) g].phase = (float) g / (float) maxGrains;
        grains[(size_t) g].start = 0.0;
        grains[(size_t) g].length = grainLength;
    }
    seed = 12345u;
}

void GrainCloud::startGrain (Grain& g, float ratio) noexcept
{
    g.length = grainLength;
    const float r = lcgNextFloat (seed);
    double start = std::fmod ((double) writePos - (double) std::max (ratio, 1.0f) * g.length
                                  - (double) r * (double) (g.length / 4) - grainGuard,
                              (double) ringSize);
    if (start < 0.0)
        start += ringSize;
    g.start = start;
}

inline void GrainCloud::step (Grain& g, float ratio) noexcept
{
    g.phase += 1.0f / (float) g.length;
    if (g.phase >= 1.0f)
    {
        g.phase -= 1.0f;
        g.phase += (lcgNextFloat (seed) - 0.5f) * grainPhaseJitter;
        if (g.phase < 0.0f)
            g.phase += 1.0f;
        else if (g.phase >= 1.0f)
            g.phase -= 1.0f;
        startGrain (g, ratio);
    }
}

float GrainCloud::process (float ratio, const float* sincTable) noexcept
{
    const float q = std::max (0.1f, ratio);
    const int count = juce::jlimit (0, maxGrains, grainCount.load (std::memory_order_relaxed));
    const float* samples = ring.data();
    float sum = 0.0f, total = 0.0f;

    for (int n = 0; n < count; ++n)
    {
        auto& g = grains[(size_t) n];
        const float w = 0.5f - 0.5f * std::cos (twoPi * g.phase);
        double position = (double) g.length * q * (reverse ? 1.0f - g.phase : g.phase) + g.start;
        if (position >= (double) ringSize || position < 0.0)
        {
            position = std::fmod (position, (double) ringSize);
            if (position < 0.0)
                position += ringSize;
        }
        const int i = (int) position;
        const int row = std::min (sincRows - 1, (int) ((position - (double) i) * sincRows));
        const float* taps = sincTable + row * sincTaps;

        float sample = 0.0f;
        if (i >= 3 && i + 4 < ringSize)
        {
            const float* x = samples + (i - 3);
            for (int k = 0; k < sincTaps; ++k)
                sample += x[k] * taps[k];
        }
        else
        {
            for (int k = 0; k < sincTaps; ++k)
                sample += samples[(i - 3 + k) & ringMask] * taps[k];
        }

        sum += sample * w;
        total += w;
        step (g, q);
    }
    return sum / std::max (0.001f, total);
}

void GrainCloud::advance (float ratio) noexcept
{
    const float q = std::max (0.1f, ratio);
    const int count = juce::jlimit (0, maxGrains, grainCount.load (std::memory_order_relaxed));
    for (int n = 0; n < count; ++n)
        step (grains[(size_t) n], q);
}

//==============================================================================
ShimmerReverb::ShimmerReverb()
{
    for (int i = 0; i < sineTableSize; ++i)
        sineTable[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * i / sineTableSize);
}

float ShimmerReverb::intervalRatio (int interval) noexcept
{
    constexpr float ratios[intervalCount] = { 2.0f, 1.4983f, 1.3348f, 3.0f, 1.003f, 2.0f };
    return ratios[juce::jlimit (0, intervalCount - 1, interval)];
}

void ShimmerReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto scaled = [&] (int base) { return std::max (1, (int) (base * sampleRate / lineReferenceRate)); };

    for (int i = 0; i < chainLength; ++i)
    {
        const float leftPhase = (float) i / (float) chainLength;
        float rightPhase = leftPhase + 0.5f;
        if (rightPhase >= 1.0f)
            rightPhase -= 1.0f;
        const float leftRate = slowestRate + rateSpan * (float) i / (float) (chainLength - 1);
        leftLines[(size_t) i].prepare (scaled (leftLineLengths[i]), maxSizeScale, leftPhase, leftRate, chainDepth, sampleRate);
        rightLines[(size_t) i].prepare (scaled (rightLineLengths[i]), maxSizeScale, rightPhase, leftRate * rightRateRatio,
                                        chainDepth, sampleRate);
    }
    for (size_t i = 0; i < lateLines.size(); ++i)
        lateLines[i].prepare (scaled (lateLineTable[i].base), maxSizeScale, lateLineTable[i].phase, lateLineTable[i].rate,
                              lateDepth, sampleRate);
    for (size_t i = 0; i < grainClouds.size(); ++i)
    {
        grainClouds[i].prepare();
        grainClouds[i].seed = grainCloudSeeds[i];
    }

    // Eight-tap windowed sinc (Blackman window) for each of 1024 fractional positions.
    sincTable.assign ((size_t) (GrainCloud::sincRows * GrainCloud::sincTaps), 0.0f);
    for (int r = 0; r < GrainCloud::sincRows; ++r)
        for (int j = 0; j < GrainCloud::sincTaps; ++j)
        {
            const double x = (double) r / GrainCloud::sincRows - (j - 3);
            const double sinc = std::abs (x) < 1.0e-7 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            const double u = (j + 0.5) / GrainCloud::sincTaps;
            const double window = 0.42 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * u) + 0.08 * std::cos (2.0 * juce::MathConstants<double>::twoPi * u);
            sincTable[(size_t) (r * GrainCloud::sincTaps + j)] = (float) (sinc * window);
        }

    shimmerPhase = 0.0f;
    shimmerIncrement = (float) (shimmerDriftHz / sampleRate);
    preDelayLength = 1 + (int) std::floor (maxPreDelaySeconds * sampleRate);
    preDelayLeft.assign ((size_t) preDelayLength, 0.0f);
    preDelayRight.assign ((size_t) preDelayLength, 0.0f);
    preDelayPos = 0;
    preDelaySmoothed = 0.0f;
    smoothing = (float) (1.0 - std::exp (-1.0 / (parameterSmoothingSeconds * sampleRate)));
    feedbackLeft = feedbackRight = 0.0f;
    highCutStateLeft = highCutStateRight = lowCutStateLeft = lowCutStateRight = 0.0f;
    highCutPole = (float) std::exp (-juce::MathConstants<double>::twoPi * defaultHighCutHz / sampleRate);
    lowCutCoefficient = onePoleCoefficient (defaultLowCutHz, sampleRate);
    lastHighCut = highCutSmoothed = defaultHighCutHz;
    lastLowCut = lowCutSmoothed = defaultLowCutHz;
    depthInitialised = false;
}

void ShimmerReverb::process (float inLeft, float inRight, float& outLeft, float& outRight, float shimmer, float decay,
                             int interval, float diffusion, float size, float lowCut, float highCut, float preDelay) noexcept
{
    if (std::abs (size - lastSize) > 1.0e-6f)
    {
        sizeScale = quarterToFour (size);
        lastSize = size;
    }
    if (std::abs (modRate - lastModRate) > 1.0e-6f)
    {
        rateScale = quarterToFour (modRate);
        lastModRate = modRate;
    }

    highCutSmoothed += (highCut - highCutSmoothed) * cutoffSmoothing;
    lowCutSmoothed += (lowCut - lowCutSmoothed) * cutoffSmoothing;
    if (std::abs (highCutSmoothed - lastHighCut) > cutoffRedesignHz)
    {
        highCutPole = (float) std::exp (-juce::MathConstants<double>::twoPi * highCutSmoothed / sampleRate);
        lastHighCut = highCutSmoothed;
    }
    if (std::abs (lowCutSmoothed - lastLowCut) > cutoffRedesignHz)
    {
        lowCutCoefficient = onePoleCoefficient (lowCutSmoothed, sampleRate);
        lastLowCut = lowCutSmoothed;
    }

    smoothedRateScale += (rateScale - smoothedRateScale) * smoothing;
    const float depthTarget = 4.0f * modDepth + 1.0f;
    if (! depthInitialised)
    {
        smoothedDepthScale = depthTarget;
        depthInitialised = true;
    }
    else
    {
        smoothedDepthScale += (depthTarget - smoothedDepthScale) * smoothing;
    }
    const float preDelayTarget = std::min ((float) (preDelayLength - 1), std::max (1.0f, (float) preDelayLength * preDelay));
    preDelaySmoothed += (preDelayTarget - preDelaySmoothed) * smoothing;

    // Pre-delay, read with linear interpolation between the sample at the whole delay and the one before it.
    preDelayLeft[(size_t) preDelayPos] = flushTiny (inLeft);
    preDelayRight[(size_t) preDelayPos] = flushTiny (inRight);
    const int whole = (int) preDelaySmoothed;
    const float fraction = preDelaySmoothed - (float) whole;
    int newer = preDelayPos - whole;
    if (newer < 0)
        newer += preDelayLength;
    const int older = newer > 0 ? newer - 1 : preDelayLength - 1;
    float a = preDelayLeft[(size_t) newer] * (1.0f - fraction) + preDelayLeft[(size_t) older] * fraction + feedbackLeft;
    float b = preDelayRight[(size_t) newer] * (1.0f - fraction) + preDelayRight[(size_t) older] * fraction + feedbackRight;
    if (++preDelayPos >= preDelayLength)
        preDelayPos = 0;

    // The chain, tapped four times along its length, with the late lines across it.
    const float g = diffusionToCoefficient * diffusion;
    const float lateG = lateCoefficientShare * g;
    const float* sine = sineTable.data();
    const float rs = smoothedRateScale, ds = smoothedDepthScale, ss = sizeScale;
    // Every line's delayed sample first: those reads do not depend on the signal running down the chain, so
    // they overlap in memory; then the allpasses in chain order.
    std::array<float, chainLength> leftDelayed, rightDelayed;
    std::array<float, 4> lateDelayed;
    for (int i = 0; i < chainLength; ++i)
    {
        leftDelayed[(size_t) i] = leftLines[(size_t) i].read (ss, sine, rs, ds);
        rightDelayed[(size_t) i] = rightLines[(size_t) i].read (ss, sine, rs, ds);
    }
    for (size_t i = 0; i < lateLines.size(); ++i)
        lateDelayed[i] = lateLines[i].read (ss, sine, rs, ds);

    float sumLeft = 0.0f, sumRight = 0.0f;
    int tap = 0;
    for (int i = 0; i < chainLength; ++i)
    {
        a = leftLines[(size_t) i].write (a, g, leftDelayed[(size_t) i]);
        b = rightLines[(size_t) i].write (b, g, rightDelayed[(size_t) i]);
        if (i == firstLateStage)
        {
            a = lateLines[0].write (a, lateG, lateDelayed[0]);
            b = lateLines[1].write (b, lateG, lateDelayed[1]);
        }
        else if (i == secondLateStage)
        {
            a = lateLines[2].write (a, lateG, lateDelayed[2]);
            b = lateLines[3].write (b, lateG, lateDelayed[3]);
        }
        if (i == tapStages[tap])
        {
            sumLeft += tapLevels[tap] * a;
            sumRight += tapLevels[tap] * b;
            ++tap;
        }
    }

    grainClouds[0].write (a);
    grainClouds[2].write (a);
    grainClouds[1].write (b);
    grainClouds[3].write (b);

    shimmerPhase += shimmerIncrement;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    const float drift = sineTable[(size_t) ((int) (shimmerPhase * (float) sineTableSize) & (sineTableSize - 1))];
    const float rho = (1.0f + shimmerDriftAmount * drift) * intervalRatio (interval);
    const bool dual = juce::jlimit (0, intervalCount - 1, interval) == dualOctave;
    const float rhoDown = std::max (0.1f, 1.0f / rho);

    float yL = 0.0f, yR = 0.0f;
    if (shimmer < 1.0e-4f)
    {
        grainClouds[0].advance (rho);
        grainClouds[1].advance (rho);
        if (dual)
        {
            grainClouds[2].advance (rhoDown);
            grainClouds[3].advance (rhoDown);
        }
    }
    else
    {
        const float* sinc = sincTable.data();
        yL = grainClouds[0].process (rho, sinc);
        yR = grainClouds[1].process (rho, sinc);
        if (dual)
        {
            yL = 0.5f * yL + 0.5f * grainClouds[2].process (rhoDown, sinc);
            yR = 0.5f * yR + 0.5f * grainClouds[3].process (rhoDown, sinc);
        }
    }

    // Feedback: the shifted grains blended in, band-limited, softly clipped, scaled by the decay.
    const float fl = (1.0f - shimmer) * a + shimmer * yL;
    const float fr = (1.0f - shimmer) * b + shimmer * yR;
    highCutStateLeft = fl * (1.0f - highCutPole) + highCutPole * highCutStateLeft;
    highCutStateRight = fr * (1.0f - highCutPole) + highCutPole * highCutStateRight;
    lowCutStateLeft += (highCutStateLeft - lowCutStateLeft) * lowCutCoefficient;
    lowCutStateRight += (highCutStateRight - lowCutStateRight) * lowCutCoefficient;
    const float hl = softClip (highCutStateLeft - lowCutStateLeft);
    const float hr = softClip (highCutStateRight - lowCutStateRight);

    const float k = decayGainSpan * decay + decayGainFloor;
    feedbackLeft = flushTiny (k * (feedbackOwn * hl + feedbackCross * hr));
    feedbackRight = flushTiny (k * (feedbackOwn * hr + feedbackCross * hl));

    outLeft = sumLeft;
    outRight = sumRight;
}
