#include "dsp/PlateReverb.h"
#include "dsp/Turns.h"
#include "dsp/CircularIndex.h"
#include "processor/ParameterAccess.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Below this mix target the stage counts as off: once its fade has ended it clears itself and idles. */
    constexpr float silentReverbMix = 0.001f;
    /** Switching the stage off or on fades its wet part over this time. */
    constexpr double reverbMixRampSeconds = 0.02;

    /** Input diffusers: lengths at the reference rate and allpass coefficients, denser towards the tank. */
    constexpr int diffuserLengths[] = { 142, 107, 379, 277 };
    constexpr float diffuserCoefficients[] = { 0.75f, 0.75f, 0.625f, 0.625f };

    /** Tank: an allpass and a damped delay per branch, lengths at the reference rate. */
    constexpr int tankAllpassLengthA = 672, tankDelayLengthA = 4453;
    constexpr int tankAllpassLengthB = 908, tankDelayLengthB = 4217;
    /** The tank allpasses' coefficient at rest; the modulation moves it by a few hundredths. */
    constexpr float tankAllpassCoefficient = 0.7f;
    constexpr float tankModulationScale = 0.02f;
    constexpr float tankModulationDepthA = 8.0f, tankModulationDepthB = 5.6f;
    /** The two branches' modulation rates in hertz: unrelated, so the tank never settles into a pattern. */
    constexpr float modulationRateA = 0.8f, modulationRateB = 1.13f;

    /** Pre-delay: 15 ms before the reverb starts, swept by up to 2 samples at 0.3 times branch A's rate. */
    constexpr double preDelaySeconds = 0.015;
    constexpr double preDelayLineSeconds = 0.1;
    constexpr float preDelaySweepSamples = 2.0f;
    constexpr float preDelaySweepRatio = 0.3f;

    /** Early reflections: times in ms and gains, falling off with distance. */
    constexpr double reflectionLineSeconds = 0.06;
    constexpr double reflectionMs[] = { 3.2, 7.1, 11.4, 17.8, 23.5, 31.2, 41.0, 53.7 };
    constexpr float reflectionGainTable[] = { 0.8f, 0.7f, 0.55f, 0.45f, 0.35f, 0.28f, 0.2f, 0.14f };

    /** Inside the tank the signal is split at this frequency; each band decays with its own factor. */
    constexpr double bandSplitHz = 1000.0;
    /** The damping one-poles' coefficient is 1 - this times "reverbDamping" (1 is no damping). */
    constexpr float dampingRange = 0.7f;
    /** Decay factors per pass through a branch: the low band's grows with the size up to 0.995 (long, warm
        tails); the high band's stays lower and damping takes up to half of its size share away. */
    constexpr float lowFactorFloor = 0.3f, lowFactorPerSize = 0.695f;
    constexpr float highFactorFloor = 0.2f, highFactorPerSize = 0.55f, highFactorDampingCut = 0.5f;
    /** Tank levels below this are taken as silence, so the tail ends in zeros rather than denormals. */
    constexpr float tankFloor = 1.0e-15f;
    /** Soft limit of what enters each branch: x / (this · |x| + 1) keeps a runaway tank bounded. */
    constexpr float tankSoftLimit = 0.2f;

    /** Output: the sum of the tank taps and the early reflections, each at its share. */
    constexpr float tapShare = 0.15f;
    constexpr float reflectionShare = 0.3f;


    template <typename Allpass>
    inline float runAllpass (Allpass& allpass, float input) noexcept
    {
        auto& line = allpass.line;
        const float v = line[(size_t) allpass.position] - allpass.coefficient * input;
        line[(size_t) allpass.position] = input + allpass.coefficient * v;
        if (++allpass.position == (int) line.size())
            allpass.position = 0;
        return v;
    }

    /** The sample offset samples behind the one last written, in a line whose position has moved past it. */
    inline float readBehindLastWrite (const std::vector<float>& line, int position, int offset) noexcept
    {
        return line[(size_t) wrapIndex (position - 1 - offset, (int) line.size())];
    }
}

int ReverbStage::scaledLength (int lengthAtReference, double sampleRate) noexcept
{
    return std::max (1, (int) std::lround (sampleRate * lengthAtReference / referenceRate));
}

void ReverbStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].line.assign ((size_t) scaledLength (diffuserLengths[i], sampleRate), 0.0f);
        diffusers[i].position = 0;
        diffusers[i].coefficient = diffuserCoefficients[i];
    }

    tankAllpassA.line.assign ((size_t) scaledLength (tankAllpassLengthA, sampleRate), 0.0f);
    tankAllpassB.line.assign ((size_t) scaledLength (tankAllpassLengthB, sampleRate), 0.0f);
    tankAllpassA.position = tankAllpassB.position = 0;
    tankAllpassA.coefficient = tankAllpassB.coefficient = tankAllpassCoefficient;
    tankDelayA.line.assign ((size_t) scaledLength (tankDelayLengthA, sampleRate), 0.0f);
    tankDelayB.line.assign ((size_t) scaledLength (tankDelayLengthB, sampleRate), 0.0f);
    tankDelayA.position = tankDelayB.position = 0;

    reflections.samples.assign ((size_t) std::max (1, (int) (reflectionLineSeconds * sampleRate)), 0.0f);
    reflections.position = 0;
    for (size_t i = 0; i < reflectionOffsets.size(); ++i)
    {
        reflectionOffsets[i] = std::max (1, (int) (sampleRate * reflectionMs[i] * 0.001)) % (int) reflections.samples.size();
        reflectionGains[i] = reflectionGainTable[i];
    }

    preDelay.samples.assign ((size_t) (preDelayLineSeconds * sampleRate + 1.0), 0.0f);
    preDelay.position = 0;

    // Output taps: (length at the reference rate, line, sign), each taken modulo the length of its line.
    struct TapSetting { int length; int line; float sign; };
    enum { delayA, delayB, allpassA, allpassB };
    constexpr TapSetting leftSettings[] = { { 266, delayA, 1.0f }, { 2974, delayA, 1.0f }, { 1913, allpassB, -1.0f },
                                            { 1996, delayB, 1.0f }, { 1990, delayA, -1.0f }, { 187, delayB, -1.0f },
                                            { 1066, allpassB, -1.0f } };
    constexpr TapSetting rightSettings[] = { { 353, delayB, 1.0f }, { 3627, delayB, 1.0f }, { 1228, allpassA, -1.0f },
                                             { 2673, delayA, 1.0f }, { 2111, delayB, -1.0f }, { 335, delayA, -1.0f },
                                             { 121, allpassA, -1.0f } };
    const auto makeTap = [this] (const TapSetting& setting)
    {
        OutputTap tap;
        switch (setting.line)
        {
            case delayA:   tap.line = &tankDelayA.line;   tap.position = &tankDelayA.position;   break;
            case delayB:   tap.line = &tankDelayB.line;   tap.position = &tankDelayB.position;   break;
            case allpassA: tap.line = &tankAllpassA.line; tap.position = &tankAllpassA.position; break;
            default:       tap.line = &tankAllpassB.line; tap.position = &tankAllpassB.position; break;
        }
        tap.offset = scaledLength (setting.length, sampleRate) % (int) tap.line->size();
        tap.sign = setting.sign;
        return tap;
    };
    for (size_t i = 0; i < leftTaps.size(); ++i)
    {
        leftTaps[i] = makeTap (leftSettings[i]);
        rightTaps[i] = makeTap (rightSettings[i]);
    }

    tankDelayA.damp1 = tankDelayA.damp2 = tankDelayB.damp1 = tankDelayB.damp2 = 0.0f;
    lowBandA = lowBandB = 0.0f;
    modPhaseA = modPhaseB = 0.0f;
    mixSmoother.reset ((int) std::floor (reverbMixRampSeconds * sampleRate));
    mixSmoother.setCurrentAndTargetValue (0.0f);
    active = false;
}

void ReverbStage::reset()
{
    for (auto& diffuser : diffusers)
        std::fill (diffuser.line.begin(), diffuser.line.end(), 0.0f);
    for (auto* allpass : { &tankAllpassA, &tankAllpassB })
        std::fill (allpass->line.begin(), allpass->line.end(), 0.0f);
    for (auto* delay : { &tankDelayA, &tankDelayB })
    {
        std::fill (delay->line.begin(), delay->line.end(), 0.0f);
        delay->damp1 = delay->damp2 = 0.0f;
    }
    lowBandA = lowBandB = 0.0f;
    std::fill (preDelay.samples.begin(), preDelay.samples.end(), 0.0f);
    std::fill (reflections.samples.begin(), reflections.samples.end(), 0.0f);
    modPhaseA = modPhaseB = 0.0f;
}

void ReverbStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (preDelay.samples.empty() || tankDelayA.line.empty() || numChannels < 1)
        return;

    const float target = on ? ParameterAccess::read (parameters, "reverbMix", 0.0f) : 0.0f;
    mixSmoother.setTargetValue (target);
    if (target < silentReverbMix && ! mixSmoother.isSmoothing())
    {
        if (active)
        {
            reset();
            active = false;
        }
        return;
    }
    active = true;

    const float size = ParameterAccess::read (parameters, "reverbSize", 0.5f);
    const float damping = ParameterAccess::read (parameters, "reverbDamping", 0.5f);
    const float fs = (float) sampleRate;
    const float split = 1.0f - (float) std::exp (-2.0 * juce::MathConstants<double>::pi * bandSplitHz / sampleRate);
    const float dampCoefficient = 1.0f - dampingRange * damping;
    const float highFactor = (1.0f - highFactorDampingCut * damping) * (highFactorPerSize * size) + highFactorFloor;
    const float lowFactor = lowFactorPerSize * size + lowFactorFloor;

    // The modulation moves linearly across the block, from the phases at its start to those at its end.
    const float phaseA = modPhaseA, phaseB = modPhaseB;
    const float endA = phaseA + modulationRateA * (float) n / fs;
    const float endB = phaseB + modulationRateB * (float) n / fs;
    const float steps = (float) std::max (1, n);
    const float sweepStart = preDelaySweepSamples * std::sin (preDelaySweepRatio * twoPi * phaseA);
    const float sweepStep = (preDelaySweepSamples * std::sin (preDelaySweepRatio * twoPi * endA) - sweepStart) / steps;
    const float modAStart = tankModulationDepthA * std::sin (twoPi * phaseA);
    const float modAStep = (tankModulationDepthA * std::sin (twoPi * endA) - modAStart) / steps;
    const float modBStart = tankModulationDepthB * std::sin (twoPi * phaseB);
    const float modBStep = (tankModulationDepthB * std::sin (twoPi * endB) - modBStart) / steps;
    modPhaseA = endA - std::floor (endA);
    modPhaseB = endB - std::floor (endB);

    const int basePreDelay = std::max (1, (int) (preDelaySeconds * sampleRate));
    const int preDelayLength = (int) preDelay.samples.size();
    const int reflectionLength = (int) reflections.samples.size();

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : xL;
        const float k = (float) i;

        // Pre-delay, swept by a sample or two.
        const int delay = juce::jlimit (1, preDelayLength - 1, basePreDelay - (int) (sweepStart + sweepStep * k));
        float p = preDelay.samples[(size_t) wrapIndex (preDelay.position - delay, preDelayLength)];
        preDelay.samples[(size_t) preDelay.position] = (xL + xR) * 0.5f;
        if (++preDelay.position == preDelayLength)
            preDelay.position = 0;

        // Early reflections of the pre-delayed input.
        reflections.samples[(size_t) reflections.position] = p;
        float early = 0.0f;
        for (size_t t = 0; t < reflectionOffsets.size(); ++t)
            early += reflectionGains[t]
                     * reflections.samples[(size_t) wrapIndex (reflections.position - reflectionOffsets[t], reflectionLength)];
        if (++reflections.position == reflectionLength)
            reflections.position = 0;

        for (auto& diffuser : diffusers)
            p = runAllpass (diffuser, p);

        // Tank outputs, each damped twice.
        auto& lineA = tankDelayA.line;
        auto& lineB = tankDelayB.line;
        tankDelayA.damp1 += (lineA[(size_t) tankDelayA.position] - tankDelayA.damp1) * dampCoefficient;
        tankDelayA.damp2 += (tankDelayA.damp1 - tankDelayA.damp2) * dampCoefficient;
        tankDelayB.damp1 += (lineB[(size_t) tankDelayB.position] - tankDelayB.damp1) * dampCoefficient;
        tankDelayB.damp2 += (tankDelayB.damp1 - tankDelayB.damp2) * dampCoefficient;
        const float qa = std::abs (tankDelayA.damp2) < tankFloor ? 0.0f : tankDelayA.damp2;
        const float qb = std::abs (tankDelayB.damp2) < tankFloor ? 0.0f : tankDelayB.damp2;

        // Each branch's low and high bands decay with their own factors.
        lowBandA += (qa - lowBandA) * split;
        lowBandB += (qb - lowBandB) * split;

        tankAllpassA.coefficient = tankAllpassCoefficient + tankModulationScale * (modAStart + modAStep * k);
        tankAllpassB.coefficient = tankAllpassCoefficient + tankModulationScale * (modBStart + modBStep * k);

        float u = (qb - lowBandB) * highFactor + lowBandB * lowFactor;
        u = u / (tankSoftLimit * std::abs (u) + 1.0f) + p;
        lineA[(size_t) tankDelayA.position] = runAllpass (tankAllpassA, u);
        if (++tankDelayA.position == (int) lineA.size())
            tankDelayA.position = 0;

        float w = lowBandA * lowFactor + (qa - lowBandA) * highFactor;
        w = w / (tankSoftLimit * std::abs (w) + 1.0f) + p;
        lineB[(size_t) tankDelayB.position] = runAllpass (tankAllpassB, w);
        if (++tankDelayB.position == (int) lineB.size())
            tankDelayB.position = 0;

        float sumLeft = 0.0f, sumRight = 0.0f;
        for (const auto& tap : leftTaps)
            sumLeft += tap.sign * readBehindLastWrite (*tap.line, *tap.position, tap.offset);
        for (const auto& tap : rightTaps)
            sumRight += tap.sign * readBehindLastWrite (*tap.line, *tap.position, tap.offset);

        const float c = mixSmoother.getNextValue();
        left[i] = c * (tapShare * sumLeft + reflectionShare * early) + (1.0f - c) * xL;
        if (right != nullptr)
            right[i] = c * (tapShare * sumRight + reflectionShare * early) + (1.0f - c) * xR;
    }
}
