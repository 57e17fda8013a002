// Lo-fi and tape stage on rendered audio: pass-through with every part off, the lo-fi core's hold rate, levels,
// anti-alias and side high-pass, the fade in and out, crackle low-pass and slot cap, ticks, scratch, rumble,
// vinyl and tape hiss shapes, modulation noise, print-through, noise follow, the noise loops, mono, abuse.
//
// Many checks isolate one part of the output by rendering twice with the same random seed: the stage's random
// draws do not depend on the input, so the difference of two renders that differ only in the input (or in one
// started crackle) is exactly what that difference caused.
#include "dsp/LoopPlayer.h"
#include "dsp/TapeStage.h"
#include "StageTestSupport.h"
#include "support/AudioAnalysis.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <complex>
#include <cstdio>
#include <numeric>

// The binary compiles its test files as one: this file's own names stay its own.
namespace tape_stage_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    struct Knobs
    {
        float lofiOn = 1.0f, lofiAmount = 0.0f, lofiHiss = 0.0f, tapeNoise = 0.0f, tapeNoiseOn = 1.0f, noiseFollow = 0.0f;
    };

    void apply (StageParameters& parameters, const Knobs& k)
    {
        parameters.set ("lofiOn", k.lofiOn);
        parameters.set ("lofiAmount", k.lofiAmount);
        parameters.set ("lofiHiss", k.lofiHiss);
        parameters.set ("tapeNoise", k.tapeNoise);
        parameters.set ("tapeNoiseOn", k.tapeNoiseOn);
        parameters.set ("noiseFollow", k.noiseFollow);
    }

    /** A prepared stage with a fixed seed and its parameters. */
    struct Rig
    {
        Rig (const Knobs& knobs, double rate, juce::int64 seed = 7) : sampleRate (rate)
        {
            apply (parameters, knobs);
            stage.setRandomSeed (seed);
            stage.prepare (rate);
        }

        void run (juce::AudioBuffer<float>& audio, int blockSize = 512, int start = 0, int end = -1)
        {
            if (end < 0)
                end = audio.getNumSamples();
            for (int i = start; i < end; i += blockSize)
            {
                const int n = std::min (blockSize, end - i);
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), i, n);
                stage.process (block, parameters.parameters);
            }
        }

        double sampleRate;
        StageParameters parameters;
        TapeStage stage;
    };

    juce::AudioBuffer<float> silence (int channels, int samples)
    {
        juce::AudioBuffer<float> audio (channels, samples);
        audio.clear();
        return audio;
    }

    juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float level, double phase = 0.0)
    {
        juce::AudioBuffer<float> audio (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, level * (float) std::sin (2.0 * pi * hz * i / rate + phase));
        return audio;
    }

    /** What the stage did to the input: rendered output minus the output for a silent input, same seed. */
    juce::AudioBuffer<float> coreOutput (const Knobs& knobs, double rate, const juce::AudioBuffer<float>& input, juce::int64 seed = 7)
    {
        auto withInput = input;
        Rig a (knobs, rate, seed);
        a.run (withInput);
        auto quiet = silence (input.getNumChannels(), input.getNumSamples());
        Rig b (knobs, rate, seed);
        b.run (quiet);
        for (int c = 0; c < input.getNumChannels(); ++c)
            withInput.addFrom (c, 0, quiet, c, 0, input.getNumSamples(), -1.0f);
        return withInput;
    }

    /** Averaged power spectrum (Hann windows, half overlap) of one channel's range; bin k is k·rate / 2^order. */
    std::vector<double> powerSpectrum (const float* x, int count, int order)
    {
        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<double> sum ((size_t) size / 2 + 1, 0.0);
        std::vector<float> frame ((size_t) size * 2);
        int frames = 0;
        for (int start = 0; start + size <= count; start += size / 2, ++frames)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = x[start + i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (size_t k = 0; k < sum.size(); ++k)
                sum[k] += (double) frame[k] * frame[k];
        }
        for (auto& v : sum)
            v /= std::max (1, frames);
        return sum;
    }

    double bandPower (const std::vector<double>& spectrum, double rate, int order, double lowHz, double highHz)
    {
        const double binHz = rate / (1 << order);
        double sum = 0.0;
        for (size_t k = 0; k < spectrum.size(); ++k)
            if (k * binHz >= lowHz && k * binHz <= highHz)
                sum += spectrum[k];
        return sum;
    }

    double dB (double powerRatio) { return 10.0 * std::log10 (powerRatio); }

    /** Response of the one-pole y += (x - y)·c at a frequency. */
    std::complex<double> onePoleResponse (double cornerHz, double rate, double hz)
    {
        const double c = 1.0 - std::exp (-2.0 * pi * cornerHz / rate);
        return c / (1.0 - (1.0 - c) * std::polar (1.0, -2.0 * pi * hz / rate));
    }

    /** Pink noise like the stage's own, from uniform white: the reference the hiss shapes are measured against. */
    std::vector<float> pinkReference (double rate, int count)
    {
        PinkNoiseFilter pink;
        pink.prepare (rate);
        juce::Random random (99);
        std::vector<float> out ((size_t) count);
        for (auto& v : out)
            v = pink.process (2.0f * random.nextFloat() - 1.0f);
        return out;
    }

    /** A loop player holding a stereo loop of a sine at a rate. The loop and its seam crossfade (an eighth of
        a loop of up to 2 s) must hold whole periods, or the seam turns the phase. */
    void loadSineLoop (LoopPlayer& player, double rate, double hz, double seconds, juce::Random& random)
    {
        player.prepare (rate, random);
        auto* loop = new LayerLoop();
        loop->sampleRate = rate;
        loop->buffer = sine (2, (int) (seconds * rate), rate, hz, 1.0f);
        player.setLoop (loop);
    }
}

//==============================================================================
TEST (TapeStage, EveryPartOffLeavesTheBufferBitExact)
{
    struct Case { const char* name; Knobs knobs; bool loops; };
    Knobs defaults;
    Knobs switchedOff;
    switchedOff.lofiOn = 0.0f;
    switchedOff.lofiAmount = 1.0f;
    switchedOff.lofiHiss = 1.0f;
    switchedOff.tapeNoise = 1.0f;
    switchedOff.tapeNoiseOn = 0.0f;
    switchedOff.noiseFollow = 1.0f;
    const Case cases[] = { { "defaults (amounts 0)", defaults, false },
                           { "switches off, knobs up", switchedOff, false },
                           { "switches off, loops loaded", switchedOff, true } };

    for (const auto& c : cases)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int channels : { 1, 2 })
            {
                Rig rig (c.knobs, rate);
                LoopPlayer vinyl, tape;
                juce::Random random (3);
                if (c.loops)
                {
                    loadSineLoop (vinyl, rate, 200.0, 0.5, random);
                    loadSineLoop (tape, rate, 300.0, 0.5, random);
                    rig.stage.vinylLoop = &vinyl;
                    rig.stage.tapeLoop = &tape;
                }
                auto audio = makeNoise (channels, (int) rate, 0.9f, 5);
                const auto input = audio;
                rig.run (audio, 256);
                EXPECT_TRUE (identical (audio, input)) << c.name << " at " << rate << " Hz, " << channels << " channel(s)";
            }
}

// Switching the last part off lets the lo-fi core fade out (about 30 ms) instead of cutting from the worn sound
// to the dry one within a sample; once faded out the buffer is untouched again.
TEST (TapeStage, SwitchingTheLoFiOffFadesOutThenPassesThrough)
{
    const double rate = 48000.0;
    Knobs on;
    on.lofiAmount = 1.0f;
    Rig rig (on, rate);
    const int half = (int) rate;
    auto audio = sine (2, 2 * half, rate, 220.0, 0.5f);
    const auto input = audio;
    rig.run (audio, 256, 0, half);
    rig.parameters.set ("lofiOn", 0.0f);
    rig.run (audio, 256, half, 2 * half);

    auto wetShare = [&] (int start, int count)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = start; i < start + count; ++i)
                sum += std::abs (audio.getSample (c, i) - input.getSample (c, i));
        return sum / (2 * count);
    };
    const double before = wetShare (half - 480, 480);
    ASSERT_GT (before, 0.05) << "the lo-fi core is heard while on";
    EXPECT_GT (wetShare (half, 48), 0.7 * before) << "the first millisecond after switching off is still mostly wet";
    EXPECT_LT (wetShare (half + 4800, 480), 0.1 * before) << "100 ms later the wet part has mostly faded";

    const int quietFrom = half + (int) (0.5 * rate);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (std::equal (audio.getReadPointer (c, quietFrom), audio.getReadPointer (c) + 2 * half, input.getReadPointer (c, quietFrom)))
            << "channel " << c << " is untouched once the fade has run";
}

// At full amount the core holds the signal at 6 kHz whatever the rate; it must also engage at high rates where
// the fade's first step is smaller than the floor at which a fading-out core counts as off.
TEST (TapeStage, HoldRateIsSixKilohertzAtFullAmount)
{
    Knobs knobs;
    knobs.lofiAmount = 1.0f;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        const int n = (int) (1.6 * rate);
        auto noise = makeNoise (1, n, 0.5f, 11);
        juce::AudioBuffer<float> input (2, n);
        input.copyFrom (0, 0, noise, 0, 0, n);
        input.copyFrom (1, 0, noise, 0, 0, n);
        const auto out = coreOutput (knobs, rate, input);

        const int from = (int) (0.6 * rate), to = n; // the fade-in has settled
        const double samplesPerHold = rate / 6000.0;
        int changes = 0, shortestRun = n, last = from;
        for (int i = from + 1; i < to; ++i)
            // Within a hold only the dry leak of the float mix (which settles a little below 1) moves the value.
            if (std::abs (out.getSample (0, i) - out.getSample (0, i - 1)) > 1.0e-3f)
            {
                if (changes > 0)
                    shortestRun = std::min (shortestRun, i - last);
                last = i;
                ++changes;
            }
        const double holds = (to - from) / samplesPerHold;
        EXPECT_GE (shortestRun, (int) std::floor (samplesPerHold)) << rate << " Hz";
        EXPECT_LE (changes, holds + 1.0) << rate << " Hz";
        EXPECT_GE (changes, 0.85 * holds) << rate << " Hz: the held value changes at nearly every hold";
    }
}

// Requantisation: 2^(16 - 8u) levels (256 at full amount), the tanh drive undone before checking the grid.
TEST (TapeStage, HeldValuesLieOnTheLevelGrid)
{
    struct Case { float amount; double levels; };
    for (const auto& c : { Case { 1.0f, 256.0 }, Case { 0.5f, 4096.0 } })
    {
        const double rate = 48000.0;
        Knobs knobs;
        knobs.lofiAmount = c.amount;
        const int n = (int) (1.5 * rate);
        auto input = sine (2, n, rate, 37.0, 0.05f);
        const auto out = coreOutput (knobs, rate, input);
        const double drive = std::pow (10.0, 4.0 * c.amount / 20.0);

        double worst = 0.0;
        std::vector<long> steps;
        for (int i = (int) (0.8 * rate); i < n; ++i) // the fade-in has settled
        {
            const double y = out.getSample (0, i);
            const double level = std::atanh (y * drive) / drive * c.levels;
            worst = std::max (worst, std::abs (level - std::round (level)));
            steps.push_back (std::lround (level));
        }
        EXPECT_LT (worst, 0.02) << c.levels << " levels: every held value sits on the grid";
        long smallestJump = 1000000;
        for (size_t i = 1; i < steps.size(); ++i)
            if (steps[i] != steps[i - 1])
                smallestJump = std::min (smallestJump, std::abs (steps[i] - steps[i - 1]));
        EXPECT_EQ (smallestJump, 1) << c.levels << " levels: neighbouring levels are used, the grid is not coarser";
    }
}

// Three anti-alias one-poles at 0.45 × 6 kHz = 2700 Hz before the hold: measured as the in-band level of sines
// (the band takes in the flutter's spread), against three one-poles and the hold's own averaging.
TEST (TapeStage, AntiAliasOnePolesAtFullAmountCornerAt2700Hz)
{
    const double rate = 48000.0;
    Knobs knobs;
    knobs.lofiAmount = 1.0f;
    const int order = 14, n = (int) (2.5 * rate), from = (int) (0.3 * rate);
    auto levelDb = [&] (double hz)
    {
        auto input = sine (2, n, rate, hz, 0.05f);
        const auto out = coreOutput (knobs, rate, input);
        const auto pOut = powerSpectrum (out.getReadPointer (0, from), n - from, order);
        const auto pIn = powerSpectrum (input.getReadPointer (0, from), n - from, order);
        return dB (bandPower (pOut, rate, order, 0.9 * hz, 1.1 * hz) / bandPower (pIn, rate, order, 0.9 * hz, 1.1 * hz));
    };
    auto expectedDb = [&] (double hz)
    {
        const double hold = std::abs (std::sin (8.0 * pi * hz / rate) / (8.0 * std::sin (pi * hz / rate)));
        return 20.0 * std::log10 (std::pow (std::abs (onePoleResponse (2700.0, rate, hz)), 3.0) * hold);
    };
    const double reference = levelDb (300.0) - expectedDb (300.0);
    for (const double hz : { 1000.0, 2700.0, 4000.0 })
        EXPECT_NEAR (levelDb (hz) - reference, expectedDb (hz), 1.0) << hz << " Hz";
    EXPECT_NEAR (levelDb (2700.0) - levelDb (300.0), -12.0, 1.5) << "three one-poles 3 dB down each plus the hold's droop";
}

// The side high-pass makes the low end mono: 300 Hz corner at full amount; the mid passes.
TEST (TapeStage, SideHighPassLeavesTheBassMono)
{
    const double rate = 48000.0;
    Knobs knobs;
    knobs.lofiAmount = 1.0f;
    const int order = 14, n = (int) (2.5 * rate), from = (int) (0.3 * rate);
    for (const double hz : { 40.0, 100.0, 300.0, 2000.0 })
    {
        auto input = sine (2, n, rate, hz, 0.05f);
        input.clear (1, 0, n); // left only: mid and side alike
        const auto out = coreOutput (knobs, rate, input);
        std::vector<float> mid ((size_t) n), side ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            mid[(size_t) i] = 0.5f * (out.getSample (0, i) + out.getSample (1, i));
            side[(size_t) i] = 0.5f * (out.getSample (0, i) - out.getSample (1, i));
        }
        const double ratioDb = dB (bandPower (powerSpectrum (side.data() + from, n - from, order), rate, order, 0.85 * hz, 1.15 * hz)
                                   / bandPower (powerSpectrum (mid.data() + from, n - from, order), rate, order, 0.85 * hz, 1.15 * hz));
        const double expected = 20.0 * std::log10 (std::abs (1.0 - onePoleResponse (300.0, rate, hz)));
        EXPECT_NEAR (ratioDb, expected, 1.0) << hz << " Hz";
    }
}

// A crackle's sound through the crackle sum's low-pass: 2.5 kHz at full amount, 8.5 kHz at 0.2. The same crackle
// rendered with and without its amplitude gives it alone; the ratio of the two amounts cancels the resonator.
TEST (TapeStage, CrackleLowPassFollowsTheAmount)
{
    const double rate = 48000.0;
    const int n = 4096;
    auto crackleAlone = [&] (float amount)
    {
        Knobs knobs;
        knobs.lofiAmount = amount;
        juce::AudioBuffer<float> result (2, n);
        juce::AudioBuffer<float> twin[2] = { silence (2, n), silence (2, n) };
        for (int k = 0; k < 2; ++k)
        {
            Rig rig (knobs, rate, 21);
            rig.stage.startCrackle (3000.0f, 0.7f, 15.0f, k == 0 ? 0.1f : 0.0f);
            rig.stage.setRandomSeed (22);
            rig.run (twin[k]);
        }
        result.copyFrom (0, 0, twin[0], 0, 0, n);
        result.addFrom (0, 0, twin[1], 0, 0, n, -1.0f);
        return result;
    };
    const auto full = crackleAlone (1.0f), light = crackleAlone (0.2f);
    ASSERT_GT (full.getMagnitude (0, 0, n), 1.0e-4f);

    auto spectrum = [&] (const juce::AudioBuffer<float>& a)
    {
        std::vector<float> frame ((size_t) n * 2, 0.0f);
        std::copy (a.getReadPointer (0), a.getReadPointer (0) + n, frame.begin());
        juce::dsp::FFT (12).performFrequencyOnlyForwardTransform (frame.data());
        return frame;
    };
    const auto sFull = spectrum (full), sLight = spectrum (light);
    for (const double hz : { 1000.0, 2500.0, 5000.0, 10000.0 })
    {
        const int bin = (int) std::lround (hz * n / rate);
        const double measured = 20.0 * std::log10 (sFull[(size_t) bin] / sLight[(size_t) bin]);
        const double expected = 20.0 * std::log10 (std::abs (onePoleResponse (2500.0, rate, hz)) / std::abs (onePoleResponse (8500.0, rate, hz)));
        EXPECT_NEAR (measured, expected, 0.5) << hz << " Hz";
    }
}

// Twelve resonator slots: a thirteenth crackle while twelve ring is dropped; the twelfth still sounds.
TEST (TapeStage, AThirteenthSimultaneousCrackleIsDropped)
{
    const double rate = 48000.0;
    Knobs knobs;
    knobs.lofiAmount = 0.01f; // the slots sound only with the core on; few crackles of its own
    auto lastCrackleAlone = [&] (int ringing)
    {
        juce::AudioBuffer<float> twin[2] = { silence (2, 4800), silence (2, 4800) };
        for (int k = 0; k < 2; ++k)
        {
            Rig rig (knobs, rate, 31);
            for (int i = 0; i < ringing; ++i)
                rig.stage.startCrackle (500.0f + 50.0f * (float) i, 8.0f, 2000.0f, 0.01f);
            rig.stage.startCrackle (4000.0f, 8.0f, 20.0f, k == 0 ? 0.2f : 0.0f);
            rig.run (twin[k]);
        }
        twin[0].addFrom (0, 0, twin[1], 0, 0, 4800, -1.0f);
        twin[0].addFrom (1, 0, twin[1], 1, 0, 4800, -1.0f);
        return twin[0].getMagnitude (0, 4800);
    };
    EXPECT_GT (lastCrackleAlone (TapeStage::numCrackleSlots - 1), 0.01f) << "the twelfth crackle sounds";
    EXPECT_EQ (lastCrackleAlone (TapeStage::numCrackleSlots), 0.0f) << "the thirteenth is dropped";
}

// Dust ticks at 280·u per second and crackles at 0.06 + 0.49·u (plus their bursts), counted as onsets in a
// long render of silence. Ticks far outnumber crackles, so the onset count follows the tick rate.
TEST (TapeStage, TickAndCrackleRatesOverALongRender)
{
    const double rate = 44100.0, seconds = 120.0;
    for (const float amount : { 0.02f, 0.05f })
    {
        Knobs knobs;
        knobs.lofiAmount = amount;
        Rig rig (knobs, rate, 41);
        const int n = (int) (seconds * rate);
        auto audio = silence (1, n);
        rig.run (audio, 1024);

        // Rumble lies below 40 Hz: a one-pole high-pass at 200 Hz leaves the resonators.
        const float c = (float) (1.0 - std::exp (-2.0 * pi * 200.0 / rate));
        float low = 0.0f;
        int onsets = 0, quiet = 1000000, large = 0;
        const float threshold = 3.0e-5f, largeLevel = 0.012f;
        const int gap = (int) (0.003 * rate);
        bool inLarge = false;
        for (int i = 0; i < n; ++i)
        {
            const float x = audio.getSample (0, i);
            low += (x - low) * c;
            const float y = std::abs (x - low);
            if (y > threshold)
            {
                if (quiet >= gap)
                    ++onsets;
                quiet = 0;
            }
            else
            {
                ++quiet;
            }
            if (y > largeLevel && ! inLarge)
                ++large;
            inLarge = y > largeLevel || (inLarge && quiet < gap);
        }
        const double ticks = 280.0 * amount * seconds;
        const double crackles = (0.06 + 0.49 * amount) * seconds;
        // Poisson spread of the ticks (5 sigma) below; above, the crackle bursts (density capped at 12 per second).
        EXPECT_GT (onsets, ticks - 5.0 * std::sqrt (ticks)) << "u " << amount;
        EXPECT_LT (onsets, ticks + 5.0 * std::sqrt (ticks) + 12.0 * crackles) << "u " << amount;
        // Crackles reach levels no tick can (a tick's peak is at most 0.0043 at this hiss setting).
        EXPECT_GE (large, 1) << "u " << amount << ": crackles occur (" << crackles << " bursts expected)";
        EXPECT_LT (large, 12.0 * crackles + 6.0 * std::sqrt (crackles)) << "u " << amount;
    }
}

// The scratch: from "lofiAmount" 0.45 on, once per rotation of the record (1.8 s) at the same place of it.
// Band energy in 20 ms windows is folded over the rotation (its length searched near 1/0.5556 s); the median
// over rotations keeps only what comes back every time, and only one window of the rotation may stand out.
TEST (TapeStage, ScratchOncePerRotationFromAmount045)
{
    const double rate = 44100.0;
    const int rotations = 40;
    auto standout = [&] (float amount)
    {
        Knobs knobs;
        knobs.lofiAmount = amount;
        Rig rig (knobs, rate, 51);
        const double period = rate / 0.5556;
        const int n = (int) (period * (rotations + 1));
        auto audio = silence (1, n);
        rig.run (audio, 512);

        // Band 400 Hz to 1.6 kHz (the scratch sits at 600 to 1500 Hz): two high-pass and two low-pass one-poles.
        const float h = (float) (1.0 - std::exp (-2.0 * pi * 400.0 / rate)), l = (float) (1.0 - std::exp (-2.0 * pi * 1600.0 / rate));
        float h1 = 0, h2 = 0, l1 = 0, l2 = 0;
        std::vector<double> energy ((size_t) n + 1, 0.0);
        for (int i = 0; i < n; ++i)
        {
            const float x = audio.getSample (0, i);
            h1 += (x - h1) * h;
            const float a = x - h1;
            h2 += (a - h2) * h;
            const float b = a - h2;
            l1 += (b - l1) * l;
            l2 += (l1 - l2) * l;
            energy[(size_t) i + 1] = energy[(size_t) i] + (double) l2 * l2;
        }

        const int window = (int) (0.02 * rate), step = window / 2;
        // For the best folding length: the loudest window against the loudest one at least 60 ms away from it.
        double best = 0.0, runnerUp = 0.0;
        for (int trial = (int) (period * 0.995); trial <= (int) (period * 1.005); ++trial)
        {
            std::vector<double> medians;
            for (int start = 0; start + window < trial; start += step)
            {
                std::vector<double> perRotation;
                for (int k = 0; k < rotations; ++k)
                {
                    const size_t a = (size_t) (k * trial + start);
                    perRotation.push_back (energy[a + (size_t) window] - energy[a]);
                }
                std::nth_element (perRotation.begin(), perRotation.begin() + rotations / 2, perRotation.end());
                medians.push_back (perRotation[(size_t) rotations / 2]);
            }
            const auto top = std::max_element (medians.begin(), medians.end());
            if (*top > best)
            {
                best = *top;
                const long at = top - medians.begin(), count = (long) medians.size();
                runnerUp = 0.0;
                for (long j = 0; j < count; ++j)
                {
                    const long distance = std::min (std::abs (j - at), count - std::abs (j - at));
                    if (distance > 6)
                        runnerUp = std::max (runnerUp, medians[(size_t) j]);
                }
            }
        }
        return best / std::max (runnerUp, 1.0e-30);
    };

    // Present: the one window of the rotation that holds the scratch stands well above every other window.
    struct Case { float amount; bool scratch; };
    for (const auto& c : { Case { 1.0f, true }, Case { 0.45f, true }, Case { 0.44f, false }, Case { 0.2f, false } })
    {
        const double ratio = standout (c.amount);
        if (c.scratch)
            EXPECT_GT (ratio, 3.0) << "u " << c.amount << ": one scratch at the same place of every rotation";
        else
            EXPECT_LT (ratio, 2.0) << "u " << c.amount << ": no scratch below 0.45";
    }
}

// Rumble: noise through 30 Hz one-poles plus a 10 Hz resonance, at 0.035·u.
TEST (TapeStage, RumbleLiesInItsBandAndFollowsTheAmount)
{
    const double rate = 48000.0;
    const int order = 16, n = (int) (30.0 * rate);
    auto spectrumAt = [&] (float amount)
    {
        Knobs knobs;
        knobs.lofiAmount = amount;
        Rig rig (knobs, rate, 61);
        auto audio = silence (1, n);
        rig.run (audio);
        return powerSpectrum (audio.getReadPointer (0), n, order);
    };
    const auto full = spectrumAt (1.0f), half = spectrumAt (0.5f);
    const double rumble = bandPower (full, rate, order, 3.0, 40.0);
    EXPECT_GT (dB (rumble / bandPower (full, rate, order, 300.0, 337.0)), 25.0) << "rumble stays low; above it only crackles";
    EXPECT_GT (dB (bandPower (full, rate, order, 40.0, 77.0) / bandPower (full, rate, order, 100.0, 137.0)), 8.0) << "falling above 30 Hz";
    EXPECT_GT (bandPower (full, rate, order, 8.0, 12.0), bandPower (full, rate, order, 40.0, 44.0) * 10.0) << "the 10 Hz resonance";
    EXPECT_NEAR (dB (rumble / bandPower (half, rate, order, 3.0, 40.0)), 6.0, 1.5) << "level proportional to the amount";
}

// Generated vinyl hiss: pink noise through a 3 kHz one-pole, 15 % swell with the record's rotation.
TEST (TapeStage, VinylHissShapeAndRotationSwell)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        Knobs knobs;
        knobs.lofiHiss = 1.0f;
        Rig rig (knobs, rate, 71);
        const double period = 1.0 / 0.5556;
        const int n = (int) (4.0 * period * rate);
        auto audio = silence (2, n);
        rig.run (audio);

        const int order = 12;
        const auto hiss = powerSpectrum (audio.getReadPointer (0), n, order);
        const auto pinkRef = pinkReference (rate, n);
        const auto pink = powerSpectrum (pinkRef.data(), n, order);
        auto shapeDb = [&] (double hz)
        {
            return dB (bandPower (hiss, rate, order, hz * 0.9, hz * 1.1) / bandPower (pink, rate, order, hz * 0.9, hz * 1.1));
        };
        const double reference = shapeDb (200.0);
        for (const double hz : { 1000.0, 3000.0, 6000.0, 12000.0 })
            EXPECT_NEAR (shapeDb (hz) - reference, 20.0 * std::log10 (std::abs (onePoleResponse (3000.0, rate, hz))
                                                                      / std::abs (onePoleResponse (3000.0, rate, 200.0))), 1.0)
                << hz << " Hz at " << rate;

        // Swell: RMS over 20 ms windows against a sine at the rotation rate.
        const int window = (int) (0.02 * rate);
        double sumS = 0, sumC = 0, sumLevel = 0;
        for (int start = 0; start + window <= n; start += window)
        {
            const double level = audio.getRMSLevel (0, start, window);
            const double t = (start + window / 2) / rate;
            sumS += level * std::sin (2.0 * pi * 0.5556 * t);
            sumC += level * std::cos (2.0 * pi * 0.5556 * t);
            sumLevel += level;
        }
        const double depth = 2.0 * std::hypot (sumS, sumC) / sumLevel;
        EXPECT_NEAR (depth, 0.15, 0.03) << rate;
    }
}

// Generated tape hiss: the band above the mids raised sevenfold above 1326 Hz, under two 11 kHz one-poles.
TEST (TapeStage, TapeHissRaisedAbove1326Hz)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        Knobs knobs;
        knobs.tapeNoise = 1.0f;
        Rig rig (knobs, rate, 81);
        const int n = (int) (12.0 * rate);
        auto audio = silence (2, n);
        rig.run (audio);

        const int order = 12;
        const auto hiss = powerSpectrum (audio.getReadPointer (1), n, order);
        const auto pinkRef = pinkReference (rate, n);
        const auto pink = powerSpectrum (pinkRef.data(), n, order);
        auto shapeDb = [&] (double hz)
        {
            return dB (bandPower (hiss, rate, order, hz * 0.93, hz * 1.07) / bandPower (pink, rate, order, hz * 0.93, hz * 1.07));
        };
        auto expectedDb = [&] (double hz)
        {
            const auto one = std::complex<double> (1.0, 0.0);
            const auto shape = (one - onePoleResponse (50.0, rate, hz)) * (one - onePoleResponse (500.0, rate, hz))
                               * (7.0 * one - 6.0 * onePoleResponse (1326.0, rate, hz))
                               * onePoleResponse (11000.0, rate, hz) * onePoleResponse (11000.0, rate, hz);
            return 20.0 * std::log10 (std::abs (shape));
        };
        const double reference = shapeDb (3000.0) - expectedDb (3000.0);
        for (const double hz : { 300.0, 800.0, 1500.0, 6000.0, 12000.0 })
            EXPECT_NEAR (shapeDb (hz) - reference, expectedDb (hz), 1.5) << hz << " Hz at " << rate;
        EXPECT_GT (shapeDb (6000.0) - shapeDb (300.0), 12.0) << "highs raised";
    }
}

// Modulation noise rides on the input level (5 ms attack detector): twice the level, twice the noise; none at
// silence. Measured as the difference to the render of silence, before any print-through returns.
TEST (TapeStage, ModulationNoiseScalesWithInputLevel)
{
    const double rate = 48000.0;
    Knobs knobs;
    knobs.tapeNoise = 1.0f;
    const int n = (int) (0.9 * rate), from = (int) (0.1 * rate);
    auto noiseAt = [&] (float level)
    {
        juce::AudioBuffer<float> input (2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (input.getWritePointer (c), level, n);
        auto out = coreOutput (knobs, rate, input, 91);
        for (int c = 0; c < 2; ++c)
            out.addFrom (c, 0, input, c, 0, n, -1.0f);
        return (double) out.getRMSLevel (0, from, n - from);
    };
    const double quarter = noiseAt (0.25f), halfLevel = noiseAt (0.5f);
    EXPECT_GT (quarter, 1.0e-5);
    EXPECT_NEAR (halfLevel / quarter, 2.0, 0.05);
    EXPECT_LT (noiseAt (0.0f), 1.0e-9);
}

// Print-through: the input returns exactly printDelay (one second, at least 8000) samples later, through a
// 5 kHz one-pole, 56 dB down at full tape noise.
TEST (TapeStage, PrintThroughEchoOneSecondLater)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Knobs knobs;
        knobs.tapeNoise = 1.0f;
        const int delay = (int) rate, burstAt = (int) (0.1 * rate), burst = (int) (0.02 * rate);
        const int n = burstAt + delay + burst + 1000;
        juce::AudioBuffer<float> input (2, n);
        input.clear();
        for (int i = 0; i < burst; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, burstAt + i, 0.5f * (float) std::cos (2.0 * pi * 1000.0 * i / rate));
        auto out = coreOutput (knobs, rate, input, 101);
        for (int c = 0; c < 2; ++c)
            out.addFrom (c, 0, input, c, 0, n, -1.0f);

        const int echo = burstAt + delay;
        EXPECT_LT (out.getMagnitude (0, echo - 2000, 2000), 1.0e-6f) << rate << ": nothing before the echo";
        const float c5k = (float) (1.0 - std::exp (-2.0 * pi * 5000.0 / rate));
        EXPECT_NEAR (out.getSample (0, echo), 0.5f * c5k * 0.0016f, 2.0e-6f) << rate << ": the echo starts exactly one delay later";
        const double echoDb = 20.0 * std::log10 (out.getRMSLevel (0, echo, burst) / input.getRMSLevel (0, burstAt, burst));
        EXPECT_NEAR (echoDb, 20.0 * std::log10 (0.0016 * std::abs (onePoleResponse (5000.0, rate, 1000.0))), 0.5) << rate;
    }
}

// Noise follow at full: silence plays the vinyl noises 12 dB down (0.251), input levels of 0.01 and above at
// full level, in between proportionally.
TEST (TapeStage, NoiseFollowScalesTheVinylNoisesWithThePlayingLevel)
{
    const double rate = 48000.0;
    const int n = (int) rate, from = (int) (0.5 * rate);
    const double floorGain = std::pow (10.0, -12.0 / 20.0);
    struct Case { float level; double expectedGain; };
    for (const auto& c : { Case { 0.0f, floorGain }, Case { 0.005f, 0.5 * (1.0 - floorGain) + floorGain }, Case { 0.01f, 1.0 }, Case { 0.5f, 1.0 } })
    {
        auto hissFor = [&] (float follow)
        {
            Knobs knobs;
            knobs.lofiHiss = 1.0f;
            knobs.noiseFollow = follow;
            juce::AudioBuffer<float> input (2, n);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (input.getWritePointer (ch), c.level, n);
            auto out = input;
            Rig rig (knobs, rate, 111);
            rig.run (out);
            out.addFrom (0, 0, input, 0, 0, n, -1.0f);
            return (double) out.getRMSLevel (0, from, n - from);
        };
        EXPECT_NEAR (hissFor (1.0f) / hissFor (0.0f), c.expectedGain, 0.01) << "input level " << c.level;
    }
}

// The vinyl and tape loops play in place of the generated hisses, at 0.02·h (with the rotation's swell and the
// noise follow) and 0.018·n; without loops the generated noises fill the spectrum.
TEST (TapeStage, LoadedLoopsReplaceTheGeneratedNoises)
{
    const double rate = 48000.0;
    const int n = (int) (2.0 * rate), from = (int) (0.2 * rate), order = 12;
    struct Case { const char* name; Knobs knobs; double loopHz; double loopGain; };
    Knobs vinylKnobs, followKnobs, tapeKnobs;
    vinylKnobs.lofiHiss = 1.0f;
    followKnobs.lofiHiss = 1.0f;
    followKnobs.noiseFollow = 1.0f; // at silence the vinyl loop plays 12 dB down
    tapeKnobs.tapeNoise = 1.0f;
    for (const auto& c : { Case { "vinyl", vinylKnobs, 240.0, 0.02 }, Case { "vinyl following silence", followKnobs, 240.0, 0.02 * 0.2512 },
                           Case { "tape", tapeKnobs, 320.0, 0.018 } })
    {
        double highBand[2] {};
        for (const bool loaded : { false, true })
        {
            Rig rig (c.knobs, rate, 121);
            LoopPlayer vinyl, tape;
            juce::Random random (5);
            if (loaded)
            {
                loadSineLoop (vinyl, rate, 240.0, 1.0, random);
                loadSineLoop (tape, rate, 320.0, 1.0, random);
            }
            rig.stage.vinylLoop = &vinyl;
            rig.stage.tapeLoop = &tape;
            auto audio = silence (2, n);
            rig.run (audio);
            const auto spectrum = powerSpectrum (audio.getReadPointer (0, from), n - from, order);
            highBand[loaded ? 1 : 0] = bandPower (spectrum, rate, order, 2000.0, 8000.0);
            if (loaded)
            {
                EXPECT_NEAR (levelAtDb (audio, 0, from, n - from, rate, c.loopHz), 20.0 * std::log10 (c.loopGain), 3.5)
                    << c.name << ": the loop at its level";
                EXPECT_LT (levelAtDb (audio, 0, from, n - from, rate, c.loopHz == 240.0 ? 320.0 : 240.0), -100.0)
                    << c.name << ": the other loop stays silent";
            }
        }
        ASSERT_GT (highBand[0], 0.0) << c.name << ": the generated noise without a loop";
        EXPECT_LT (dB (highBand[1] / highBand[0]), -80.0) << c.name << ": no generated noise while the loop plays";
    }
}

// A one-channel buffer gets exactly the left channel's lo-fi processing.
TEST (TapeStage, MonoBufferGetsTheLeftChannelProcessing)
{
    const double rate = 44100.0;
    Knobs knobs;
    knobs.lofiAmount = 0.8f;
    const int n = (int) rate;
    auto stereo = sine (2, n, rate, 440.0, 0.3f);
    auto mono = sine (1, n, rate, 440.0, 0.3f);
    Rig a (knobs, rate, 131), b (knobs, rate, 131);
    a.run (stereo, 333);
    b.run (mono, 333);
    EXPECT_TRUE (std::equal (mono.getReadPointer (0), mono.getReadPointer (0) + n, stereo.getReadPointer (0)));
    const auto dry = sine (1, n, rate, 440.0, 0.3f);
    EXPECT_FALSE (identical (mono, dry)) << "the mono channel is processed";
}

// Silence, full-scale squares, impulses and noise with every part at full, 22.05 to 192 kHz, blocks of 1 to
// 4096, mono and stereo: the output stays finite and bounded.
TEST (TapeStage, ExtremesStayFiniteAndBounded)
{
    Knobs knobs;
    knobs.lofiAmount = 1.0f;
    knobs.lofiHiss = 1.0f;
    knobs.tapeNoise = 1.0f;
    knobs.noiseFollow = 1.0f;
    struct Signal { const char* name; std::function<float (int, int)> at; };
    const Signal signals[] = {
        { "silence", [] (int, int) { return 0.0f; } },
        { "full-scale square", [] (int i, int c) { return ((i / 50 + c) % 2 == 0) ? 1.0f : -1.0f; } },
        { "+-1 impulses", [] (int i, int c) { return i % 997 == 0 ? (c == 0 ? 1.0f : -1.0f) : 0.0f; } },
        { "noise", [] (int i, int c) { return (float) std::sin (i * 12.9898 + c * 78.233) * 0.999f; } },
    };
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 7, 4096 })
            for (const int channels : { 1, 2 })
                for (const auto& signal : signals)
                {
                    const int n = (int) (0.4 * rate);
                    juce::AudioBuffer<float> audio (channels, n);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            audio.setSample (c, i, signal.at (i, c));
                    Rig rig (knobs, rate, 141);
                    rig.run (audio, blockSize);
                    bool finite = true;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            finite = finite && std::isfinite (audio.getSample (c, i));
                    const auto where = std::string (signal.name) + " at " + std::to_string ((int) rate) + " Hz, blocks of "
                                       + std::to_string (blockSize) + ", " + std::to_string (channels) + " channel(s)";
                    ASSERT_TRUE (finite) << where;
                    EXPECT_LE (audio.getMagnitude (0, n), 1.6f) << where;
                }
}
} // namespace tape_stage_tests
