#include "dsp/ChorusDelay.h"
#include "dsp/Turns.h"
#include "dsp/CircularIndex.h"
#include "processor/ParameterAccess.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Below this mix target a unit counts as off: once its fade has ended it clears itself and idles. */
    constexpr float silentUnitMix = 0.001f;
    /** Switching a unit off or on fades its wet part over this time. */
    constexpr double unitMixRampSeconds = 0.02;

    // Chorus.
    /** The voices sweep around this delay: long enough to thicken, short enough not to be heard as echo. */
    constexpr double chorusCentreSeconds = 0.003;
    /** Each voice's read is softened by a one-pole at this frequency, taking the edge off the swept reads. */
    constexpr double chorusToneHz = 9000.0;
    /** The voices' phases advance at twice the rate knob times their multipliers. */
    constexpr float chorusRateScale = 2.0f;
    /** Sweep depths are given for this rate and scaled with the running one, so the sweep keeps its time. */
    constexpr double chorusDepthReferenceRate = 44100.0;

    struct ChorusVoiceSetting { float phase, rateMultiplier, depth, pan; };
    /** Start phases a quarter apart, unrelated rates so the voices never line up, depths in samples at the
        reference rate, and pans spread across the field. */
    constexpr ChorusVoiceSetting chorusVoiceSettings[] = {
        { 0.0f, 0.513f, 12.0f, -0.7f },
        { 0.25f, 0.863f, 10.0f, 0.7f },
        { 0.5f, 1.217f, 8.0f, -0.3f },
        { 0.75f, 0.697f, 11.0f, 0.3f },
    };
    /** The voices are averaged (four of them) and then take half the output at full mix. */
    constexpr float chorusVoiceScale = 0.25f;
    constexpr float chorusWetShare = 0.5f;

    // Delay.
    /** Longest delay the lines hold, and the extra samples the cubic read and the clamp need at either end. */
    constexpr double delayMaxSeconds = 4.0;
    constexpr int delayLineSlack = 8;
    /** The delay time glides this long when the knob, the note value or the tempo changes. */
    constexpr double delayGlideSeconds = 0.05;
    /** Each repeat is darkened by a one-pole at this frequency, as tape echoes lose their top. */
    constexpr double delayToneHz = 6000.0;
    /** Below this feedback there are hardly any repeats, and the read is not modulated. */
    constexpr float delayModulationMinFeedback = 0.1f;
    /** Wow (slow) and flutter (fast) of the read: rates in hertz and depths as fractions of the sample rate
        (0.5 ms and 0.1 ms at a delay of one second, less for shorter delays). */
    constexpr double delayWowHz = 1.2;
    constexpr double delayFlutterHz = 8.0;
    constexpr float delayWowDepth = 0.0005f;
    constexpr float delayFlutterDepth = 0.0001f;
    /** Switched off, the delay clears its lines over the following blocks, this many samples of each line per
        sample of the block: a 4 s line is clear about 1/16 s after the fade ends, at any rate and block size,
        and no block does more than a small fixed amount of clearing per sample. */
    constexpr int delayClearSamplesPerSample = 64;
    /** The feedback path's DC blocker corner. */
    constexpr double delayDcBlockHz = 20.0;

    /** "delaySync" note values in quarter-note beats; index 0 is free time. */
    constexpr double delaySyncBeats[] = { 0.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 2.0, 4.0 };
    constexpr int delaySyncCount = (int) (sizeof (delaySyncBeats) / sizeof (delaySyncBeats[0]));


    /** The cubic read of cubicInterpolate on the chorus ring, whose positions wrap with a mask. */
    inline float cubicReadRing (const float* ring, int writePos, float delay) noexcept
    {
        constexpr int mask = ChorusStage::ringSize - 1;
        const int whole = (int) delay;
        const float f = delay - (float) whole;
        const int i = (writePos - whole) & mask;
        const float ym1 = ring[(i + 1) & mask], y0 = ring[i], y1 = ring[(i - 1) & mask], y2 = ring[(i - 2) & mask];
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }
}

float cubicInterpolate (const float* line, int n, int writePos, float delay) noexcept
{
    if (line == nullptr || n < 4)
        return 0.0f;

    const int whole = (int) delay;
    const float f = delay - (float) whole;
    const int i = wrapIndex (writePos - whole, n);
    const int newer = i + 1 < n ? i + 1 : 0;
    const int older = i > 0 ? i - 1 : n - 1;
    const int oldest = older > 0 ? older - 1 : n - 1;

    const float ym1 = line[newer], y0 = line[i], y1 = line[older], y2 = line[oldest];
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + y0;
}

//==============================================================================
void ChorusStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    ring.assign ((size_t) ringSize, 0.0f);
    writePos = 0;

    const float depthScale = (float) (sampleRate / chorusDepthReferenceRate);
    for (size_t v = 0; v < voices.size(); ++v)
    {
        const auto& setting = chorusVoiceSettings[v];
        auto& voice = voices[v];
        voice.phase = setting.phase;
        voice.rateMultiplier = setting.rateMultiplier;
        voice.depth = setting.depth * depthScale;
        voice.pan = setting.pan;
        voice.output = 0.0f;
        voice.gainLeft = std::sqrt ((1.0f - voice.pan) * 0.5f);
        voice.gainRight = std::sqrt ((1.0f + voice.pan) * 0.5f);
    }

    mixSmoother.reset ((int) std::floor (unitMixRampSeconds * sampleRate));
    mixSmoother.setCurrentAndTargetValue (0.0f);
    active = false;
}

void ChorusStage::reset()
{
    ring.clear();
    ring.shrink_to_fit();
    writePos = 0;
    for (auto& voice : voices)
        voice.output = 0.0f;
}

void ChorusStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if ((int) ring.size() != ringSize || numChannels < 1)
        return;

    const float target = on ? ParameterAccess::read (parameters, "chorusMix", 0.0f) : 0.0f;
    mixSmoother.setTargetValue (target);
    if (target < silentUnitMix && ! mixSmoother.isSmoothing())
    {
        if (active)
        {
            std::fill (ring.begin(), ring.end(), 0.0f);
            for (auto& voice : voices)
                voice.output = 0.0f;
            active = false;
        }
        return;
    }
    active = true;

    const float rate = ParameterAccess::read (parameters, "chorusRate", 0.5f);
    const float tone = onePoleCoefficient (chorusToneHz, sampleRate);
    const float centre = (float) (chorusCentreSeconds * sampleRate);
    const float phaseStep = rate * chorusRateScale / (float) sampleRate;
    constexpr int mask = ringSize - 1;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    float* line = ring.data();

    for (int i = 0; i < n; ++i)
    {
        line[writePos] = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
        writePos = (writePos + 1) & mask;

        float wetLeft = 0.0f, wetRight = 0.0f;
        for (auto& voice : voices)
        {
            const float delay = std::sin (twoPi * voice.phase) * voice.depth + centre;
            const float read = cubicReadRing (line, writePos, delay);
            voice.output += (read - voice.output) * tone;
            voice.phase += phaseStep * voice.rateMultiplier;
            if (voice.phase >= 1.0f)
                voice.phase -= 1.0f;
            wetLeft += voice.gainLeft * voice.output;
            wetRight += voice.gainRight * voice.output;
        }

        const float m = mixSmoother.getNextValue();
        const float wet = chorusVoiceScale * chorusWetShare * m;
        const float dry = 1.0f - chorusWetShare * m;
        left[i] = wet * wetLeft + dry * left[i];
        if (right != nullptr)
            right[i] = wet * wetRight + dry * right[i];
    }
}

//==============================================================================
double DelayStage::requestedSeconds (int sync, float freeSeconds, double hostBpm) noexcept
{
    if (sync <= 0 || sync >= delaySyncCount)
        return (double) freeSeconds;
    const double bpm = (std::isfinite (hostBpm) && hostBpm > 0.0) ? hostBpm : fallbackBpm;
    return 60.0 / bpm * delaySyncBeats[sync];
}

void DelayStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    lineLength = (int) std::ceil (delayMaxSeconds * sampleRate) + delayLineSlack;
    lineLeft.assign ((size_t) lineLength, 0.0f);
    lineRight.assign ((size_t) lineLength, 0.0f);
    writePos = 0;
    toneLeft = toneRight = 0.0f;
    dcLeftIn = dcLeftOut = dcRightIn = dcRightOut = 0.0f;
    wowPhase = flutterPhase = 0.0f;
    timeSmoother.reset ((int) std::floor (delayGlideSeconds * sampleRate));
    mixSmoother.reset ((int) std::floor (unitMixRampSeconds * sampleRate));
    mixSmoother.setCurrentAndTargetValue (0.0f);
    active = false;
    clearedUpTo = lineLength;
    clearedLastCall = 0;
    dcCoefficient = 1.0f - (float) (2.0 * juce::MathConstants<double>::pi * delayDcBlockHz / sampleRate);
}

void DelayStage::reset()
{
    lineLeft.clear();
    lineLeft.shrink_to_fit();
    lineRight.clear();
    lineRight.shrink_to_fit();
    clearedUpTo = lineLength;
    dcLeftIn = dcLeftOut = dcRightIn = dcRightOut = 0.0f;
}

bool DelayStage::clearLinesStep (int numSamples) noexcept
{
    const auto budget = (int64_t) std::max (1, numSamples) * delayClearSamplesPerSample;
    const int count = (int) std::min ((int64_t) (lineLength - clearedUpTo), budget);
    std::fill_n (lineLeft.data() + clearedUpTo, count, 0.0f);
    std::fill_n (lineRight.data() + clearedUpTo, count, 0.0f);
    clearedUpTo += count;
    clearedLastCall += 2 * count;
    return clearedUpTo >= lineLength;
}

void DelayStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters,
                          double hostBpm, bool on) noexcept
{
    clearedLastCall = 0;
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (lineLength < delayLineSlack || (int) lineLeft.size() != lineLength || (int) lineRight.size() != lineLength
        || numChannels < 1)
        return;

    // Still clearing after a switch-off: the delay stays silent (the input passes untouched) until the lines
    // are clear, whatever the switch says now, so nothing of what they held is heard again.
    if (clearedUpTo < lineLength && ! clearLinesStep (n))
        return;

    const float target = on ? ParameterAccess::read (parameters, "delayMix", 0.0f) : 0.0f;
    mixSmoother.setTargetValue (target);
    if (target < silentUnitMix && ! mixSmoother.isSmoothing())
    {
        if (active)
        {
            // The fade has ended: the lines are cleared from here on, a bounded share per block.
            clearedUpTo = 0;
            clearLinesStep (n);
            toneLeft = toneRight = 0.0f;
            dcLeftIn = dcLeftOut = dcRightIn = dcRightOut = 0.0f;
            active = false;
        }
        return;
    }
    active = true;

    const float feedback = ParameterAccess::read (parameters, "delayFeedback", 0.3f);
    const int sync = juce::jlimit (0, delaySyncCount - 1, juce::roundToInt (ParameterAccess::read (parameters, "delaySync", 0.0f)));
    const double seconds = requestedSeconds (sync, ParameterAccess::read (parameters, "delayTime", 0.3f), hostBpm);
    timeSmoother.setTargetValue ((float) std::min ((double) (lineLength - delayLineSlack), sampleRate * seconds));

    const float fs = (float) sampleRate;
    const float tone = onePoleCoefficient (delayToneHz, sampleRate);
    const bool modulated = feedback >= delayModulationMinFeedback;
    const float wowStep = (float) (2.0 * juce::MathConstants<double>::pi * delayWowHz / sampleRate);
    const float flutterStep = (float) (2.0 * juce::MathConstants<double>::pi * delayFlutterHz / sampleRate);
    const float longestRead = (float) (lineLength - 4);

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float time = timeSmoother.getNextValue();

        float modulation = 0.0f;
        if (modulated)
        {
            const float depth = juce::jlimit (0.0f, 1.0f, time / fs) * fs;
            modulation = std::sin (wowPhase) * depth * delayWowDepth + std::sin (flutterPhase) * depth * delayFlutterDepth;
        }
        wowPhase += wowStep;
        if (wowPhase >= twoPi)
            wowPhase -= twoPi;
        flutterPhase += flutterStep;
        if (flutterPhase >= twoPi)
            flutterPhase -= twoPi;

        const float readDelay = juce::jlimit (1.0f, longestRead, time + modulation);
        const float readLeft = cubicInterpolate (lineLeft.data(), lineLength, writePos, readDelay);
        const float readRight = cubicInterpolate (lineRight.data(), lineLength, writePos, readDelay);

        toneLeft += (readLeft - toneLeft) * tone;
        toneRight += (readRight - toneRight) * tone;
        const float saturatedLeft = std::tanh (feedback * toneLeft);
        const float saturatedRight = std::tanh (feedback * toneRight);

        const float outLeft = dcCoefficient * dcLeftOut + (saturatedLeft - dcLeftIn);
        dcLeftIn = saturatedLeft;
        dcLeftOut = outLeft;
        const float outRight = dcCoefficient * dcRightOut + (saturatedRight - dcRightIn);
        dcRightIn = saturatedRight;
        dcRightOut = outRight;

        const float inLeft = left[i];
        const float inRight = right != nullptr ? right[i] : inLeft;
        lineLeft[(size_t) writePos] = inLeft + outRight;
        lineRight[(size_t) writePos] = inRight + outLeft;
        if (++writePos == lineLength)
            writePos = 0;

        const float m = mixSmoother.getNextValue();
        left[i] = inLeft + m * readLeft;
        if (right != nullptr)
            right[i] = inRight + m * readRight;
    }
}
