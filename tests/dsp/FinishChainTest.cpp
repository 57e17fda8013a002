// The finishing chain and its own units on rendered audio: the saturation stage's compensation delay and its
// harmonics, the compressor's static curve, the filter, the width stage with its mono low end, the DC blocker,
// the chain's pass-through while unprepared, and abuse at every rate and block size.
#include "dsp/FinishChain.h"
#include "dsp/LoopPlayer.h"
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "StageTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>

// The binary compiles its test files as one: this file's own names stay its own.
namespace finish_chain_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** The real parameter layout without the rest of the processor. */
    struct ChainParameters : kelvo::test::StageParameters
    {
        /** Every unit of the chain off or neutral: each test switches on what it looks at. */
        void allUnitsOff()
        {
            for (auto* id : { "compOn", "satOn", "filterOn", "chorusOn", "delayOn", "reverbOn" })
                set (id, 0.0f);
            set ("stereoWidth", 0.5f);
        }
    };

    juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, amplitude * (float) std::sin (twoPi * hz * i / rate));
        return b;
    }

    juce::AudioBuffer<float> noise (int channels, int length, float amplitude, unsigned seed = 7)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> u (-amplitude, amplitude);
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, u (rng));
        return b;
    }

    /** Runs a block-processing function over a whole buffer in blocks of the given size (copied per block, as
        a host hands them). */
    void inBlocks (juce::AudioBuffer<float>& audio, int blockSize, const std::function<void (juce::AudioBuffer<float>&)>& process)
    {
        juce::AudioBuffer<float> block;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, audio.getNumSamples() - start);
            block.setSize (audio.getNumChannels(), n, false, false, true);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                block.copyFrom (c, 0, audio, c, start, n);
            process (block);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                audio.copyFrom (c, start, block, c, 0, n);
        }
    }

    struct Peak
    {
        float peak = 0.0f;
        bool finite = true;
    };

    Peak peakOf (const juce::AudioBuffer<float>& audio)
    {
        Peak p;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float v = audio.getSample (c, i);
                if (! std::isfinite (v))
                    p.finite = false;
                else
                    p.peak = std::max (p.peak, std::abs (v));
            }
        return p;
    }

    /** The largest |a[i] − b[i − delay]| over both channels (b taken as 0 before its start). */
    float largestDifferenceFromDelayed (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int delay, int from = 0)
    {
        float worst = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = from; i < a.getNumSamples(); ++i)
            {
                const float expected = i >= delay ? b.getSample (c, i - delay) : 0.0f;
                worst = std::max (worst, std::abs (a.getSample (c, i) - expected));
            }
        return worst;
    }
}

//======================================================================================================================
// Saturation stage

TEST (SaturationStage, LatencyIsFourSamplesAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SaturationStage stage;
        stage.prepare (rate, 512);
        EXPECT_EQ (stage.getLatencySamples(), 4) << rate;
    }
}

// Off, on without drive, and on at mix 0 (after the mix's ramp): the output is the input delayed by the latency,
// sample for sample, on both channels, whatever the block sizes.
TEST (SaturationStage, WithoutEffectTheOutputIsExactlyTheDelayedInput)
{
    struct Case { const char* name; bool on; float drive, mix; int settleSamples; };
    const Case cases[] = {
        { "off", false, 0.8f, 1.0f, 0 },
        { "on, no drive", true, 0.0f, 1.0f, 0 },
        { "on, mix 0", true, 0.8f, 0.0f, 960 }, // 20 ms at 48 kHz
    };
    constexpr double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SaturationStage stage;
        stage.prepare (rate, 256);
        const int latency = stage.getLatencySamples();
        ASSERT_GT (latency, 0);

        const auto input = noise (2, 9000, 0.9f);
        auto output = input;
        std::mt19937 rng (3);
        std::uniform_int_distribution<int> size (1, 700); // longer than prepared, too
        juce::AudioBuffer<float> block;
        for (int start = 0; start < output.getNumSamples();)
        {
            const int n = std::min (size (rng), output.getNumSamples() - start);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, output, ch, start, n);
            stage.process (block, c.drive, c.mix, c.on);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
            start += n;
        }
        EXPECT_EQ (largestDifferenceFromDelayed (output, input, latency, c.settleSamples + 256), 0.0f);
    }
}

TEST (SaturationStage, DriveAddsHarmonicsThatGrowWithItAndKeepsTheLevelBounded)
{
    constexpr double rate = 48000.0, hz = 500.0;
    constexpr int length = 24000;
    const int from = 4800, count = length - from;

    auto render = [&] (float drive, float amplitude)
    {
        SaturationStage stage;
        stage.prepare (rate, 512);
        auto audio = sine (2, length, rate, hz, amplitude);
        inBlocks (audio, 512, [&] (juce::AudioBuffer<float>& b) { stage.process (b, drive, 1.0f, true); });
        return audio;
    };

    struct Levels { double fundamental, second, third; };
    auto levels = [&] (const juce::AudioBuffer<float>& a)
    {
        return Levels { levelAtDb (a, 0, from, count, rate, hz), levelAtDb (a, 0, from, count, rate, 2 * hz),
                        levelAtDb (a, 0, from, count, rate, 3 * hz) };
    };

    // At −20 dBFS: no drive passes the sine clean; from there the odd harmonics rise with every step of drive,
    // and the asymmetric curve adds even ones.
    const auto clean = levels (render (0.0f, 0.1f));
    EXPECT_LT (clean.second - clean.fundamental, -100.0);
    EXPECT_LT (clean.third - clean.fundamental, -100.0);

    double previousThird = -200.0;
    for (const float drive : { 0.05f, 0.2f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (drive);
        const auto l = levels (render (drive, 0.1f));
        const double third = l.third - l.fundamental;
        EXPECT_GT (third, previousThird + 3.0) << "more drive, more distortion";
        EXPECT_GT (l.second - l.fundamental, -60.0);
        previousThird = third;
    }
    EXPECT_GT (previousThird, -36.0) << "full drive distorts clearly";

    // The curve saturates: a full-scale input and one twice as loud end near the same level. (Far beyond full
    // scale the small even-order term, which grows with the square of the input, takes over.)
    for (const float amplitude : { 1.0f, 2.0f })
    {
        const auto out = render (1.0f, amplitude);
        const auto p = peakOf (out);
        EXPECT_TRUE (p.finite);
        EXPECT_LT (p.peak, 1.6f) << "input amplitude " << amplitude;
    }
}

// A host may send a longer block than it announced: the stage works through it in pieces of the prepared size
// and gives what shorter blocks would have given.
TEST (SaturationStage, BlocksLongerThanPreparedGiveWhatPreparedBlocksGive)
{
    constexpr double rate = 44100.0;
    constexpr int prepared = 64;
    const auto input = sine (2, 20000, rate, 220.0, 0.8f);

    for (const int longBlock : { 4096, 8192 })
    {
        SCOPED_TRACE (longBlock);
        SaturationStage reference, stage;
        reference.prepare (rate, prepared);
        stage.prepare (rate, prepared);

        auto expected = input, actual = input;
        inBlocks (expected, prepared, [&] (juce::AudioBuffer<float>& b) { reference.process (b, 0.7f, 0.6f, true); });
        inBlocks (actual, longBlock, [&] (juce::AudioBuffer<float>& b) { stage.process (b, 0.7f, 0.6f, true); });

        EXPECT_LT (largestDifferenceFromDelayed (actual, expected, 0), 1.0e-6f);
    }
}

//======================================================================================================================
// Compressor

// A stereo sine pair (sine left, cosine right) holds the mean-square detector perfectly still, so the output
// level shows the static curve: make-up gain max(0, −6 − T)·(1 − 1/r)/2 dB minus the reduction, which is
// over·(1 − 1/r) above the 6 dB knee, (over + 3)²·(1 − 1/r)/12 inside it and 0 below it.
TEST (Compressor, SteadyLevelFollowsTheCurveWithKneeAndMakeUp)
{
    constexpr double rate = 48000.0, hz = 1000.0;
    struct Case { float threshold, ratio, overDb; double expectedGainDb; };
    const Case cases[] = {
        { -20.0f, 4.0f, 10.0f, 5.25 - 7.5 },    // above the knee
        { -40.0f, 2.0f, 10.0f, 8.5 - 5.0 },     // largest make-up: 34 × 0.5 × 0.5
        { -20.0f, 4.0f, 0.0f, 5.25 - 0.5625 },  // at the threshold, in the knee: 9 × 0.75 / 12
        { -20.0f, 4.0f, 2.0f, 5.25 - 1.5625 },  // in the knee: 25 × 0.75 / 12
        { -20.0f, 4.0f, -6.0f, 5.25 },          // below the knee: make-up only
        { -3.0f, 10.0f, 3.0f, -2.7 },           // threshold above −6 dB: no make-up
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("threshold " + std::to_string (c.threshold) + ", ratio " + std::to_string (c.ratio) + ", over " + std::to_string (c.overDb));
        // Mean square of each channel is A²/2, and so is their mean.
        const float amplitude = (float) std::sqrt (2.0 * std::pow (10.0, (c.threshold + c.overDb) / 10.0));
        juce::AudioBuffer<float> audio (2, 48000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            audio.setSample (0, i, amplitude * (float) std::sin (twoPi * hz * i / rate));
            audio.setSample (1, i, amplitude * (float) std::cos (twoPi * hz * i / rate));
        }
        const double inputDb = rmsDb (audio, 0, 24000, 24000);

        CompressorStage compressor;
        compressor.prepare (rate);
        CompressorStage::Settings s;
        s.thresholdDb = c.threshold;
        s.ratio = c.ratio;
        s.attackMs = 5.0f;
        s.releaseMs = 100.0f;
        s.mix = 1.0f;
        inBlocks (audio, 480, [&] (juce::AudioBuffer<float>& b) { compressor.process (b, s); });

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (rmsDb (audio, ch, 24000, 24000) - inputDb, c.expectedGainDb, 0.05) << "channel " << ch;
    }
}

// At mix 0 with the mix settled the compressor leaves the block untouched, and its detector starts over: a
// quiet passage after a loud one is not held down by what the loud one left in the detector.
TEST (Compressor, MixZeroIsExactBypassAndRestartsTheDetector)
{
    constexpr double rate = 48000.0;
    CompressorStage compressor;
    compressor.prepare (rate);
    CompressorStage::Settings s;
    s.thresholdDb = -30.0f;
    s.ratio = 10.0f;
    s.attackMs = 1.0f;
    s.releaseMs = 1000.0f;
    s.mix = 0.0f;

    const auto loud = noise (2, 4800, 1.0f);
    auto out = loud;
    compressor.process (out, s);
    EXPECT_EQ (largestDifferenceFromDelayed (out, loud, 0), 0.0f) << "mix 0 from the start";

    // Loud at full mix fills the detector; mix 0 ramps out over 20 ms and then bypasses.
    s.mix = 1.0f;
    out = loud;
    compressor.process (out, s);
    s.mix = 0.0f;
    out = loud;
    compressor.process (out, s);
    out = loud;
    compressor.process (out, s);
    EXPECT_EQ (largestDifferenceFromDelayed (out, loud, 0), 0.0f) << "mix 0 after its ramp";

    // Back at full mix, a quiet signal 20 dB under the threshold gets the make-up gain alone, at once. With the
    // loud passage still in the detector (1 s release) it would be pressed down by many dB.
    s.mix = 1.0f;
    auto quiet = sine (2, 4800, rate, 1000.0, 0.01f);
    const double inputDb = rmsDb (quiet, 0, 2400, 2400);
    compressor.process (quiet, s);
    const double makeUpDb = 24.0 * 0.9 * 0.5;
    EXPECT_NEAR (rmsDb (quiet, 0, 2400, 2400) - inputDb, makeUpDb, 0.1);
}

//======================================================================================================================
// Filter

TEST (Filter, EachModeKeepsItsBandAndAttenuatesOutsideIt)
{
    constexpr double rate = 48000.0;
    struct Probe { double hz, minDb, maxDb; };
    struct Case { const char* name; int mode; float cutoff; std::vector<Probe> probes; };
    const Case cases[] = {
        { "low-pass 1 kHz", 0, 1000.0f, { { 200.0, -1.0, 1.0 }, { 8000.0, -200.0, -30.0 } } },
        { "high-pass 1 kHz", 1, 1000.0f, { { 8000.0, -1.0, 1.0 }, { 125.0, -200.0, -30.0 } } },
        // The band-pass peaks at its resonance value (0.7: −3.1 dB).
        { "band-pass 1 kHz", 2, 1000.0f, { { 1000.0, -3.6, -2.6 }, { 100.0, -200.0, -17.0 }, { 10000.0, -200.0, -17.0 } } },
    };

    for (const auto& c : cases)
        for (const auto& probe : c.probes)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (probe.hz) + " Hz");
            FilterStage filter;
            filter.prepare (rate);
            auto audio = sine (2, 24000, rate, probe.hz, 0.5f);
            inBlocks (audio, 333, [&] (juce::AudioBuffer<float>& b) { filter.process (b, c.cutoff, 0.7f, c.mode); });
            // After the 50 ms glide from the open position.
            for (int ch = 0; ch < 2; ++ch)
            {
                const double gain = levelAtDb (audio, ch, 9600, 14400, rate, probe.hz) - 20.0 * std::log10 (0.5);
                EXPECT_GE (gain, probe.minDb);
                EXPECT_LE (gain, probe.maxDb);
            }
        }
}

// Fully open and flat the filter does nothing at all, once the 20 ms cross-fade out of the filtered sound is over;
// turning the cutoff down then starts from cleared state (nothing left from before it opened) and glides from the
// open position over 50 ms.
TEST (Filter, OpenAndFlatIsUntouchedAndACutoffChangeStartsClearedAndGlides)
{
    constexpr double rate = 48000.0, hz = 8000.0;
    FilterStage filter;
    filter.prepare (rate);

    // Loud noise through a resonant low cutoff fills the filter's state.
    auto loud = noise (2, 4800, 1.0f);
    inBlocks (loud, 256, [&] (juce::AudioBuffer<float>& b) { filter.process (b, 300.0f, 0.95f, 0); });

    const auto input = noise (2, 4800, 0.9f);
    auto out = input;
    inBlocks (out, 256, [&] (juce::AudioBuffer<float>& b) { filter.process (b, 20000.0f, 0.7f, 0); });
    const int fadeSamples = (int) (0.02 * rate);
    EXPECT_EQ (largestDifferenceFromDelayed (out, input, 0, fadeSamples), 0.0f) << "open and flat: untouched";

    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    filter.process (silence, 500.0f, 0.7f, 0);
    EXPECT_EQ (peakOf (silence).peak, 0.0f) << "a start from cleared state rings with nothing";

    auto audio = sine (2, 9600, rate, hz, 0.5f);
    inBlocks (audio, 64, [&] (juce::AudioBuffer<float>& b) { filter.process (b, 500.0f, 0.7f, 0); });
    const double early = levelAtDb (audio, 0, 0, 192, rate, hz);    // first 4 ms (after 5 ms of glide): still high
    const double late = levelAtDb (audio, 0, 3360, 4800, rate, hz); // from 70 ms: at 500 Hz
    EXPECT_GT (early, 20.0 * std::log10 (0.5) - 6.0) << "no jump to the new cutoff";
    EXPECT_LT (late, 20.0 * std::log10 (0.5) - 40.0);
}

//======================================================================================================================
// Width

TEST (Width, ZeroGivesMonoAndMonoBuffersAreLeftAlone)
{
    WidthStage width;
    width.prepare (48000.0);
    auto audio = noise (2, 4800, 0.9f);
    width.process (audio, 0.0f);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)) << i;

    const auto mono = noise (1, 480, 0.9f);
    auto out = mono;
    width.process (out, 1.0f);
    EXPECT_EQ (largestDifferenceFromDelayed (out, mono, 0), 0.0f);
}

// Pure side content (R = −L): below 200 Hz it is taken out (the low end becomes mono), above it scaled by
// min(1.5, 2·width); the mid is not touched.
TEST (Width, LowEndGoesMonoWhileTheUpperSideFollowsTheWidth)
{
    constexpr double rate = 48000.0;
    constexpr int length = 48000, from = 9600, count = length - from;
    struct Case { float width; double lowMaxDb, highDb; };
    const Case cases[] = {
        { 0.5f, -10.0, 0.0 },
        { 1.0f, -6.5, 20.0 * std::log10 (1.5) },
        { 0.25f, -16.0, 20.0 * std::log10 (0.5) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        WidthStage width;
        width.prepare (rate);
        juce::AudioBuffer<float> audio (2, length);
        for (int i = 0; i < length; ++i)
        {
            const float side = 0.25f * (float) (std::sin (twoPi * 50.0 * i / rate) + std::sin (twoPi * 3000.0 * i / rate));
            const float mid = 0.25f * (float) std::sin (twoPi * 700.0 * i / rate);
            audio.setSample (0, i, mid + side);
            audio.setSample (1, i, mid - side);
        }
        inBlocks (audio, 512, [&] (juce::AudioBuffer<float>& b) { width.process (b, c.width); });

        juce::AudioBuffer<float> mid (1, length), side (1, length);
        for (int i = 0; i < length; ++i)
        {
            mid.setSample (0, i, 0.5f * (audio.getSample (0, i) + audio.getSample (1, i)));
            side.setSample (0, i, 0.5f * (audio.getSample (0, i) - audio.getSample (1, i)));
        }
        const double reference = 20.0 * std::log10 (0.25);
        EXPECT_LT (levelAtDb (side, 0, from, count, rate, 50.0) - reference, c.lowMaxDb);
        EXPECT_NEAR (levelAtDb (side, 0, from, count, rate, 3000.0) - reference, c.highDb, 0.2);
        EXPECT_NEAR (levelAtDb (mid, 0, from, count, rate, 700.0) - reference, 0.0, 0.01);
    }
}

//======================================================================================================================
// The chain

TEST (FinishChain, ADcOffsetDecaysAndTheSignalPasses)
{
    constexpr double rate = 44100.0;
    ChainParameters host;
    host.allUnitsOff();
    FinishChain chain;
    chain.prepare (rate, 512);

    auto audio = sine (2, 44100, rate, 1000.0, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, audio.getSample (c, i) + 0.5f);
    inBlocks (audio, 512, [&] (juce::AudioBuffer<float>& b) { chain.process (b, host.parameters, 120.0); });

    for (int c = 0; c < 2; ++c)
    {
        double mean = 0.0;
        for (int i = 22050; i < 44100; ++i)
            mean += audio.getSample (c, i);
        mean /= 22050.0;
        EXPECT_LT (std::abs (mean), 1.0e-4) << "channel " << c;
        EXPECT_NEAR (levelAtDb (audio, c, 22050, 22050, rate, 1000.0), 20.0 * std::log10 (0.25), 0.05);
    }
}

// Before the first prepare, and after a reset (the host's release) until the next prepare, the chain passes the
// block through as it is; a new prepare brings the units back.
TEST (FinishChain, UnpreparedOrReleasedChainPassesTheBlockThrough)
{
    constexpr double rate = 48000.0;
    ChainParameters host;
    host.allUnitsOff();
    for (auto* id : { "compOn", "satOn", "filterOn" })
        host.set (id, 1.0f);
    host.set ("satDrive", 0.8f);
    host.set ("compMix", 1.0f);
    host.set ("filterCutoff", 2000.0f);

    const auto input = noise (2, 1024, 0.5f);

    FinishChain chain;
    auto out = input;
    chain.process (out, host.parameters, 120.0);
    EXPECT_EQ (largestDifferenceFromDelayed (out, input, 0), 0.0f) << "never prepared";

    chain.prepare (rate, 256);
    out = input;
    chain.process (out, host.parameters, 120.0);
    EXPECT_GT (largestDifferenceFromDelayed (out, input, 0), 0.01f) << "prepared: the units work";

    chain.reset();
    for (const int n : { 1024, 7, 4096 })
    {
        auto block = noise (2, n, 0.5f);
        const auto original = block;
        chain.process (block, host.parameters, 120.0);
        EXPECT_EQ (largestDifferenceFromDelayed (block, original, 0), 0.0f) << "after reset, block of " << n;
    }

    chain.prepare (rate, 256);
    out = input;
    chain.process (out, host.parameters, 120.0);
    EXPECT_GT (largestDifferenceFromDelayed (out, input, 0), 0.01f) << "prepared again";
}

// Every unit of the chain on, hard settings, at rates from 22.05 to 192 kHz and blocks of 1 to 8192 samples
// (longer than prepared): silence stays silence, and full-scale squares, ±1 impulses and noise come out finite
// and bounded.
TEST (FinishChain, EveryUnitOnStaysFiniteAndBoundedAtAnyRateAndBlockSize)
{
    ChainParameters host;
    host.allUnitsOff();
    for (auto* id : { "compOn", "satOn", "filterOn", "chorusOn", "delayOn", "reverbOn" })
        host.set (id, 1.0f);
    host.set ("delayFeedback", 0.95f);
    host.set ("delayMix", 1.0f);
    host.set ("reverbMix", 1.0f);
    host.set ("reverbSize", 1.0f);
    host.set ("chorusMix", 1.0f);
    host.set ("compThreshold", -40.0f);
    host.set ("compRatio", 20.0f);
    host.set ("compAttack", 0.1f);
    host.set ("compRelease", 10.0f);
    host.set ("compMix", 1.0f);
    host.set ("satDrive", 1.0f);
    host.set ("satMix", 1.0f);
    host.set ("filterReso", 0.95f);
    host.set ("stereoWidth", 1.0f);

    struct Signal { const char* name; std::function<float (int channel, int i, double rate)> value; };
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    const Signal signals[] = {
        { "silence", [] (int, int, double) { return 0.0f; } },
        { "square", [] (int c, int i, double rate) { return ((int) (i * 110.0 / rate) % 2 == 0) == (c == 0) ? 1.0f : -1.0f; } },
        { "impulses", [] (int c, int i, double) { return i % 4000 == 0 ? (c == 0 ? 1.0f : -1.0f) : 0.0f; } },
        { "noise", [&] (int, int, double) { return u (rng); } },
    };

    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const int blockSize : { 1, 7, 4096, 8192 })
            for (const auto& [mode, cutoff] : { std::pair<int, float> { 0, 15000.0f }, { 1, 40.0f }, { 2, 9000.0f } })
            {
                host.set ("filterMode", (float) mode);
                host.set ("filterCutoff", cutoff);
                FinishChain chain;
                chain.prepare (rate, 512);
                for (const auto& signal : signals)
                {
                    SCOPED_TRACE (std::string (signal.name) + " at " + std::to_string (rate) + " Hz, blocks of "
                                  + std::to_string (blockSize) + ", filter mode " + std::to_string (mode));
                    juce::AudioBuffer<float> audio (2, blockSize == 1 ? 4096 : 16384);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < audio.getNumSamples(); ++i)
                            audio.setSample (c, i, signal.value (c, i, rate));
                    inBlocks (audio, blockSize, [&] (juce::AudioBuffer<float>& b) { chain.process (b, host.parameters, 120.0); });
                    const auto p = peakOf (audio);
                    ASSERT_TRUE (p.finite);
                    if (std::string (signal.name) == "silence")
                        EXPECT_EQ (p.peak, 0.0f);
                    else
                        EXPECT_LT (p.peak, 8.0f);
                }
            }

    // A mono buffer: the compressor detects on its one channel, the width stage leaves it alone.
    FinishChain chain;
    chain.prepare (44100.0, 512);
    for (const auto& signal : signals)
    {
        SCOPED_TRACE (std::string (signal.name) + ", mono");
        juce::AudioBuffer<float> audio (1, 16384);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, signal.value (0, i, 44100.0));
        inBlocks (audio, 333, [&] (juce::AudioBuffer<float>& b) { chain.process (b, host.parameters, 120.0); });
        const auto p = peakOf (audio);
        ASSERT_TRUE (p.finite);
        EXPECT_LT (p.peak, 8.0f);
    }
}

// Switches cross-fade: with the compressor, the saturation and the filter switched on and off every few blocks
// (each on its own beat, the filter also opening fully now and then), in blocks of 1 to 480 samples, silence stays
// exactly silent and full-scale squares, impulses and noise come out finite and bounded.
TEST (FinishChain, UnitsSwitchedEveryFewBlocksStayFiniteAndBounded)
{
    ChainParameters host;
    host.allUnitsOff();
    host.set ("compThreshold", -40.0f);
    host.set ("compRatio", 20.0f);
    host.set ("compAttack", 0.1f);
    host.set ("compMix", 1.0f);
    host.set ("satDrive", 1.0f);
    host.set ("satMix", 1.0f);
    host.set ("filterReso", 0.7f);
    host.set ("filterMode", 1.0f);

    struct Signal { const char* name; std::function<float (int channel, int i)> value; };
    const Signal signals[] = {
        { "silence", [] (int, int) { return 0.0f; } },
        { "square", [] (int c, int i) { return ((i / 200) % 2 == 0) == (c == 0) ? 1.0f : -1.0f; } },
        { "impulses", [] (int c, int i) { return i % 997 == 0 ? (c == 0 ? 1.0f : -1.0f) : 0.0f; } },
        { "noise", [] (int c, int i) { return (float) std::sin (i * 12.9898 + c * 78.233); } },
    };

    for (const double rate : { 44100.0, 192000.0 })
        for (const int blockSize : { 1, 7, 480 })
            for (const auto& signal : signals)
            {
                SCOPED_TRACE (std::string (signal.name) + " at " + std::to_string (rate) + " Hz, blocks of " + std::to_string (blockSize));
                FinishChain chain;
                chain.prepare (rate, 480);
                juce::AudioBuffer<float> audio (2, blockSize == 1 ? 4096 : 24000);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        audio.setSample (c, i, signal.value (c, i));
                int blockIndex = 0;
                inBlocks (audio, blockSize, [&] (juce::AudioBuffer<float>& b)
                {
                    const int k = blockIndex++;
                    host.set ("compOn", (k / 3) % 2 == 0 ? 1.0f : 0.0f);
                    host.set ("satOn", (k / 5) % 2 == 0 ? 1.0f : 0.0f);
                    host.set ("filterOn", (k / 7) % 2 == 0 ? 1.0f : 0.0f);
                    host.set ("filterCutoff", (k / 11) % 2 == 0 ? 200.0f : 20000.0f);
                    chain.process (b, host.parameters, 120.0);
                });
                const auto p = peakOf (audio);
                ASSERT_TRUE (p.finite);
                if (std::string (signal.name) == "silence")
                    EXPECT_EQ (p.peak, 0.0f);
                else
                    EXPECT_LT (p.peak, 8.0f);
            }
}

// The lo-fi and tape unit sits between the reverb and the width stage: its crackles pan hard left or right, yet
// at width 0 the chain's output is mono. The chain hands it the noise loops: with "lofiHiss" up, the vinyl
// loop plays in place of the generated hiss.
TEST (FinishChain, TheTapeUnitRunsBeforeTheWidthStageAndPlaysTheVinylLoop)
{
    const double rate = 48000.0;
    ChainParameters host;
    host.allUnitsOff();
    host.set ("lofiAmount", 1.0f);
    host.set ("stereoWidth", 0.0f);
    FinishChain chain;
    chain.prepare (rate, 512);
    auto audio = sine (2, (int) (4.0 * rate), rate, 440.0, 0.3f);
    audio.clear (1, 0, audio.getNumSamples());
    const auto input = audio;
    inBlocks (audio, 512, [&] (juce::AudioBuffer<float>& b) { chain.process (b, host.parameters, 120.0); });
    EXPECT_FALSE (kelvo::test::identical (audio, input)) << "the lo-fi core is heard";
    EXPECT_TRUE (std::equal (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples(), audio.getReadPointer (1)))
        << "width 0 after the tape unit leaves one channel";

    // The vinyl loop: a 240 Hz sine (whole periods in the loop and its seam crossfade).
    host.set ("lofiAmount", 0.0f);
    host.set ("lofiHiss", 1.0f);
    host.set ("stereoWidth", 0.5f);
    LoopPlayer vinyl, tape;
    juce::Random random (3);
    vinyl.prepare (rate, random);
    tape.prepare (rate, random);
    auto* loop = new LayerLoop();
    loop->sampleRate = rate;
    loop->buffer = sine (2, (int) rate, rate, 240.0, 1.0f);
    vinyl.setLoop (loop);
    chain.setNoiseLoops (&vinyl, &tape);
    chain.prepare (rate, 512);
    auto quiet = juce::AudioBuffer<float> (2, (int) (2.0 * rate));
    quiet.clear();
    inBlocks (quiet, 512, [&] (juce::AudioBuffer<float>& b) { chain.process (b, host.parameters, 120.0); });
    const int from = (int) (0.2 * rate), count = quiet.getNumSamples() - from;
    EXPECT_NEAR (levelAtDb (quiet, 0, from, count, rate, 240.0), 20.0 * std::log10 (0.02), 3.5) << "the loop at 0.02 × hiss";
    EXPECT_LT (levelAtDb (quiet, 0, from, count, rate, 5000.0), -110.0) << "no generated hiss beside the loop";
}
} // namespace finish_chain_tests
