// The spectral freeze on rendered audio: resynthesis that returns the input one frame late, a frozen spectrum
// that holds whatever the input does once the capture has ended, and the pass-through before preparation.
#include "dsp/SpectralFreeze.h"
#include "support/AudioAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace kelvo::test;

namespace
{
    constexpr double freezeRate = 48000.0;

    /** Runs a signal through a freeze, freezing as the request function says for each sample. */
    juce::AudioBuffer<float> run (SpectralFreeze& freeze, const std::function<float (int)>& input, int n,
                                  const std::function<bool (int)>& freezing)
    {
        juce::AudioBuffer<float> out (1, n);
        for (int i = 0; i < n; ++i)
        {
            float y = 0.0f;
            freeze.processSample (input (i), y, freezing (i));
            out.setSample (0, i, y);
        }
        return out;
    }

    float freezeSine (double hz, int i, float level = 0.5f)
    {
        return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / freezeRate);
    }
}

TEST (SpectralFreeze, UnfrozenItReturnsTheInputExactlyOneFrameLate)
{
    // Noise with two tones: a phase vocoder that mishandles phases smears noise first.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    const int n = 12 * SpectralFreeze::frameSize;
    std::vector<float> input ((size_t) n);
    for (int i = 0; i < n; ++i)
        input[(size_t) i] = u (rng) + freezeSine (440.0, i, 0.2f) + freezeSine (3111.0, i, 0.1f);

    auto freeze = std::make_unique<SpectralFreeze>();
    freeze->prepare();
    const auto out = run (*freeze, [&] (int i) { return input[(size_t) i]; }, n, [] (int) { return false; });

    // The error against the input at a lag, from the first full frame on.
    const auto errorAtLag = [&] (int lag)
    {
        float worst = 0.0f;
        for (int i = SpectralFreeze::frameSize + 4; i < n; ++i)
            worst = std::max (worst, std::abs (out.getSample (0, i) - input[(size_t) (i - lag)]));
        return worst;
    };
    EXPECT_EQ (SpectralFreeze::latencySamples, 2048);
    EXPECT_LT (errorAtLag (SpectralFreeze::latencySamples), 2.0e-4f);
    EXPECT_GT (errorAtLag (SpectralFreeze::latencySamples - 1), 0.05f);
    EXPECT_GT (errorAtLag (SpectralFreeze::latencySamples + 1), 0.05f);
    // Before the first frame has been added up the output is silent (the input of the first frame was silence).
    EXPECT_EQ (out.getMagnitude (0, 0, SpectralFreeze::hopSize), 0.0f);
}

TEST (SpectralFreeze, AFrozenSpectrumHoldsOnceTheCaptureHasEnded)
{
    // A 440 Hz tone, frozen from the start; after some hops the input changes to a 1500 Hz tone or to silence.
    // The captured spectrum follows the input for the first 35 hops (the blend stays below 0.95); from hop 36 on
    // it holds, so a change after that leaves the output on 440 Hz.
    struct Case { const char* name; int changeHop; bool toSilence; bool holds; };
    const Case cases[] = {
        { "tone changes after 20 hops", 20, false, false },
        { "tone changes after 36 hops", 36, false, true },
        { "silence after 36 hops", 36, true, true },
        { "tone changes after 60 hops", 60, false, true },
    };
    for (const auto& c : cases)
    {
        auto freeze = std::make_unique<SpectralFreeze>();
        freeze->prepare();
        const int change = c.changeHop * SpectralFreeze::hopSize;
        const int n = change + 100 * SpectralFreeze::hopSize;
        const auto out = run (*freeze,
                              [&] (int i) {
                                  return i < change ? freezeSine (440.0, i) : (c.toSilence ? 0.0f : freezeSine (1500.0, i));
                              },
                              n, [] (int) { return true; });

        // Measured well after the change has passed the frame delay: the last 16 hops, in two halves.
        const int half = 8 * SpectralFreeze::hopSize;
        const int start = n - 2 * half;
        const double held = levelAtDb (out, 0, start, 2 * half, freezeRate, 440.0);
        const double heldFirst = levelAtDb (out, 0, start, half, freezeRate, 440.0);
        const double heldSecond = levelAtDb (out, 0, start + half, half, freezeRate, 440.0);
        const double newTone = levelAtDb (out, 0, start, 2 * half, freezeRate, 1500.0);
        const double before = levelAtDb (out, 0, change - half, half, freezeRate, 440.0);
        if (c.holds)
        {
            // Steady, and still the tone that was captured. The live part of the phase blend (5 % and falling)
            // spreads the phases of the tone's bins when the input changes, so some level is lost: measured 1.5 dB
            // for the other tone, 7 dB for silence, whose bins all advance by multiples of a quarter turn.
            EXPECT_NEAR (heldFirst, heldSecond, 0.1) << c.name;
            EXPECT_GT (held, before - 10.0) << c.name;
            EXPECT_LT (newTone, held - 20.0) << c.name;
        }
        else
        {
            EXPECT_GT (newTone, held + 20.0) << c.name;
        }
        EXPECT_GT (freeze->getFreezeBlend(), 0.95f) << c.name;
    }
}

TEST (SpectralFreeze, BeforePreparationTheOutputIsTheInput)
{
    auto freeze = std::make_unique<SpectralFreeze>();
    for (const float x : { 0.0f, 0.25f, -1.0f, 3.5f })
        for (const bool frozen : { false, true })
        {
            float y = -99.0f;
            freeze->processSample (x, y, frozen);
            EXPECT_EQ (y, x);
        }
}
