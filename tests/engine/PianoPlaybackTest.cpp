// The instrument playing real piano recordings (the small test set of the demo library), heard through the
// whole processor as a host would drive it.
#include "processor/KelvoProcessor.h"
#include "support/AudioAnalysis.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

using namespace kelvo::test;

namespace
{
    // Every processor here runs at this rate, and it turns the seconds below into frames: 9600
    // frames are 0.2 s and 24000 frames are 0.5 s.
    constexpr double rate = 48000.0;
    // Block size handed to both the processor and renderTimed, so a run's block boundaries are
    // fixed and repeat identically between runs.
    constexpr int block = 512;

    using Event = TimedMidi;

    // Each test builds one or more fresh processors on the same library, so no state carries from
    // one render into another.
    class PianoPlayback : public ::testing::Test
    {
    protected:
        // Runs before each test body; the macro is handed the library member, which makeProcessor
        // and recordedPitch read afterwards.
        void SetUp() override
        {
            KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
        }

        // A new processor on each call: tests that compare two renders start both from the same
        // state. The sound count check is an EXPECT, so a library that loaded nothing is reported
        // but the test still runs on.
        std::unique_ptr<KelvoProcessor> makeProcessor()
        {
            auto p = makeProcessorWithLibrary (library, rate, block);
            EXPECT_GT (p->samplerEngine.soundCount.load(), 0);
            return p;
        }

        // Events are timed in seconds from the start of the render; rate and block are always this
        // file's constants.
        static juce::AudioBuffer<float> render (KelvoProcessor& p, const std::vector<Event>& events, double seconds)
        {
            return renderTimed (p, events, seconds, rate, block);
        }

        // One key on channel 1, down at 0 s and up after length seconds; the velocity is cast to
        // the byte that noteOn takes.
        static std::vector<Event> note (int key, int velocity, double length)
        {
            return { { 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) },
                     { length, juce::MidiMessage::noteOff (1, key) } };
        }

        /** Pitch of the recording itself, read from the test library's file for that key. */
        double recordedPitch (const juce::String& fileName, double expectedHz)
        {
            // The reference pitch comes from the file on disk, not from the processor, so the
            // played pitch can be judged against what was actually recorded.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (library.getChildFile ("normal/close").getChildFile (fileName)));
            // A missing or unreadable file gives 0, which every caller stops on with ASSERT_GT.
            if (reader == nullptr)
                return 0.0;
            juce::AudioBuffer<float> audio (1, 48000);
            // Reads the first 48000 frames into a one-channel buffer, taking the left channel only
            // (useLeft true, useRight false).
            reader->read (&audio, 0, 48000, 0, true, false);
            // Frames 9600 to 33600 skip the attack, and the estimate uses the file's own rate,
            // which may differ from the processor's.
            return estimateFrequency (audio, 0, 9600, 24000, reader->sampleRate, expectedHz);
        }

        juce::File library;
    };

    /** Voices detune each note by up to 3 cents at random; measurement adds a little. */
    constexpr double humanisingCents = 3.5;
}

TEST_F (PianoPlayback, MiddleCSoundsAtItsRecordedPitch)
{
    // Two checks follow: the file is near C4 within 10 cents, and the played note is near the file
    // within the humanising tolerance alone.
    const double recorded = recordedPitch ("C4_v68_rr1.flac", 261.63);
    ASSERT_GT (recorded, 0.0);
    EXPECT_NEAR (centsBetween (recorded, 261.63), 0.0, 10.0) << "the recording itself is a C4";

    auto p = makeProcessor();
    const auto audio = render (*p, note (60, 80, 1.5), 1.5);
    // Same window as recordedPitch (0.2 s to 0.7 s), here at the processor's rate.
    const double played = estimateFrequency (audio, 0, 9600, 24000, rate, 261.63);
    EXPECT_NEAR (centsBetween (played, recorded), 0.0, humanisingCents) << played << " Hz";
    // Nominal pitch allows the recording's own 10 cents plus the humanising.
    EXPECT_NEAR (centsBetween (played, 261.63), 0.0, 10.0 + humanisingCents);
}

TEST_F (PianoPlayback, NeighbouringKeysAreTransposedFromTheirSample)
{
    // The test set has A3, C4 and D#4: keys 59 and 61 play C4 a semitone away, 62 plays D#4 a semitone down.
    const double c4 = recordedPitch ("C4_v68_rr1.flac", 261.63);
    const double ds4 = recordedPitch ("D#4_v68_rr1.flac", 311.13);
    ASSERT_GT (c4, 0.0);
    ASSERT_GT (ds4, 0.0);

    // cents is the transposition from the sample's own pitch: -100 is a semitone down.
    struct Case { int key; double sampleHz; double cents; };
    for (const auto c : { Case { 59, c4, -100.0 }, Case { 61, c4, 100.0 }, Case { 62, ds4, -100.0 } })
    {
        auto p = makeProcessor();
        const auto audio = render (*p, note (c.key, 80, 1.2), 1.2);
        // Only a hint for the estimator: for key 61, 261.63 × 2^(100/1200) ≈ 277.18 Hz. The check
        // itself measures cents from the sample's pitch.
        const double expected = c.sampleHz * std::pow (2.0, c.cents / 1200.0);
        const double played = estimateFrequency (audio, 0, 9600, 24000, rate, expected);
        EXPECT_NEAR (centsBetween (played, c.sampleHz), c.cents, humanisingCents) << "key " << c.key;
    }
}

TEST_F (PianoPlayback, LouderVelocitiesPlayLouderLayers)
{
    // Starting at -200 dB lets the first velocity pass on any audible level; each later one must
    // beat the one before by more than 3 dB.
    double previous = -200.0;
    for (const int velocity : { 20, 70, 120 })
    {
        auto p = makeProcessor();
        const auto audio = render (*p, note (60, velocity, 1.0), 1.0);
        // RMS over the first 0.5 s, attack included.
        const double level = rmsDb (audio, 0, 0, 24000);
        EXPECT_GT (level, previous + 3.0) << "velocity " << velocity;
        // A peak under -1 dBFS at every velocity, the loudest included.
        EXPECT_LT (peakDb (audio, 0, audio.getNumSamples()), -1.0) << "velocity " << velocity;
        previous = level;
    }
}

TEST_F (PianoPlayback, SustainPedalHoldsReleasedKeysAndLettingGoDampsThem)
{
    auto withPedal = makeProcessor();
    // CC 64 at 127 is down before the key, the key is up at 0.3 s, and the pedal comes up at 1.2
    // s.
    const auto held = render (*withPedal, { { 0.0, juce::MidiMessage::controllerEvent (1, 64, 127) },
                                            { 0.01, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                                            { 0.3, juce::MidiMessage::noteOff (1, 60) },
                                            { 1.2, juce::MidiMessage::controllerEvent (1, 64, 0) } }, 2.0);

    auto withoutPedal = makeProcessor();
    const auto released = render (*withoutPedal, { { 0.01, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                                                   { 0.3, juce::MidiMessage::noteOff (1, 60) } }, 2.0);

    // The window from 0.9 to 1.1 s lies after the key-up but before the pedal comes up.
    const int at = (int) (0.9 * rate), span = (int) (0.2 * rate);
    EXPECT_GT (rmsDb (held, 0, at, span), -70.0) << "the pedal holds the note after its key-up";
    EXPECT_GT (rmsDb (held, 0, at, span), rmsDb (released, 0, at, span) + 30.0);
    // The window from 1.8 to 2.0 s lies 0.6 s after the pedal comes up.
    EXPECT_LT (rmsDb (held, 0, (int) (1.8 * rate), span), rmsDb (held, 0, at, span) - 30.0) << "pedal up damps it";
}

TEST_F (PianoPlayback, SostenutoHoldsOnlyTheKeysDownWhenItIsPressed)
{
    auto p = makeProcessor();
    // CC 66 goes down at 0.2 s while A3 (key 57) is held; D#4 (key 63) is struck only after that,
    // at 0.4 s, and let go at 0.6 s.
    const auto audio = render (*p, { { 0.0, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 90) },
                                     { 0.2, juce::MidiMessage::controllerEvent (1, 66, 127) },
                                     { 0.4, juce::MidiMessage::noteOff (1, 57) },
                                     { 0.4, juce::MidiMessage::noteOn (1, 63, (juce::uint8) 90) },
                                     { 0.6, juce::MidiMessage::noteOff (1, 63) } }, 1.6);

    // The window from 1.2 to 1.5 s, measured at each note's fundamental.
    const int at = (int) (1.2 * rate), span = (int) (0.3 * rate);
    const double a3 = levelAtDb (audio, 0, at, span, rate, 220.0);
    const double ds4 = levelAtDb (audio, 0, at, span, rate, 311.13);
    EXPECT_GT (a3, -80.0) << "A3 was down when sostenuto was pressed";
    EXPECT_GT (a3, ds4 + 30.0) << "D#4 came later and is damped at its key-up";
}

TEST_F (PianoPlayback, RendersRepeatAndHaveNoClicks)
{
    const std::vector<Event> phrase { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 70) },
                                      { 0.0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 60) },
                                      { 0.25, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110) }, // restrike
                                      { 0.5, juce::MidiMessage::noteOff (1, 60) },
                                      { 0.6, juce::MidiMessage::noteOff (1, 64) } };
    auto first = makeProcessor();
    auto second = makeProcessor();
    const auto a = render (*first, phrase, 1.5);
    const auto b = render (*second, phrase, 1.5);

    // Sample-for-sample equality between two fresh processors: whatever detune the voices draw
    // must come out the same on every fresh start.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;

    // A click is a jump far beyond what the recording itself does from one sample to the next.
    const float peak = a.getMagnitude (0, 0, a.getNumSamples());
    ASSERT_GT (peak, 0.0f);
    // Half the peak is the click threshold: a step that large in one sample is not something a
    // piano recording does on its own.
    EXPECT_LT (largestStep (a, 0, 0, a.getNumSamples()), 0.5f * peak);
}

TEST_F (PianoPlayback, AKeyUpAtTheSampleOfItsKeyDownStrikesTheNoteAndTheDamperFallsUnlessThePedalHoldsIt)
{
    // E4 at velocity 90, struck at 0.1 s; its key-up at the same sample, before or after the key-down.
    const auto down = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90);
    const auto up = juce::MidiMessage::noteOff (1, 64);
    const auto pedal = [] (int value) { return juce::MidiMessage::controllerEvent (1, 64, value); };
    constexpr double seconds = 3.0;

    auto reference = makeProcessor();
    // The reference key is never let go within the 3 s, so its levels at 1 s and 2 s are those of
    // a held note.
    const auto held = render (*reference, { { 0.1, down } }, seconds);

    // On channel 3, with the same key held on channel 2 from 0 to 0.5 s (as MPE gives each note a channel): the key-up
    // belongs to channel 3's strike all the same, and both dampers are down from 0.5 s.
    const auto onChannel = [] (int channel, const juce::MidiMessage& m) { auto c = m; c.setChannel (channel); return c; };
    // pedalHolds and otherChannelHoldsUntilHalfASecond pick which damping check applies; when both
    // are false, the damper must fall at once.
    struct Case { const char* what; std::vector<Event> events; bool pedalHolds; bool otherChannelHoldsUntilHalfASecond; };
    const Case cases[] {
        { "key-up first, as a MIDI file's reader orders one tick", { { 0.1, up }, { 0.1, down } }, false, false },
        { "key-down first, as the on-screen keyboard sends a tap", { { 0.1, down }, { 0.1, up } }, false, false },
        { "under the sustain pedal, let go at 1.5 s", { { 0.0, pedal (127) }, { 0.1, up }, { 0.1, down }, { 1.5, pedal (0) } },
          true, false },
        { "key-up first on channel 3 while channel 2 holds the key",
          { { 0.0, onChannel (2, down) }, { 0.1, onChannel (3, up) }, { 0.1, onChannel (3, down) }, { 0.5, onChannel (2, up) } },
          false, true },
    };

    // The strike window runs from 0.1 to 0.3 s; the level windows are 0.1 s long, at 1 s and at 2
    // s.
    const int strikeFrom = (int) (0.1 * rate), strikeSpan = (int) (0.2 * rate), span = (int) (0.1 * rate);
    const int oneSecond = (int) (1.0 * rate), afterPedal = (int) (2.0 * rate);
    const double heldPeak = peakDb (held, strikeFrom, strikeSpan);
    const double heldAtOne = rmsDb (held, 0, oneSecond, span), heldAtTwo = rmsDb (held, 0, afterPedal, span);
    ASSERT_GT (heldAtTwo, -90.0) << "the held key still sounds at 2 s";

    // Channel 2's key alone, for channel 3's strike to be heard over it.
    auto otherChannelAlone = makeProcessor();
    // Channel 2's key on its own, to subtract from the two-channel case.
    const auto other = render (*otherChannelAlone, { { 0.0, onChannel (2, down) }, { 0.5, onChannel (2, up) } }, seconds);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        const auto audio = render (*p, c.events, seconds);
        if (c.otherChannelHoldsUntilHalfASecond)
        {
            // What channel 3 adds to channel 2's key (which renders the same in both, started first).
            juce::AudioBuffer<float> added (audio);
            // The subtraction leaves channel 3's part alone only if channel 2's key renders
            // identically in both runs; the check below asks for less than -150 dB before 0.1 s.
            for (int ch = 0; ch < added.getNumChannels(); ++ch)
                added.addFrom (ch, 0, other, ch, 0, other.getNumSamples(), -1.0f);
            ASSERT_LT (peakDb (added, 0, strikeFrom), -150.0) << "channel 2's key renders alike in both";
            // Within 1 dB of a key struck with no key-up at all.
            EXPECT_GT (peakDb (added, strikeFrom, strikeSpan), heldPeak - 1.0) << "struck as a held key is";
        }
        else
        {
            EXPECT_GT (peakDb (audio, strikeFrom, strikeSpan), heldPeak - 1.0) << "struck as a held key is";
        }
        const double atOne = rmsDb (audio, 0, oneSecond, span);
        if (c.pedalHolds)
        {
            EXPECT_NEAR (atOne, heldAtOne, 3.0) << "the pedal holds it";
            EXPECT_LT (rmsDb (audio, 0, afterPedal, span), heldAtTwo - 40.0) << "and the damper falls when it comes up";
        }
        else if (c.otherChannelHoldsUntilHalfASecond)
        {
            // Only the 2 s window is checked here: before 0.5 s, channel 2's key still holds a
            // damper up.
            EXPECT_LT (rmsDb (audio, 0, afterPedal, span), heldAtTwo - 40.0) << "no damper is up once the other key is let go";
        }
        else
        {
            // By 1 s the note is more than 40 dB below the held one.
            EXPECT_LT (atOne, heldAtOne - 40.0) << "the damper falls at once";
        }
    }
}

TEST_F (PianoPlayback, APedalLetsGoOfWhatItHeldWhateverChannelsTheNotesAndOtherMessagesCameOn)
{
    // C4 at velocity 90, struck at 0.1 s and let go at 0.3 s while a pedal holds it; the pedal comes up at 1.0 s.
    const auto onChannel = [] (int channel, const juce::MidiMessage& m) { auto c = m; c.setChannel (channel); return c; };
    const auto down = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90);
    const auto up = juce::MidiMessage::noteOff (1, 60);
    const auto cc = [] (int channel, int controller, int value) { return juce::MidiMessage::controllerEvent (channel, controller, value); };
    constexpr double seconds = 2.5;

    auto reference = makeProcessor();
    // Held with no key-up, for levels at 0.8 s and 2 s.
    const auto held = render (*reference, { { 0.1, down } }, seconds);

    struct Case { const char* what; std::vector<Event> events; };
    // The third case sends all-notes-off (CC 123) on channel 3 at 0.5 s; the note must still sound
    // at 0.8 s, held by channel 1's sostenuto until 1.0 s.
    const Case cases[] {
        { "sustain and note on channel 1", { { 0.0, cc (1, 64, 127) }, { 0.1, down }, { 0.3, up }, { 1.0, cc (1, 64, 0) } } },
        { "sustain on channel 1, the note on channel 3",
          { { 0.0, cc (1, 64, 127) }, { 0.1, onChannel (3, down) }, { 0.3, onChannel (3, up) }, { 1.0, cc (1, 64, 0) } } },
        { "sostenuto on channel 1, all notes off on channel 3 at 0.5 s",
          { { 0.1, down }, { 0.2, cc (1, 66, 127) }, { 0.3, up }, { 0.5, cc (3, 123, 0) }, { 1.0, cc (1, 66, 0) } } },
    };

    // The window from 0.8 to 0.9 s ends before the pedal comes up at 1.0 s; the one at 2.0 s is a
    // second after.
    const int span = (int) (0.1 * rate), beforeRelease = (int) (0.8 * rate), afterRelease = (int) (2.0 * rate);
    const double heldBefore = rmsDb (held, 0, beforeRelease, span), heldAfter = rmsDb (held, 0, afterRelease, span);
    ASSERT_GT (heldAfter, -90.0) << "the held key still sounds at 2 s";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor();
        const auto audio = render (*p, c.events, seconds);
        EXPECT_NEAR (rmsDb (audio, 0, beforeRelease, span), heldBefore, 3.0) << "the pedal holds the note";
        EXPECT_LT (rmsDb (audio, 0, afterRelease, span), heldAfter - 40.0) << "and lets it go when it comes up";
    }
}
