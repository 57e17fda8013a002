// Shared by the colour and nostalgia stage tests: reference responses of the cookbook filters worked out in
// double precision from their textbook formulas, gain measurement with sines, and the abuse every stage must
// survive.
#pragma once

#include "support/AudioAnalysis.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>

namespace kelvo::test
{
    constexpr double testPi = 3.14159265358979323846;

    /** A biquad's coefficients, not normalised (a0 kept), in double precision. */
    struct ReferenceBiquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

        std::complex<double> at (double hz, double fs) const
        {
            const auto z1 = std::polar (1.0, -2.0 * testPi * hz / fs);
            const auto z2 = z1 * z1;
            return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
        }
    };

    /** Cookbook shelf; alpha given (slope or Q form), A = 10^(dB/40). */
    inline ReferenceBiquad referenceShelf (double A, double alpha, double w0, bool high)
    {
        const double c = std::cos (w0), s2 = 2.0 * std::sqrt (A) * alpha;
        if (high)
            return { A * ((A + 1) + (A - 1) * c + s2), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s2),
                     (A + 1) - (A - 1) * c + s2, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s2 };
        return { A * ((A + 1) - (A - 1) * c + s2), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s2),
                 (A + 1) + (A - 1) * c + s2, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s2 };
    }

    /** Slope-form shelf (S = 0.5). */
    inline ReferenceBiquad slopeShelf (double db, double hz, bool high, double fs)
    {
        const double A = std::pow (10.0, db / 40.0), w0 = 2 * testPi * hz / fs;
        return referenceShelf (A, std::sin (w0) / 2 * std::sqrt (A + 1 / A + 2), w0, high);
    }

    /** Q-form high shelf with a linear gain. */
    inline ReferenceBiquad qHighShelf (double gain, double hz, double q, double fs)
    {
        const double w0 = 2 * testPi * hz / fs;
        return referenceShelf (std::sqrt (gain), std::sin (w0) / (2 * q), w0, true);
    }

    inline ReferenceBiquad peaking (double db, double hz, double q, double fs)
    {
        const double A = std::pow (10.0, db / 40.0), w0 = 2 * testPi * hz / fs, alpha = std::sin (w0) / (2 * q);
        return { 1 + alpha * A, -2 * std::cos (w0), 1 - alpha * A, 1 + alpha / A, -2 * std::cos (w0), 1 - alpha / A };
    }

    /** Butterworth high-pass (Q = 1/√2). */
    inline ReferenceBiquad butterworthHighPass (double hz, double fs)
    {
        const double w0 = 2 * testPi * hz / fs, c = std::cos (w0), alpha = std::sin (w0) / std::sqrt (2.0);
        return { (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha };
    }

    /** The trapezoidal state-variable low-pass is the bilinear image of 1 / (s² + k·s + 1) with its corner
        pre-warped: at the probe, s = j·tan(π·hz/fs) / tan(π·fc/fs). */
    inline std::complex<double> svfLowPass (double fc, double k, double hz, double fs)
    {
        const std::complex<double> s (0.0, std::tan (testPi * hz / fs) / std::tan (testPi * fc / fs));
        return 1.0 / (s * s + k * s + 1.0);
    }

    /** One-pole low-pass z += (x − z)·c. */
    inline std::complex<double> onePole (double coefficient, double hz, double fs)
    {
        const auto z1 = std::polar (1.0, -2.0 * testPi * hz / fs);
        return coefficient / (1.0 - (1.0 - coefficient) * z1);
    }

    inline double toDb (std::complex<double> h) { return 20.0 * std::log10 (std::abs (h)); }

    /** A stereo block processor: the same call a stage gets from the block road. */
    using StereoProcess = std::function<void (float* left, float* right, int numSamples)>;

    /** Gain (dB) of a stage for a sine, per channel: one second of the sine at the amplitude in blocks of 256,
        the level of the last half second at the probe against the input's. */
    inline double sineGainDb (const StereoProcess& process, double fs, double hz, float amplitude = 0.25f, int channel = 0)
    {
        const int n = (int) fs;
        juce::AudioBuffer<float> audio (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                audio.setSample (c, i, amplitude * (float) std::sin (2.0 * testPi * hz * i / fs));
        const auto input = audio;
        for (int i = 0; i < n; i += 256)
            process (audio.getWritePointer (0, i), audio.getWritePointer (1, i), std::min (256, n - i));
        return levelAtDb (audio, channel, n / 2, n / 2, fs, hz) - levelAtDb (input, channel, n / 2, n / 2, fs, hz);
    }

    /** Extreme inputs that a stage must come through finite and with its output bounded by a multiple of its
        input peak: ±1 full-scale steps, 1e30 spikes and steps, denormals and noise, each from a fresh
        preparation; and noise right after 1e30 steps, which must be back under the bound within half a second. */
    inline void expectFiniteUnderExtremes (const std::function<void()>& prepare,
                                           const std::function<void (juce::AudioBuffer<float>&)>& process, float gainBound,
                                           const std::string& what)
    {
        struct Signal { const char* name; float peak; std::function<float (int, int)> at; };
        const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
        const Signal signals[] = {
            { "+-1 steps", 1.0f, [] (int i, int c) { return ((i / 300 + c) % 2 == 0) ? 1.0f : -1.0f; } },
            { "1e30 spikes", 1.0e30f, [] (int i, int c) { return i % 211 == c ? ((i / 211) % 2 ? 1.0e30f : -1.0e30f) : 0.0f; } },
            { "1e30 steps", 1.0e30f, [] (int i, int) { return ((i / 4000) % 2) ? 1.0e30f : -1.0e30f; } },
            { "denormals", denormal, [denormal] (int i, int c) { return (float) ((i + c) % 3 - 1) * denormal; } },
            { "silence", 0.0f, [] (int, int) { return 0.0f; } },
            { "noise", 1.0f, [] (int i, int c) { return (float) std::sin (i * 12.9898 + c * 78.233); } },
        };
        const int length = 48000;
        auto run = [&] (const Signal& signal, int from)
        {
            juce::AudioBuffer<float> audio (2, length);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    audio.setSample (c, i, signal.at (i, c));
            for (int start = 0; start < length; start += 500)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (500, length - start));
                process (block);
            }
            bool finite = true;
            float peak = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    finite = finite && std::isfinite (audio.getSample (c, i));
                    if (i >= from)
                        peak = std::max (peak, std::abs (audio.getSample (c, i)));
                }
            EXPECT_TRUE (finite) << what << ", " << signal.name;
            // The bound allows for a small noise floor a stage may add of its own.
            EXPECT_LE (peak, gainBound * signal.peak + 0.1f) << what << ", " << signal.name;
        };
        for (const auto& signal : signals)
        {
            prepare();
            run (signal, 0);
        }
        prepare();
        run (signals[2], 0);
        run (signals[5], length / 2);
    }
}
