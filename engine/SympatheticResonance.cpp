#include "engine/SympatheticResonance.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Below this amount the resonance is inaudible: the whole model is skipped, dampers included. */
    constexpr float minimumResonanceAmount = 0.001f;
    /** After this much exactly silent input the strings stop being run (they keep their state): the model's
        whole cost goes away while the instrument is idle. */
    constexpr double silenceSeconds = 3.0;
    /** Silence is counted against this rate when the model has no usable rate. */
    constexpr int64_t fallbackSilenceFrames = 48000;

    /** The output drives the strings this softly, so that a full-scale block keeps the loops far from their
        soft limit. */
    constexpr float excitationGain = 0.03f;
    /** Strength of the soft limit in every string loop: keeps a loop bounded whatever drives it. */
    constexpr float loopSoftLimit = 0.3f;
    /** Values of the loss low-passes below this are flushed to zero (no denormals in long tails). */
    constexpr float flushBelow = 1.0e-15f;

    /** Loop low-pass of a string: brighter for higher notes. */
    constexpr float lossCoeffBase = 0.15f, lossCoeffPerNote = 0.25f / 127.0f;
    /** Loop gain per pass at 44.1 kHz: bass strings ring longest. */
    constexpr float decayBass = 0.997f, decayMiddle = 0.995f, decayTreble = 0.99f;
    constexpr int middleFromNote = 48, trebleFromNote = 84;
    /** The loops are tuned at this rate; other rates scale the gain per pass. */
    constexpr double decayReferenceRate = 44100.0;
    /** The DC blocker in each string loop. */
    constexpr double stringDcBlockerHz = 20.0;

    /** Inharmonicity of the partial lines, rising towards the treble. */
    constexpr double inharmonicityBase = 0.0001, inharmonicitySpan = 0.005;
    /** The partial lines lose highs faster than the string and ring a little shorter. */
    constexpr float partialLossScale = 1.5f, partialFeedback = 0.98f;

    /** High lines: their loss low-pass, and their share of the output. */
    constexpr float highLineLoss = 0.3f, highLineMix = 0.1f;
    /** A high line is made only when twice its note lies safely below the Nyquist frequency. */
    constexpr double highLineNyquistShare = 0.45;

    /** Share of the body bands in the output, and the output's overall scale. */
    constexpr float bodyMix = 0.3f, outputScale = 0.5f;

    /** Body resonances of the instrument: frequency, gain and damping (1/Q). */
    struct BodyBandSetting { float frequency, gain, k; };
    constexpr std::array<BodyBandSetting, SympatheticResonance::numBodyBands> bodyBandSettings { {
        { 120.0f, 0.08f, 0.25f },
        { 250.0f, 0.06f, 1.0f / 3.0f },
        { 450.0f, 0.04f, 0.2f },
        { 800.0f, 0.03f, 1.0f / 6.0f },
        { 1200.0f, 0.02f, 0.25f },
        { 2000.0f, 0.015f, 1.0f / 3.0f },
        { 3500.0f, 0.01f, 0.2f },
        { 6000.0f, 0.008f, 1.0f / 3.0f },
    } };

    /** Nearest integer, halves away from zero. */
    int roundedLength (double x)
    {
        return std::max (1, (int) std::lround (x));
    }

    double noteHz (int stringIndex)
    {
        return 440.0 * std::pow (2.0, (stringIndex - 48) / 12.0);
    }

    float flushedStringLevel (float x) noexcept
    {
        return std::abs (x) < flushBelow ? 0.0f : x;
    }
}

//==============================================================================
void SympatheticResonance::KeyResonator::prepare (double f0, double fs, int note)
{
    line.assign ((size_t) roundedLength (fs / f0), 0.0f);
    writeIndex = 0;
    lossState = 0.0f;
    lossCoeff = (float) note * lossCoeffPerNote + lossCoeffBase;

    const double base = note < middleFromNote ? decayBass : (note < trebleFromNote ? decayMiddle : decayTreble);
    decay = (float) std::pow (base, fs / decayReferenceRate);
    dcCoeff = (float) (1.0 - juce::MathConstants<double>::twoPi * stringDcBlockerHz / fs);

    const double position = (note - 21) / 87.0;
    const double inharmonicity = inharmonicitySpan * position * position + inharmonicityBase;
    for (int i = 0; i < numPartials; ++i)
    {
        const double p = i + 2;
        auto& partial = partials[(size_t) i];
        partial.line.assign ((size_t) roundedLength (fs / (std::sqrt (1.0 + p * p * inharmonicity) * p * f0)), 0.0f);
        partial.index = 0;
        partial.state = 0.0f;
        partial.gain = (float) (1.0 / (p * p));
    }
}

namespace
{
    using KeyResonator = SympatheticResonance::KeyResonator;
    constexpr std::size_t partialCount = (std::size_t) SympatheticResonance::numPartials;

    /** Runs several strings' fundamental lines side by side over the same frames, each string's output written
        to its own array. Each loop is one long serial chain of arithmetic; running a few at once lets the
        processor overlap them. Every string is computed exactly as on its own, its state held in locals for the
        run, where stores into the lines cannot alias it. */
    template <std::size_t lanes>
    void runStrings (KeyResonator* const* strings, const float* x, float* const* y, int frames) noexcept
    {
        float* data[lanes];
        int32_t length[lanes], w[lanes];
        float c[lanes], gain[lanes], pole[lanes], loss[lanes], previous[lanes], dc[lanes];

        for (std::size_t j = 0; j < lanes; ++j)
        {
            auto& s = *strings[j];
            data[j] = s.line.data();
            length[j] = (int32_t) s.line.size();
            w[j] = s.writeIndex;
            c[j] = s.lossCoeff;
            gain[j] = s.decay;
            pole[j] = s.dcCoeff;
            loss[j] = s.lossState;
            previous[j] = s.prevLoop;
            dc[j] = s.dcState;
        }

        for (int i = 0; i < frames; ++i)
        {
            const float in = x[i];
            for (std::size_t j = 0; j < lanes; ++j)
            {
                const float d = data[j][w[j]];
                loss[j] = flushedStringLevel (d + (loss[j] - d) * c[j]);
                const float v = gain[j] * loss[j];
                dc[j] = v - previous[j] + pole[j] * dc[j];
                previous[j] = v;
                data[j][w[j]] = dc[j] / (loopSoftLimit * std::abs (dc[j]) + 1.0f) + in;
                y[j][i] = d;
                if (++w[j] >= length[j])
                    w[j] = 0;
            }
        }

        for (std::size_t j = 0; j < lanes; ++j)
        {
            auto& s = *strings[j];
            s.writeIndex = w[j];
            s.lossState = loss[j];
            s.prevLoop = previous[j];
            s.dcState = dc[j];
        }
    }

    /** Runs a string's four partial lines side by side (they depend only on the excitation) and adds their
        outputs, in partial order, to the string's output already in y. */
    void runPartials (KeyResonator& s, const float* x, float* y, int frames) noexcept
    {
        const float pc = partialLossScale * s.lossCoeff;
        const float feedback = partialFeedback * s.decay;
        float* pd[partialCount];
        int32_t index[partialCount], length[partialCount];
        float state[partialCount], gain[partialCount];
        for (std::size_t p = 0; p < partialCount; ++p)
        {
            auto& partial = s.partials[p];
            pd[p] = partial.line.data();
            index[p] = partial.index;
            length[p] = (int32_t) partial.line.size();
            state[p] = partial.state;
            gain[p] = partial.gain;
        }

        for (int i = 0; i < frames; ++i)
        {
            const float in = x[i];
            float sum = y[i];
            for (std::size_t p = 0; p < partialCount; ++p)
            {
                const float e = pd[p][index[p]];
                state[p] = flushedStringLevel (e + (state[p] - e) * pc);
                pd[p][index[p]] = in * gain[p] + state[p] * feedback;
                if (++index[p] >= length[p])
                    index[p] = 0;
                sum += e * gain[p];
            }
            y[i] = sum;
        }

        for (std::size_t p = 0; p < partialCount; ++p)
        {
            s.partials[p].index = index[p];
            s.partials[p].state = state[p];
        }
    }

    bool hasPartialLines (const KeyResonator& s) noexcept
    {
        return std::all_of (s.partials.begin(), s.partials.end(), [] (const auto& p) { return ! p.line.empty(); });
    }
}

void SympatheticResonance::KeyResonator::process (const float* x, float* y, int frames, bool eco) noexcept
{
    if (line.empty())
    {
        std::fill (y, y + frames, 0.0f);
        return;
    }
    KeyResonator* self[] = { this };
    runStrings<1> (self, x, &y, frames);
    if (! eco && hasPartialLines (*this))
        runPartials (*this, x, y, frames);
}

void SympatheticResonance::KeyResonator::damp() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    lossState = 0.0f;
    prevLoop = dcState = 0.0f;
    for (auto& p : partials)
    {
        std::fill (p.line.begin(), p.line.end(), 0.0f);
        p.state = 0.0f;
    }
}

void SympatheticResonance::HighLine::clear() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    state = 0.0f;
}

//==============================================================================
SympatheticResonance::SympatheticResonance() = default;

void SympatheticResonance::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = newSampleRate;

    for (int k = 0; k < numStrings; ++k)
        strings[(size_t) k].prepare (noteHz (k), fs, k + lowestNote);

    for (size_t b = 0; b < bodyBands.size(); ++b)
    {
        auto& band = bodyBands[b];
        band.frequency = bodyBandSettings[b].frequency;
        band.gain = bodyBandSettings[b].gain;
        band.k = bodyBandSettings[b].k;
        band.g = (float) std::tan (juce::MathConstants<double>::pi * band.frequency / fs);
    }

    for (int k = 0; k < numStrings; ++k)
    {
        const double angle = k / 87.0 * juce::MathConstants<double>::halfPi;
        panLeft[(size_t) k] = (float) std::cos (angle);
        panRight[(size_t) k] = (float) std::sin (angle);
    }

    for (int j = 0; j < numHighLines; ++j)
    {
        const double f = noteHz (firstHighString + j);
        if (highLineNyquistShare * fs > 2.0 * f)
        {
            auto& high = highLines[(size_t) j];
            high.line.assign ((size_t) roundedLength (fs / (2.0 * f)), 0.0f);
            high.index = 0;
            high.state = 0.0f;
        }
    }
}

void SympatheticResonance::process (juce::AudioBuffer<float>& block, bool sustainDown, const std::array<bool, 128>& keyDown,
                                    float amount) noexcept
{
    if (amount < minimumResonanceAmount)
        return;

    // Dampers: a string that has just lost its freedom falls silent at once.
    for (int k = 0; k < numStrings; ++k)
    {
        const bool isFree = sustainDown || keyDown[(size_t) (k + lowestNote)];
        if (free[(size_t) k] && ! isFree)
        {
            strings[(size_t) k].damp();
            if (k >= firstHighString)
                highLines[(size_t) (k - firstHighString)].clear();
        }
        free[(size_t) k] = isFree;
    }

    const int n = block.getNumSamples();
    const int channels = block.getNumChannels();

    // Silence: after a while of exactly silent input the model rests until the input sounds again.
    bool sounding = false;
    for (int ch = 0; ch < channels && ! sounding; ++ch)
    {
        const float* data = block.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            if (data[i] != 0.0f)  // NaN counts as sounding too
            {
                sounding = true;
                break;
            }
    }
    if (sounding)
    {
        silentFrames = 0;
    }
    else
    {
        const int64_t limit = sampleRate > 0.0 ? (int64_t) (silenceSeconds * sampleRate) : fallbackSilenceFrames;
        if (silentFrames >= limit)
            return;
        silentFrames += n;
    }

    int freeCount = 0;
    for (int k = 0; k < numStrings; ++k)
        if (free[(size_t) k])
            freeStrings[(size_t) freeCount++] = k;
    if (freeCount == 0 || channels == 0)
        return;
    const float norm = freeCount >= 2 ? 1.0f / std::sqrt ((float) freeCount) : 1.0f;

    const bool eco = ecoMode.load (std::memory_order_relaxed);
    int highCount = 0;
    if (! eco)
        for (int f = 0; f < freeCount; ++f)
        {
            const int k = freeStrings[(size_t) f];
            if (k >= firstHighString && ! highLines[(size_t) (k - firstHighString)].line.empty())
                freeHighStrings[(size_t) highCount++] = k;
        }

    float* left = block.getWritePointer (0);
    float* right = channels >= 2 ? block.getWritePointer (1) : nullptr;
    const float outGain = outputScale * amount;

    for (int start = 0; start < n; start += chunkFrames)
    {
        const int m = std::min (chunkFrames, n - start);

        for (int i = 0; i < m; ++i)
        {
            // A sample that is not finite is heard as silence: in the loops and the body bands it would stay
            // for good. The block itself is left as it is for the output stage to clear.
            const float x = right != nullptr ? (left[start + i] + right[start + i]) * 0.5f : left[start + i];
            mono[(size_t) i] = std::isfinite (x) ? x : 0.0f;
            excitation[(size_t) i] = excitationGain * mono[(size_t) i];
        }
        std::fill_n (stringLeft.begin(), m, 0.0f);
        std::fill_n (stringRight.begin(), m, 0.0f);
        std::fill_n (highLeft.begin(), m, 0.0f);
        std::fill_n (highRight.begin(), m, 0.0f);

        // The free strings four at a time, then their outputs into the sums in ascending order.
        for (int f = 0; f < freeCount; f += stringLanes)
        {
            const int lanes = std::min (stringLanes, freeCount - f);
            KeyResonator* group[stringLanes];
            float* outputs[stringLanes];
            bool allComplete = true;
            for (int j = 0; j < lanes; ++j)
            {
                group[j] = &strings[(size_t) freeStrings[(size_t) (f + j)]];
                outputs[j] = stringOut[(size_t) j].data();
                allComplete = allComplete && ! group[j]->line.empty() && (eco || hasPartialLines (*group[j]));
            }

            if (lanes == stringLanes && allComplete)
            {
                runStrings<(std::size_t) stringLanes> (group, excitation.data(), outputs, m);
                if (! eco)
                    for (int j = 0; j < lanes; ++j)
                        runPartials (*group[j], excitation.data(), outputs[j], m);
            }
            else
            {
                for (int j = 0; j < lanes; ++j)
                    group[j]->process (excitation.data(), outputs[j], m, eco);
            }

            for (int j = 0; j < lanes; ++j)
            {
                const int k = freeStrings[(size_t) (f + j)];
                const float pl = panLeft[(size_t) k], pr = panRight[(size_t) k];
                const float* out = outputs[j];
                for (int i = 0; i < m; ++i)
                {
                    stringLeft[(size_t) i] += out[i] * pl;
                    stringRight[(size_t) i] += out[i] * pr;
                }
            }
        }

        for (int h = 0; h < highCount; ++h)
        {
            const int k = freeHighStrings[(size_t) h];
            auto& high = highLines[(size_t) (k - firstHighString)];
            float* data = high.line.data();
            const int length = (int) high.line.size();
            const float pl = highLineMix * panLeft[(size_t) k], pr = highLineMix * panRight[(size_t) k];
            for (int i = 0; i < m; ++i)
            {
                const float e = data[high.index];
                high.state = e + (high.state - e) * highLineLoss;
                data[high.index] = high.state * high.feedback + excitation[(size_t) i];
                highLeft[(size_t) i] += e * pl;
                highRight[(size_t) i] += e * pr;
                if (++high.index >= length)
                    high.index = 0;
            }
        }

        for (int i = 0; i < m; ++i)
        {
            const float in = mono[(size_t) i];
            float sum = 0.0f;
            for (auto& band : bodyBands)
            {
                const float v = (band.g * (in - band.s2) + band.s1) / (1.0f + band.g * (band.g + band.k));
                band.s1 = 2.0f * v - band.s1;
                band.s2 = 2.0f * (band.s2 + band.g * v) - band.s2;
                sum += v * band.gain;
            }
            body[(size_t) i] = sum;
        }

        for (int i = 0; i < m; ++i)
            left[start + i] += outGain * (norm * stringLeft[(size_t) i] + bodyMix * body[(size_t) i] + highLeft[(size_t) i]);
        if (right != nullptr)
            for (int i = 0; i < m; ++i)
                right[start + i] += outGain * (norm * stringRight[(size_t) i] + bodyMix * body[(size_t) i] + highRight[(size_t) i]);
    }
}
