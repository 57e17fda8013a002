// The two macro stages of their own: nostalgia (shelf, drive, wow and flutter, bass cut, surface noise, make-up)
// and warmth with its level follower. Gains are measured at probe frequencies in dB against the cookbook
// responses, the wow as pitch in cents, the follower's release in seconds of blocks.
#include "dsp/NostalgiaStage.h"
#include "ColourTestSupport.h"
#include "StageTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace nostalgia_stage_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;

    StereoProcess nostalgia (NostalgiaStage& stage, float amount)
    {
        return [&stage, amount] (float* l, float* r, int n)
        {
            float* channels[] = { l, r };
            juce::AudioBuffer<float> block (channels, r != nullptr ? 2 : 1, n);
            stage.process (block, amount);
        };
    }

    void run (NostalgiaStage& stage, float amount, juce::AudioBuffer<float>& audio, int block = 256)
    {
        for (int i = 0; i < audio.getNumSamples(); i += block)
        {
            juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), audio.getNumChannels(), i,
                                           std::min (block, audio.getNumSamples() - i));
            stage.process (part, amount);
        }
    }

    juce::AudioBuffer<float> sine (double hz, float amplitude, double seconds)
    {
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                audio.setSample (c, i, amplitude * (float) std::sin (2.0 * testPi * hz * i / rate));
        return audio;
    }

    /** What the stage makes of a sine at an amount, without its surface noise: the noise is added after every
        other step from generators that restart at each preparation, so a render of silence holds exactly it. */
    juce::AudioBuffer<float> processedSine (float amount, double hz, float amplitude, double seconds)
    {
        NostalgiaStage stage;
        stage.prepare (rate);
        auto audio = sine (hz, amplitude, seconds);
        run (stage, amount, audio);

        stage.prepare (rate);
        juce::AudioBuffer<float> noise (2, audio.getNumSamples());
        noise.clear();
        run (stage, amount, noise);

        for (int c = 0; c < 2; ++c)
            audio.addFrom (c, 0, noise, c, 0, audio.getNumSamples(), -1.0f);
        return audio;
    }

    /** Small-signal gain in dB of the drive stage tanh((D + 1)·v) / (0.5·D + 1) with D = 4·√m. */
    double driveDb (double m)
    {
        const double d = 4.0 * std::sqrt (m);
        return 20.0 * std::log10 ((d + 1.0) / (0.5 * d + 1.0));
    }
}

//==============================================================================
TEST (NostalgiaStage, BelowAThousandthTheBufferAndTheStageStayAsTheyWere)
{
    // One stage runs, is skipped for a while, and runs on; the other runs on without the skip. The skipped
    // blocks must leave no trace: not in the audio, not in the filters, wow, lines or noise generators.
    NostalgiaStage skipped, straight;
    skipped.prepare (rate);
    straight.prepare (rate);

    auto first = makeNoise (2, 24000, 0.5f, 21);
    auto firstAgain = first;
    run (skipped, 0.7f, first);
    run (straight, 0.7f, firstAgain);

    for (const float amount : { 0.0f, 0.0005f, 0.00099f })
    {
        auto audio = makeNoise (2, 4800, 0.9f, 22);
        const auto input = audio;
        run (skipped, amount, audio);
        EXPECT_TRUE (identical (audio, input)) << amount;
    }

    auto after = makeNoise (2, 24000, 0.5f, 23);
    auto afterStraight = after;
    run (skipped, 0.7f, after);
    run (straight, 0.7f, afterStraight);
    EXPECT_TRUE (identical (after, afterStraight));
}

TEST (NostalgiaStage, ALittleNostalgiaShelvesTheTopDrivesAndMakesUpWithoutWowOrNoise)
{
    // m = 0.1: shelf at 14640 Hz by -2.2 dB, drive 4·√0.1, make-up +0.4 dB; a small signal keeps tanh linear.
    const double m = 0.1;
    for (const double hz : { 1000.0, 8000.0, 14640.0, 20000.0 })
    {
        NostalgiaStage stage;
        stage.prepare (rate);
        const double expected = driveDb (m) + 4.0 * m
                                + toDb (qHighShelf (std::pow (10.0, -22.0 * m / 20.0), 16000.0 - 13600.0 * m, 0.707, rate).at (hz, rate));
        EXPECT_NEAR (sineGainDb (nostalgia (stage, (float) m), rate, hz, 1.0e-3f), expected, 0.02) << hz << " Hz";
    }

    // No surface noise below 0.3, and below 0.2 no wow: silence stays silence, a sine keeps its pitch.
    for (const float amount : { 0.1f, 0.3f })
    {
        NostalgiaStage stage;
        stage.prepare (rate);
        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        run (stage, amount, silence);
        EXPECT_EQ (silence.getMagnitude (0, 0, 48000), 0.0f) << amount;
        EXPECT_EQ (silence.getMagnitude (1, 0, 48000), 0.0f) << amount;
    }
    NostalgiaStage stage;
    stage.prepare (rate);
    auto audio = sine (1000.0, 0.01f, 2.0);
    run (stage, 0.2f, audio);
    for (int start = 4800; start + 480 <= audio.getNumSamples(); start += 4800)
        EXPECT_NEAR (centsBetween (estimateFrequency (audio, 0, start, 480, rate, 1000.0), 1000.0), 0.0, 1.0) << start;
}

TEST (NostalgiaStage, FullNostalgiaCutsTopAndBassAndMakesUpFourDecibels)
{
    // m = 1: shelf at 2400 Hz by -22 dB, high-pass at 600 Hz, drive 4, make-up +4 dB. The wow moves the pitch, so
    // the level is taken as the RMS over whole wow cycles (2 s) rather than at one frequency.
    for (const double hz : { 200.0, 600.0, 1500.0, 4000.0 })
    {
        const auto out = processedSine (1.0f, hz, 0.01f, 3.0);
        const auto in = sine (hz, 0.01f, 3.0);
        const int start = (int) (0.5 * rate), count = (int) (2.0 * rate);
        const double expected = driveDb (1.0) + 4.0
                                + toDb (qHighShelf (std::pow (10.0, -22.0 / 20.0), 2400.0, 0.707, rate).at (hz, rate))
                                + toDb (butterworthHighPass (600.0, rate).at (hz, rate));
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (rmsDb (out, c, start, count) - rmsDb (in, c, start, count), expected, 0.3) << hz << " Hz, channel " << c;
    }
}

TEST (NostalgiaStage, FullNostalgiaWobblesThePitchWithWowAndFlutter)
{
    // Depth 0.0025·fs samples of delay swing at 0.5 Hz plus 0.3 of it at 5.5 Hz: the pitch moves by up to
    // 120 × (π + 0.3 × 34.56) / 48000 = 3.4 %, about ±58 cents.
    const auto out = processedSine (1.0f, 1000.0, 0.01f, 2.6);
    double lowest = 0.0, highest = 0.0;
    for (int start = (int) (0.5 * rate); start + 480 <= out.getNumSamples(); start += 240)
    {
        const double cents = centsBetween (estimateFrequency (out, 0, start, 480, rate, 1000.0), 1000.0);
        lowest = std::min (lowest, cents);
        highest = std::max (highest, cents);
    }
    EXPECT_LT (lowest, -40.0);
    EXPECT_GT (highest, 40.0);
    EXPECT_GT (lowest, -75.0);
    EXPECT_LT (highest, 75.0);
}

TEST (NostalgiaStage, APreparationRestartsEverythingSoTheOutputRepeats)
{
    // Preparing again clears filters, lines, wow and its phases, and reseeds the surface noise: the same input
    // gives the same output, sample for sample.
    NostalgiaStage stage;
    auto render = [&stage] (const juce::AudioBuffer<float>& input)
    {
        stage.prepare (rate);
        auto audio = input;
        run (stage, 1.0f, audio);
        return audio;
    };
    const auto music = makeNoise (2, 48000, 0.5f, 27);
    const auto first = render (music);
    const auto second = render (music);
    EXPECT_TRUE (identical (first, second));

    // The surface noise alone: full noise 0.012 × pink, lifted 4 dB, far below the music; the channels differ.
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto noise = render (silence);
    EXPECT_TRUE (identical (noise, render (silence)));
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (rmsDb (noise, c, 0, 48000), -60.0) << c;
        EXPECT_LT (rmsDb (noise, c, 0, 48000), -30.0) << c;
    }
    EXPECT_FALSE (std::equal (noise.getReadPointer (0), noise.getReadPointer (0) + 48000, noise.getReadPointer (1)));
}

TEST (NostalgiaStage, OnlyTheFirstTwoChannelsAreProcessed)
{
    NostalgiaStage stage;
    stage.prepare (rate);
    auto audio = makeNoise (3, 9600, 0.5f, 24);
    const auto input = audio;
    run (stage, 0.8f, audio);
    for (int c = 0; c < 2; ++c)
        EXPECT_FALSE (std::equal (input.getReadPointer (c), input.getReadPointer (c) + 9600, audio.getReadPointer (c))) << c;
    EXPECT_TRUE (std::equal (input.getReadPointer (2), input.getReadPointer (2) + 9600, audio.getReadPointer (2)));
}

TEST (NostalgiaStage, AtLowSampleRatesTheTopShelfStaysStable)
{
    // A little nostalgia puts the shelf near 16 kHz, above the Nyquist frequency of 22.05 and 32 kHz.
    for (const double fs : { 22050.0, 32000.0 })
        for (const float amount : { 0.01f, 0.1f, 0.2f })
        {
            NostalgiaStage stage;
            stage.prepare (fs);
            auto audio = makeNoise (2, (int) fs, 0.5f, 25);
            run (stage, amount, audio);
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    finite = finite && std::isfinite (audio.getSample (c, i));
            ASSERT_TRUE (finite) << fs << " Hz, amount " << amount;
            EXPECT_LT (audio.getMagnitude (0, 0, audio.getNumSamples()), 2.0f) << fs << " Hz, amount " << amount;
        }
}

namespace
{
    struct NostalgiaUnderTest : StageUnderTest
    {
        NostalgiaStage stage;
        float amount;
        explicit NostalgiaUnderTest (float m) : amount (m) {}
        void prepare (double sampleRate) override { stage.prepare (sampleRate); }
        void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState&, bool) override { stage.process (block, amount); }
    };
}

TEST (NostalgiaStage, SilenceExtremesAndNoiseStayFiniteAndBounded)
{
    for (const float amount : { 0.05f, 0.3f, 0.6f, 1.0f })
    {
        NostalgiaUnderTest stage (amount);
        SCOPED_TRACE (amount);
        // Silence comes out exactly silent only below the surface noise.
        if (amount <= 0.3f)
            expectFiniteAndBounded (stage, 4.0f, [] (StageParameters&) {});
        expectFiniteUnderExtremes ([&] { stage.prepare (rate); }, [&] (juce::AudioBuffer<float>& block) { stage.stage.process (block, amount); },
                                   4.0f, "nostalgia");
    }
}

//==============================================================================
TEST (LevelFollower, JumpsToASuddenLoudBlockAndReleasesWithHalfASecond)
{
    const int block = 480;
    juce::AudioBuffer<float> loud (2, block);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (loud.getWritePointer (c), c == 0 ? 0.5f : -0.5f, block);
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();

    // More than four times the followed level: taken at once.
    float follower = WarmthStage::followLevel (loud, rate, 0.01f);
    EXPECT_FLOAT_EQ (follower, 0.5f);

    // Quiet blocks after it: down to 1/e after 0.5 s of blocks.
    for (int i = 0; i < 50; ++i)
        follower = WarmthStage::followLevel (silence, rate, follower);
    EXPECT_NEAR (follower, 0.5f * std::exp (-1.0f), 1.0e-4f);

    // Louder but within four times: the 50 ms attack, not a jump.
    const float rising = WarmthStage::followLevel (loud, rate, 0.2f);
    EXPECT_NEAR (rising, 0.2f + 0.3f * (1.0f - std::exp (-0.01f / 0.05f)), 1.0e-5f);

    // The RMS counts every channel: one loud channel of three gives √(1/3) of its level.
    juce::AudioBuffer<float> three (3, block);
    three.clear();
    juce::FloatVectorOperations::fill (three.getWritePointer (1), 0.6f, block);
    EXPECT_NEAR (WarmthStage::followLevel (three, rate, 0.0f), 0.6f / std::sqrt (3.0f), 1.0e-6f);

    // A block that is not finite leaves the follower at 0 rather than poisoning every later block.
    juce::AudioBuffer<float> broken (2, block);
    broken.clear();
    broken.setSample (0, 7, std::numeric_limits<float>::infinity());
    EXPECT_EQ (WarmthStage::followLevel (broken, rate, 0.3f), 0.0f);
}

TEST (Warmth, AThousandthOrLessLeavesTheBuffer)
{
    for (const float amount : { 0.0f, 0.0005f, 0.001f })
    {
        auto audio = makeNoise (2, 4800, 0.9f, 26);
        const auto input = audio;
        WarmthStage::process (audio, amount, 0.3f);
        EXPECT_TRUE (identical (audio, input)) << amount;
    }
}

TEST (Warmth, SaturatesQuietAndLoudPlayingAlike)
{
    // A sine at two levels, each with the follower settled on its own RMS: the third harmonic stands at the
    // same distance below the fundamental, since the knee follows the level.
    auto thirdHarmonicDb = [] (float amplitude)
    {
        auto audio = sine (500.0, amplitude, 0.5);
        float follower = 0.0f;
        for (int i = 0; i < 200; ++i)
            follower = WarmthStage::followLevel (audio, rate, follower);
        WarmthStage::process (audio, 1.0f, follower);
        const int n = audio.getNumSamples();
        return levelAtDb (audio, 0, 0, n, rate, 1500.0) - levelAtDb (audio, 0, 0, n, rate, 500.0);
    };
    const double quiet = thirdHarmonicDb (0.01f), loud = thirdHarmonicDb (0.5f);
    EXPECT_GT (quiet, -40.0);
    EXPECT_NEAR (quiet, loud, 0.1);

    // At the full amount half the signal is the saturated copy: a sine's peak comes down.
    auto audio = sine (500.0, 0.5f, 0.5);
    const float follower = WarmthStage::followLevel (audio, rate, 0.0f);
    WarmthStage::process (audio, 1.0f, follower);
    EXPECT_LT (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.5f * 0.8f);
}
} // namespace nostalgia_stage_tests
