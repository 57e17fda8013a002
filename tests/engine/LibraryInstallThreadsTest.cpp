// Libraries installed by the loader thread while the processor renders on an audio thread of its own, as a
// host keeps playing while the user switches libraries. In the ThreadSanitizer tree (build-tsan) every access
// that the two threads share without ordering stops the test; in every tree each installation must land and
// play.
#include "engine/LibraryLocation.h"
#include "processor/KelvoProcessor.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

// The binary compiles its test files as one: this file's own names stay its own.
namespace library_install_threads_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;

    struct Library
    {
        juce::File root;
        int sounds = 0;
    };

    /** A small microphone-folder library. The full one adds sustain-pedal and una corda banks and a note long
        enough to stream, so that consecutive installations change every flag the block road reads. */
    Library makeLibrary (const juce::String& name, bool full)
    {
        LibraryFixture fx (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name));
        Library library { fx.root() };

        const auto add = [&] (const char* bank, const char* file, double hz, int frames)
        {
            fx.addSample (bank, "close", file, SampleSpec::sine (hz, 0.4f, frames));
            ++library.sounds;
        };

        add ("normal", "C4_v64_rr1.flac", 261.6, 48000);
        add ("normal", "C4_v127_rr1.flac", 261.6, 48000);
        add ("normal", "E4_v100_rr1.flac", 329.6, 48000);

        if (full)
        {
            add ("normal", "G4_v100_rr1.flac", 392.0, 96000);   // longer than the preloaded head: streams
            add ("sustainpedal", "C4_v100_rr1.flac", 261.6, 48000);
            add ("unacorda", "C4_v100_rr1.flac", 261.6, 48000);
            add ("unacorda", "E4_v100_rr1.flac", 329.6, 48000);
        }
        return library;
    }

    /** The MIDI of block number i: a loop of chords, re-strikes, pedals and soft pedal, so that notes sound
        whenever an installation stops them and the block road always has keys, pedal and una corda to read. */
    void fillMidi (juce::MidiBuffer& midi, int i)
    {
        const auto on = [&] (int note, int velocity, int at) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), at); };
        const auto off = [&] (int note, int at) { midi.addEvent (juce::MidiMessage::noteOff (1, note), at); };
        const auto cc = [&] (int controller, int value, int at) { midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), at); };

        switch (i % 24)
        {
            case 0:  on (60, 100, 0); on (64, 80, 17); on (67, 127, 40); break;
            case 3:  cc (64, 127, 5); break;
            case 6:  off (60, 0); on (60, 64, 64); break;
            case 9:  cc (67, 127, 3); on (64, 90, 90); break;
            case 12: off (64, 10); off (67, 20); break;
            case 15: cc (64, 0, 0); cc (67, 0, 60); break;
            case 18: on (72, 100, 30); off (60, 31); break;
            case 21: off (72, 0); off (64, 1); off (60, 2); break;
            default: break;
        }
    }
}

TEST (LibraryInstallThreads, InstallingWhileTheProcessorRendersLandsEveryLibraryAndKeepsPlaying)
{
    const Library libraries[] = { makeLibrary ("full library", true), makeLibrary ("plain library", false) };
    constexpr int installs = 6;

    KelvoProcessor processor;
    processor.prepareToPlay (rate, block);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            midi.clear();
            fillMidi (midi, i);
            processor.processBlock (buffer, midi);

            float blockPeak = 0.0f;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                {
                    const float x = buffer.getSample (c, s);
                    if (! std::isfinite (x))
                        allFinite.store (false);
                    else
                        blockPeak = std::max (blockPeak, std::abs (x));
                }
            if (blockPeak > peak.load())
                peak.store (blockPeak);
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

    auto& engine = processor.samplerEngine;
    for (int n = 0; n < installs; ++n)
    {
        const auto& library = libraries[n % 2];
        SCOPED_TRACE (testing::Message() << "installation " << n + 1 << ": " << library.root.getFileName());

        ASSERT_TRUE (engine.startLoading (library.root));
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (engine.loading.load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        ASSERT_FALSE (engine.loading.load()) << "the load did not finish";
        EXPECT_EQ (engine.soundCount.load(), library.sounds);
        EXPECT_TRUE (engine.hasMicFolders.load());

        // The notes the loop plays next sound from the library just installed.
        peak.store (0.0f);
        ASSERT_TRUE (awaitBlocks (48)) << "the audio thread stalled";
        EXPECT_GT (peak.load(), 0.01f) << "nothing played after the installation";
    }

    stop.store (true);
    audio.join();

    EXPECT_TRUE (allFinite.load());
    processor.releaseResources();
}

TEST (LibraryInstallThreads, ALibraryFoundByTheConstructorIsInstalledWhileTheConstructorGoesOn)
{
    // The constructor starts loading the library it finds and then goes on wiring the processor; the installation
    // (which stops every voice and has the texture player release their grains) may come at any point of that. In
    // the ThreadSanitizer tree the two must not share a field without ordering, whichever comes first.
    const auto library = makeLibrary ("found library", false);
    saveLibraryPathSetting (library.root);

    {
        KelvoProcessor processor;
        auto& engine = processor.samplerEngine;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (engine.loading.load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        EXPECT_FALSE (engine.loading.load()) << "the load did not finish";
        EXPECT_EQ (engine.soundCount.load(), library.sounds);
    }

    saveLibraryPathSetting (juce::File());
}
} // namespace library_install_threads_tests
