#include "dsp/NostalgiaStage.h"
#include "dsp/Turns.h"
#include <cmath>

namespace
{
    /** Below this the knob is off: the stage leaves the buffer and its state alone. */
    constexpr float minimumNostalgiaAmount = 0.001f;
    /** Drive of the tanh stage at full amount (grows with the square root of the amount). */
    constexpr float maximumDrive = 4.0f;
    /** The bass cut starts at this amount and is complete 0.65 above it (1 / 0.65 = 1.5384616). */
    constexpr float bassCutFrom = 0.35f, bassCutScale = 1.5384616f;
    /** The surface noise starts at this amount and reaches its full level at 1 (1 / 0.7 = 1.4285715). */
    constexpr float noiseFrom = 0.3f, noiseScale = 1.4285715f, noiseFullLevel = 0.012f;
    /** Wow and flutter start at this amount (1 / 0.8 = 1.25), rising with this power. */
    constexpr float wowFrom = 0.2f, wowScale = 1.25f, wowCurve = 1.4f;
    /** Wow depth at full amount, in seconds of delay swing. */
    constexpr float nostalgiaWowDepthSeconds = 0.0025f;
    /** Flutter rides on the wow at this part of its depth. */
    constexpr float flutterDepth = 0.3f;
    /** Wow 0.5 Hz (increment π / fs) and flutter 5.5 Hz (2π·5.5 = 34.55752). */
    constexpr float wowRadiansPerSecond = 3.14159265358979f, flutterRadiansPerSecond = 34.55752f;
    /** The delay lines' length; the modulated read sits half of it behind the write. */
    constexpr double wowLineSeconds = 0.03;
    /** Time constant of the switch that blends the modulated read in and out. */
    constexpr double wowMixSeconds = 0.05;
    /** Make-up gain at full amount, and the top shelf's cut at full amount, in dB. */
    constexpr float makeUpDb = 4.0f, shelfCutDb = -22.0f;
    /** The top shelf falls from 16 kHz to 2.4 kHz over the knob's range, with this Q. */
    constexpr float shelfTopHz = 16000.0f, shelfRangeHz = 13600.0f, shelfQ = 0.707f;
    /** At low rates the shelf corner stays below this part of the rate: a corner above Nyquist would make the
        design unstable. */
    constexpr float maximumShelfFraction = 0.45f;
    /** The bass cut's corner moves from 20 Hz to 600 Hz. */
    constexpr float highPassFloorHz = 20.0f, highPassRangeHz = 580.0f;
    /** Blend and bass-cut amounts below this count as off. */
    constexpr float silentNostalgiaMix = 1.0e-4f;
    /** Seeds of the two noise generators, set at every preparation so the noise restarts identically. */
    constexpr std::uint32_t leftSeed = 19088743, rightSeed = 144358623;
}

NostalgiaStage::NostalgiaStage()
    : wowMixCoefficient ((float) (1.0 - std::exp (-1.0 / (wowMixSeconds * 44100.0))))
{
}

void NostalgiaStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& filter : shelf)
        filter.clear();
    for (auto& filter : highPass)
        filter.clear();
    lastAmount = -1.0f;
    for (auto& line : wowLines)
        line.assign ((size_t) std::ceil (wowLineSeconds * sampleRate), 0.0f);
    writeIndex = 0;
    slowPhase = fastPhase = 0.0f;
    wowMix = 0.0f;
    wowMixCoefficient = (float) (1.0 - std::exp (-1.0 / (wowMixSeconds * sampleRate)));
    noiseGenerators[0].seed (leftSeed);
    noiseGenerators[1].seed (rightSeed);
    for (auto& pink : pinkFilters)
        pink.prepare (sampleRate);
}

void NostalgiaStage::process (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (! (amount >= minimumNostalgiaAmount) || channels <= 0 || n <= 0)
        return;

    const float m = std::min (amount, 1.0f);
    const float fs = (float) sampleRate;

    const float drive = maximumDrive * std::sqrt (m);
    const float bassCut = juce::jlimit (0.0f, 1.0f, (m - bassCutFrom) * bassCutScale);
    const float noiseLevel = m > noiseFrom ? juce::square ((m - noiseFrom) * noiseScale) * noiseFullLevel : 0.0f;
    const float wow = m > wowFrom ? std::pow ((m - wowFrom) * wowScale, wowCurve) : 0.0f;
    const float depth = fs * wow * nostalgiaWowDepthSeconds;
    const float makeUp = juce::Decibels::decibelsToGain (makeUpDb * m);

    if (! (m == lastAmount))
    {
        lastAmount = m;
        const float cut = juce::Decibels::decibelsToGain (shelfCutDb * m);
        const float shelfHz = std::min (shelfTopHz - shelfRangeHz * m, maximumShelfFraction * fs);
        const float highPassHz = std::max (highPassFloorHz, highPassFloorHz + highPassRangeHz * bassCut);
        for (size_t k = 0; k < 2; ++k)
        {
            makeHighShelf (shelf[k].c, shelfHz, shelfQ, cut, fs);
            makeHighPass (highPass[k].c, highPassHz, fs);
        }
    }

    const float slowStep = wowRadiansPerSecond / fs;
    const float fastStep = flutterRadiansPerSecond / fs;
    const int length = (int) wowLines[0].size();
    const float mixTarget = wow > silentNostalgiaMix && length > 0 ? 1.0f : 0.0f;
    const float driveGain = drive + 1.0f, driveNorm = 1.0f / (0.5f * drive + 1.0f);

    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    for (int i = 0; i < n; ++i)
    {
        wowMix += (mixTarget - wowMix) * wowMixCoefficient;
        if (mixTarget == 0.0f && wowMix < silentNostalgiaMix)
            wowMix = 0.0f;

        float modulation = 0.0f;
        if (wowMix > 0.0f)
        {
            slowPhase = std::fmod (slowPhase + slowStep, twoPi);
            fastPhase = std::fmod (fastPhase + fastStep, twoPi);
            modulation = depth * (std::sin (slowPhase) + flutterDepth * std::sin (fastPhase));
        }

        for (int k = 0; k < channels; ++k)
        {
            const auto c = (size_t) k;
            float v = shelf[c].process (data[k][i]);
            if (drive > silentNostalgiaMix)
                v = std::tanh (driveGain * v) * driveNorm;

            if (length > 0)
            {
                auto& line = wowLines[c];
                line[(size_t) writeIndex] = v;
                if (wowMix > 0.0f)
                {
                    const float r = (float) (writeIndex - length / 2) - modulation;
                    const float whole = std::floor (r);
                    const float frac = r - whole;
                    int j = (int) whole % length;
                    if (j < 0)
                        j += length;
                    const int next = j + 1 == length ? 0 : j + 1;
                    const float delayed = line[(size_t) j] + frac * (line[(size_t) next] - line[(size_t) j]);
                    v += (delayed - v) * wowMix;
                }
            }

            if (bassCut > silentNostalgiaMix)
                v = highPass[c].process (v);

            if (noiseLevel > 0.0f)
            {
                const auto y = noiseGenerators[c]();
                const float white = (float) (y >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
                v += noiseLevel * pinkFilters[c].process (white);
            }

            data[k][i] = makeUp * v;
        }

        if (length > 0)
            writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;
    }
}

float WarmthStage::followLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, float follower) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            sum += (double) data[i] * data[i];
    }
    const float rms = (float) std::sqrt (sum / std::max (1, channels * n));
    const float dt = (float) (n / std::max (1.0, sampleRate));

    if (rms > 4.0f * follower)
        follower = rms; // a sudden attack is followed at once
    else
    {
        const float coefficient = rms > follower ? 1.0f - std::exp (-dt / 0.05f)  // 50 ms attack
                                                 : 1.0f - std::exp (-dt * 2.0f);  // 0.5 s release
        follower += (rms - follower) * coefficient;
    }
    return std::isfinite (follower) ? follower : 0.0f;
}

void WarmthStage::process (juce::AudioBuffer<float>& buffer, float amount, float levelFollower) noexcept
{
    process (buffer, amount, amount, levelFollower, levelFollower);
}

void WarmthStage::process (juce::AudioBuffer<float>& buffer, float amountBefore, float amount, float followerBefore,
                           float follower) noexcept
{
    const bool wasOn = amountBefore > 0.001f, on = amount > 0.001f;
    if (! on && ! wasOn)
        return;

    // Off at either end of the block means amount 0 there: the saturated copy fades in or out.
    const float fromAmount = wasOn ? amountBefore : 0.0f, toAmount = on ? amount : 0.0f;
    const float fromFollower = follower > 4.0f * followerBefore ? follower : followerBefore;
    const auto knee = [] (float w, float f) { return (3.0f * w + 1.5f) / std::max (1.0e-4f, 2.5f * f); };

    const int n = buffer.getNumSamples();
    if (fromAmount == toAmount && fromFollower == follower)
    {
        const float t = knee (toAmount, follower);
        const float wet = 0.5f * toAmount;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* data = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                data[i] = wet * std::tanh (t * data[i]) / t + (1.0f - wet) * data[i];
        }
        return;
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float along = (float) (i + 1) / (float) n;
            const float w = fromAmount + (toAmount - fromAmount) * along;
            const float t = knee (w, fromFollower + (follower - fromFollower) * along);
            const float wet = 0.5f * w;
            data[i] = wet * std::tanh (t * data[i]) / t + (1.0f - wet) * data[i];
        }
    }
}
