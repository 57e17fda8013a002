// Libraries installed on the loader thread while the audio thread plays notes with texture grains. The
// installation stops every piano voice under the synthesiser's lock, but the texture player renders outside that
// lock: the grain releases of the stopped voices (and the all-notes-off of the synthesiser) must reach the player
// without the loader touching its voices. In the ThreadSanitizer tree any access the two threads share without
// ordering stops the test.
#include "processor/KelvoProcessor.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    // Texture samples must last four seconds to be used.
    constexpr int textureFrames = (int) (rate * 4.2);

    juce::File makeLibrary (const juce::String& name)
    {
        LibraryFixture fx (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name));
        for (const auto& [file, hz] : { std::pair { "C4_v100_rr1.flac", 261.6 }, std::pair { "E4_v100_rr1.flac", 329.6 },
                                        std::pair { "G4_v100_rr1.flac", 392.0 } })
            fx.addSample ("normal", "close", file, SampleSpec::sine (hz, 0.4f, 48000));
        fx.addFile ("atmos/textures/usva/n60.wav", SampleSpec::sine (220.0, 0.5f, textureFrames).withFormat (SampleSpec::Format::wav16));
        return fx.root();
    }

    /** Notes struck often and held, with the sustain pedal, so that grains sound at every installation. */
    void fillMidi (juce::MidiBuffer& midi, int i)
    {
        const auto on = [&] (int note, int at) { midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), at); };
        const auto off = [&] (int note, int at) { midi.addEvent (juce::MidiMessage::noteOff (1, note), at); };
        switch (i % 16)
        {
            case 0:  on (60, 0); on (64, 9); break;
            case 4:  on (67, 50); break;
            case 6:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0); off (64, 3); break;
            case 10: off (60, 3); on (60, 70); break;
            case 13: midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 40); break;
            case 15: off (60, 100); off (67, 101); break;
            default: break;
        }
    }
}

TEST (TextureInstallThreads, InstallationsWhileGrainsPlayReleaseThemOnTheAudioThread)
{
    const juce::File libraries[] = { makeLibrary ("first"), makeLibrary ("second") };
    constexpr int installs = 8;

    KelvoProcessor processor;
    processor.parameters.getParameter ("textureSet")->setValueNotifyingHost (
        processor.parameters.getParameter ("textureSet")->convertTo0to1 (4.0f)); // "usva"
    processor.parameters.getParameter ("textureLevel")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("textureIntensity")->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (rate, block);

    auto& engine = processor.samplerEngine;
    ASSERT_TRUE (engine.startLoading (libraries[0]));
    processor.loadLayerLibrary (libraries[0]);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<int> blocksWithGrains { 0 };
    std::atomic<bool> allFinite { true };

    // Everything the audio thread reads of the texture player it reads here, between its own blocks.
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

            if (processor.texturePlayer.hasActiveVoices())
                blocksWithGrains.fetch_add (1);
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

    // The set is decoded on its own thread; grains start once it is adopted.
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (blocksWithGrains.load() == 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        ASSERT_GT (blocksWithGrains.load(), 0) << "no texture grain ever sounded";
    }

    for (int n = 1; n <= installs; ++n)
    {
        const auto& library = libraries[n % 2];
        SCOPED_TRACE (testing::Message() << "installation " << n << ": " << library.getFileName());

        ASSERT_TRUE (engine.startLoading (library));
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (engine.loading.load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);
        ASSERT_FALSE (engine.loading.load()) << "the load did not finish";

        blocksWithGrains.store (0);
        ASSERT_TRUE (awaitBlocks (40)) << "the audio thread stalled";
        EXPECT_GT (blocksWithGrains.load(), 20) << "the texture layer did not play after the installation";
    }

    stop.store (true);
    audio.join();

    EXPECT_TRUE (allFinite.load());
    processor.releaseResources();
}
