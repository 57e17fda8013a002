// The values the block road computes itself: master gain, room-loop level, soft pedal, modulation-wheel
// override, felt and una corda amounts, load smoothing, and the ceiling of what it hands the host. Levels are
// measured on rendered audio wherever the road's value reaches the output; the amounts for stages that do not
// sound yet are read from the small functions the road itself calls.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

// The binary compiles its test files as one: this file's own names stay its own.
namespace block_road_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double probeHz = 1000.0;

    void setPlain (KelvoProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** A stereo sine loop of whole periods, ten seconds long: the player starts it between 1 and 9 s and
        crossfades only over its last quarter second, so the first 0.75 s of playing never reach the seam. */
    LayerLoop* sineLoop (float amplitude)
    {
        auto* loop = new LayerLoop();
        loop->sampleRate = rate;
        loop->buffer.setSize (2, (int) (10 * rate));
        for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
        {
            const auto x = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * probeHz * i / rate);
            loop->buffer.setSample (0, i, x);
            loop->buffer.setSample (1, i, x);
        }
        return loop;
    }

    /** A processor without a library, prepared at 48 kHz. */
    std::unique_ptr<KelvoProcessor> makeBareProcessor (int blockSize)
    {
        auto p = std::make_unique<KelvoProcessor>();
        p->prepareToPlay (rate, blockSize);
        return p;
    }

    juce::AudioBuffer<float> renderSilence (KelvoProcessor& p, double seconds, int blockSize)
    {
        return renderTimed (p, {}, seconds, rate, blockSize);
    }

    double toDb (double gain) { return 20.0 * std::log10 (gain); }

    /** Amplitude of the probe sine in each of its 48-sample periods from start on (RMS × √2 of the whole
        period, which does not depend on where the samples fall on the waveform). */
    std::vector<double> periodAmplitudes (const juce::AudioBuffer<float>& audio, int start, int periods)
    {
        const int period = (int) (rate / probeHz);
        std::vector<double> amplitudes;
        for (int k = 0; k < periods; ++k)
            amplitudes.push_back (std::sqrt (2.0) * audio.getRMSLevel (0, start + k * period, period));
        return amplitudes;
    }
}

//==============================================================================
TEST (BlockRoad, MasterGainSitsFifteenDecibelsAboveTheParameter)
{
    // The atmosphere bed enters before the master gain: atmosLevel 1 plays its loop at 0.125.
    constexpr float loopAmplitude = 0.5f;
    for (const float gainDb : { -60.0f, -30.0f, -10.0f, 0.0f })
    {
        auto p = makeBareProcessor (256);
        setPlain (*p, "atmosLevel", 1.0f);
        setPlain (*p, "masterGain", gainDb);
        p->atmosBedPlayer.setLoop (sineLoop (loopAmplitude));

        const auto audio = renderSilence (*p, 0.4, 256);
        const double expected = toDb (loopAmplitude * 0.125) + gainDb + 15.0;
        EXPECT_NEAR (levelAtDb (audio, 0, (int) (0.1 * rate), (int) (0.25 * rate), rate, probeHz), expected, 0.05)
            << "master gain " << gainDb << " dB";
        EXPECT_NEAR (levelAtDb (audio, 1, (int) (0.1 * rate), (int) (0.25 * rate), rate, probeHz), expected, 0.05);
    }
}

TEST (BlockRoad, MasterGainMovesToANewValueOverTwentyMilliseconds)
{
    constexpr int blockSize = 240;
    auto p = makeBareProcessor (blockSize);
    setPlain (*p, "atmosLevel", 1.0f);
    setPlain (*p, "masterGain", -20.0f);
    p->atmosBedPlayer.setLoop (sineLoop (0.5f));
    const auto before = renderSilence (*p, 0.2, blockSize);

    setPlain (*p, "masterGain", -10.0f);
    const auto audio = renderSilence (*p, 0.1, blockSize);

    // Levels relative to the settled level before the change (the loop player's interpolation may take a
    // fraction of a decibel off the loop itself). The change takes effect from the first sample of the block
    // and leaves the limiter's delay line look-ahead samples later.
    const auto settled = periodAmplitudes (before, before.getNumSamples() - 480, 10);
    const double from = settled.front(), to = from * std::pow (10.0, 10.0 / 20.0);
    for (const auto a : settled)
        ASSERT_NEAR (a, from, 1.0e-4 * from);
    const int rampSamples = (int) (0.02 * rate);
    const auto amplitudes = periodAmplitudes (audio, p->limiterLookahead, 40);
    const int period = (int) (rate / probeHz);

    // A straight line in gain over 960 samples: each period sits at the gain of its middle.
    for (size_t k = 0; k < (size_t) (rampSamples / period); ++k)
        EXPECT_NEAR (amplitudes[k], from + (to - from) * ((double) k * period + period / 2.0) / rampSamples, 0.005 * (to - from))
            << "period " << k << " of the ramp";
    for (size_t k = (size_t) (rampSamples / period) + 1; k < amplitudes.size(); ++k)
        EXPECT_NEAR (amplitudes[k], to, 1.0e-4 * to) << "period " << k;
}

TEST (BlockRoad, RoomLoopPlaysAtTheCubeOfTheAmbientAmountAfterTheMasterGain)
{
    struct Case { float amount, on, gain; };
    // 0.354 × 0.253 at full amount; 0.5 gives 0.04425 × 0.253; switched off it is silent.
    for (const auto c : { Case { 1.0f, 1.0f, 0.089562f }, Case { 0.5f, 1.0f, 0.04425f * 0.253f }, Case { 1.0f, 0.0f, 0.0f } })
    {
        auto p = makeBareProcessor (256);
        setPlain (*p, "ambientNoise", c.amount);
        setPlain (*p, "ambientNoiseOn", c.on);
        setPlain (*p, "masterGain", -60.0f); // the room is outside the master gain
        p->roomLoop.setLoop (sineLoop (1.0f));

        const auto audio = renderSilence (*p, 0.4, 256);
        const double level = levelAtDb (audio, 0, (int) (0.1 * rate), (int) (0.25 * rate), rate, probeHz);
        if (c.gain > 0.0f)
            EXPECT_NEAR (level, toDb (c.gain), 0.05) << "amount " << c.amount;
        else
            EXPECT_LT (level, -150.0) << "switched off";
    }
}

TEST (BlockRoad, SoftPedalRampsTheUnaCordaAmountOneStepPerBlock)
{
    // 20 ms in blocks of 64 at 48 kHz: 15 steps.
    constexpr int blockSize = 64, steps = 15;
    auto p = makeBareProcessor (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    auto runBlock = [&] (int ccValue)
    {
        juce::MidiBuffer midi;
        if (ccValue >= 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (5, 67, ccValue), 10);
        p->processBlock (buffer, midi);
        return p->softPedalSmoother.getCurrentValue();
    };

    EXPECT_FLOAT_EQ (runBlock (127), 1.0f / steps) << "the pedal's block is the first step";
    for (int k = 2; k <= steps; ++k)
        EXPECT_NEAR (runBlock (-1), (float) k / steps, 1.0e-5f) << "block " << k;
    EXPECT_FLOAT_EQ (runBlock (-1), 1.0f);

    EXPECT_NEAR (runBlock (0), 1.0f - 1.0f / steps, 1.0e-5f) << "lifting ramps back the same way";
    for (int k = 2; k <= steps; ++k)
        runBlock (-1);
    EXPECT_FLOAT_EQ (runBlock (-1), 0.0f);
}

TEST (BlockRoad, UnaCordaAndFeltAmounts)
{
    struct UnaCorda { float parameter, soft; bool samples; float amount; };
    for (const auto c : { UnaCorda { 0.0f, 0.0f, false, 0.0f }, UnaCorda { 0.3f, 0.6f, false, 0.6f },
                          UnaCorda { 0.8f, 0.2f, false, 0.8f }, UnaCorda { 0.0f, 1.0f, true, 0.35f },
                          UnaCorda { 0.6f, 0.1f, true, 0.21f } })
        EXPECT_FLOAT_EQ (KelvoProcessor::unaCordaAmount (c.parameter, c.soft, c.samples), c.amount)
            << c.parameter << " " << c.soft << " " << c.samples;

    struct Felt { float on, volume, amount; };
    for (const auto c : { Felt { 1.0f, 0.0f, 0.14f }, Felt { 1.0f, 1.0f, 0.28f }, Felt { 1.0f, 0.5f, 0.175f },
                          Felt { 0.0f, 1.0f, 0.0f }, Felt { 0.0f, 0.0f, 0.0f } })
        EXPECT_FLOAT_EQ (KelvoProcessor::feltAmount (c.on, c.volume), c.amount) << c.on << " " << c.volume;
}

TEST (BlockRoad, ModulationWheelSetsTheTextureIntensityUntilTheTextureSetIsNextSet)
{
    auto p = makeBareProcessor (256);
    setPlain (*p, "textureIntensity", 0.7f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer none;
    p->processBlock (buffer, none);
    EXPECT_FLOAT_EQ (p->currentTextureIntensity(), 0.7f);

    juce::MidiBuffer wheel;
    wheel.addEvent (juce::MidiMessage::controllerEvent (3, 1, 32), 0);
    wheel.addEvent (juce::MidiMessage::controllerEvent (3, 7, 100), 5); // another controller changes nothing
    wheel.addEvent (juce::MidiMessage::controllerEvent (3, 1, 64), 100);
    p->processBlock (buffer, wheel);
    EXPECT_FLOAT_EQ (p->currentTextureIntensity(), 64.0f / 127.0f) << "the last wheel message of the block";

    setPlain (*p, "textureIntensity", 0.2f);
    p->processBlock (buffer, none);
    EXPECT_FLOAT_EQ (p->currentTextureIntensity(), 64.0f / 127.0f) << "the parameter does not end the override";

    setPlain (*p, "textureSet", 0.0f);
    EXPECT_FLOAT_EQ (p->currentTextureIntensity(), 0.2f) << "setting the texture set does";
}

TEST (BlockRoad, LoadIsSmoothedOverBlocks)
{
    // From 0, a steady load L reads L × (1 − 0.9^k) after k blocks.
    for (const int k : { 1, 5, 30 })
    {
        float load = 0.0f;
        for (int i = 0; i < k; ++i)
            load = KelvoProcessor::smoothedLoad (load, 0.5f);
        EXPECT_NEAR (load, 0.5 * (1.0 - std::pow (0.9, k)), 1.0e-5) << k << " blocks";
    }

    // Through the road: the first block from 0 publishes a tenth of its own load, which is less than the
    // time the whole call took here.
    auto p = makeBareProcessor (512);
    EXPECT_EQ (p->cpuLoad.load(), 0.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto t0 = juce::Time::getHighResolutionTicks();
    p->processBlock (buffer, midi);
    const auto t1 = juce::Time::getHighResolutionTicks();
    const double outerLoad = (double) (t1 - t0) / (double) juce::Time::getHighResolutionTicksPerSecond() / (512.0 / rate);
    EXPECT_GT (p->cpuLoad.load(), 0.0f);
    EXPECT_LE (p->cpuLoad.load(), 0.1 * outerLoad * 1.0001);
}

TEST (BlockRoad, BlocksWithoutSamplesLeaveTheLoadAsItWas)
{
    // A host may send a block of no samples, in stereo or with no channels at all; it still runs the road but
    // has no duration to measure the road against.
    auto p = makeBareProcessor (512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        p->processBlock (buffer, midi);
    const float before = p->cpuLoad.load();
    ASSERT_GT (before, 0.0f);

    for (const int channels : { 2, 0 })
    {
        juce::AudioBuffer<float> empty (channels, 0);
        for (int i = 0; i < 20; ++i)
            p->processBlock (empty, midi);
        EXPECT_EQ (p->cpuLoad.load(), before) << channels << " channels";
    }

    p->processBlock (buffer, midi);
    EXPECT_NE (p->cpuLoad.load(), before) << "the next real block measures again";
}

//==============================================================================
TEST (BlockRoad, AFortissimoChordOfRealRecordingsStaysUnderTheCeiling)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // Default settings: a new processor as the host gets it, except the master gain.
    auto p = std::make_unique<KelvoProcessor>();
    p->samplerEngine.startLoading (library);
    while (p->samplerEngine.loading.load())
        juce::Thread::sleep (1);
    ASSERT_GT (p->samplerEngine.soundCount.load(), 0);
    // The finishing chain's default width narrows the chord's sides a little; 3 dB of master gain keeps it
    // loud enough to need the limiter.
    setPlain (*p, "masterGain", 3.0f);
    p->setNonRealtime (true);
    p->prepareToPlay (rate, 512);

    std::vector<TimedMidi> chord;
    for (const int key : { 45, 48, 52, 55, 57, 60, 63, 64, 67, 69 })
        chord.push_back ({ 0.01, juce::MidiMessage::noteOn (1, key, (juce::uint8) 127) });
    const auto audio = renderTimed (*p, chord, 2.0, rate, 512);

    int atFullScale = 0, overCeiling = 0;
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = std::abs (audio.getSample (c, i));
            peak = std::max (peak, v);
            atFullScale += v >= 1.0f ? 1 : 0;
            overCeiling += v > LookaheadLimiter::ceiling ? 1 : 0;
        }
    EXPECT_EQ (atFullScale, 0);
    EXPECT_EQ (overCeiling, 0) << "peak " << peak;
    EXPECT_GT (peak, 0.9f) << "the chord is loud enough to need the limiter";
}

//==============================================================================
// A host that bounces right after opening a project: the library is still loading when the first blocks come.
// Offline, the blocks wait for the load, and the notes sound as in a render begun after it; in real time a block
// never waits for it.

TEST (BlockRoad, AnOfflineRenderBegunWhileTheLibraryLoadsWaitsForItAndARealTimeOneNever)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    constexpr int blockSize = 512;
    constexpr double c4Hz = 261.63;
    const std::vector<TimedMidi> note { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 68) } };

    // Prepared first, so that the first block comes right after the load starts, as a host's bounce comes right
    // after the constructor starts it.
    const auto startLoading = [&] (bool offline, bool loaded)
    {
        auto p = std::make_unique<KelvoProcessor>();
        p->setNonRealtime (offline);
        p->prepareToPlay (rate, blockSize);
        p->samplerEngine.startLoading (library);
        if (loaded)
        {
            EXPECT_TRUE (waitFor ([&] { return ! p->samplerEngine.loading.load(); }));
        }
        return p;
    };
    const auto c4Level = [&] (const juce::AudioBuffer<float>& audio)
    {
        return levelAtDb (audio, 0, (int) (0.2 * rate), (int) (0.6 * rate), rate, c4Hz);
    };

    auto loaded = startLoading (true, true);
    const double heard = c4Level (renderTimed (*loaded, note, 1.0, rate, blockSize));
    ASSERT_GT (heard, -60.0);
    loaded.reset();

    {
        SCOPED_TRACE ("offline");
        auto p = startLoading (true, false);
        ASSERT_TRUE (p->samplerEngine.loading.load()) << "the load ended before the first block";
        const auto audio = renderTimed (*p, note, 1.0, rate, blockSize);
        EXPECT_GT (p->samplerEngine.soundCount.load(), 0);
        EXPECT_NEAR (c4Level (audio), heard, 1.0);
    }

    {
        SCOPED_TRACE ("in real time");
        auto p = startLoading (false, false);
        ASSERT_TRUE (p->samplerEngine.loading.load()) << "the load ended before the first block";
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.addEvent (note.front().message, 0);
        p->processBlock (buffer, midi);
        EXPECT_TRUE (p->samplerEngine.loading.load()) << "the block waited for the load";
    }
}

// A host may switch the processor to real time from its own thread while an offline block waits for a load (a
// bounce cancelled, playback resumed): the block then renders at once, as every real-time block does, instead of
// waiting out the load or the minute the wait allows.
TEST (BlockRoad, AnOfflineBlockWaitingForALoadStopsWaitingWhenTheHostSwitchesToRealTime)
{
    constexpr int blockSize = 512;
    auto p = makeBareProcessor (blockSize);
    p->setNonRealtime (true);
    // A load that does not end: the flag a loader holds while it runs, held here by the test.
    p->samplerEngine.loading.store (true);

    std::atomic<bool> rendered { false };
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        rendered.store (true);
    });

    const bool waiting = waitFor ([&] { return p->samplerEngine.countOfflineLoadWaits() > 0; });
    p->setNonRealtime (false);
    // Well under the minute a wait may last offline, and time enough for a block on a loaded machine.
    const bool stoppedWaiting = waitFor ([&] { return rendered.load(); }, 20000);

    p->samplerEngine.loading.store (false); // the load ends, releasing a block that is still waiting
    audioThread.join();

    EXPECT_TRUE (waiting) << "the offline block never waited for the load";
    EXPECT_TRUE (stoppedWaiting) << "the block kept waiting for the load after the switch to real time";
}
} // namespace block_road_tests
