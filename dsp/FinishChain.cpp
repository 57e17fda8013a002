#include "dsp/FinishChain.h"
#include "processor/ParameterAccess.h"
#include <cmath>

namespace
{
    /** Cutoff glide: long enough that a sweep is heard as a sweep, not a click. */
    constexpr double cutoffRampSeconds = 0.05;
    /** Resonance, compressor mix and make-up gain glides. */
    constexpr double shortRampSeconds = 0.02;
    /** A unit switched on or off (the filter also when it opens fully) cross-fades over this long: the same 20 ms
        as the other units' switches, long enough that the change is heard as a move, not a click. */
    constexpr double chainSwitchFadeSeconds = 0.02;
    /** Coefficients are recomputed at most once per this many samples while the filter glides. */
    constexpr int filterSubBlock = 16;
    /** The filter counts as off (and keeps cleared state) at the top of the cutoff range with no resonance. */
    constexpr float filterOpenHz = 19999.0f;
    constexpr float filterFlatResonance = 0.71f;
    constexpr float minResonance = 0.1f, maxResonance = 0.95f;
    /** Highest cutoff as a fraction of the rate: the TPT form's tan(π·fc/fs) turns negative beyond Nyquist and
        the filter runs away, and at rates below 40 kHz the top of the cutoff range lies there. */
    constexpr double maxCutoffFraction = 0.49;
    /** Corner of the low-end mono: side content below it is removed. */
    constexpr double monoBelowOmega = 1256.6371; // 2π × 200 Hz
    /** Width can widen the upper side by half at most. */
    constexpr float maxSideScale = 1.5f;
    /** Below this mix the compressor stays out of the way and its detector starts over. */
    constexpr float compressorMixFloor = 0.001f;
    /** Make-up aims to restore half the reduction a 0 dBFS signal would get above this level. */
    constexpr float makeUpReferenceDb = -6.0f;
    /** Soft knee half width in dB (the knee runs over twice this). */
    constexpr float kneeHalfWidthDb = 3.0f;
    /** Detector level below which the compressor does not act (silence). */
    constexpr float detectorFloor = 1.0e-12f;
    /** Corner of the closing DC blocker. */
    constexpr double closingDcBlockerHz = 20.0;
}

//==============================================================================
void FilterStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    filter.prepare ({ sampleRate, 1, 2 });
    filter.reset();
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    cutoffSmoother.reset ((int) std::floor (cutoffRampSeconds * sampleRate));
    cutoffSmoother.setCurrentAndTargetValue (20000.0f);
    resonanceSmoother.reset ((int) std::floor (shortRampSeconds * sampleRate));
    resonanceSmoother.setCurrentAndTargetValue (0.5f);
    needsReset = true;
    rampActive = true;
    switchFade.reset (sampleRate, chainSwitchFadeSeconds);
    switchFade.setCurrentAndTargetValue (0.0f);
    switchKnown = false;
}

void FilterStage::reset()
{
    filter.reset();
}

void FilterStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept
{
    process (buffer, ParameterAccess::read (parameters, "filterCutoff", 20000.0f), ParameterAccess::read (parameters, "filterReso", 0.7f),
             (int) ParameterAccess::read (parameters, "filterMode", 0.0f), on);
}

void FilterStage::process (juce::AudioBuffer<float>& buffer, float f, float q, int mode, bool on) noexcept
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    const auto type = mode == 1 ? Type::highpass : mode == 2 ? Type::bandpass : Type::lowpass;
    // A new mode takes over while the filter is not heard; while it is heard, the old mode fades out first (a
    // hard change from one response to another steps the signal) and the new one fades in from cleared state.
    const bool unheard = ! switchKnown || (! switchFade.isSmoothing() && switchFade.getCurrentValue() <= 0.0f);
    if (filter.getType() != type && unheard)
    {
        filter.setType (type);
        needsReset = true;
    }

    const float d = juce::jmax (minResonance, juce::jmin (maxResonance, q));

    // Fully open with no resonance the filter does nothing, and is bypassed like a filter switched off.
    const bool open = f >= filterOpenHz && q <= filterFlatResonance;
    const bool engaged = on && ! open && filter.getType() == type;
    if (! switchKnown)
    {
        switchFade.setCurrentAndTargetValue (engaged ? 1.0f : 0.0f);
        switchKnown = true;
    }
    else
    {
        switchFade.setTargetValue (engaged ? 1.0f : 0.0f);
    }

    // Bypassed and faded out: the block is left alone, and the filter starts from cleared state when it comes back.
    // While it fades out it keeps running, gliding toward its new settings.
    if (! engaged && ! switchFade.isSmoothing())
    {
        if (on)
        {
            cutoffSmoother.setCurrentAndTargetValue (f);
            resonanceSmoother.setCurrentAndTargetValue (d);
        }
        needsReset = true;
        return;
    }

    const float cutoff = juce::jmin (f, (float) (maxCutoffFraction * sampleRate));
    if (! juce::approximatelyEqual (cutoff, cutoffSmoother.getTargetValue()))
        cutoffSmoother.setTargetValue (cutoff);
    resonanceSmoother.setTargetValue (d);

    if (needsReset)
    {
        filter.reset();
        needsReset = false;
    }

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    for (int start = 0; start < n; start += filterSubBlock)
    {
        // Faded out within this block: the rest of it is left alone.
        if (! engaged && ! switchFade.isSmoothing())
        {
            needsReset = true;
            break;
        }

        const int length = juce::jmin (filterSubBlock, n - start);
        if (cutoffSmoother.isSmoothing() || resonanceSmoother.isSmoothing())
        {
            // The glide may start from a cutoff above what this rate allows (the open filter's 20 kHz at
            // 22.05 kHz): every value it passes is capped like the target.
            const float glidingCutoff = juce::jmin (cutoffSmoother.getNextValue(), (float) (maxCutoffFraction * sampleRate));
            filter.setResonance (resonanceSmoother.getNextValue());
            filter.setCutoffFrequency (glidingCutoff);
            rampActive = true;
            cutoffSmoother.skip (length - 1);
            resonanceSmoother.skip (length - 1);
        }
        else if (rampActive)
        {
            filter.setResonance (resonanceSmoother.getTargetValue());
            filter.setCutoffFrequency (cutoffSmoother.getTargetValue());
            rampActive = false;
        }

        const bool fading = switchFade.isSmoothing();
        float fade[filterSubBlock];
        if (fading)
            for (int i = 0; i < length; ++i)
                fade[i] = switchFade.getNextValue();

        for (int c = 0; c < channels; ++c)
        {
            float* x = buffer.getWritePointer (c, start);
            for (int i = 0; i < length; ++i)
            {
                float y = filter.processSample (c, x[i]);
                y = std::isfinite (y) ? y : 0.0f;
                x[i] = fading ? x[i] + fade[i] * (y - x[i]) : y;
            }
        }
    }
}

//==============================================================================
void WidthStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    sideLow = 0.0f;
}

void WidthStage::process (juce::AudioBuffer<float>& buffer, float w) noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    const float k = juce::jmin (maxSideScale, 2.0f * w);
    const float p = (float) std::exp (-monoBelowOmega / sampleRate);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        const float side = (left[i] - right[i]) * 0.5f * k;
        sideLow += (side - sideLow) * (1.0f - p);
        const float mid = (left[i] + right[i]) * 0.5f;
        const float upperSide = side - sideLow;
        left[i] = mid + upperSide;
        right[i] = mid - upperSide;
    }
}

//==============================================================================
void CompressorStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    mixSmoother.reset (sampleRate, shortRampSeconds);
    mixSmoother.setCurrentAndTargetValue (0.0f);
    makeUpSmoother.reset (sampleRate, shortRampSeconds);
    makeUpSmoother.setCurrentAndTargetValue (1.0f);
    switchFade.reset (sampleRate, chainSwitchFadeSeconds);
    switchFade.setCurrentAndTargetValue (0.0f);
    switchKnown = false;
    curveKnown = false;
}

float CompressorStage::gainReductionDb (float over, float ratio) noexcept
{
    const float s = 1.0f - 1.0f / ratio;
    if (over <= -kneeHalfWidthDb)
        return 0.0f;
    if (over >= kneeHalfWidthDb)
        return over * s;
    const float into = over + kneeHalfWidthDb;
    return into * into * s / (4.0f * kneeHalfWidthDb);
}

float CompressorStage::makeUpGainDb (float thresholdDb, float ratio) noexcept
{
    return juce::jmax (0.0f, makeUpReferenceDb - thresholdDb) * (1.0f - 1.0f / ratio) * 0.5f;
}

void CompressorStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept
{
    Settings s;
    s.thresholdDb = ParameterAccess::read (parameters, "compThreshold", s.thresholdDb);
    s.ratio = ParameterAccess::read (parameters, "compRatio", s.ratio);
    s.attackMs = ParameterAccess::read (parameters, "compAttack", s.attackMs);
    s.releaseMs = ParameterAccess::read (parameters, "compRelease", s.releaseMs);
    s.mix = ParameterAccess::read (parameters, "compMix", s.mix);
    process (buffer, s, on);
}

void CompressorStage::process (juce::AudioBuffer<float>& buffer, const Settings& settings, bool on) noexcept
{
    if (! switchKnown)
    {
        switchFade.setCurrentAndTargetValue (on ? 1.0f : 0.0f);
        switchKnown = true;
    }
    else
    {
        switchFade.setTargetValue (on ? 1.0f : 0.0f);
    }
    // Threshold and slope glide across the block from where the last block left them, so that a new setting
    // does not step the gain at the block's edge; the first block after prepare, or after a bypassed one, takes
    // them at once.
    const float T = settings.thresholdDb;
    const float slope = 1.0f - 1.0f / settings.ratio;
    const float fromThreshold = curveKnown ? lastThreshold : T;
    const float fromSlope = curveKnown ? lastSlope : slope;
    lastThreshold = T;
    lastSlope = slope;
    curveKnown = true;

    // Off and faded out: as if it were not there, the detector kept as it was.
    if (! on && ! switchFade.isSmoothing())
    {
        curveKnown = false;
        return;
    }

    mixSmoother.setTargetValue (settings.mix);

    if (settings.mix < compressorMixFloor && ! mixSmoother.isSmoothing())
    {
        envelope = 0.0f;
        switchFade.skip (buffer.getNumSamples());
        curveKnown = false;
        return;
    }

    const float a = (float) std::exp (-1.0 / (settings.attackMs * sampleRate * 0.001));
    const float b = (float) std::exp (-1.0 / (settings.releaseMs * sampleRate * 0.001));
    makeUpSmoother.setTargetValue (juce::Decibels::decibelsToGain (makeUpGainDb (T, settings.ratio)));

    const int channels = buffer.getNumChannels();
    if (channels < 1)
        return;
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    const bool gliding = fromThreshold != T || fromSlope != slope;
    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        const float along = (float) (i + 1) / (float) n;
        const float threshold = gliding ? fromThreshold + (T - fromThreshold) * along : T;
        const float s = gliding ? fromSlope + (slope - fromSlope) * along : slope;
        const float u = left[i];
        const float v = right != nullptr ? right[i] : u;
        const float w = right != nullptr ? (u * u + v * v) * 0.5f : u * u;
        envelope += (w - envelope) * (w > envelope ? 1.0f - a : 1.0f - b);

        float gain = 1.0f;
        if (envelope > detectorFloor)
        {
            const float over = 10.0f * std::log10 (envelope) - threshold;
            if (over > -kneeHalfWidthDb)
            {
                const float reduction = over >= kneeHalfWidthDb ? over * s
                                                                : (over + kneeHalfWidthDb) * (over + kneeHalfWidthDb) * s / (4.0f * kneeHalfWidthDb);
                gain = std::pow (10.0f, -reduction / 20.0f);
            }
        }

        // The switch's fade scales the mix: the wet part comes and goes with it.
        const float c = mixSmoother.getNextValue() * switchFade.getNextValue();
        const float k = makeUpSmoother.getNextValue();
        const float wet = k * gain * c, dry = 1.0f - c;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            x[i] = wet * x[i] + dry * x[i];
        }
    }
}

//==============================================================================
FinishChain::FinishChain() = default;

void FinishChain::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    compressor.prepare (sampleRate);
    filter.prepare (sampleRate);
    saturation.prepare (sampleRate, maxBlockSize);
    chorus.prepare (sampleRate);
    delay.prepare (sampleRate);

    // The delay's feedback DC blocker shares this coefficient.
    dcCoefficient = 1.0f - (float) (juce::MathConstants<double>::twoPi * closingDcBlockerHz / sampleRate);
    delay.setDcCoefficient (dcCoefficient);

    reverb.prepare (sampleRate);
    tapeStage.prepare (sampleRate);

    width.prepare (sampleRate);
    for (int c = 0; c < 2; ++c)
        dcLastInput[c] = dcLastOutput[c] = 0.0f;

    prepared = true;
}

void FinishChain::reset()
{
    compressor.clearDetector();
    filter.reset();
    saturation.reset();
    chorus.reset();
    delay.reset();
    reverb.reset();

    prepared = false;
}

void FinishChain::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, double bpm) noexcept
{
    if (! prepared)
        return;

    const auto isOn = [&parameters] (const char* id) { return ParameterAccess::read (parameters, id, 0.0f) > 0.5f; };

    compressor.process (buffer, parameters, isOn ("compOn"));

    saturation.process (buffer, parameters, isOn ("satOn"));

    filter.process (buffer, parameters, isOn ("filterOn"));

    chorus.process (buffer, parameters, isOn ("chorusOn"));
    delay.process (buffer, parameters, bpm, isOn ("delayOn"));
    reverb.process (buffer, parameters, isOn ("reverbOn"));
    tapeStage.process (buffer, parameters); // reads its own switches

    width.process (buffer, ParameterAccess::read (parameters, "stereoWidth", 0.5f));

    processDcBlocker (buffer);
}

void FinishChain::processDcBlocker (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        float* x = buffer.getWritePointer (c);
        float x1 = dcLastInput[c], y1 = dcLastOutput[c];
        for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
        {
            const float y = x[i] - x1 + dcCoefficient * y1;
            x1 = x[i];
            y1 = y;
            x[i] = y;
        }
        dcLastInput[c] = x1;
        dcLastOutput[c] = y1;
    }
}
