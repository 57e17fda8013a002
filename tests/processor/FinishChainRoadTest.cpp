// The finishing chain on the processor's road: the latency the processor reports is the delay a real note
// takes from the sampler engine to the output, at every common rate and whether the saturation stage is on or
// off; and a host that sends blocks after releasing, without preparing again, gets finite, bounded output.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>

// The binary compiles its test files as one: this file's own names stay its own.
namespace finish_chain_road_tests
{
using namespace kelvo::test;

namespace
{
    void setPlain (KelvoProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** The same notes through the sampler engine alone, block by block as the road calls it. */
    juce::AudioBuffer<float> renderEngineOnly (KelvoProcessor& p, const std::vector<TimedMidi>& events, int total, double rate, int blockSize)
    {
        juce::AudioBuffer<float> out (2, total), buffer (2, blockSize);
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int done = 0; done < total; done += blockSize)
        {
            const int n = std::min (blockSize, total - done);
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            midi.clear();
            while (next < events.size() && events[next].seconds * rate < done + n)
            {
                midi.addEvent (events[next].message, juce::jlimit (0, n - 1, (int) (events[next].seconds * rate) - done));
                ++next;
            }
            p.samplerEngine.streamer.offline.store (true);
            p.samplerEngine.renderBlock (buffer, midi, p.parameters);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }
        return out;
    }

    /** The lag (0..maxLag) at which the mid of the output lines up best with the mid of the reference. */
    int bestLag (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference, int from, int count, int maxLag)
    {
        int best = -1;
        double bestScore = -1.0;
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double dot = 0.0, energy = 0.0;
            for (int i = from; i < from + count; ++i)
            {
                const double r = reference.getSample (0, i) + reference.getSample (1, i);
                const double o = output.getSample (0, i + lag) + output.getSample (1, i + lag);
                dot += r * o;
                energy += o * o;
            }
            const double score = energy > 0.0 ? dot / std::sqrt (energy) : 0.0;
            if (score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    }
}

TEST (FinishChainRoad, ReportedLatencyIsTheDelayOfANoteThroughTheRoad)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    struct Case { double rate; int latency; };
    // Four samples of oversampling plus the limiter's look-ahead.
    const Case cases[] = { { 44100.0, 132 }, { 48000.0, 143 }, { 96000.0, 283 }, { 192000.0, 561 } };
    constexpr int blockSize = 256;

    const std::vector<TimedMidi> chord {
        { 0.02, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) },
        { 0.02, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 80) },
    };

    for (const auto& c : cases)
        for (const bool saturationOn : { false, true })
        {
            SCOPED_TRACE (std::to_string (c.rate) + (saturationOn ? " Hz, saturation on" : " Hz, saturation off"));
            auto road = makeProcessorWithLibrary (library, c.rate, blockSize);
            auto engine = makeProcessorWithLibrary (library, c.rate, blockSize);
            EXPECT_EQ (road->getLatencySamples(), c.latency);

            setPlain (*road, "satOn", saturationOn ? 1.0f : 0.0f);
            setPlain (*road, "satDrive", 0.0f);
            setPlain (*road, "compOn", 0.0f);
            setPlain (*road, "filterOn", 0.0f);
            setPlain (*road, "stereoWidth", 0.5f);
            EXPECT_EQ (road->getLatencySamples(), c.latency) << "the switches leave the latency alone";

            const int total = (int) (0.3 * c.rate);
            const auto output = renderTimed (*road, chord, 0.3, c.rate, blockSize);
            auto reference = renderEngineOnly (*engine, chord, total, c.rate, blockSize);
            // The chain closes with a 20 Hz DC blocker; its phase lead at the lowest partials would pull the
            // best match of a broad, low-lying signal a sample early at high rates.
            const float r = 1.0f - (float) (juce::MathConstants<double>::twoPi * 20.0 / c.rate);
            for (int ch = 0; ch < 2; ++ch)
            {
                float x1 = 0.0f, y1 = 0.0f;
                for (int i = 0; i < total; ++i)
                {
                    const float x = reference.getSample (ch, i);
                    const float y = x - x1 + r * y1;
                    x1 = x;
                    y1 = y;
                    reference.setSample (ch, i, y);
                }
            }

            const int onset = (int) (0.02 * c.rate);
            const int window = (int) (0.1 * c.rate);
            ASSERT_GT (rmsDb (reference, 0, onset, window), -60.0) << "the chord sounds";
            EXPECT_EQ (bestLag (output, reference, onset, window, 2 * c.latency), c.latency);

            // Delayed by exactly that much, the engine's chord (at the road's gain: master −24 dB + 15 dB, and through
            // the DC blocker) is what leaves the road, to rounding. Compared on the mid: the width stage makes the
            // low end mono.
            const float gain = juce::Decibels::decibelsToGain (-9.0f);
            juce::AudioBuffer<float> mid (1, window), residual (1, window);
            for (int i = 0; i < window; ++i)
            {
                const float out = output.getSample (0, onset + i + c.latency) + output.getSample (1, onset + i + c.latency);
                const float ref = reference.getSample (0, onset + i) + reference.getSample (1, onset + i);
                mid.setSample (0, i, out);
                residual.setSample (0, i, out - gain * ref);
            }
            EXPECT_LT (rmsDb (residual, 0, 0, window), rmsDb (mid, 0, 0, window) - 100.0);
            road->releaseResources();
            engine->releaseResources();
        }
}

// A host that releases and then sends more blocks without preparing again: the road keeps running on the
// state it has, with every sample finite and within the limiter's ceiling; a new prepare brings the same
// latency back.
TEST (FinishChainRoad, BlocksAfterReleaseWithoutPrepareStayFiniteAndBounded)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    auto p = makeProcessorWithLibrary (library, 48000.0, 256, 0.0f);
    for (auto* id : { "compOn", "satOn", "filterOn" })
        setPlain (*p, id, 1.0f);
    setPlain (*p, "compMix", 1.0f);
    setPlain (*p, "satDrive", 0.7f);
    setPlain (*p, "filterCutoff", 3000.0f);
    const int latency = p->getLatencySamples();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 120), 0);
    auto block = processOneBlock (*p, midi, 2, 256);
    ASSERT_TRUE (block.allFinite);
    ASSERT_GT (block.peak, 0.0f) << "the note sounds";

    p->releaseResources();
    for (const int n : { 256, 7, 1, 4096, 256 })
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
        block = processOneBlock (*p, midi, 2, n);
        EXPECT_TRUE (block.allFinite) << "block of " << n;
        EXPECT_LE (block.peak, 1.0f) << "block of " << n;
    }

    p->prepareToPlay (48000.0, 256);
    EXPECT_EQ (p->getLatencySamples(), latency);
    midi.clear();
    block = processOneBlock (*p, midi, 2, 256);
    EXPECT_TRUE (block.allFinite);
    p->releaseResources();
}

namespace
{
    /** A host transport that reports one tempo. */
    struct TempoPlayHead : juce::AudioPlayHead
    {
        explicit TempoPlayHead (double bpmIn) : bpm (bpmIn) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            return info;
        }

        double bpm;
    };

    /** Energy of one channel of the difference between two renders over [from, from + count). */
    double differenceEnergy (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int from, int count)
    {
        double e = 0.0;
        for (int i = from; i < from + count; ++i)
        {
            const double d = a.getSample (channel, i) - b.getSample (channel, i);
            e += d * d;
        }
        return e;
    }
}

// The delay on the road follows the host's tempo: a quarter note at 90 BPM echoes a real note 2/3 s later, and a
// host that reports no usable tempo (0) gets the 120 BPM quarter. (Ping-pong alternation is shown on one-sided
// input by the delay's own tests.)
TEST (FinishChainRoad, TheDelayEchoesAtTheHostTemposNoteValue)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    struct Case { double hostBpm; double echoSeconds; };

    for (const auto c : { Case { 90.0, 60.0 / 90.0 }, Case { 0.0, 0.5 } })
    {
        SCOPED_TRACE ("host tempo " + std::to_string (c.hostBpm));
        const double length = 0.1 + 2.0 * c.echoSeconds + 0.3;
        // A short staccato note, so that its echoes stand apart from its own sound.
        const std::vector<TimedMidi> note { { 0.1, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 110) },
                                            { 0.15, juce::MidiMessage::noteOff (1, 72) } };

        auto render = [&] (bool delayOn)
        {
            TempoPlayHead head (c.hostBpm);
            auto p = makeProcessorWithLibrary (library, rate, blockSize);
            p->setPlayHead (&head);
            for (auto* id : { "compOn", "satOn", "filterOn", "chorusOn", "reverbOn" })
                setPlain (*p, id, 0.0f);
            setPlain (*p, "stereoWidth", 0.5f);
            setPlain (*p, "delayOn", delayOn ? 1.0f : 0.0f);
            setPlain (*p, "delaySync", 1.0f); // 1/4
            setPlain (*p, "delayMix", 0.5f);
            setPlain (*p, "delayFeedback", 0.5f);
            auto out = renderTimed (*p, note, length, rate, blockSize);
            p->setPlayHead (nullptr);
            return out;
        };

        const auto dry = render (false);
        const auto wet = render (true);

        // Energy of the difference in 10 ms windows after the note's onset and after each repeat's time.
        const int echo = (int) std::lround (c.echoSeconds * rate);
        const int onset = (int) std::lround (0.1 * rate);
        const int window = (int) (0.01 * rate);
        auto energyAround = [&] (int channel, int centre) { return differenceEnergy (wet, dry, channel, centre, window); };

        // Nothing differs until the first repeat's time; then the difference jumps on both sides (the piano is
        // stereo, so each line echoes its own side), and again at the second repeat.
        EXPECT_EQ (differenceEnergy (wet, dry, 0, 0, onset + echo - 1) + differenceEnergy (wet, dry, 1, 0, onset + echo - 1), 0.0);
        for (const int repeat : { 1, 2 })
            for (int channel = 0; channel < 2; ++channel)
            {
                const int at = onset + repeat * echo;
                EXPECT_GT (energyAround (channel, at), 10.0 * energyAround (channel, at - 2 * window))
                    << "repeat " << repeat << " on channel " << channel << " starts at " << at;
            }
    }
}

// A host that abuses the processor, with every unit of the finishing chain on at hard settings and a fortissimo
// chord of real recordings playing: prepared for 512 but sent blocks of 1, 7, 4096 and 8192 samples, at rates
// from 22.05 to 192 kHz. Every sample comes out finite and inside the limiter's ceiling.
TEST (FinishChainRoad, EveryUnitOnSurvivesOddBlockSizesAndRates)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        auto p = makeProcessorWithLibrary (library, rate, 512, 6.0f);
        for (auto* id : { "compOn", "satOn", "filterOn", "chorusOn", "delayOn", "reverbOn" })
            setPlain (*p, id, 1.0f);
        setPlain (*p, "compMix", 1.0f);
        setPlain (*p, "compThreshold", -40.0f);
        setPlain (*p, "satDrive", 1.0f);
        setPlain (*p, "filterCutoff", 15000.0f);
        setPlain (*p, "filterReso", 0.95f);
        setPlain (*p, "chorusMix", 1.0f);
        setPlain (*p, "delayMix", 1.0f);
        setPlain (*p, "delayFeedback", 0.95f);
        setPlain (*p, "reverbMix", 1.0f);
        setPlain (*p, "reverbSize", 1.0f);
        setPlain (*p, "stereoWidth", 1.0f);

        juce::MidiBuffer chord;
        for (const int note : { 45, 57, 60, 63 })
            chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

        for (const int n : { 4096, 8192, 7, 1 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, blocks of " + std::to_string (n));
            // Blocks of one sample are costly: a few thousand of them are enough.
            const int blocks = n == 1 ? 3000 : std::max (1, (int) (0.25 * rate) / n + 1);
            bool finite = true;
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                    midi = chord;
                const auto block = processOneBlock (*p, midi, 2, n);
                finite = finite && block.allFinite;
                peak = std::max (peak, block.peak);
            }
            EXPECT_TRUE (finite);
            EXPECT_LE (peak, 0.95f + 1.0e-4f);
            EXPECT_GT (peak, 0.0f) << "the chord sounds";
        }
        p->releaseResources();
    }
}

// The plate reverb on the road, fully wet: nothing leaves before the pre-delay and first reflection have passed
// (873 samples at 48 kHz after the note's first sample), and after a short note has stopped its tail rings on
// far above the dry road's and decays.
TEST (FinishChainRoad, TheReverbStartsAfterItsPreDelayAndItsTailDecays)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int preDelayAndFirstReflection = 873;
    const std::vector<TimedMidi> note { { 0.1, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110) },
                                        { 0.3, juce::MidiMessage::noteOff (1, 60) } };

    auto render = [&] (bool reverbOn)
    {
        auto p = makeProcessorWithLibrary (library, rate, blockSize);
        for (auto* id : { "compOn", "satOn", "filterOn", "chorusOn", "delayOn" })
            setPlain (*p, id, 0.0f);
        setPlain (*p, "stereoWidth", 0.5f);
        setPlain (*p, "reverbOn", reverbOn ? 1.0f : 0.0f);
        setPlain (*p, "reverbMix", 1.0f);
        setPlain (*p, "reverbSize", 0.7f);
        setPlain (*p, "reverbDamping", 0.3f);
        return renderTimed (*p, note, 3.0, rate, blockSize);
    };
    const auto dry = render (false);
    const auto wet = render (true);

    auto firstSound = [] (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (0, i) != 0.0f || audio.getSample (1, i) != 0.0f)
                return i;
        return -1;
    };
    const int dryStart = firstSound (dry), wetStart = firstSound (wet);
    ASSERT_GT (dryStart, 0);
    // The pre-delay's slow modulation moves it by up to 2 samples.
    EXPECT_NEAR (wetStart - dryStart, preDelayAndFirstReflection, 3);

    const int second = (int) rate;
    const double dryTail = rmsDb (dry, 0, second, second / 2);
    const double wetTail = rmsDb (wet, 0, second, second / 2);
    const double wetLater = rmsDb (wet, 0, 2 * second, second / 2);
    EXPECT_GT (wetTail, dryTail + 20.0) << "the tail rings on after the note";
    EXPECT_LT (wetLater, wetTail - 6.0) << "and decays";
    EXPECT_GT (wetLater, -120.0);
}
} // namespace finish_chain_road_tests
