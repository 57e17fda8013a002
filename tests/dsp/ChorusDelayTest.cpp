// Chorus and ping-pong delay on rendered audio: echo times in samples against the host tempo, the ping-pong
// path, the chorus sweep, bypass, switching off, and abuse.
#include "dsp/ChorusDelay.h"
#include "StageTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

// The binary compiles its test files as one: this file's own names stay its own.
namespace chorus_delay_tests
{
using namespace kelvo::test;

namespace
{
    struct Chorus : StageUnderTest
    {
        void prepare (double rate) override { stage.prepare (rate); }
        void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState& parameters, bool on) override
        {
            stage.process (block, parameters, on);
        }
        ChorusStage stage;
    };

    struct Delay : StageUnderTest
    {
        explicit Delay (double tempo = 120.0) : bpm (tempo) {}
        void prepare (double rate) override { stage.prepare (rate); }
        void process (juce::AudioBuffer<float>& block, juce::AudioProcessorValueTreeState& parameters, bool on) override
        {
            stage.process (block, parameters, bpm, on);
        }
        DelayStage stage;
        double bpm;
    };

    /** Lets the delay's time glide (50 ms) and its mix ramp (20 ms) settle before a test signal starts. */
    constexpr double settleSeconds = 0.1;

    /** Energy of a channel's range in dB (sum of squares, -200 for nothing). */
    double energyDb (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
    {
        double sum = 0.0;
        for (int i = std::max (0, start); i < std::min (audio.getNumSamples(), start + count); ++i)
            sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
        return sum > 0.0 ? 10.0 * std::log10 (sum) : -200.0;
    }
}

TEST (DelayStage, EchoLandsOnTheNoteValueOfTheTempoUpToTheLineLength)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; double rate; double bpm; int sync; float freeSeconds; double samples; };
    const Case cases[] = {
        { "1/4 at 120 BPM", 44100.0, 120.0, 1, 0.3f, 22050.0 },
        { "1/8 at 90 BPM", 44100.0, 90.0, 3, 0.3f, 14700.0 },
        { "1/4 triplet at 90 BPM", 48000.0, 90.0, 2, 0.3f, 48000.0 * 60.0 / 90.0 * 2.0 / 3.0 },
        { "1/16 at 90 BPM", 96000.0, 90.0, 5, 0.3f, 16000.0 },
        { "1/2 at 140 BPM", 22050.0, 140.0, 7, 0.3f, 22050.0 * 60.0 / 140.0 * 2.0 },
        { "free 0.3 s (the tempo is not used)", 48000.0, 90.0, 0, 0.3f, 14400.0 },
        { "1/1 at 30 BPM asks 8 s: held to the 4 s line", 44100.0, 30.0, 8, 0.3f, 176400.0 },
        { "1/1 at 30 BPM asks 8 s: held to the 4 s line", 48000.0, 30.0, 8, 0.3f, 192000.0 },
        // A host that gives no usable tempo: the note value is taken at 120 BPM.
        { "tempo 0", 44100.0, 0.0, 1, 0.3f, 22050.0 },
        { "negative tempo", 44100.0, -90.0, 1, 0.3f, 22050.0 },
        { "tempo NaN", 44100.0, nan, 1, 0.3f, 22050.0 },
        { "tempo infinite", 44100.0, inf, 3, 0.3f, 11025.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.rate << " Hz");
        StageParameters parameters;
        parameters.set ("delayMix", 1.0f);
        parameters.set ("delayFeedback", 0.0f); // one echo per input, read without modulation
        parameters.set ("delaySync", (float) c.sync);
        parameters.set ("delayTime", c.freeSeconds);

        Delay delay (c.bpm);
        delay.prepare (c.rate);
        const int lead = (int) (settleSeconds * c.rate);
        const int total = lead + 2 * (int) c.samples + 4000;
        juce::AudioBuffer<float> audio (2, total);
        audio.clear();
        audio.setSample (0, lead, 1.0f);
        audio.setSample (1, lead, 1.0f);
        processInBlocks (delay, audio, parameters.parameters, true, 512);

        for (int channel = 0; channel < 2; ++channel)
        {
            // The wet part is what is added to the dry input; the cubic read keeps a fraction's first moment,
            // so the echo's centre of mass is the delay itself.
            double sum = 0.0, moment = 0.0;
            int first = -1, last = -1;
            for (int i = lead + 1; i < total; ++i)
                if (const double wet = audio.getSample (channel, i); wet != 0.0)
                {
                    sum += wet;
                    moment += wet * (i - lead);
                    first = first < 0 ? i - lead : first;
                    last = i - lead;
                }
            if (sum < 0.5)
            {
                ADD_FAILURE() << "no echo, channel " << channel;
                continue;
            }
            EXPECT_NEAR (moment / sum, c.samples, 0.01) << "channel " << channel;
            EXPECT_NEAR (sum, 1.0, 1.0e-3) << "the wet part is the raw delayed read";
            // Feedback 0: the lines carry only the input, so there is no second echo.
            EXPECT_GE (first, (int) c.samples - 2) << "channel " << channel;
            EXPECT_LE (last, (int) c.samples + 2) << "channel " << channel;
        }
    }
}

TEST (DelayStage, PingPongAlternatesBetweenTheChannels)
{
    const double rate = 44100.0;
    const int delay = 11025; // 1/8 at 120 BPM
    StageParameters parameters;
    parameters.set ("delayMix", 1.0f);
    parameters.set ("delayFeedback", 0.7f);
    parameters.set ("delaySync", 3.0f);

    Delay stage (120.0);
    stage.prepare (rate);
    const int lead = (int) (settleSeconds * rate);
    juce::AudioBuffer<float> audio (2, lead + 5 * delay);
    audio.clear();
    audio.setSample (0, lead, 1.0f); // the left input only
    processInBlocks (stage, audio, parameters.parameters, true, 441);

    // Windows around each repeat, wide enough for the read's wow and flutter and the feedback filter's smear.
    const int halfWindow = 64;
    double previous = 1.0e9;
    for (int k = 1; k <= 4; ++k)
    {
        const int centre = lead + k * delay;
        const int loud = k % 2 == 1 ? 0 : 1;
        const double loudDb = energyDb (audio, loud, centre - halfWindow, 2 * halfWindow);
        const double otherDb = energyDb (audio, 1 - loud, centre - halfWindow, 2 * halfWindow);
        EXPECT_GT (loudDb, otherDb + 60.0) << "repeat " << k << " belongs to channel " << loud;
        EXPECT_GT (loudDb, -20.0) << "repeat " << k;
        EXPECT_LT (loudDb, previous) << "repeat " << k << " is quieter than the one before";
        previous = loudDb;
    }
    double firstRepeat = 0.0;
    for (int i = lead + delay - halfWindow; i < lead + delay + halfWindow; ++i)
        firstRepeat += audio.getSample (0, i);
    EXPECT_NEAR (firstRepeat, 1.0, 0.01) << "the first repeat is the input itself, read between samples as the read sways";
}

TEST (DelayStage, MonoBufferFeedsBothLinesFromTheLeft)
{
    // One channel: both lines take the left input, so the repeats that cross over come back into the left.
    const double rate = 44100.0;
    const int delay = 11025;
    StageParameters parameters;
    parameters.set ("delayMix", 1.0f);
    parameters.set ("delayFeedback", 0.7f);
    parameters.set ("delaySync", 3.0f);

    Delay stage (120.0);
    stage.prepare (rate);
    const int lead = (int) (settleSeconds * rate);
    juce::AudioBuffer<float> audio (1, lead + 4 * delay);
    audio.clear();
    audio.setSample (0, lead, 1.0f);
    processInBlocks (stage, audio, parameters.parameters, true, 512);

    for (int k = 1; k <= 3; ++k)
        EXPECT_GT (energyDb (audio, 0, lead + k * delay - 64, 128), -20.0) << "repeat " << k;
}

TEST (ChorusStage, VoicesSweepAroundThreeMillisecondsWithinTheirDepth)
{
    // Clicks through the chorus at full mix: each click's wet part is the four voices' reads, each at its own
    // swept delay. The wet part must lie inside the centre plus or minus the deepest sweep (the reads sit one
    // sample early, as they follow the write), and its centre of mass must move as the voices sweep.
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        StageParameters parameters;
        parameters.set ("chorusMix", 1.0f);
        parameters.set ("chorusRate", 2.0f);

        Chorus chorus;
        chorus.prepare (rate);
        const int spacing = (int) (0.025 * rate);
        const int lead = (int) (settleSeconds * rate);
        const int clicks = 80;
        juce::AudioBuffer<float> audio (2, lead + clicks * spacing);
        audio.clear();
        for (int k = 0; k < clicks; ++k)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, lead + k * spacing, 1.0f);
        const auto input = audio;
        processInBlocks (chorus, audio, parameters.parameters, true, 256);

        const double scale = rate / 44100.0;
        const double centre = 0.003 * rate - 1.0;
        const double deepest = 12.0 * scale;
        // The voices' 9 kHz smoothing lets a read ring on for a few samples.
        const double smear = 8.0 * scale;
        const int low = (int) std::floor (centre - deepest - 2.0), high = (int) std::ceil (centre + deepest + 2.0 + smear);

        double lowestCentre = 1.0e9, highestCentre = -1.0e9;
        for (int k = 0; k < clicks; ++k)
        {
            const int start = lead + k * spacing;
            double inside = 0.0, outside = 0.0, weighted = 0.0;
            for (int i = 0; i < spacing; ++i)
            {
                const double wet = audio.getSample (0, start + i) - 0.5 * input.getSample (0, start + i);
                (i >= low && i <= high ? inside : outside) += wet * wet;
                weighted += wet * wet * i;
            }
            ASSERT_GT (inside, 0.0) << "click " << k;
            EXPECT_LT (outside, 1.0e-6 * inside) << "click " << k << ": wet energy outside " << low << ".." << high;
            lowestCentre = std::min (lowestCentre, weighted / (inside + outside));
            highestCentre = std::max (highestCentre, weighted / (inside + outside));
        }
        EXPECT_GT (highestCentre - lowestCentre, 0.3 * deepest) << "the voices sweep";
        EXPECT_LT (highestCentre - lowestCentre, 2.0 * deepest);
        EXPECT_NEAR (0.5 * (highestCentre + lowestCentre), centre, 0.5 * deepest);
    }
}

TEST (ChorusAndDelay, UntouchedWhileTheMixIsZeroOrTheSwitchOff)
{
    Chorus chorus;
    expectUntouchedWhileMixZeroOrOff (chorus, "chorusMix", [] (StageParameters& p) { p.set ("chorusRate", 5.0f); });
    Delay delay;
    expectUntouchedWhileMixZeroOrOff (delay, "delayMix", [] (StageParameters& p) {
        p.set ("delayFeedback", 0.9f);
        p.set ("delayTime", 0.05f);
    });
}

TEST (ChorusAndDelay, SwitchedOffTheyFadeOutAndStartAgainFromSilence)
{
    {
        SCOPED_TRACE ("chorus");
        Chorus chorus;
        expectFadeOutAndCleanRestart (chorus, "chorusMix", [] (StageParameters& p) {
            p.set ("chorusOn", 1.0f);
            p.set ("chorusRate", 1.0f);
        });
    }
    {
        SCOPED_TRACE ("delay");
        Delay delay;
        expectFadeOutAndCleanRestart (delay, "delayMix", [] (StageParameters& p) {
            p.set ("delayFeedback", 0.9f);
            p.set ("delaySync", 0.0f);
            p.set ("delayTime", 0.3f);
        });
    }
}

TEST (ChorusAndDelay, AbuseStaysFiniteAndBounded)
{
    {
        SCOPED_TRACE ("chorus");
        Chorus chorus;
        // The dry half and the four voices' share, with room for the cubic read's overshoot.
        expectFiniteAndBounded (chorus, 1.25f, [] (StageParameters& p) {
            p.set ("chorusMix", 1.0f);
            p.set ("chorusRate", 5.0f);
        });
    }
    {
        SCOPED_TRACE ("delay");
        Delay delay (240.0);
        // The input plus a repeat that the saturating feedback keeps to about 3.
        expectFiniteAndBounded (delay, 5.0f, [] (StageParameters& p) {
            p.set ("delayMix", 1.0f);
            p.set ("delayFeedback", 0.95f);
            p.set ("delaySync", 6.0f); // 1/16 triplet: many trips round the feedback path
        });
    }
}

TEST (DelayStage, AfterResetItPassesAudioThroughUntilPreparedAgain)
{
    StageParameters parameters;
    parameters.set ("delayMix", 1.0f);
    DelayStage delay;
    delay.prepare (48000.0);
    delay.reset();
    auto audio = makeNoise (2, 4096, 0.5f, 5);
    const auto input = audio;
    delay.process (audio, parameters.parameters, 120.0, true);
    EXPECT_TRUE (identical (audio, input));

    ChorusStage chorus;
    parameters.set ("chorusMix", 1.0f);
    chorus.prepare (48000.0);
    chorus.reset();
    chorus.process (audio, parameters.parameters, true);
    EXPECT_TRUE (identical (audio, input));
}

TEST (DelayStage, SwitchedOffItClearsItsLinesInBoundedStepsAndComesBackClean)
{
    // The lines hold four seconds: clearing them in one block would take about a whole block's time at 192 kHz.
    // The clear is spread over the following blocks, each doing at most this much per sample of the block
    // (both lines together; far below what the echo itself costs per sample).
    constexpr int mostClearedPerSample = 256;
    constexpr float delaySeconds = 0.3f;

    struct Case { double rate; int block; };
    for (const Case c : { Case { 192000.0, 64 }, Case { 44100.0, 512 }, Case { 48000.0, 7 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, blocks of " << c.block);
        StageParameters parameters;
        parameters.set ("delayMix", 1.0f);
        parameters.set ("delayFeedback", 0.0f); // one echo per input: the impulse's echo below is exact
        parameters.set ("delaySync", 0.0f);
        parameters.set ("delayTime", delaySeconds);
        const int lineSamples = 2 * ((int) std::ceil (4.0 * c.rate) + 8);

        /** Runs a second of noise through, switches off and feeds silence until the clear is under way (a
            few blocks into it); returns the samples cleared so far. */
        auto fillAndSwitchOff = [&] (DelayStage& delay, std::vector<int>& clearedPerCall)
        {
            delay.prepare (c.rate);
            auto loud = makeNoise (2, (int) c.rate, 0.5f, 21);
            for (int i = 0; i < loud.getNumSamples(); i += c.block)
            {
                juce::AudioBuffer<float> b (loud.getArrayOfWritePointers(), 2, i, std::min (c.block, loud.getNumSamples() - i));
                delay.process (b, parameters.parameters, 120.0, true);
            }
            int cleared = 0, callsSinceClearBegan = 0;
            juce::AudioBuffer<float> quiet (2, c.block);
            for (int call = 0; call < (int) c.rate && callsSinceClearBegan < 3; ++call)
            {
                quiet.clear();
                delay.process (quiet, parameters.parameters, 120.0, false);
                clearedPerCall.push_back (delay.samplesClearedLastCall());
                cleared += delay.samplesClearedLastCall();
                callsSinceClearBegan += cleared > 0 ? 1 : 0;
            }
            return cleared;
        };

        {
            SCOPED_TRACE ("kept off: the whole of both lines is cleared, in bounded steps");
            DelayStage delay;
            std::vector<int> perCall;
            int cleared = fillAndSwitchOff (delay, perCall);
            juce::AudioBuffer<float> quiet (2, c.block);
            for (int call = 0; call < (int) c.rate / c.block && delay.samplesClearedLastCall() > 0; ++call)
            {
                quiet.clear();
                delay.process (quiet, parameters.parameters, 120.0, false);
                perCall.push_back (delay.samplesClearedLastCall());
                cleared += delay.samplesClearedLastCall();
                EXPECT_EQ (quiet.getMagnitude (0, c.block), 0.0f);
            }
            EXPECT_EQ (cleared, lineSamples);
            EXPECT_LE (*std::max_element (perCall.begin(), perCall.end()), mostClearedPerSample * c.block);
            const auto clearingCalls = std::count_if (perCall.begin(), perCall.end(), [] (int x) { return x > 0; });
            EXPECT_LE ((double) clearingCalls * c.block, 0.25 * c.rate) << "the clear ends within a quarter second";
        }
        {
            SCOPED_TRACE ("on again while clearing, fed noise: the input passes untouched, with no echo");
            DelayStage delay;
            std::vector<int> perCall;
            const int cleared = fillAndSwitchOff (delay, perCall);
            ASSERT_LT (cleared, lineSamples) << "switched on before the clear ends";
            auto noise = makeNoise (2, (int) (0.25 * c.rate), 0.5f, 22);
            const auto input = noise;
            int blocksWhileClearing = 0;
            for (int i = 0; i < noise.getNumSamples(); i += c.block)
            {
                juce::AudioBuffer<float> b (noise.getArrayOfWritePointers(), 2, i, std::min (c.block, noise.getNumSamples() - i));
                delay.process (b, parameters.parameters, 120.0, true);
                blocksWhileClearing += delay.samplesClearedLastCall() > 0 ? 1 : 0;
            }
            EXPECT_GT (blocksWhileClearing, 0);
            EXPECT_TRUE (identical (noise, input)) << "nothing is added within the delay time of the switch";
        }
        {
            SCOPED_TRACE ("on again while clearing, fed silence: nothing of the old lines comes back, and a new echo is right");
            DelayStage delay;
            std::vector<int> perCall;
            ASSERT_LT (fillAndSwitchOff (delay, perCall), lineSamples);
            juce::AudioBuffer<float> audio (2, (int) (5.0 * c.rate));
            audio.clear();
            const int impulseAt = (int) (4.5 * c.rate) - (int) (delaySeconds * c.rate) - c.block;
            audio.setSample (0, impulseAt, 1.0f);
            for (int i = 0; i < audio.getNumSamples(); i += c.block)
            {
                juce::AudioBuffer<float> b (audio.getArrayOfWritePointers(), 2, i, std::min (c.block, audio.getNumSamples() - i));
                delay.process (b, parameters.parameters, 120.0, true);
            }
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (audio.getMagnitude (ch, 0, impulseAt), 0.0f) << "stale echo, channel " << ch;
            // The left impulse echoes once in the left channel after the delay time (the read between samples
            // spreads it over a few).
            double sum = 0.0, moment = 0.0;
            for (int i = impulseAt + 1; i < audio.getNumSamples(); ++i)
            {
                sum += audio.getSample (0, i);
                moment += audio.getSample (0, i) * (i - impulseAt);
            }
            ASSERT_NEAR (sum, 1.0, 1.0e-3);
            EXPECT_NEAR (moment / sum, delaySeconds * c.rate, 0.5);
        }
    }
}
} // namespace chorus_delay_tests
