#include "dsp/ColourStages.h"
#include <cmath>

namespace
{
    constexpr float pi = 3.14159265358979f;

    /** Below this a mix, weight or amount counts as nothing (a fade has reached its end). */
    constexpr float silentStageMix = 1.0e-4f;
    /** Below this a stage's amount leaves the block alone. */
    constexpr float minimumStageAmount = 0.001f;

    /** The tone knob tilts by up to this many dB each way around its middle. */
    constexpr float toneRangeDb = 12.0f;
    /** Design gains smaller than this (dB) give the identity, so the flat tone and the open lid cost nothing. */
    constexpr float identityDb = 0.01f;
    /** The tone tilt's corners: the bass shelf, the treble shelf and the shelf that keeps a bright tone from
        turning harsh at the very top. */
    constexpr float toneLowHz = 500.0f, toneHighHz = 2000.0f, toneTopHz = 8000.0f;
    /** The top shelf only joins a brightening tilt above this tilt (dB). */
    constexpr float toneTopFromDb = 0.01f;
    /** Time constant of the lid mix and the lid gain. */
    constexpr double lidFadeSeconds = 0.015;

    /** One lid position: a boxy dip, a presence dip, a treble shelf, a bass lift, the lid's top-end roll-off
        (one-pole corner) and its level. */
    struct LidDesign
    {
        float peak1100Db, peak3400Db, highShelfDb, highShelfHz, lowShelf250Db, onePoleHz, gain;
    };
    constexpr LidDesign lidDesigns[3] = {
        { 0.0f, 0.0f, 0.0f, 2000.0f, 0.0f, 20000.0f, 1.0f },                 // open
        { -3.5f * 0.4f * 0.15f, 0.0f, -5.0f, 2500.0f, 0.0f, 10000.0f, 0.75f }, // half
        { -3.5f, -2.0f, -12.0f, 2000.0f, 1.5f, 5500.0f, 0.562f },             // closed
    };
    constexpr float lidPeak1Hz = 1100.0f, lidPeak1Q = 3.0f, lidPeak2Hz = 3400.0f, lidPeak2Q = 4.0f, lidLowShelfHz = 250.0f;

    /** Una corda: the low-pass falls from this corner at no shift by up to this much, never below the floor. */
    constexpr float unaCordaTopHz = 6500.0f, unaCordaRangeHz = 4500.0f, unaCordaFloorHz = 800.0f;
    /** Butterworth damping (1 / 0.707) of the una corda low-pass. */
    constexpr float unaCordaDamping = 1.41442716f;
    /** The doubled strike arrives up to 0.5 ms late, as from the shifted hammer meeting fewer strings. */
    constexpr double unaCordaDelaySeconds = 0.0005;
    /** Weights of the una corda mix: low-passed signal, doubled strike, straight signal, and the level drop. */
    constexpr float unaCordaFilteredWeight = 0.6666667f, unaCordaDoubleWeight = 0.22f,
                    unaCordaDirectWeight = 0.3f * 0.33333334f, unaCordaLevelDrop = 0.3f;

    /** Filter corners are kept below this fraction of the rate, where the designs stay well-behaved. */
    constexpr float maximumCornerFraction = 0.45f;

    /** Microphone position: pre-delay of the far path, length of its room line and the reflection pattern. */
    constexpr double micPreDelaySeconds = 0.008, micRoomSeconds = 0.05;
    constexpr double micTapMilliseconds[6] = { 11.3, 18.7, 24.1, 33.4, 39.8, 47.2 };
    constexpr float micDirectWeight = 0.3f;
    constexpr float micTapWeights[6] = { 0.15f, 0.12f, 0.09f, 0.07f, 0.05f, 0.04f };
    /** The dry path sits this far below unity so the three paths keep a similar loudness. */
    constexpr float micDryGain = 0.85f;
    /** Presence lift of the close position, and the far position's dull shelf. */
    constexpr float micNearHz = 3000.0f, micNearQ = 1.0f, micNearDb = 2.0f;
    constexpr float micFarHz = 6000.0f, micFarDb = -3.0f;
    /** Shelf gains smaller than this (dB) give the identity. */
    constexpr float shelfIdentityDb = 0.05f;

    /** Felt: the low-pass falls from this corner by up to this much per unit amount, never below the floor. */
    constexpr float feltTopHz = 2000.0f, feltRangeHz = 1400.0f, feltFloorHz = 200.0f;
    /** Damping of the felt low-pass (Q 0.6: soft, no resonance). */
    constexpr float feltDamping = 1.6666666f;
    /** The felt's treble shelf: this many dB per unit amount at this corner; and its level drop. */
    constexpr float feltShelfDbPerAmount = -8.0f, feltShelfHz = 3000.0f, feltLevelDrop = 0.35f;

    /** The filter corner limited to the floor and to the stage's top fraction of the rate. */
    float limitCorner (float hz, float floorHz, float fs) noexcept
    {
        if (hz > maximumCornerFraction * fs)
            return maximumCornerFraction * fs;
        return hz < floorHz ? floorHz : hz;
    }

    float* channelPointer (float* left, float* right, int channel) noexcept { return channel == 0 ? left : right; }

    /** A new setting glides in over its block in steps of this many samples, the filters redesigned once per
        step: a third of a millisecond at 48 kHz keeps each step small, and the trigonometry stays rare. */
    constexpr int glideStep = 16;

    /** Where a glide from `from` to `to` over n samples stands after `done` samples: exactly `to` at the end. */
    float glideAt (float from, float to, int done, int n) noexcept
    {
        return done >= n ? to : from + (to - from) * ((float) done / (float) n);
    }

    /** A stage amount as the stage uses it: below the threshold (or not a number) it is none at all. */
    float stageAmount (float amount) noexcept { return amount >= minimumStageAmount ? amount : 0.0f; }
}

//==============================================================================
void ToneLidStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    smoothing = (float) (1.0 - std::exp (-1.0 / (lidFadeSeconds * sampleRate)));
    smoothedGain.fill (gainTarget);
    lidMix.fill (0.0f);
    lastTone = -1.0f;
    lastLid = -1;
    tiltKnown = false;
    for (auto* filters : { &lowShelf500, &highShelf2000, &highShelf8000, &peak1100, &peak3400, &lidHighShelf, &lowShelf250 })
        for (auto& filter : *filters)
            filter.clear();
    onePoleState.fill (0.0f);
}

BiquadCoefficients ToneLidStage::designShelf (float gainDb, float frequency, bool high) const noexcept
{
    BiquadCoefficients c;
    if (std::abs (gainDb) >= identityDb)
        makeSlopeShelf (c, gainDb, frequency, high, (float) sampleRate);
    return c;
}

BiquadCoefficients ToneLidStage::designPeak (float gainDb, float frequency, float q) const noexcept
{
    BiquadCoefficients c;
    if (std::abs (gainDb) >= identityDb)
        makePeak (c, gainDb, frequency, q, (float) sampleRate);
    return c;
}

void ToneLidStage::designTilt (float b) noexcept
{
    const auto low = designShelf (-b, toneLowHz, false);
    const auto high = designShelf (b, toneHighHz, true);
    const auto top = b > toneTopFromDb ? designShelf (-b, toneTopHz, true) : BiquadCoefficients {};
    for (int ch = 0; ch < 2; ++ch)
    {
        lowShelf500[(size_t) ch].c = low;
        highShelf2000[(size_t) ch].c = high;
        highShelf8000[(size_t) ch].c = top;
    }
}

void ToneLidStage::designLid (int lid) noexcept
{
    // The parameter is a three-way choice; anything else reads as the nearest position.
    const auto& d = lidDesigns[juce::jlimit (0, 2, lid)];
    const auto peak1 = designPeak (d.peak1100Db, lidPeak1Hz, lidPeak1Q);
    const auto peak2 = designPeak (d.peak3400Db, lidPeak2Hz, lidPeak2Q);
    const auto high = designShelf (d.highShelfDb, d.highShelfHz, true);
    const auto low = designShelf (d.lowShelf250Db, lidLowShelfHz, false);
    for (int ch = 0; ch < 2; ++ch)
    {
        peak1100[(size_t) ch].c = peak1;
        peak3400[(size_t) ch].c = peak2;
        lidHighShelf[(size_t) ch].c = high;
        lowShelf250[(size_t) ch].c = low;
    }
    onePoleCoefficient = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * d.onePoleHz / sampleRate));
    gainTarget = d.gain;
}

void ToneLidStage::process (float* left, float* right, int numSamples, float tone, int lid) noexcept
{
    if (left == nullptr)
        return;

    const float b = (tone - 0.5f) * toneRangeDb;
    // The tilt the shelves start this block from: where the last block ended, or this block's own after prepare.
    const float fromTilt = tiltKnown && std::isfinite (currentTilt) ? currentTilt : b;
    if (std::abs (b) < identityDb && std::abs (fromTilt) < identityDb && lid == 0 && lidMix[0] < silentStageMix
        && lidMix[1] < silentStageMix)
    {
        for (auto* filters : { &lowShelf500, &highShelf2000, &highShelf8000 })
            for (auto& filter : *filters)
                filter.clear();
        currentTilt = b;
        tiltKnown = true;
        return;
    }

    if (lid != lastLid)
    {
        lastLid = lid;
        designLid (lid);
    }

    const float mixTarget = lid != 0 ? 1.0f : 0.0f;
    if (fromTilt != b && numSamples > 0)
    {
        // A new tilt: glide to it across the block, the shelves redesigned every few samples.
        for (int start = 0; start < numSamples; start += glideStep)
        {
            const int end = std::min (numSamples, start + glideStep);
            designTilt (glideAt (fromTilt, b, end, numSamples));
            processSamples (left, right, start, end, mixTarget);
        }
        lastTone = tone;
    }
    else
    {
        if (! (tone == lastTone))
        {
            lastTone = tone;
            designTilt (b);
        }
        processSamples (left, right, 0, numSamples, mixTarget);
    }
    currentTilt = b;
    tiltKnown = true;
}

void ToneLidStage::processSamples (float* left, float* right, int start, int end, float mixTarget) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = channelPointer (left, right, ch);
        if (data == nullptr)
            continue;

        const auto c = (size_t) ch;
        float mix = lidMix[c];
        float z = onePoleState[c];
        float s = smoothedGain[c];
        for (int i = start; i < end; ++i)
        {
            const float x = data[i];
            const float d = highShelf8000[c].process (highShelf2000[c].process (lowShelf500[c].process (x)));
            mix += (mixTarget - mix) * smoothing;
            if (mix < silentStageMix)
            {
                mix = 0.0f;
                data[i] = d;
                continue;
            }
            const float l = lowShelf250[c].process (lidHighShelf[c].process (peak3400[c].process (peak1100[c].process (d))));
            z += (l - z) * onePoleCoefficient;
            s += (gainTarget - s) * smoothing;
            data[i] = d + mix * (s * z - d);
        }
        lidMix[c] = mix;
        onePoleState[c] = z;
        smoothedGain[c] = s;
    }
}

//==============================================================================
void UnaCordaStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& filter : lowPass)
        filter.clear();
    for (auto& line : delayLines)
        line.fill (0.0f);
    writePositions.fill (0);
    lastAmount = -1.0f;
}

void UnaCordaStage::process (float* left, float* right, int numSamples, float amount) noexcept
{
    if (left == nullptr || numSamples < 1)
        return;

    const float a = stageAmount (amount);
    const float from = lastAmount < 0.0f ? a : lastAmount;
    lastAmount = a;
    if (from < minimumStageAmount && a < minimumStageAmount)
        return;
    if (from < minimumStageAmount)
    {
        // Back after blocks it left alone: start from clean filters and lines, not from what they held then.
        for (auto& filter : lowPass)
            filter.clear();
        for (auto& line : delayLines)
            line.fill (0.0f);
    }

    const float fs = (float) sampleRate;
    float designedFor = -1.0f, g = 0.0f, h = 0.0f;
    int delay = 0;
    for (int start = 0; start < numSamples; start += glideStep)
    {
        const int end = std::min (numSamples, start + glideStep);
        const float startAmount = glideAt (from, a, start, numSamples);
        const float endAmount = glideAt (from, a, end, numSamples);
        // The low-pass and the doubled strike follow the amount the step ends on.
        if (endAmount != designedFor)
        {
            designedFor = endAmount;
            const float fc = limitCorner (unaCordaTopHz - unaCordaRangeHz * endAmount, unaCordaFloorHz, fs);
            g = std::tan (pi * fc / fs);
            h = 1.0f / (1.0f + g * (g + unaCordaDamping));
            delay = juce::jlimit (0, delayLength - 1, (int) (sampleRate * unaCordaDelaySeconds * endAmount));
        }
        const float perSample = (endAmount - startAmount) / (float) (end - start);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* data = channelPointer (left, right, ch);
            if (data == nullptr)
                continue;

            const auto c = (size_t) ch;
            auto& line = delayLines[c];
            int w = writePositions[c];
            for (int i = start; i < end; ++i)
            {
                const float ai = startAmount + perSample * (float) (i + 1 - start);
                const float x = data[i];
                const float lp = lowPass[c].process (x, g, h);
                line[(size_t) w] = x;
                const float xd = line[(size_t) (((w - delay) % delayLength + delayLength) % delayLength)];
                w = (w + 1) % delayLength;
                const float level = 1.0f - unaCordaLevelDrop * ai;
                const float wet = level * (unaCordaFilteredWeight * (lp + unaCordaDoubleWeight * ai * xd) + unaCordaDirectWeight * x);
                data[i] = x + ai * (wet - x);
            }
            writePositions[c] = w;
        }
    }
}

//==============================================================================
void MicPositionStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const float fs = (float) sampleRate;

    const int roomLength = (int) (micRoomSeconds * sampleRate);
    const int preDelayLength = (int) (micPreDelaySeconds * sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = (size_t) ch;
        roomLines[c].assign ((size_t) std::max (0, roomLength), 0.0f);
        preDelayLines[c].assign ((size_t) std::max (0, preDelayLength), 0.0f);
        roomWritePositions[c] = 0;
        preDelayPositions[c] = 0;
        nearFilter[c].clear();
        farFilter[c].clear();
        makePeak (nearFilter[c].c, micNearDb, micNearHz, micNearQ, fs);
        farFilter[c].c = {};
        if (std::abs (micFarDb) >= shelfIdentityDb)
            makeSlopeShelf (farFilter[c].c, micFarDb, micFarHz, true, fs);
    }
    for (size_t k = 0; k < taps.size(); ++k)
    {
        const int tap = (int) (sampleRate * micTapMilliseconds[k] * 0.001);
        taps[k] = tap >= roomLength ? roomLength - 1 : tap;
    }
    nearActive = farActive = false;
}

void MicPositionStage::process (float* left, float* right, int numSamples, float p) noexcept
{
    if (! (p >= minimumStageAmount))
    {
        nearActive = farActive = false;
        return;
    }
    // Not prepared yet: no lines to run the far path through.
    if (left == nullptr || roomLines[0].empty())
        return;

    const float wn = p <= 0.5f ? 1.0f - 2.0f * p : 0.0f;
    const float wf = p > 0.5f ? 2.0f * p - 1.0f : 0.0f;
    const float wd = p <= 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
    const bool nearNow = wn >= silentStageMix;
    const bool farNow = wf >= silentStageMix;
    if (nearNow && ! nearActive)
        for (auto& filter : nearFilter)
            filter.clear();
    if (farNow && ! farActive)
        for (auto& filter : farFilter)
            filter.clear();
    nearActive = nearNow;
    farActive = farNow;

    const float dry = micDryGain * wd;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = channelPointer (left, right, ch);
        if (data == nullptr)
            continue;

        const auto c = (size_t) ch;
        auto& room = roomLines[c];
        auto& preDelay = preDelayLines[c];
        const int roomLength = (int) room.size();
        const int preDelayLength = (int) preDelay.size();
        int w = roomWritePositions[c];
        int pw = preDelayPositions[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const float near = nearActive ? nearFilter[c].process (x) : 0.0f;

            float t = x;
            if (preDelayLength > 0)
            {
                t = preDelay[(size_t) pw];
                preDelay[(size_t) pw] = x;
                pw = pw + 1 == preDelayLength ? 0 : pw + 1;
            }

            room[(size_t) w] = t;
            float far = 0.0f;
            if (farActive)
            {
                float sum = micDirectWeight * t;
                for (int k = 0; k < numTaps; ++k)
                {
                    int r = w - taps[(size_t) k];
                    if (r < 0)
                        r += roomLength;
                    sum += micTapWeights[k] * room[(size_t) r];
                }
                far = farFilter[c].process (sum);
            }
            w = w + 1 == roomLength ? 0 : w + 1;

            data[i] = dry * x + wn * near + wf * far;
        }
        roomWritePositions[c] = w;
        preDelayPositions[c] = pw;
    }
}

//==============================================================================
void FeltStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& filter : lowPass)
        filter.clear();
    for (auto& filter : shelf)
        filter.clear();
    lastAmount = -1.0f;
}

void FeltStage::process (float* left, float* right, int numSamples, float amount) noexcept
{
    if (left == nullptr || numSamples < 1)
        return;

    const float a = stageAmount (amount);
    const float from = lastAmount < 0.0f ? a : lastAmount;
    lastAmount = a;
    if (from < minimumStageAmount && a < minimumStageAmount)
        return;
    if (from < minimumStageAmount)
    {
        // Back after blocks it left alone: start from clean filters, not from what they held then.
        for (auto& filter : lowPass)
            filter.clear();
        for (auto& filter : shelf)
            filter.clear();
    }

    const float fs = (float) sampleRate;
    float designedFor = -1.0f, g = 0.0f, h = 0.0f;
    for (int start = 0; start < numSamples; start += glideStep)
    {
        const int end = std::min (numSamples, start + glideStep);
        const float startAmount = glideAt (from, a, start, numSamples);
        const float endAmount = glideAt (from, a, end, numSamples);
        // The low-pass and the shelf follow the amount the step ends on.
        if (endAmount != designedFor)
        {
            designedFor = endAmount;
            const float fc = limitCorner (feltTopHz - feltRangeHz * endAmount, feltFloorHz, fs);
            g = std::tan (pi * fc / fs);
            h = 1.0f / (1.0f + g * (g + feltDamping));

            BiquadCoefficients shelfDesign;
            const float shelfDb = feltShelfDbPerAmount * endAmount;
            if (std::abs (shelfDb) >= shelfIdentityDb)
                makeSlopeShelf (shelfDesign, shelfDb, feltShelfHz, true, fs);
            for (auto& filter : shelf)
                filter.c = shelfDesign;
        }
        const float perSample = (endAmount - startAmount) / (float) (end - start);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* data = channelPointer (left, right, ch);
            if (data == nullptr)
                continue;

            const auto c = (size_t) ch;
            for (int i = start; i < end; ++i)
            {
                const float ai = startAmount + perSample * (float) (i + 1 - start);
                const float x = data[i];
                const float level = 1.0f - feltLevelDrop * ai;
                data[i] = x + ai * (level * shelf[c].process (lowPass[c].process (x, g, h)) - x);
            }
        }
    }
}
