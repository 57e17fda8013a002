#include "dsp/PadLayer.h"
#include "dsp/Turns.h"
#include "processor/ParameterAccess.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** The capture ring holds the last four seconds of playing. */
    constexpr double captureSeconds = 4.0;
    /** A loop is taken once a sixteenth of the ring (a quarter of a second) has been recorded. */
    constexpr int minimumLoopShare = 16;
    /** Only blocks with a sample above this start filling an empty ring for a loop. */
    constexpr float captureThreshold = 1.0e-4f;

    /** Loop seams are crossfaded over this many samples; short loops (below twice the long fade) use the short one. */
    constexpr int longSeamFade = 2048, shortSeamFade = 1024;

    /** Grain lengths: 256·2^(4·"padGrain") samples, kept within these. */
    constexpr int shortestGrain = 128, longestGrain = 8192;

    /** Bloom: below this "padBloom" is off; above it the swell's time constant is 2.35·b² + 0.15 s in and 1.6
        times that out. */
    constexpr float bloomOff = 0.005f;
    constexpr float bloomTimeSquare = 2.35f, bloomTimeFloor = 0.15f, bloomReleaseRatio = 1.6f;
    /** Source level above which the bloom swells in, and the level follower's time constant. */
    constexpr float bloomGate = 1.0e-4f;
    constexpr double followerSeconds = 0.02;

    /** Smoother ramps: size and diffusion move slowly (they change line lengths), the rest over 20 ms. */
    constexpr double slowRampSeconds = 0.05, fastRampSeconds = 0.02;

    /** Atmosphere macro pulls: where each setting goes at macro 1, and where the shimmer and depth pulls begin. */
    constexpr float macroFloor = 1.0e-4f;
    constexpr float macroSize = 0.7f, macroDecay = 0.85f, macroDiffusion = 0.96f, macroShimmer = 0.55f,
                    macroDepth = 0.55f, macroDamping = 0.22f, macroMix = 0.85f;
    constexpr float macroMixCurve = 0.85f;
    constexpr float macroShimmerStart = 0.3f, macroShimmerCurve = 1.6f;
    constexpr float macroDepthStart = 0.45f, macroDepthCurve = 1.8f;

    /** Below these the mix target counts as off and the mix as gone. */
    constexpr float mixOffTarget = 0.001f, mixGone = 1.0e-4f;
    /** The tail follower: its rate per sample, the level below which the tail is gone, the level below which
        silent input may start the rest count, and its decay per sample while the network rests. */
    constexpr float tailRate = 5.0e-4f, tailGone = 1.0e-5f, tailQuiet = 1.0e-6f, restingTailDecay = 1.0f - 5.0e-4f;
    /** Input peaks at or below this count as silence. */
    constexpr float silentInputPeak = 1.0e-7f;

    /** Width: the decorrelators come in above "padWidth" 0.75 and are fully in at 1. */
    constexpr float decorrelationStart = 0.75f, decorrelationSlope = 4.0f;
    constexpr float decorrelatorCoefficient = 0.5f;
    /** Decorrelator lengths in seconds: the first two on the left, the last two on the right. */
    constexpr double decorrelatorSeconds[4] = { 0.0071, 0.0113, 0.0089, 0.0137 };

    inline float moveToward (float value, float target, float rising, float falling) noexcept
    {
        return value + (target - value) * (target > value ? rising : falling);
    }
}

inline float PadLayer::Decorrelator::process (float in) noexcept
{
    const float out = line[(size_t) pos] - decorrelatorCoefficient * in;
    line[(size_t) pos] = in + decorrelatorCoefficient * out;
    if (++pos >= (int) line.size())
        pos = 0;
    return out;
}

PadLayer::PadLayer() = default;

int PadLayer::grainLengthFor (float grain) noexcept
{
    return juce::jlimit (shortestGrain, longestGrain, (int) std::lround (256.0 * std::pow (2.0, 4.0 * (double) grain)));
}

bool PadLayer::isSilent() const noexcept
{
    return ! enabled && mixSmoother.getCurrentValue() < mixGone && tailLevel < tailGone;
}

void PadLayer::prepare (double newSampleRate, int)
{
    const int ringLength = (int) (captureSeconds * newSampleRate);
    if (capture.getNumChannels() != 2 || capture.getNumSamples() != ringLength)
        capture.setSize (2, ringLength);
    capture.clear();
    writePos = filled = 0;
    loopCaptured = false;
    loopStart = loopLength = 0;
    playPos = 0.0;

    shimmer.prepare (newSampleRate);

    for (auto* s : { &sizeSmoother, &diffusionSmoother })
        s->reset ((int) std::floor (slowRampSeconds * newSampleRate));
    for (auto* s : { &shimmerSmoother, &decaySmoother, &mixSmoother })
        s->reset ((int) std::floor (fastRampSeconds * newSampleRate));

    freezeLeft.prepare();
    freezeRight.prepare();

    sampleRate = newSampleRate;
    bloomLevel = 0.0f;
    bloomGain = 1.0f;
    silentSamples = 0;
    followerCoefficient = (float) (1.0 - std::exp (-1.0 / (followerSeconds * newSampleRate)));
    for (size_t i = 0; i < decorrelators.size(); ++i)
    {
        int length = (int) (newSampleRate * decorrelatorSeconds[i]);
        if (length < 2)
            length = 1;
        decorrelators[i].line.assign ((size_t) length, 0.0f);
        decorrelators[i].pos = 0;
    }
}

void PadLayer::record (const float* const* channels, int numChannels, int n) noexcept
{
    const int v = capture.getNumSamples();
    int done = 0;
    while (done < n)
    {
        const int run = std::min (n - done, v - writePos);
        for (int c = 0; c < numChannels; ++c)
            std::copy (channels[c] + done, channels[c] + done + run, capture.getWritePointer (c, writePos));
        writePos += run;
        if (writePos >= v)
            writePos = 0;
        done += run;
    }
    filled = std::min (v, filled + n);
}

inline void PadLayer::moveBloom (float level) noexcept
{
    bloomLevel += (level - bloomLevel) * followerCoefficient;
    bloomGain = moveToward (bloomGain, bloomLevel > bloomGate ? 1.0f : 0.0f, bloomAttack, bloomRelease);
}

void PadLayer::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (2, buffer.getNumChannels());
    const int v = capture.getNumSamples();
    if (n <= 0 || channels <= 0 || v <= 0) // not prepared
        return;

    using ParameterAccess::read;
    const bool padOn = read (parameters, "padOn", 0.0f) > 0.5f;
    float mix = enabled ? read (parameters, "padMix", 0.5f) : 0.0f;
    float shimmerAmount = read (parameters, "padShimmer", 0.5f);
    float decay = read (parameters, "padDecay", 0.7f);
    const float lowCut = read (parameters, "padLowCut", 60.0f);
    const float highCut = read (parameters, "padHighCut", 10000.0f);
    const float preDelay = read (parameters, "padPreDelay", 0.0f);
    const float modRate = read (parameters, "padModRate", 0.5f);
    float modDepth = read (parameters, "padModDepth", 0.5f);
    const float width = read (parameters, "padWidth", 0.75f);
    const bool loopOn = read (parameters, "padLoop", 0.0f) > 0.5f;
    const bool reverse = read (parameters, "padReverse", 0.0f) > 0.5f;
    const int interval = (int) read (parameters, "padShimmerInterval", 0.0f);
    float diffusion = read (parameters, "padDiffusion", 0.92f);
    float size = read (parameters, "padSize", 0.6f);
    // "padDamping" is read and pulled by the atmosphere macro like the other pad settings, but no stage of the
    // network damps with it yet: it is kept in the targets so that a damping stage can take it up unchanged.
    float damping = read (parameters, "padDamping", 0.2f);

    const int grainLength = grainLengthFor (read (parameters, "padGrain", 0.5f));
    for (auto& cloud : shimmer.grainClouds)
        cloud.grainLength = grainLength;

    const float bloom = read (parameters, "padBloom", 0.0f);
    if (bloom > bloomOff)
    {
        const double w = bloomTimeSquare * bloom * bloom + bloomTimeFloor;
        bloomAttack = (float) (1.0 - std::exp (-1.0 / (w * sampleRate)));
        bloomRelease = (float) (1.0 - std::exp (-1.0 / (bloomReleaseRatio * w * sampleRate)));
    }
    else
    {
        bloomGain = 1.0f;
        bloomAttack = bloomRelease = 1.0f;
    }

    const float macro = read (parameters, "atmosphereMacro", 0.0f);
    if (macro > macroFloor)
    {
        const float m = macro;
        const float c = std::pow (m, macroMixCurve);
        const float vPull = m > macroShimmerStart ? std::pow (juce::jlimit (0.0f, 1.0f, (m - macroShimmerStart) / (1.0f - macroShimmerStart)), macroShimmerCurve) : 0.0f;
        const float qPull = m > macroDepthStart ? std::pow (juce::jlimit (0.0f, 1.0f, (m - macroDepthStart) / (1.0f - macroDepthStart)), macroDepthCurve) : 0.0f;
        size += (macroSize - size) * m;
        decay += (macroDecay - decay) * m;
        diffusion += (macroDiffusion - diffusion) * m;
        damping += (macroDamping - damping) * m;
        shimmerAmount += (macroShimmer - shimmerAmount) * vPull;
        modDepth += (macroDepth - modDepth) * qPull;
        mix = padOn ? mix + (macroMix - mix) * c : macroMix * c;
    }
    else if (! padOn)
    {
        mix = 0.0f;
    }
    targets = { size, decay, diffusion, shimmerAmount, modDepth, damping, mix };

    diffusionSmoother.setTargetValue (diffusion);
    sizeSmoother.setTargetValue (size);
    shimmerSmoother.setTargetValue (shimmerAmount);
    decaySmoother.setTargetValue (decay);
    mixSmoother.setTargetValue (mix);
    shimmer.modDepth = modDepth;
    shimmer.modRate = modRate;

    // Capture: the ring follows the playing while the loop is off; switched on, it takes its loop at once from
    // a full ring, or records blocks with signal until it holds a quarter of a second.
    float* const* io = buffer.getArrayOfWritePointers();
    float peak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, buffer.getMagnitude (c, 0, n));

    if (! loopOn)
    {
        record (io, channels, n);
        loopCaptured = false;
    }
    else if (! loopCaptured)
    {
        if (filled < v / minimumLoopShare && peak > captureThreshold)
            record (io, channels, n);
        if (filled >= v / minimumLoopShare)
        {
            loopLength = filled;
            playPos = 0.0;
            loopStart = (v + (writePos - filled) % v) % v;
            loopCaptured = true;
            freezeLeft.reset();
            freezeRight.reset();
        }
    }

    if (mix < mixOffTarget && ! mixSmoother.isSmoothing() && mixSmoother.getCurrentValue() < mixGone && tailLevel < tailGone)
        return;

    const bool playLoop = loopOn && loopCaptured;
    const int fade = (playLoop && loopLength >= 1 && loopLength <= 2 * longSeamFade - 1) ? shortSeamFade : longSeamFade;

    float* left = io[0];
    float* right = channels > 1 ? io[1] : nullptr;

    if (peak <= silentInputPeak && ! loopOn && tailLevel < tailQuiet)
        silentSamples += n;
    else
        silentSamples = 0;

    if (isNetworkResting())
    {
        for (int i = 0; i < n; ++i)
        {
            moveBloom (0.0f);
            sizeSmoother.getNextValue();
            diffusionSmoother.getNextValue();
            shimmerSmoother.getNextValue();
            decaySmoother.getNextValue();
            const float dry = 1.0f - mixSmoother.getNextValue();
            left[i] *= dry;
            if (right != nullptr)
                right[i] *= dry;
            tailLevel *= restingTailDecay;
        }
        return;
    }

    const float* ringLeft = capture.getReadPointer (0);
    const float* ringRight = capture.getReadPointer (channels > 1 ? 1 : 0);
    const bool seamFade = playLoop && 2 * fade < loopLength;
    const int loopEndStart = seamFade ? fade : 0; // where the loop resumes after its end
    const float decorrelation = juce::jlimit (0.0f, 1.0f, (width - decorrelationStart) * decorrelationSlope);
    const float sideGain = width; // (wl - wr) / 2 · (2 · width)
    const float fadeScale = halfPi / (float) fade;

    for (int i = 0; i < n; ++i)
    {
        float sl = left[i];
        float sr = right != nullptr ? right[i] : sl;

        if (playLoop)
        {
            const int p = (int) playPos;
            const int index = (loopStart + p) % v;
            sl = ringLeft[index];
            sr = ringRight[index];
            if (seamFade)
            {
                if (reverse && p < fade)
                {
                    const float angle = (float) p * fadeScale;
                    const int end = (loopLength + loopStart + p - fade) % v;
                    const float ce = std::cos (angle), se = std::sin (angle);
                    sl = ce * ringLeft[end] + se * sl;
                    sr = ce * ringRight[end] + se * sr;
                }
                else if (! reverse && p >= loopLength - fade)
                {
                    const float angle = (float) (p + fade - loopLength) * fadeScale;
                    const int begin = (p + fade + loopStart - loopLength) % v;
                    const float ce = std::cos (angle), se = std::sin (angle);
                    sl = se * ringLeft[begin] + ce * sl;
                    sr = se * ringRight[begin] + ce * sr;
                }
            }

            float fl = 0.0f, fr = 0.0f;
            freezeLeft.processSample (sl, fl, ! reverse);
            freezeRight.processSample (sr, fr, ! reverse);
            if (! reverse)
            {
                sl = fl;
                sr = fr;
            }
        }

        moveBloom ((std::abs (sl) + std::abs (sr)) * 0.5f);

        const float diffusionNow = diffusionSmoother.getNextValue();
        const float sizeNow = sizeSmoother.getNextValue();
        const float shimmerNow = shimmerSmoother.getNextValue();
        const float decayNow = decaySmoother.getNextValue();
        float wl = 0.0f, wr = 0.0f;
        shimmer.process (sl * bloomGain, sr * bloomGain, wl, wr, shimmerNow, decayNow, interval, diffusionNow, sizeNow,
                         lowCut, highCut, preDelay);

        if (decorrelation > 0.0f)
        {
            const float dl = decorrelators[1].process (decorrelators[0].process (wl));
            const float dr = decorrelators[3].process (decorrelators[2].process (wr));
            wl += (dl - wl) * decorrelation;
            wr += (dr - wr) * decorrelation;
        }

        const float side = (wl - wr) * sideGain;
        const float mid = (wl + wr) * 0.5f;
        wl = mid + side;
        wr = mid - side;

        const float c = mixSmoother.getNextValue();
        left[i] = c * wl + (1.0f - c) * left[i];
        if (right != nullptr)
            right[i] = c * wr + (1.0f - c) * right[i];

        if (playLoop)
        {
            if (reverse)
            {
                playPos -= 1.0;
                if (playPos < 0.0)
                    playPos = (double) (loopLength - 1 - loopEndStart);
            }
            else
            {
                playPos += 1.0;
                if (playPos >= (double) loopLength)
                    playPos = (double) loopEndStart;
            }
        }

        tailLevel += (std::abs (c * wl) - tailLevel) * tailRate;
    }
}
