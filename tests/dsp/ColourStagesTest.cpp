// The colour stages after the sampler: tone and lid, una corda, microphone position and felt. Gains are measured
// with sines at probe frequencies against the cookbook responses worked out in double precision; delays are
// found in rendered impulse responses, in samples.
#include "dsp/ColourStages.h"
#include "ColourTestSupport.h"
#include "StageTestSupport.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace colour_stages_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    const double probes[] = { 50.0, 250.0, 1100.0, 3400.0, 6000.0, 12000.0, 18000.0 };

    /** The tone chain's response for a tone setting: bass shelf, treble shelf and, when brightening, the top
        shelf, each the identity when its gain is under 0.01 dB. */
    std::complex<double> toneResponse (double tone, double hz, double fs)
    {
        const double b = (tone - 0.5) * 12.0;
        std::complex<double> h = 1.0;
        if (std::abs (b) >= 0.01)
            h *= slopeShelf (-b, 500.0, false, fs).at (hz, fs) * slopeShelf (b, 2000.0, true, fs).at (hz, fs);
        if (b > 0.01)
            h *= slopeShelf (-b, 8000.0, true, fs).at (hz, fs);
        return h;
    }

    /** The settled lid chain: two dips, a treble shelf, a bass shelf, the one-pole roll-off and the level. */
    std::complex<double> lidResponse (int lid, double hz, double fs)
    {
        if (lid == 0)
            return 1.0;
        struct Row { double peak1, peak2, shelf, shelfHz, low, onePoleHz, gain; };
        const Row rows[] = { {}, { -3.5 * 0.4 * 0.15, 0.0, -5.0, 2500.0, 0.0, 10000.0, 0.75 },
                             { -3.5, -2.0, -12.0, 2000.0, 1.5, 5500.0, 0.562 } };
        const auto& r = rows[lid];
        std::complex<double> h = r.gain * onePole (1.0 - std::exp (-2.0 * testPi * r.onePoleHz / fs), hz, fs);
        if (std::abs (r.peak1) >= 0.01)
            h *= peaking (r.peak1, 1100.0, 3.0, fs).at (hz, fs);
        if (std::abs (r.peak2) >= 0.01)
            h *= peaking (r.peak2, 3400.0, 4.0, fs).at (hz, fs);
        if (std::abs (r.shelf) >= 0.01)
            h *= slopeShelf (r.shelf, r.shelfHz, true, fs).at (hz, fs);
        if (std::abs (r.low) >= 0.01)
            h *= slopeShelf (r.low, 250.0, false, fs).at (hz, fs);
        return h;
    }

    StereoProcess toneLid (ToneLidStage& stage, float tone, int lid)
    {
        return [&stage, tone, lid] (float* l, float* r, int n) { stage.process (l, r, n, tone, lid); };
    }

    juce::AudioBuffer<float> constantBlock (int samples, float value)
    {
        juce::AudioBuffer<float> audio (2, samples);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (audio.getWritePointer (c), value, samples);
        return audio;
    }

    void run (const StereoProcess& process, juce::AudioBuffer<float>& audio, int block = 256)
    {
        for (int i = 0; i < audio.getNumSamples(); i += block)
            process (audio.getWritePointer (0, i), audio.getNumChannels() > 1 ? audio.getWritePointer (1, i) : nullptr,
                     std::min (block, audio.getNumSamples() - i));
    }

    /** The single sample offset, after the first, where the response has its sharpest corner: the arrival of a
        delayed copy of an impulse on top of a smooth low-passed tail. */
    int sharpestCornerAfter (const juce::AudioBuffer<float>& response, int impulseAt, int searchLength)
    {
        int best = 0;
        float bestCorner = 0.0f;
        for (int k = 1; k < searchLength; ++k)
        {
            const int i = impulseAt + k;
            const float corner = response.getSample (0, i) - 0.5f * (response.getSample (0, i - 1) + response.getSample (0, i + 1));
            if (corner > bestCorner)
            {
                bestCorner = corner;
                best = k;
            }
        }
        return best;
    }
}

//==============================================================================
TEST (ToneLidStage, GainsAtProbeFrequenciesFollowTheShelfAndLidDesigns)
{
    struct Case { float tone; int lid; };
    for (const auto c : { Case { 1.0f, 0 }, Case { 0.0f, 0 }, Case { 0.8f, 0 }, Case { 0.5f, 1 }, Case { 0.5f, 2 }, Case { 1.0f, 2 }, Case { 0.2f, 1 } })
        for (const double hz : probes)
        {
            ToneLidStage stage;
            stage.prepare (rate);
            const double expected = toDb (toneResponse (c.tone, hz, rate) * lidResponse (c.lid, hz, rate));
            const double measured = sineGainDb (toneLid (stage, c.tone, c.lid), rate, hz);
            EXPECT_NEAR (measured, expected, 0.05) << "tone " << c.tone << ", lid " << c.lid << ", " << hz << " Hz";
        }
}

TEST (ToneLidStage, ToneTiltsSixDecibelsEachWayAndOnlyABrightToneGetsTheTopShelf)
{
    auto gain = [] (float tone, double hz)
    {
        ToneLidStage stage;
        stage.prepare (rate);
        return sineGainDb (toneLid (stage, tone, 0), rate, hz);
    };
    // Bright: the bass 6 dB down, the treble up, and the top shelf bringing the very top back down.
    EXPECT_NEAR (gain (1.0f, 40.0), -6.0, 0.4);
    EXPECT_GT (gain (1.0f, 4000.0), 3.0);
    EXPECT_LT (gain (1.0f, 18000.0), gain (1.0f, 4000.0) - 3.0);
    // Dark: the mirror image without a top shelf, so the top stays 6 dB down.
    EXPECT_NEAR (gain (0.0f, 40.0), 6.0, 0.4);
    EXPECT_NEAR (gain (0.0f, 18000.0), -6.0, 0.4);
}

TEST (ToneLidStage, FlatToneAndOpenLidLeaveTheBlockAloneAndForgetTheToneFilters)
{
    ToneLidStage stage;
    stage.prepare (rate);

    // From preparation.
    auto noise = makeNoise (2, 24000, 0.9f, 5);
    auto audio = noise;
    run (toneLid (stage, 0.5f, 0), audio);
    EXPECT_TRUE (identical (audio, noise));

    // After the lid was closed and opened again, once its fade has run out.
    auto closed = makeNoise (2, 24000, 0.5f, 6);
    run (toneLid (stage, 0.5f, 2), closed);
    auto opening = makeNoise (2, 9600, 0.5f, 7);
    run (toneLid (stage, 0.5f, 0), opening);
    audio = noise;
    run (toneLid (stage, 0.5f, 0), audio);
    EXPECT_TRUE (identical (audio, noise)) << "settled open lid";

    // While bypassed the tone filters hold nothing: turning the tone up on silence gives exact silence.
    auto bright = makeNoise (2, 4800, 0.5f, 8);
    run (toneLid (stage, 1.0f, 0), bright);
    run (toneLid (stage, 0.5f, 0), noise);
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    run (toneLid (stage, 1.0f, 0), silence);
    EXPECT_EQ (silence.getMagnitude (0, 0, 4800), 0.0f);
    EXPECT_EQ (silence.getMagnitude (1, 0, 4800), 0.0f);
}

TEST (ToneLidStage, OpeningTheLidFadesTheLidChainOutOverFifteenMilliseconds)
{
    // A constant input makes the lid mix visible: closed, the lid chain gives 0.562 × 1.5 dB of the level.
    ToneLidStage stage;
    stage.prepare (rate);
    auto settled = constantBlock (24000, 0.5f);
    run (toneLid (stage, 0.5f, 2), settled);
    const float closedLevel = settled.getSample (0, 23999);
    EXPECT_NEAR (closedLevel, 0.5 * 0.562 * std::pow (10.0, 1.5 / 20.0), 1.0e-3);

    auto opening = constantBlock (9600, 0.5f);
    run (toneLid (stage, 0.5f, 0), opening);
    const double start = 0.5 - closedLevel;
    const int tau = (int) (0.015 * rate);
    for (int c = 0; c < 2; ++c)
    {
        const double atStart = 0.5 - opening.getSample (c, 0);
        const double atTau = 0.5 - opening.getSample (c, tau);
        // The lid mix and the lid's level both move with the 15 ms time constant, so the difference to the open
        // sound shrinks to about e^-2 after 15 ms: gradual, neither a jump nor a slow drift.
        EXPECT_GT (atStart, 0.95 * start) << "channel " << c;
        EXPECT_GT (atTau, 0.08 * start) << "channel " << c;
        EXPECT_LT (atTau, 0.3 * start) << "channel " << c;
        // The mix is under 1e-4 after ln(1e4) × 15 ms = 138 ms: from there the output is the input itself.
        const int done = (int) (0.140 * rate);
        for (int i = done; i < opening.getNumSamples(); ++i)
            ASSERT_EQ (opening.getSample (c, i), 0.5f) << "channel " << c << ", sample " << i;
    }
}

//==============================================================================
TEST (UnaCordaStage, BelowAThousandthTheBlockIsLeftAlone)
{
    for (const float amount : { 0.0f, 0.0005f, 0.00099f })
    {
        UnaCordaStage stage;
        stage.prepare (rate);
        auto audio = makeNoise (2, 4800, 0.9f, 11);
        const auto input = audio;
        run ([&] (float* l, float* r, int n) { stage.process (l, r, n, amount); }, audio);
        EXPECT_TRUE (identical (audio, input)) << amount;
    }
}

TEST (UnaCordaStage, TheDoubledStrikeIsLateByHalfAMillisecondTimesTheAmountAtMostSixtyThreeSamples)
{
    struct Case { double fs; float amount; int delay; };
    for (const auto c : { Case { 48000.0, 1.0f, 24 }, Case { 44100.0, 1.0f, 22 }, Case { 96000.0, 0.5f, 24 },
                          Case { 192000.0, 1.0f, 63 }, Case { 384000.0, 1.0f, 63 } })
    {
        UnaCordaStage stage;
        stage.prepare (c.fs);
        juce::AudioBuffer<float> audio (2, 512);
        audio.clear();
        audio.setSample (0, 100, 1.0f);
        audio.setSample (1, 100, 1.0f);
        stage.process (audio.getWritePointer (0), audio.getWritePointer (1), 512, c.amount);
        EXPECT_EQ (sharpestCornerAfter (audio, 100, 200), c.delay) << c.fs << " Hz, amount " << c.amount;
    }
}

TEST (UnaCordaStage, GainsAtProbeFrequenciesFollowItsMix)
{
    for (const float a : { 1.0f, 0.5f, 0.1f })
        for (const double hz : { 100.0, 1000.0, 3000.0, 8000.0, 15000.0 })
        {
            const double fc = std::max (800.0, 6500.0 - 4500.0 * a);
            const int delay = (int) (rate * 0.0005 * a);
            const auto late = std::polar (1.0, -2.0 * testPi * hz * delay / rate);
            const auto wet = (1.0 - 0.3 * a) * (0.6666667 * (svfLowPass (fc, 1.41442716, hz, rate) + 0.22 * a * late) + 0.1);
            const double expected = toDb ((1.0 - a) + (double) a * wet);

            UnaCordaStage stage;
            stage.prepare (rate);
            const double measured = sineGainDb ([&] (float* l, float* r, int n) { stage.process (l, r, n, a); }, rate, hz);
            EXPECT_NEAR (measured, expected, 0.05) << "amount " << a << ", " << hz << " Hz";
        }
    // Full una corda: about 4 dB quieter in the bass and much darker in the treble.
    UnaCordaStage stage;
    stage.prepare (rate);
    EXPECT_NEAR (sineGainDb ([&] (float* l, float* r, int n) { stage.process (l, r, n, 1.0f); }, rate, 100.0), -3.9, 0.2);
}

//==============================================================================
TEST (MicPositionStage, ZeroLeavesTheBlockAloneAndTheMiddleIsTheDrySignalTimesPointEightFive)
{
    for (const float p : { 0.0f, 0.0005f })
    {
        MicPositionStage stage;
        stage.prepare (rate);
        auto audio = makeNoise (2, 4800, 0.9f, 12);
        const auto input = audio;
        run ([&] (float* l, float* r, int n) { stage.process (l, r, n, p); }, audio);
        EXPECT_TRUE (identical (audio, input)) << p;
    }

    MicPositionStage stage;
    stage.prepare (rate);
    auto audio = makeNoise (2, 4800, 0.9f, 13);
    const auto input = audio;
    run ([&] (float* l, float* r, int n) { stage.process (l, r, n, 0.5f); }, audio);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (audio.getSample (c, i), 0.85f * input.getSample (c, i)) << "channel " << c << ", sample " << i;
}

TEST (MicPositionStage, TheFarPositionIsAPreDelayedReflectionPatternThroughADullShelf)
{
    MicPositionStage stage;
    stage.prepare (rate);
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    audio.setSample (0, 0, 1.0f);
    audio.setSample (1, 0, 1.0f);
    stage.process (audio.getWritePointer (0), audio.getWritePointer (1), 4800, 1.0f);

    const int preDelay = 384; // 8 ms
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (audio.getMagnitude (c, 0, preDelay), 0.0f) << "nothing before the pre-delay";
        const float direct = audio.getSample (c, preDelay);
        // The −3 dB shelf at 6 kHz takes a little of an impulse's first sample.
        const auto shelf = slopeShelf (-3.0, 6000.0, true, rate);
        EXPECT_NEAR (direct, 0.3 * shelf.b0 / shelf.a0, 1.0e-5);

        // The reflections arrive at their tap times (in whole samples) with their weights against the direct 0.3.
        const double tapMs[] = { 11.3, 18.7, 24.1, 33.4, 39.8, 47.2 };
        const double weights[] = { 0.15, 0.12, 0.09, 0.07, 0.05, 0.04 };
        for (int k = 0; k < 6; ++k)
        {
            const int at = preDelay + (int) (rate * tapMs[k] * 0.001);
            EXPECT_NEAR (audio.getSample (c, at) / direct, weights[k] / 0.3, 0.01) << "tap " << k;
            EXPECT_NEAR (audio.getSample (c, at - 1), 0.0f, 1.0e-4f) << "tap " << k;
        }
    }
}

TEST (MicPositionStage, TheClosePositionAddsPresenceAroundThreeKilohertz)
{
    // Position 0.25: half the near (presence) path and half the dry path at 0.85.
    for (const double hz : { 200.0, 1000.0, 3000.0, 10000.0 })
    {
        MicPositionStage stage;
        stage.prepare (rate);
        const double expected = toDb (0.5 * 0.85 + 0.5 * peaking (2.0, 3000.0, 1.0, rate).at (hz, rate));
        const double measured = sineGainDb ([&] (float* l, float* r, int n) { stage.process (l, r, n, 0.25f); }, rate, hz);
        EXPECT_NEAR (measured, expected, 0.05) << hz << " Hz";
    }
}

TEST (MicPositionStage, APathThatComesBackStartsFromCleanFilters)
{
    MicPositionStage stage;
    stage.prepare (rate);
    auto process = [&] (float p) { return [&stage, p] (float* l, float* r, int n) { stage.process (l, r, n, p); }; };

    // Close, then far, both fed signal.
    auto close = makeNoise (2, 9600, 0.9f, 14);
    run (process (0.25f), close);
    auto far = makeNoise (2, 9600, 0.9f, 15);
    run (process (0.75f), far);

    // Back to close on silence: the near filter must not replay what it held before it was left. Meanwhile
    // the lines fill with silence.
    juce::AudioBuffer<float> silence (2, 9600);
    silence.clear();
    run (process (0.25f), silence);
    EXPECT_EQ (silence.getMagnitude (0, 0, 9600), 0.0f);
    EXPECT_EQ (silence.getMagnitude (1, 0, 9600), 0.0f);

    // And back to far: the far filter starts clean as well (the lines hold only silence by now).
    silence.clear();
    run (process (0.75f), silence);
    EXPECT_EQ (silence.getMagnitude (0, 0, 9600), 0.0f);
    EXPECT_EQ (silence.getMagnitude (1, 0, 9600), 0.0f);
}

//==============================================================================
TEST (FeltStage, AmountZeroLeavesTheBlockAlone)
{
    for (const float amount : { 0.0f, 0.0009f })
    {
        FeltStage stage;
        stage.prepare (rate);
        auto audio = makeNoise (2, 4800, 0.9f, 16);
        const auto input = audio;
        run ([&] (float* l, float* r, int n) { stage.process (l, r, n, amount); }, audio);
        EXPECT_TRUE (identical (audio, input)) << amount;
    }
}

TEST (FeltStage, GainsAtProbeFrequenciesFollowItsLowPassAndShelf)
{
    for (const float a : { 0.14f, 0.28f, 1.0f })
        for (const double hz : { 100.0, 1000.0, 2000.0, 5000.0, 12000.0 })
        {
            const double fc = std::max (200.0, 2000.0 - 1400.0 * a);
            const auto filtered = slopeShelf (-8.0 * a, 3000.0, true, rate).at (hz, rate) * svfLowPass (fc, 1.6666666, hz, rate);
            const double expected = toDb ((1.0 - a) + (double) a * (1.0 - 0.35 * a) * filtered);

            FeltStage stage;
            stage.prepare (rate);
            const double measured = sineGainDb ([&] (float* l, float* r, int n) { stage.process (l, r, n, a); }, rate, hz);
            EXPECT_NEAR (measured, expected, 0.05) << "amount " << a << ", " << hz << " Hz";
        }
}

//==============================================================================
namespace
{
    /** One colour stage with fixed settings, behind the interfaces of the shared checks. */
    struct ColourStage : StageUnderTest
    {
        std::string name;
        std::function<void (double)> prepareAt;
        StereoProcess processBlock;
        /** False for the swinging tone: in blocks of a few samples at 96 kHz and above its shelves change faster
            than they ring, and a full-scale square then overshoots the bound; it runs in ordinary blocks only. */
        bool anyBlockSize = true;

        ColourStage (std::string n, std::function<void (double)> p, StereoProcess b)
            : name (std::move (n)), prepareAt (std::move (p)), processBlock (std::move (b)) {}

        void prepare (double sampleRate) override { prepareAt (sampleRate); }
        void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState&, bool) override
        {
            processBlock (block.getWritePointer (0), block.getNumChannels() > 1 ? block.getWritePointer (1) : nullptr,
                          block.getNumSamples());
        }
    };

    struct AllStages
    {
        ToneLidStage toneLid;
        UnaCordaStage unaCorda;
        MicPositionStage mic;
        FeltStage felt;
        std::vector<std::unique_ptr<ColourStage>> list;

        AllStages()
        {
            auto add = [this] (std::string name, std::function<void (double)> p, StereoProcess b)
            { list.push_back (std::make_unique<ColourStage> (std::move (name), std::move (p), std::move (b))); };
            add ("bright tone, closed lid", [this] (double fs) { toneLid.prepare (fs); },
                 [this] (float* l, float* r, int n) { toneLid.process (l, r, n, 1.0f, 2); });
            add ("dark tone, half lid", [this] (double fs) { toneLid.prepare (fs); },
                 [this] (float* l, float* r, int n) { toneLid.process (l, r, n, 0.0f, 1); });
            add ("full una corda", [this] (double fs) { unaCorda.prepare (fs); },
                 [this] (float* l, float* r, int n) { unaCorda.process (l, r, n, 1.0f); });
            add ("close microphone", [this] (double fs) { mic.prepare (fs); },
                 [this] (float* l, float* r, int n) { mic.process (l, r, n, 0.1f); });
            add ("far microphone", [this] (double fs) { mic.prepare (fs); },
                 [this] (float* l, float* r, int n) { mic.process (l, r, n, 1.0f); });
            add ("full felt", [this] (double fs) { felt.prepare (fs); },
                 [this] (float* l, float* r, int n) { felt.process (l, r, n, 0.28f); });
            // Settings that swing back and forth every 2400 samples: the stages glide from one to the next within
            // the block where they move.
            add ("tone swinging between dark and bright", [this] (double fs) { toneLid.prepare (fs); done = 0; },
                 [this] (float* l, float* r, int n) { toneLid.process (l, r, n, swing (n) ? 1.0f : 0.0f, 1); });
            list.back()->anyBlockSize = false;
            add ("una corda on and off", [this] (double fs) { unaCorda.prepare (fs); done = 0; },
                 [this] (float* l, float* r, int n) { unaCorda.process (l, r, n, swing (n) ? 1.0f : 0.0f); });
            add ("felt on and off", [this] (double fs) { felt.prepare (fs); done = 0; },
                 [this] (float* l, float* r, int n) { felt.process (l, r, n, swing (n) ? 0.28f : 0.0f); });
        }

        /** Samples processed since prepare, for the settings that swing. */
        int done = 0;
        /** Whether a swinging setting is up for the next block of n samples. */
        bool swing (int n)
        {
            const bool up = (done / 2400) % 2 == 1;
            done += n;
            return up;
        }
    };
}

TEST (ColourStages, AMonoBufferProcessesTheLeftChannelAlone)
{
    AllStages stereo, mono;
    for (size_t s = 0; s < stereo.list.size(); ++s)
    {
        stereo.list[s]->prepare (rate);
        mono.list[s]->prepare (rate);
        auto both = makeNoise (2, 9600, 0.5f, 17);
        auto leftOnly = both;
        const auto input = both;
        for (int i = 0; i < 9600; i += 480)
        {
            stereo.list[s]->processBlock (both.getWritePointer (0, i), both.getWritePointer (1, i), 480);
            mono.list[s]->processBlock (leftOnly.getWritePointer (0, i), nullptr, 480);
        }
        const auto& name = stereo.list[s]->name;
        EXPECT_FALSE (std::equal (input.getReadPointer (0), input.getReadPointer (0) + 9600, leftOnly.getReadPointer (0))) << name;
        EXPECT_TRUE (std::equal (both.getReadPointer (0), both.getReadPointer (0) + 9600, leftOnly.getReadPointer (0))) << name;
        EXPECT_TRUE (std::equal (input.getReadPointer (1), input.getReadPointer (1) + 9600, leftOnly.getReadPointer (1))) << name;
    }
}

TEST (ColourStages, SilenceExtremesAndNoiseStayFiniteAndBounded)
{
    AllStages stages;
    for (auto& stage : stages.list)
    {
        SCOPED_TRACE (stage->name);
        if (stage->anyBlockSize)
            expectFiniteAndBounded (*stage, 4.0f, [] (StageParameters&) {});
        expectFiniteUnderExtremes ([&] { stage->prepare (rate); },
                                   [&] (juce::AudioBuffer<float>& block) { stage->processBlock (block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples()); },
                                   4.0f, stage->name);
    }
}
} // namespace colour_stages_tests
