// The settings the engine derives from the parameters at the start of each block: the MPE zone that
// "mpeMode" owns and the microphone faders.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    void setMpeMode (KelvoProcessor& p, bool on)
    {
        // The value is normalised, so 1 turns the boolean parameter on; the engine reads it only
        // at the start of the next block, so callers run a block before checking.
        p.parameters.getParameter ("mpeMode")->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    /** RPN 0 (pitch-bend sensitivity) on a channel, in semitones. */
    void addBendRange (juce::MidiBuffer& midi, int channel, int semitones, int at = 0)
    {
        // CC 101 and 100 select RPN 0 and must come before CC 6, whose data-entry value carries
        // the range in semitones.
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 101, 0), at);
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 100, 0), at);
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 6, semitones), at);
    }

    // The events go into the first block only, and `midi` is a copy, so the caller's buffer keeps
    // its events for reuse.
    void runBlocks (KelvoProcessor& p, int count, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < count; ++i)
        {
            p.processBlock (buffer, midi);
            midi.clear();
        }
    }

    /** The range the synthesiser holds and every voice was given for this block. */
    void expectBendRange (KelvoProcessor& p, float semitones, const char* when)
    {
        EXPECT_EQ (p.samplerEngine.synth.mpeBendRange, semitones) << when;
        // `ASSERT_EQ` stops at the first voice that differs instead of reporting every one.
        for (auto* voice : p.samplerEngine.voices)
            ASSERT_EQ (voice->bendRange, semitones) << when;
    }
}

TEST (EngineBlockSettings, MpeModeSetsItsBendRangeWhenItActivatesTheZoneAndKeepsARangeSentLater)
{
    KelvoProcessor p;
    p.prepareToPlay (rate, block);

    // Outside the zone a range is stored for later; the voices keep the standard 2 semitones.
    juce::MidiBuffer midi;
    addBendRange (midi, 3, 24);
    // Channel 3 lies outside any zone while `mpeMode` is off.
    runBlocks (p, 2, midi);
    EXPECT_EQ (p.samplerEngine.synth.mpeBendRange, 24.0f);
    for (auto* voice : p.samplerEngine.voices)
        ASSERT_EQ (voice->bendRange, 2.0f);

    // Switching the zone on replaces the 24 stored earlier with 48.
    setMpeMode (p, true);
    runBlocks (p, 1);
    expectBendRange (p, 48.0f, "the parameter's zone starts at 48 semitones");

    addBendRange (midi, 3, 24);
    runBlocks (p, 1, midi);
    // Twenty empty blocks show that the per-block derivation does not reset the received range to
    // 48.
    runBlocks (p, 20);
    expectBendRange (p, 24.0f, "a range received in the zone stays block after block");

    // Turning the zone off and on again drops the 24 received in it.
    setMpeMode (p, false);
    runBlocks (p, 1);
    setMpeMode (p, true);
    runBlocks (p, 1);
    expectBendRange (p, 48.0f, "switching the zone on again starts it at 48");
}

TEST (EngineBlockSettings, ANoteInTheZoneBendsByTheRangeReceivedForIt)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    auto p = makeProcessorWithLibrary (library, rate, block);
    setMpeMode (*p, true);

    // A quarter of the wheel up with 24 semitones of range: 6 semitones, A3 (220 Hz) sounds at 311 Hz.
    std::vector<TimedMidi> events;
    for (const auto& m : { juce::MidiMessage::controllerEvent (3, 101, 0), juce::MidiMessage::controllerEvent (3, 100, 0),
                           juce::MidiMessage::controllerEvent (3, 6, 24) })
        events.push_back ({ 0.0, m });
    events.push_back ({ 0.05, juce::MidiMessage::noteOn (2, 57, (juce::uint8) 90) });
    // The wheel's centre is 8192, so +2048 is a quarter of the upward half-range: 0.25 × 24 = 6
    // semitones, and 220 × 2^(6/12) ≈ 311.1 Hz.
    events.push_back ({ 0.1, juce::MidiMessage::pitchWheel (2, 8192 + 2048) });
    const auto audio = renderTimed (*p, events, 0.8, rate, block);

    const double expected = 220.0 * std::pow (2.0, 6.0 / 12.0);
    // The window runs from 14400 to 19200 samples, well after the bend at 0.1 s.
    const double played = estimateFrequency (audio, 0, (int) (0.3 * rate), (int) (0.4 * rate), rate, expected);
    ASSERT_GT (played, 0.0) << "no pitch near " << expected << " Hz";
    EXPECT_NEAR (centsBetween (played, expected), 0.0, 15.0) << played << " Hz";
}

TEST (EngineBlockSettings, MicrophoneFaderGains)
{
    struct Case { float dB, gain; };
    // 10^(−6/20) ≈ 0.501187 and 10^(24/20) ≈ 15.8489. −59.8 dB still gives 0.00102329, while −59.9
    // dB and below, −∞ and NaN all give 0. So the cut-off lies between −59.9 and −59.8 dB.
    for (const auto c : { Case { 0.0f, 1.0f }, Case { -6.0f, 0.501187f }, Case { 24.0f, 15.848932f },
                          Case { -59.8f, 0.00102329f }, Case { -59.9f, 0.0f }, Case { -60.0f, 0.0f },
                          Case { -200.0f, 0.0f }, Case { -std::numeric_limits<float>::infinity(), 0.0f },
                          Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
        EXPECT_NEAR (micFaderGain (c.dB), c.gain, 1.0e-5f * std::max (1.0f, c.gain)) << c.dB << " dB";
}
