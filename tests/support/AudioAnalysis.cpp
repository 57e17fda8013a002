/*
 * Measures test audio without changing it: levels in dB (RMS of one channel, peak over all
 * channels, magnitude at one frequency by a Hann-windowed Goertzel filter), fundamental frequency
 * by normalised autocorrelation, cents between two frequencies, and the largest sample-to-sample
 * step. Each function reads the samples start to start + count of a juce::AudioBuffer. Levels
 * below 1e-10 report -200 dB so that silence never reaches log10 of zero.
 */
#include "support/AudioAnalysis.h"
#include <cmath>

namespace kelvo::test
{
    double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
    {
        double sum = 0.0;
        for (int i = start; i < start + count; ++i)
        {
            const double x = audio.getSample (channel, i);
            sum += x * x;
        }
        // std::max (1, count) keeps an empty range from dividing by zero: its sum stays 0, so the
        // result is -200.
        const double rms = std::sqrt (sum / std::max (1, count));
        return rms > 1.0e-10 ? 20.0 * std::log10 (rms) : -200.0;
    }

    double peakDb (const juce::AudioBuffer<float>& audio, int start, int count)
    {
        float peak = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            peak = std::max (peak, audio.getMagnitude (c, start, count));
        return peak > 1.0e-10f ? 20.0 * std::log10 ((double) peak) : -200.0;
    }

    double estimateFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int count,
                              double sampleRate, double expectedHz)
    {
        const float* x = audio.getReadPointer (channel, start);
        // The search spans half an octave either way, e.g. 48000 Hz and 440 Hz expected: minLag
        // floor (77.14) = 77, maxLag ceil (154.28) = 155, capped at count / 2.
        const int minLag = std::max (2, (int) std::floor (sampleRate / (expectedHz * std::sqrt (2.0))));
        const int maxLag = std::min (count / 2, (int) std::ceil (sampleRate / (expectedHz / std::sqrt (2.0))));
        if (maxLag <= minLag + 2)
            return 0.0;

        // Sized so that x[i + lag] stays inside the range for every lag searched.
        const int window = count - maxLag - 1;
        auto correlation = [&] (int lag)
        {
            double sum = 0.0, energyA = 0.0, energyB = 0.0;
            for (int i = 0; i < window; ++i)
            {
                sum += (double) x[i] * x[i + lag];
                energyA += (double) x[i] * x[i];
                energyB += (double) x[i + lag] * x[i + lag];
            }
            return energyA > 0.0 && energyB > 0.0 ? sum / std::sqrt (energyA * energyB) : 0.0;
        };

        int best = minLag;
        double bestValue = -2.0;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (const double c = correlation (lag); c > bestValue)
            {
                bestValue = c;
                best = lag;
            }
        // A best lag at either end of the search has no neighbour on both sides to refine with,
        // and a peak correlation below 0.5 counts as nothing periodic.
        if (bestValue < 0.5 || best <= minLag || best >= maxLag)
            return 0.0;

        const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
        const double denominator = a - 2.0 * b + c;
        // Vertex of the parabola through the three correlations, e.g. a 0.9, b 1.0, c 0.96: offset
        // 0.5 * -0.06 / -0.14 = 0.21 lag, toward the larger neighbour.
        const double offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
        return sampleRate / ((double) best + offset);
    }

    double centsBetween (double frequency, double reference)
    {
        // For example, 880 Hz against 440 Hz gives 1200 cents.
        return 1200.0 * std::log2 (frequency / reference);
    }

    float largestStep (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
    {
        float step = 0.0f;
        for (int i = start + 1; i < start + count; ++i)
            step = std::max (step, std::abs (audio.getSample (channel, i) - audio.getSample (channel, i - 1)));
        return step;
    }

    double levelAtDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count, double sampleRate, double hz)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        double s1 = 0.0, s2 = 0.0;
        const double coefficient = 2.0 * std::cos (w);
        for (int i = 0; i < count; ++i)
        {
            // Hann window, so that neighbouring partials do not leak into the probe.
            const double window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (count - 1));
            const double s = audio.getSample (channel, start + i) * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // The Hann window's weights add up to about count / 2, so a full-scale sine at hz comes
        // out near amplitude 1, which is 0 dB.
        const double amplitude = 2.0 * std::sqrt (std::max (0.0, power)) / (count * 0.5);
        return amplitude > 1.0e-10 ? 20.0 * std::log10 (amplitude) : -200.0;
    }
}
