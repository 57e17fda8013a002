// The hosted instrument's editor, opened and closed the way a host and a host's validator do it: on a window of
// the host's own, many times over, while another thread plays notes through the plug-in, the host moves
// parameters and a background thread reads the session state. A dangling timer, listener or callback shows as a
// crash or a sanitizer report; a leak as memory that grows with every cycle and, since this binary links the leak
// checker, as an unreachable block when the process ends.
#include "engine/LibraryLocation.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#ifndef KELVO_VST3_BUNDLE
 #error "KELVO_VST3_BUNDLE must hold the path of the built Kelvo.vst3 bundle"
#endif

// Blocks that system libraries keep for the life of the process (X connections, font configuration, the C++
// runtime's pools) are not ours to free; everything else the leak checker finds fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libX11.so\n"
           "leak:libXext.so\n"
           "leak:libXrandr.so\n"
           "leak:libXcursor.so\n"
           "leak:libXinerama.so\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libdbus-1.so\n";
}

using namespace kelvo::test;

namespace hosted_editor
{
    // Under Xvfb a console binary only gets JUCE's lenient X error handler when it counts as a standalone app; set
    // before main, so that the host's window can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    /** How many times the editor opens and closes. */
    constexpr int openCloseCycles = 100;
    /** The first cycles fill what is made once per process (decoded images, ink, fonts); growth is measured
        from here on. */
    constexpr int warmUpCycles = 10;
    /** How long each editor stays open: three frames of its 30 Hz timer, so the timer has read the processor's
        meters, keys and load while the notes play. */
    constexpr int openMs = 100;
    /** How long a state read may take while messages are pumped: far beyond the few milliseconds it needs. */
    constexpr int stateReadTimeoutMs = 30000;
    /** Memory the process may gain between the end of the warm-up and the last cycle. A leaked editor costs
        more than 3 MB each time (its background alone is 1134 x 680 pixels of four bytes), so 90 of them would
        pass 270 MB; what the plug-in's threads hold at any moment (stream buffers, a state copy being read) and
        the allocator's own caches move the resident size by a few megabytes. Small blocks that nothing reaches
        any more are the leak checker's to find. */
    constexpr double allowedGrowthMB = 48.0;

    /** Plays a chord every half second and lets it go a quarter second later, block after block, at about the
        pace of the audio clock, until stopped; keeps the loudest sample and notes any sample that is not finite. */
    class NotePlayer
    {
    public:
        explicit NotePlayer (juce::AudioPluginInstance& pluginToPlay) : plugin (pluginToPlay)
        {
            thread = std::thread ([this] { run(); });
        }

        ~NotePlayer() { stop(); }

        void stop()
        {
            keepPlaying = false;
            if (thread.joinable())
                thread.join();
        }

        std::atomic<float> peak { 0.0f };
        std::atomic<bool> allFinite { true };
        std::atomic<int> blocksPlayed { 0 };

    private:
        void run()
        {
            constexpr int blocksPerChord = (int) (0.5 * sampleRate / blockSize);
            constexpr int chordLengthBlocks = blocksPerChord / 2;
            const int chords[][3] = { { 48, 52, 55 }, { 50, 53, 57 }, { 45, 60, 64 }, { 21, 69, 108 } };

            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;
            const auto blockDuration = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));

            for (int block = 0; keepPlaying; ++block)
            {
                midi.clear();
                const auto& chord = chords[(block / blocksPerChord) % 4];
                if (block % blocksPerChord == 0)
                    for (int note : chord)
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 96), 0);
                if (block % blocksPerChord == chordLengthBlocks)
                    for (int note : chord)
                        midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

                audio.clear();
                plugin.processBlock (audio, midi);

                float loudest = 0.0f;
                for (int c = 0; c < audio.getNumChannels(); ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float v = audio.getSample (c, i);
                        if (! std::isfinite (v))
                            allFinite = false;
                        else
                            loudest = std::max (loudest, std::abs (v));
                    }
                if (loudest > peak)
                    peak = loudest;
                ++blocksPlayed;
                std::this_thread::sleep_for (blockDuration);
            }
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> keepPlaying { true };
        std::thread thread;
    };

    /** The host's own window, on the desktop, holding the plug-in's editor as a host's plug-in window does. */
    class HostWindow : public juce::Component
    {
    public:
        explicit HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
        {
            setSize (editor.getWidth(), editor.getHeight());
            addAndMakeVisible (editor);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            setVisible (true);
        }

        ~HostWindow() override { removeChildComponent (&editor); }

    private:
        juce::AudioProcessorEditor& editor;
    };

    /** For a thread that is still inside the plug-in and still uses this test's objects: it can be neither
        stopped nor joined, and the plug-in, the window and the cycle's variables must not go while it runs, so a
        detached reader would turn the failure into a use-after-free in whatever runs next. The failure is
        reported and the process ends here instead. */
    [[noreturn]] void endProcessWithStuckReader (const std::string& why)
    {
        ADD_FAILURE() << why << "; the reader is still running, so the process ends here";
        std::cout << std::flush;
        std::cerr << "[  FAILED  ] " << why << std::endl;
        std::abort();
    }

    /** The process's resident size in MB, once the messages posted so far have been delivered. */
    double residentMBNow()
    {
        drainMessages (2000);
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
        return fields[1].getLargeIntValue() * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    class HostedKelvoEditor : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Where a library is prepared, the hosted instrument finds it through its settings as a user's would,
            // so that the notes stream from disk while the editor comes and goes.
            const auto library = realTestLibrary();
            if (library.isDirectory())
                saveLibraryPathSetting (library);
            hasLibrary = library.isDirectory();

            const juce::File bundle { KELVO_VST3_BUNDLE };
            ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
            format.findAllTypesForFile (types, bundle.getFullPathName());
            ASSERT_EQ (types.size(), 1);

            juce::String error;
            instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;
            instance->enableAllBuses();
            instance->prepareToPlay (sampleRate, blockSize);
        }

        void TearDown() override
        {
            if (instance != nullptr)
                instance->releaseResources();
            instance.reset();
            pumpMessages (20);
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        bool hasLibrary = false;
    };
}

using namespace hosted_editor;

TEST_F (HostedKelvoEditor, OpensAndClosesAHundredTimesWhileNotesPlayWithoutLeaking)
{
    ASSERT_TRUE (instance->hasEditor());

    NotePlayer player (*instance);

    // The parameters a host's automation moves while the editor shows them: a knob, a switch, a choice, a fader.
    juce::Array<juce::AudioProcessorParameter*> moved;
    for (auto* parameter : instance->getParameters())
        for (const auto* name : { "Tone", "Reverb On", "Sample Bank", "mic room" })
            if (parameter->getName (64) == name)
                moved.add (parameter);
    ASSERT_EQ (moved.size(), 4);

    juce::Random random (20261214);
    double residentAfterWarmUp = 0.0;
    int threadsAfterWarmUp = 0;
    juce::Rectangle<int> firstBounds;
    size_t stateBytesRead = 0;

    for (int cycle = 0; cycle < openCloseCycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (instance->getActiveEditor(), editor.get());

        if (cycle == 0)
            firstBounds = editor->getLocalBounds();
        EXPECT_EQ (editor->getLocalBounds(), firstBounds) << "the editor opens at the size it had";
        EXPECT_GE (editor->getWidth(), 900);

        auto window = std::make_unique<HostWindow> (*editor);

        // A background thread reads the session state while the editor is up, as a host saving its project does.
        std::atomic<size_t> stateSize { 0 };
        std::atomic<bool> stateRead { false };
        std::thread stateReader ([&]
        {
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            stateSize = state.getSize();
            stateRead = true;
        });

        for (auto* parameter : moved)
            parameter->setValueNotifyingHost (random.nextFloat());
        pumpMessages (openMs);

        // Reading the state may wait for the message thread's lock: messages keep flowing until the reader is
        // done, as a host's message loop would, or a slow runner deadlocks here.
        const bool readInTime = pumpUntil ([&] { return stateRead.load(); }, stateReadTimeoutMs);
        if (! readInTime)
            endProcessWithStuckReader ("the state was not read within " + std::to_string (stateReadTimeoutMs) + " ms");
        stateReader.join();
        EXPECT_GT (stateSize.load(), 0u);
        stateBytesRead += stateSize;

        window.reset();
        editor.reset();
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        pumpMessages (10);

        if (cycle + 1 == warmUpCycles)
        {
            residentAfterWarmUp = residentMBNow();
            threadsAfterWarmUp = liveThreadNames().size();
        }
    }

    const auto residentAtEnd = residentMBNow();
    player.stop();

    EXPECT_TRUE (player.allFinite);
    EXPECT_GT (player.blocksPlayed.load(), 0);
    if (hasLibrary)
    {
        EXPECT_GT (player.peak.load(), 1.0e-3f) << "the notes sounded while the editor came and went";
    }

    EXPECT_LE (residentAtEnd, residentAfterWarmUp + allowedGrowthMB)
        << "the process grew by " << residentAtEnd - residentAfterWarmUp << " MB over "
        << (openCloseCycles - warmUpCycles) << " openings";
    EXPECT_LE (liveThreadNames().size(), threadsAfterWarmUp) << "threads outlived their editors";
    EXPECT_GT (stateBytesRead, 0u);

    std::cout << "[ figures  ] resident " << residentAfterWarmUp << " MB after the warm-up, " << residentAtEnd
              << " MB at the end; " << player.blocksPlayed.load() << " blocks played, peak "
              << juce::Decibels::gainToDecibels (player.peak.load()) << " dBFS" << std::endl;
}
