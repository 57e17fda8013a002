#include "dsp/SaturationStage.h"
#include "processor/ParameterAccess.h"
#include <cmath>

namespace
{
    /** Two 2x stages: the waveshaper runs at four times the rate, far enough above it that its harmonics
        mostly stay below the new Nyquist frequency before the down-sampling filters take them out. */
    constexpr size_t oversamplingStages = 2;
    /** Drive smoothing time constant (per block): a drive step takes about this long to reach 1 − 1/e. */
    constexpr double driveSmoothingSeconds = 0.02;
    /** Ramp of the wet/dry mix. */
    constexpr double saturationMixRampSeconds = 0.02;
    /** Switching the curve in or out (the switch, or the drive reaching or leaving zero) cross-fades over this
        long, as the other units of the chain do, so the change is heard as a move, not a click. */
    constexpr double saturationSwitchFadeSeconds = 0.02;
    /** Corner of the emphasis shelves: the curve works harder on the upper mids, which the de-emphasis then
        lowers again, so the distortion sits where the ear takes it as brightness rather than as fuzz. */
    constexpr float emphasisHz = 1000.0f;
    constexpr float emphasisQ = 0.707f;
    /** Emphasis gain per unit of drive (linear): 5x at full drive. */
    constexpr float emphasisPerDrive = 4.0f;
    /** The negative half of the curve is driven at this fraction: the asymmetry gives even harmonics. */
    constexpr float negativeHalfDrive = 0.85f;
    /** 2π × 40 Hz: centre of the bass bump. */
    constexpr double bassBumpOmega = 251.32742;
    constexpr float bassBumpPerDrive = 0.3f;
    /** Top roll-off: 20 kHz at no drive down to 8 kHz at full drive (falling with drive²). */
    constexpr double rollOffTopHz = 20000.0;
    constexpr double rollOffRangeHz = 12000.0;
    /** States smaller than this are flushed, so a silent tail never runs in denormals. */
    constexpr float stateFloor = 1.0e-15f;
    /** Below this the drive counts as zero and the stage as a plain delay. */
    constexpr float driveFloor = 0.001f;
}

SaturationStage::SaturationStage()
    : oversampler (2, oversamplingStages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                   true /* maximum quality */, false /* no integer latency */)
{
}

void SaturationStage::prepare (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    preparedBlockSize = juce::jmax (1, samplesPerBlock);

    oversampler.initProcessing ((size_t) preparedBlockSize);
    oversampler.reset();
    dryBuffer.setSize (2, preparedBlockSize, false, false, true);

    mixSmoother.reset (sampleRate, saturationMixRampSeconds);
    mixSmoother.setCurrentAndTargetValue (mixSmoother.getTargetValue());
    switchFade.reset (sampleRate, saturationSwitchFadeSeconds);
    switchFade.setCurrentAndTargetValue (0.0f);
    switchKnown = false;

    latencySamples = juce::roundToInt (oversampler.getLatencyInSamples());
    for (auto& line : dryLines)
        line.assign ((size_t) juce::jmax (1, latencySamples), 0.0f);
    dryWritePos = 0;

    for (int c = 0; c < 2; ++c)
    {
        preEmphasis[c].clear();
        deEmphasis[c].clear();
        bassLow[c] = bassBand[c] = 0.0f;
        lowPassState[c] = 0.0f;
    }
    lastDrive = -1.0f;
    driveSmoothed = -1.0f;
}

void SaturationStage::reset()
{
    oversampler.reset();
    for (int c = 0; c < 2; ++c)
    {
        preEmphasis[c].clear();
        deEmphasis[c].clear();
        bassLow[c] = bassBand[c] = 0.0f;
        lowPassState[c] = 0.0f;
    }
}

void SaturationStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters, bool on) noexcept
{
    process (buffer, ParameterAccess::read (parameters, "satDrive", 0.0f), ParameterAccess::read (parameters, "satMix", 1.0f), on);
}

void SaturationStage::process (juce::AudioBuffer<float>& buffer, float drive, float mix, bool on) noexcept
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (preparedBlockSize < 1 || channels < 1 || n < 1)
        return;

    mixSmoother.setTargetValue (mix);

    // The oversampler and the dry buffer hold preparedBlockSize samples: a longer block goes through in pieces.
    // Drive smoothing per piece composes to the same curve as once over the whole block.
    juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, n - start);
        processPiece (whole.getSubBlock ((size_t) start, (size_t) length), drive, on);
    }
}

void SaturationStage::bypassPiece (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int channels = (int) block.getNumChannels();
    const int n = (int) block.getNumSamples();
    if (latencySamples > 0)
    {
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* x = block.getChannelPointer ((size_t) c) + i;
                std::swap (*x, dryLines[c][(size_t) dryWritePos]);
            }
            if (++dryWritePos >= latencySamples)
                dryWritePos = 0;
        }
    }
    mixSmoother.skip (n);
}

void SaturationStage::processPiece (juce::dsp::AudioBlock<float> block, float drive, bool on) noexcept
{
    const int channels = (int) block.getNumChannels();
    const int n = (int) block.getNumSamples();
    const float fs = (float) sampleRate;

    // Drive, smoothed once per piece.
    const float d = drive;
    if (driveSmoothed < 0.0f)
        driveSmoothed = d;
    else
    {
        float b = driveSmoothed + (d - driveSmoothed) * (float) (1.0 - std::exp (-(double) n / (driveSmoothingSeconds * sampleRate)));
        if (std::abs (b - d) < 1.0e-4f)
            b = d;
        driveSmoothed = b;
    }
    const float b = driveSmoothed;

    // Off, or no drive at all: the compensation delay alone, once the curve has faded out.
    const bool engaged = on && ! (b < driveFloor && d < driveFloor);
    if (! switchKnown)
    {
        switchFade.setCurrentAndTargetValue (engaged ? 1.0f : 0.0f);
        switchKnown = true;
    }
    else
    {
        switchFade.setTargetValue (engaged ? 1.0f : 0.0f);
    }
    if (! engaged && ! switchFade.isSmoothing())
    {
        bypassPiece (block);
        return;
    }

    // Dry copy, delayed by the latency like the wet path.
    for (int c = 0; c < channels; ++c)
        if (latencySamples < 1)
            juce::FloatVectorOperations::copy (dryBuffer.getWritePointer (c), block.getChannelPointer ((size_t) c), n);
    if (latencySamples >= 1)
    {
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto& line = dryLines[c][(size_t) dryWritePos];
                dryBuffer.getWritePointer (c)[i] = line;
                line = block.getChannelPointer ((size_t) c)[i];
            }
            if (++dryWritePos >= latencySamples)
                dryWritePos = 0;
        }
    }

    // Emphasis design follows the smoothed drive.
    if (b != lastDrive)
    {
        lastDrive = b;
        const float lift = emphasisPerDrive * b + 1.0f;
        for (int c = 0; c < 2; ++c)
        {
            makeHighShelf (preEmphasis[c].c, emphasisHz, emphasisQ, lift, fs);
            makeHighShelf (deEmphasis[c].c, emphasisHz, emphasisQ, 1.0f / lift, fs);
        }
    }

    // Pre-emphasis.
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getChannelPointer ((size_t) c);
        for (int i = 0; i < n; ++i)
            x[i] = preEmphasis[c].process (x[i]);
    }

    // The curve at four times the rate.
    const float t = 9.0f * b + 1.0f;
    const float X = std::tanh (t);
    const float Y = std::tanh (negativeHalfDrive * t);
    const float Z = 0.05f * b / (t * t);
    const float invX = 1.0f / X, invY = 1.0f / Y;
    {
        auto up = oversampler.processSamplesUp (block);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            float* x = up.getChannelPointer (c);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
            {
                const float u = t * x[i];
                x[i] = std::abs (u) * u * Z + (u >= 0.0f ? std::tanh (u) * invX : std::tanh (negativeHalfDrive * u) * invY);
            }
        }
        oversampler.processSamplesDown (block);
    }

    // Bass bump, top roll-off, level, de-emphasis.
    const float f = 2.0f * (float) std::sin (bassBumpOmega / sampleRate);
    const float bump = bassBumpPerDrive * b;
    const float k = (float) std::exp (-juce::MathConstants<double>::twoPi * (rollOffTopHz - rollOffRangeHz * (double) (b * b)) / sampleRate);
    const float level = 1.0f / (0.5f * b + 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getChannelPointer ((size_t) c);
        float low = bassLow[c], band = bassBand[c], y = lowPassState[c];
        auto& de = deEmphasis[c];
        for (int i = 0; i < n; ++i)
        {
            float v = x[i];
            low += f * band;
            band += f * (v - low - 0.5f * band);
            v += bump * band;
            y += (v - y) * (1.0f - k);
            x[i] = de.process (y * level);
        }
        bassLow[c] = std::abs (low) < stateFloor ? 0.0f : low;
        bassBand[c] = std::abs (band) < stateFloor ? 0.0f : band;
        lowPassState[c] = y;
    }

    // Mix with the delayed dry copy; a switch's fade scales the mix.
    if (! mixSmoother.isSmoothing() && mixSmoother.getCurrentValue() >= 0.9999f && ! switchFade.isSmoothing())
    {
        mixSmoother.skip (n);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const float c = mixSmoother.getNextValue() * switchFade.getNextValue();
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = block.getChannelPointer ((size_t) ch);
            x[i] = (1.0f - c) * dryBuffer.getReadPointer (ch)[i] + c * x[i];
        }
    }
}
