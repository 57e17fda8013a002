// The string resonance in the block road, played from the small library of real recordings: what the road hands
// it (the sustain pedal past its threshold, the keys held by the player and not the generated notes) and what it
// adds to a real note.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace kelvo::test;

namespace
{
    constexpr double roadRate = 48000.0;
    constexpr int roadBlock = 256;

    double hzOf (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

    juce::AudioBuffer<float> render (const juce::File& library, float amount, const std::vector<TimedMidi>& events, double seconds)
    {
        auto p = makeProcessorWithLibrary (library, roadRate, roadBlock);
        auto* parameter = p->parameters.getParameter ("sympatheticAmount");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (amount));
        return renderTimed (*p, events, seconds, roadRate, roadBlock);
    }
}

TEST (SympatheticRoad, APedalledRealNoteMakesTheOtherStringsRing)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // C4 played with the pedal down and let go: the pedal keeps every string free.
    const std::vector<TimedMidi> events {
        { 0.0, juce::MidiMessage::controllerEvent (1, 64, 127) },
        { 0.05, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 0.5, juce::MidiMessage::noteOff (1, 60) },
    };
    const auto dry = render (library, 0.0f, events, 2.0);
    const auto wet = render (library, 1.0f, events, 2.0);

    // Energy at the fundamentals of the strings from C3 to C7 that are not C4's own partials (its octaves, the
    // fifths above them and E6), from 0.8 s on.
    const int start = (int) (0.8 * roadRate), count = (int) (1.0 * roadRate);
    double dryPower = 0.0, wetPower = 0.0;
    int ringingMore = 0, strings = 0;
    for (int note = 48; note <= 96; ++note)
    {
        if (note % 12 == 0 || note == 67 || note == 79 || note == 88 || note == 91)
            continue;
        const double dryDb = levelAtDb (dry, 0, start, count, roadRate, hzOf (note));
        const double wetDb = levelAtDb (wet, 0, start, count, roadRate, hzOf (note));
        dryPower += std::pow (10.0, dryDb / 10.0);
        wetPower += std::pow (10.0, wetDb / 10.0);
        ringingMore += wetDb > dryDb + 3.0 ? 1 : 0;
        ++strings;
    }
    EXPECT_GT (10.0 * std::log10 (wetPower), 10.0 * std::log10 (dryPower) + 10.0);
    EXPECT_GT (ringingMore, strings / 2) << "of " << strings << " strings";
}

TEST (SympatheticRoad, TheStringsAreFreedByThePedalPastItsThresholdAndByKeysThePlayerHolds)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    // The renders are deterministic, so "nothing added" is a bit-for-bit match with the amount at 0.
    struct Case { const char* name; int pedalValue; int channel; bool adds; };
    const Case cases[] = {
        { "key held on channel 1, pedal up", -1, 1, true },
        { "generated note on channel 16, pedal up", -1, 16, false },
        { "generated note, pedal at 39 (past 0.3)", 39, 16, true },
        { "generated note, pedal at 38 (below 0.3)", 38, 16, false },
    };
    for (const auto& c : cases)
    {
        std::vector<TimedMidi> events;
        if (c.pedalValue >= 0)
            events.push_back ({ 0.0, juce::MidiMessage::controllerEvent (1, 64, c.pedalValue) });
        events.push_back ({ 0.05, juce::MidiMessage::noteOn (c.channel, 60, (juce::uint8) 100) });
        const auto dry = render (library, 0.0f, events, 1.0);
        const auto wet = render (library, 1.0f, events, 1.0);
        ASSERT_GT (rmsDb (dry, 0, 0, dry.getNumSamples()), -100.0) << c.name << ": the note did not sound";
        bool identical = true;
        for (int ch = 0; ch < 2; ++ch)
            identical = identical && std::memcmp (dry.getReadPointer (ch), wet.getReadPointer (ch), sizeof (float) * (size_t) dry.getNumSamples()) == 0;
        EXPECT_EQ (identical, ! c.adds) << c.name;
    }
}
