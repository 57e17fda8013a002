// Libraries installed on the loader thread while the audio thread plays notes with a felt layer. The
// installation stops every voice under the synthesiser's lock, but the felt player renders outside that lock:
// the felt releases of the stopped voices must reach the player without the loader touching its voices. In the
// ThreadSanitizer tree (build-tsan) any access the two threads share without ordering stops the test.
#include "processor/KelvoProcessor.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

// The binary compiles its test files as one: this file's own names stay its own.
namespace felt_install_threads_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;

    /** A small library; with felt, its "mechanical/felt" folder holds two long felt recordings (so that felt
        voices are nearly always sounding when an installation comes). Without felt, the felt bank installed
        before stays in place and its voices go on playing. */
    juce::File makeLibrary (const juce::String& name, bool withFelt)
    {
        LibraryFixture fx (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name));
        for (const auto& [file, hz] : { std::pair { "C4_v100_rr1.flac", 261.6 }, std::pair { "E4_v100_rr1.flac", 329.6 },
                                        std::pair { "G4_v100_rr1.flac", 392.0 } })
            fx.addSample ("normal", "close", file, SampleSpec::sine (hz, 0.4f, 96000));

        if (withFelt)
        {
            const auto felt = SampleSpec::noise (0.3f, 96000).withFormat (SampleSpec::Format::wav16);
            fx.addFile ("mechanical/felt/felt_v40.wav", felt);
            fx.addFile ("mechanical/felt/felt_v100.wav", felt);
        }
        return fx.root();
    }

    /** Block i's MIDI: notes struck often and held long, re-struck keys (a note-off and a note-on of the same
        key in one block) and the sustain pedal, so that voices with felt notes sound at every installation. */
    void fillMidi (juce::MidiBuffer& midi, int i)
    {
        const auto on = [&] (int note, int velocity, int at) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), at); };
        const auto off = [&] (int note, int at) { midi.addEvent (juce::MidiMessage::noteOff (1, note), at); };

        switch (i % 16)
        {
            case 0:  on (60, 100, 0); on (64, 40, 9); break;
            case 2:  on (67, 127, 50); break;
            case 5:  off (60, 3); on (60, 80, 70); break;
            case 8:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0); on (72, 90, 20); break;
            case 11: off (64, 0); off (72, 5); on (64, 70, 6); break;
            case 13: midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 40); break;
            case 15: off (60, 100); off (67, 101); break;
            default: break;
        }
    }
}

TEST (FeltInstallThreads, InstallationsWhileFeltNotesPlayReleaseThemOnTheAudioThread)
{
    const juce::File libraries[] = { makeLibrary ("with felt", true), makeLibrary ("without felt", false) };
    constexpr int installs = 10;

    KelvoProcessor processor;
    processor.parameters.getParameter ("feltOn")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("feltVolume")->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (rate, block);

    auto& engine = processor.samplerEngine;
    auto& felt = engine.feltLayer;

    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<int> blocksWithFelt { 0 };
    std::atomic<bool> allFinite { true };

    // Everything the audio thread reads of the felt player it reads here, between its own blocks.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            midi.clear();
            fillMidi (midi, i);
            processor.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    if (! std::isfinite (buffer.getSample (c, s)))
                        allFinite.store (false);

            bool anyFelt = false;
            for (const auto& voice : felt.voices)
                anyFelt = anyFelt || voice.active;
            if (anyFelt)
                blocksWithFelt.fetch_add (1);
            blocksRendered.fetch_add (1);
        }
    });

    const auto awaitBlocks = [&] (int count)
    {
        const int target = blocksRendered.load() + count;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (blocksRendered.load() < target && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        return blocksRendered.load() >= target;
    };

    for (int n = 0; n < installs; ++n)
    {
        const auto& library = libraries[n % 2];
        SCOPED_TRACE (testing::Message() << "installation " << n + 1 << ": " << library.getFileName());

        ASSERT_TRUE (engine.startLoading (library));
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (engine.loading.load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        ASSERT_FALSE (engine.loading.load()) << "the load did not finish";
        EXPECT_EQ (engine.soundCount.load(), 3);

        // The felt bank of the first library stays installed through the libraries without one.
        blocksWithFelt.store (0);
        ASSERT_TRUE (awaitBlocks (40)) << "the audio thread stalled";
        EXPECT_GT (blocksWithFelt.load(), 20) << "the felt layer did not play after the installation";
    }

    stop.store (true);
    audio.join();

    EXPECT_TRUE (allFinite.load());
    processor.releaseResources();
}
} // namespace felt_install_threads_tests
