// The pad layer on rendered audio: the shimmer intervals above a sine, the tail and the half second of silence
// that stops the network, the block road's rule that lets the tail ring out, the loop capture, the bloom, the
// atmosphere macro, abuse, and real piano notes through the whole processor.
#include "dsp/PadLayer.h"
#include "StageTestSupport.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

// The binary compiles its test files as one: this file's own names stay its own.
namespace pad_layer_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    /** The pad as the block road drives it: enabled by the switch, processed while enabled or still sounding. */
    struct Pad : StageUnderTest
    {
        void prepare (double sampleRate) override { pad->prepare (sampleRate, 8192); }
        void process (juce::AudioBuffer<float>& audio, juce::AudioProcessorValueTreeState& parameters, bool on) override
        {
            pad->enabled = on;
            if (pad->enabled || ! pad->isSilent())
                pad->process (audio, parameters);
        }
        std::unique_ptr<PadLayer> pad = std::make_unique<PadLayer>();
    };

    float sine (double hz, int i, float level)
    {
        return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
    }

    juce::AudioBuffer<float> tone (double hz, double seconds, float level, double silenceAfter = 0.0)
    {
        const int n = (int) (seconds * rate), tail = (int) (silenceAfter * rate);
        juce::AudioBuffer<float> audio (2, n + tail);
        audio.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                audio.setSample (c, i, sine (hz, i, level));
        return audio;
    }

    /** Level at a frequency as the power average of 0.1 s windows over a range: the shift ratios drift by
        ±0.2 %, which a single long window would smear. */
    double averageLevelDb (const juce::AudioBuffer<float>& audio, int start, int count, double hz)
    {
        const int window = (int) (0.1 * rate);
        double power = 0.0;
        int windows = 0;
        for (int s = start; s + window <= start + count; s += window, ++windows)
            power += std::pow (10.0, levelAtDb (audio, 0, s, window, rate, hz) / 10.0);
        return 10.0 * std::log10 (power / std::max (1, windows) + 1.0e-30);
    }

    void setPad (StageParameters& parameters, float shimmer, int interval)
    {
        parameters.set ("padOn", 1.0f);
        parameters.set ("padMix", 1.0f);
        parameters.set ("padShimmer", shimmer);
        parameters.set ("padShimmerInterval", (float) interval);
    }
}

TEST (PadLayer, ShimmerAddsItsIntervalAboveASine)
{
    // A 440 Hz sine through the pad at full mix: with shimmer 1 the probe frequencies of the interval carry far
    // more than with shimmer 0, where only the network's own (unshifted) reverb sounds.
    struct Case { const char* name; int interval; std::vector<double> ratios; };
    const Case cases[] = {
        { "Octave", 0, { 2.0 } },
        { "Fifth", 1, { 1.4983 } },
        { "Fourth", 2, { 1.3348 } },
        { "Oct+5th", 3, { 3.0 } },
        { "Dual Oct", 5, { 2.0, 0.5 } },
    };
    const double f = 440.0;
    for (const auto& c : cases)
    {
        std::array<std::vector<double>, 2> levels;
        for (const int shimmerOn : { 0, 1 })
        {
            StageParameters parameters;
            setPad (parameters, (float) shimmerOn, c.interval);
            Pad pad;
            pad.prepare (rate);
            auto audio = tone (f, 3.0, 0.3f);
            processInBlocks (pad, audio, parameters.parameters, true, block);
            for (const double ratio : c.ratios)
                levels[(size_t) shimmerOn].push_back (averageLevelDb (audio, (int) (1.5 * rate), (int) (1.5 * rate), f * ratio));
            levels[(size_t) shimmerOn].push_back (averageLevelDb (audio, (int) (1.5 * rate), (int) (1.5 * rate), f));
        }
        for (size_t r = 0; r < c.ratios.size(); ++r)
        {
            // Measured: 45 dB or more above shimmer 0 for the single intervals, 19 dB for Dual Oct's octave down;
            // 22 to 32 dB under the tone (Dual Oct's two voices share the grains' half).
            EXPECT_GT (levels[1][r], levels[0][r] + 15.0) << c.name << " at " << f * c.ratios[r] << " Hz";
            EXPECT_GT (levels[1][r], levels[1].back() - 35.0) << c.name << ": the shifted voice is heard beside the tone";
        }
    }
}

TEST (PadLayer, HalfASecondOfSilentInputStopsTheNetworkAfterItsTail)
{
    // A short tone, then silence with the pad left on: the tail rings first; once it is below the quiet level
    // and the input has been silent for half a second the network stops and the output is exactly silent.
    // New input starts it again.
    StageParameters parameters;
    setPad (parameters, 0.5f, 0);
    parameters.set ("padMix", 0.5f);
    parameters.set ("padDecay", 0.0f);
    parameters.set ("padSize", 0.0f);
    Pad pad;
    pad.prepare (rate);

    const double toneSeconds = 0.5, silenceSeconds = 30.0;
    auto audio = tone (330.0, toneSeconds, 0.5f, silenceSeconds);
    const int silenceStart = (int) (toneSeconds * rate);
    int restingFrom = -1;
    for (int i = 0; i < audio.getNumSamples(); i += block)
    {
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, i, std::min (block, audio.getNumSamples() - i));
        pad.process (part, parameters.parameters, true);
        if (pad.pad->isNetworkResting() && restingFrom < 0)
            restingFrom = i;
        if (restingFrom < 0)
        {
            EXPECT_FALSE (pad.pad->isNetworkResting());
        }
    }
    EXPECT_GT (rmsDb (audio, 0, silenceStart + 2400, 4800), -60.0) << "the tail rings after the tone";
    ASSERT_GE (restingFrom, 0) << "the network never stopped";
    EXPECT_GE (restingFrom - silenceStart, (int) (PadLayer::silenceSeconds * rate) - block);
    EXPECT_EQ (audio.getMagnitude (restingFrom + block, audio.getNumSamples() - restingFrom - block), 0.0f);
    EXPECT_TRUE (pad.pad->isNetworkResting());

    auto again = tone (330.0, 0.2, 0.5f);
    const auto input = again;
    processInBlocks (pad, again, parameters.parameters, true, block);
    EXPECT_FALSE (pad.pad->isNetworkResting());
    EXPECT_FALSE (identical (again, input)) << "the pad runs again on new input";
}

TEST (PadLayer, OffFromTheStartItLeavesThePianoUntouched)
{
    // A pad that was never switched on must not duck or colour the first notes after preparing, at any rate or
    // block size, and whatever its knobs say.
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 1, 256, 4096 })
        {
            StageParameters parameters;
            parameters.set ("padMix", 1.0f);
            parameters.set ("padShimmer", 1.0f);
            Pad pad;
            pad.prepare (sampleRate);
            auto audio = makeNoise (2, (int) (0.2 * sampleRate), 0.8f, 5);
            const auto input = audio;
            processInBlocks (pad, audio, parameters.parameters, false, blockSize);
            EXPECT_TRUE (identical (audio, input)) << sampleRate << " Hz, blocks of " << blockSize;
        }
}

TEST (PadLayer, SwitchedOffItRingsOutUntilSilentThenTheRoadSkipsIt)
{
    StageParameters parameters;
    setPad (parameters, 0.5f, 0);
    parameters.set ("padMix", 0.6f);
    Pad pad;
    pad.prepare (rate);
    auto playing = tone (330.0, 1.0, 0.5f);
    processInBlocks (pad, playing, parameters.parameters, true, block);
    ASSERT_FALSE (pad.pad->isSilent());

    // Off ("padOn" 0, no macro) with silent input: the mix ramps to 0 over 20 ms, then the output is exact silence
    // and once the tail level has fallen the road skips the pad.
    parameters.set ("padOn", 0.0f);
    juce::AudioBuffer<float> quiet (2, (int) (2.0 * rate));
    quiet.clear();
    int silentFrom = -1;
    for (int i = 0; i < quiet.getNumSamples(); i += block)
    {
        juce::AudioBuffer<float> part (quiet.getArrayOfWritePointers(), 2, i, std::min (block, quiet.getNumSamples() - i));
        pad.process (part, parameters.parameters, false);
        if (silentFrom < 0 && pad.pad->isSilent())
            silentFrom = i;
    }
    EXPECT_GT (quiet.getMagnitude (0, 0, 480), 0.0f) << "the wet part fades rather than stopping";
    const int rampEnd = ((int) (0.02 * rate) / block + 1) * block;
    EXPECT_EQ (quiet.getMagnitude (rampEnd, quiet.getNumSamples() - rampEnd), 0.0f);
    ASSERT_GE (silentFrom, 0) << "the pad never became silent";
    EXPECT_LT (silentFrom, (int) (1.0 * rate));
    EXPECT_LT (pad.pad->getTailLevel(), 1.0e-5f);
}

TEST (PadLayer, TheLoopIsTakenFromSignalOrFromTheFullRing)
{
    const int ring = (int) (4.0 * rate);

    // Switched on right after preparing, with silence: nothing is recorded until signal arrives, then the loop is
    // taken once a sixteenth of the ring holds signal.
    {
        StageParameters parameters;
        setPad (parameters, 0.5f, 0);
        parameters.set ("padLoop", 1.0f);
        Pad pad;
        pad.prepare (rate);
        juce::AudioBuffer<float> silence (2, (int) rate);
        silence.clear();
        processInBlocks (pad, silence, parameters.parameters, true, block);
        EXPECT_EQ (pad.pad->getCapturedSamples(), 0);
        EXPECT_FALSE (pad.pad->isLoopCaptured());

        auto signal = tone (220.0, 0.5, 0.3f);
        int capturedAt = -1;
        for (int i = 0; i + block <= signal.getNumSamples() && capturedAt < 0; i += block)
        {
            juce::AudioBuffer<float> part (signal.getArrayOfWritePointers(), 2, i, block);
            pad.process (part, parameters.parameters, true);
            if (pad.pad->isLoopCaptured())
                capturedAt = i + block;
        }
        EXPECT_EQ (capturedAt, ((ring / 16 + block - 1) / block) * block);
        EXPECT_EQ (pad.pad->getLoopLength(), capturedAt);
    }

    // Switched on after more than four seconds of playing: the loop is the whole ring, and it keeps the pad
    // sounding after the playing stops, where without the loop the short reverb has died away.
    std::array<double, 2> lateDb {};
    for (const bool loop : { false, true })
    {
        StageParameters parameters;
        setPad (parameters, 0.5f, 0);
        parameters.set ("padDecay", 0.0f);
        parameters.set ("padSize", 0.0f);
        Pad pad;
        pad.prepare (rate);
        auto playing = tone (220.0, 4.5, 0.3f);
        processInBlocks (pad, playing, parameters.parameters, true, block);
        parameters.set ("padLoop", loop ? 1.0f : 0.0f);
        juce::AudioBuffer<float> after (2, (int) (6.0 * rate));
        after.clear();
        processInBlocks (pad, after, parameters.parameters, true, block);
        EXPECT_EQ (pad.pad->isLoopCaptured(), loop);
        if (loop)
        {
            EXPECT_EQ (pad.pad->getLoopLength(), ring);
        }
        lateDb[loop ? 1 : 0] = rmsDb (after, 0, (int) (4.0 * rate), (int) (2.0 * rate));
    }
    EXPECT_GT (lateDb[1], -40.0);
    EXPECT_GT (lateDb[1], lateDb[0] + 40.0);
}

TEST (PadLayer, BloomSwellsInAndOutWithThePlaying)
{
    // "padBloom" 1: a one-pole swell of 2.5 s in and 4 s out, toward 1 while the source is above the gate.
    StageParameters parameters;
    setPad (parameters, 0.5f, 0);
    parameters.set ("padBloom", 1.0f);
    Pad pad;
    pad.prepare (rate);

    juce::AudioBuffer<float> silence (2, (int) (30.0 * rate));
    silence.clear();
    processInBlocks (pad, silence, parameters.parameters, true, block);
    const float start = pad.pad->getBloomGain();
    EXPECT_LT (start, 0.01f);

    auto playing = tone (220.0, 2.5, 0.3f);
    processInBlocks (pad, playing, parameters.parameters, true, block);
    const float swelled = pad.pad->getBloomGain();
    EXPECT_NEAR (swelled, 1.0f - (1.0f - start) * std::exp (-1.0f), 0.04f);

    // The follower drops under the gate within a few of its 20 ms time constants; then 4 s take the gain down
    // by about e.
    juce::AudioBuffer<float> after (2, (int) (4.1 * rate));
    after.clear();
    processInBlocks (pad, after, parameters.parameters, true, block);
    EXPECT_NEAR (pad.pad->getBloomGain(), swelled * std::exp (-1.0f), 0.04f);
}

TEST (PadLayer, TheAtmosphereMacroPullsThePadAndGrainsFollowTheGrainKnob)
{
    struct Case { const char* name; float macro; bool padOn; PadLayer::Targets expected; };
    const Case cases[] = {
        // Pulled all the way, with "padOn" off: the macro alone sets the mix.
        { "macro 1, pad off", 1.0f, false, { 0.7f, 0.85f, 0.96f, 0.55f, 0.55f, 0.22f, 0.85f } },
        // Defaults with the pad on and no macro.
        { "macro 0, pad on", 0.0f, true, { 0.6f, 0.7f, 0.92f, 0.5f, 0.5f, 0.2f, 0.5f } },
        // Half way: size, decay, diffusion and damping move by half, the shimmer by ((0.5 - 0.3) / 0.7)^1.6, the
        // depth by (0.05 / 0.55)^1.8, the mix toward 0.85 by 0.5^0.85.
        { "macro 0.5, pad on", 0.5f, true,
          { 0.65f, 0.775f, 0.94f, 0.5f + 0.05f * std::pow (0.2f / 0.7f, 1.6f), 0.5f + 0.05f * std::pow (0.05f / 0.55f, 1.8f),
            0.21f, 0.5f + 0.35f * std::pow (0.5f, 0.85f) } },
    };
    for (const auto& c : cases)
    {
        StageParameters parameters;
        parameters.set ("padOn", c.padOn ? 1.0f : 0.0f);
        parameters.set ("atmosphereMacro", c.macro);
        Pad pad;
        pad.prepare (rate);
        juce::AudioBuffer<float> audio (2, block);
        audio.clear();
        pad.process (audio, parameters.parameters, true);
        const auto t = pad.pad->getTargets();
        EXPECT_NEAR (t.size, c.expected.size, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.decay, c.expected.decay, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.diffusion, c.expected.diffusion, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.shimmer, c.expected.shimmer, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.modDepth, c.expected.modDepth, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.damping, c.expected.damping, 1.0e-5f) << c.name;
        EXPECT_NEAR (t.mix, c.expected.mix, 1.0e-5f) << c.name;
    }

    // "padGrain" sets the grain length of all four clouds: 256·2^(4·g) samples.
    for (const auto& [grain, length] : { std::pair { 0.0f, 256 }, { 0.5f, 1024 }, { 1.0f, 4096 } })
    {
        StageParameters parameters;
        setPad (parameters, 1.0f, 0);
        parameters.set ("padGrain", grain);
        Pad pad;
        pad.prepare (rate);
        juce::AudioBuffer<float> audio (2, block);
        audio.clear();
        pad.process (audio, parameters.parameters, true);
        for (const auto& cloud : pad.pad->shimmer.grainClouds)
            EXPECT_EQ (cloud.grainLength, length) << "padGrain " << grain;
    }
}

TEST (PadLayer, OutputStaysFiniteAndBoundedAtTheExtremes)
{
    // Everything at its most: the soft clip bounds the feedback near 3 and the taps, the widening and a full
    // mix keep the output within a few times full scale; silence stays exactly silent.
    Pad pad;
    const auto extremes = [] (StageParameters& p)
    {
        setPad (p, 1.0f, 5);
        for (const char* id : { "padDecay", "padSize", "padModDepth", "padModRate", "padWidth", "padDiffusion", "padGrain" })
            p.set (id, 1.0f);
        p.set ("padLowCut", 20.0f);
        p.set ("padHighCut", 16000.0f);
    };
    expectFiniteAndBounded (pad, 16.0f, extremes);
    expectFiniteAndBounded (pad, 16.0f, [&] (StageParameters& p) { extremes (p); p.set ("padLoop", 1.0f); p.set ("atmosphereMacro", 1.0f); });
    expectFiniteAndBounded (pad, 16.0f, [&] (StageParameters& p)
                           { extremes (p); p.set ("padLoop", 1.0f); p.set ("padReverse", 1.0f); p.set ("padBloom", 1.0f); });
}

TEST (PadLayer, RealPianoNotesGetTheShimmerAndATail)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // C4 held for a second. A fifth above a piano note is none of its partials, so the level at 1.4983·f shows
    // the shimmer; after the dampers have stopped the strings the pad's tail still sounds.
    const double f = 440.0 * std::pow (2.0, (60 - 69) / 12.0);
    const std::vector<TimedMidi> events {
        { 0.05, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 1.0, juce::MidiMessage::noteOff (1, 60) },
    };
    struct Setting { const char* name; float padOn; float shimmer; };
    const Setting settings[] = { { "pad off", 0.0f, 0.0f }, { "pad, no shimmer", 1.0f, 0.0f }, { "pad, shimmer 1", 1.0f, 1.0f } };
    std::vector<juce::AudioBuffer<float>> renders;
    for (const auto& s : settings)
    {
        auto p = makeProcessorWithLibrary (library, rate, block);
        const auto set = [&] (const char* id, float v)
        {
            auto* parameter = p->parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
        };
        set ("padOn", s.padOn);
        set ("padMix", 0.5f);
        set ("padShimmer", s.shimmer);
        set ("padShimmerInterval", 1.0f);
        renders.push_back (renderTimed (*p, events, 4.2, rate, block));
        ASSERT_TRUE (std::isfinite (renders.back().getMagnitude (0, renders.back().getNumSamples()))) << s.name;
    }

    // After the release (dampers down at 1 s): the pad's tail, and in it the fifth, which the grains shift into
    // the feedback and which reaches the output after a pass through the chain.
    const int tail = (int) (2.0 * rate), tailCount = (int) (2.0 * rate);
    const double fifth = f * 1.4983;
    const double fifthOff = averageLevelDb (renders[0], tail, tailCount, fifth);
    const double fifthPad = averageLevelDb (renders[1], tail, tailCount, fifth);
    const double fifthShimmer = averageLevelDb (renders[2], tail, tailCount, fifth);
    // Measured: the fifth about 15 dB above the pad without shimmer and 17 dB under the tail's level; the piano
    // alone is silent by then.
    EXPECT_GT (fifthShimmer, fifthOff + 40.0) << "pad off " << fifthOff << " dB, shimmer " << fifthShimmer << " dB";
    EXPECT_GT (fifthShimmer, fifthPad + 10.0) << "no shimmer " << fifthPad << " dB, shimmer " << fifthShimmer << " dB";

    const double tailOff = rmsDb (renders[0], 0, tail, tailCount);
    const double tailPad = rmsDb (renders[1], 0, tail, tailCount);
    EXPECT_GT (tailPad, tailOff + 15.0) << "off " << tailOff << " dB, pad " << tailPad << " dB";
}
} // namespace pad_layer_tests
