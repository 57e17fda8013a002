// The built Kelvo.vst3 let go by its host while one of its loaders is deep in a file that takes an hour to open (a
// FLAC file whose header goes on for a terabyte of padding, as a file on a share that answers slowly would): the host
// deletes the instance, releases the module as JUCE's hosting does (its cache of modules unloads it), and runs on.
// The loader must end within its owner's bounded stop, so that nothing of ours runs when the code goes away: a
// thread still running in the unmapped module crashes the host.
//
// And the same with a loader and the streamer truly stuck, in reads that do not return whatever the threads are asked
// (as on a hard-mounted share that stalls): this program holds their opens in its own open(), which the plug-in's calls
// reach (support/HeldOpens.h; the plug-in itself has no seam for it). The threads are left behind, so the module must
// stay loaded: when their reads return after the host has let it go, they run on in its code.
#include "engine/LibraryLocation.h"
#include "engine/LoaderThread.h"
#include "support/HeldOpens.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <pthread.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#ifndef KELVO_VST3_BUNDLE
 #error "KELVO_VST3_BUNDLE must hold the path of the built Kelvo.vst3 bundle"
#endif

using namespace kelvo::test;

namespace
{
    /** A header that takes about an hour to read. */
    constexpr juce::int64 hourOfPadding = (juce::int64) 1 << 40;
    /** The plug-in's own bound on waiting for a loader, and room for a busy machine. */
    constexpr int loaderBoundMs = loaderStopTimeoutMs + 8000;
    /** How long the host runs on once the module is gone. A thread of ours still running there faults at its next
        instruction; these seconds also give one inside a system call (a read, a wait) time to come back into it. */
    constexpr int runOnAfterUnloadMs = 2000;

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    /** The module inside the bundle, the file the host's loader maps. */
    juce::File moduleFileOf (const juce::File& bundle)
    {
        const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        return modules.size() == 1 ? modules.getFirst() : juce::File();
    }

    /** Whether the module is mapped in this process (asked without loading it). */
    bool isMapped (const juce::File& module)
    {
        auto* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }

    /** The opens this program holds, in its own open(): a file's on any thread, another's on the streamer's thread
        alone, each until released. A held open waits on this program's own condition, never on anything the plug-in's
        threads are asked. */
    struct HeldOpens
    {
        std::mutex lock;
        std::condition_variable answered;
        bool released = false;
        std::string heldOnAnyThread, heldOnTheStreamer;
        int loaderHeld = 0, streamerHeld = 0;

        void hold (const juce::File& onAnyThread, const juce::File& onTheStreamer)
        {
            const std::lock_guard<std::mutex> guard (lock);
            heldOnAnyThread = onAnyThread.getFullPathName().toStdString();
            heldOnTheStreamer = onTheStreamer.getFullPathName().toStdString();
        }

        void release()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                released = true;
            }
            answered.notify_all();
        }

        bool bothHeld()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return loaderHeld > 0 && streamerHeld > 0;
        }

        void opened (const char* path)
        {
            char thread[16] = {};
            ::pthread_getname_np (::pthread_self(), thread, sizeof (thread));
            std::unique_lock<std::mutex> guard (lock);

            // The library watch opens a sample of the folder too, on a thread of its own: it is not the loader.
            if (path == heldOnAnyThread && std::strcmp (thread, "KelvoLibWatch") != 0)
                ++loaderHeld;
            else if (path == heldOnTheStreamer && std::strcmp (thread, "KelvoStreamer") == 0)
                ++streamerHeld;
            else
                return;

            answered.wait (guard, [this] { return released; });
        }
    };

    HeldOpens& heldOpens()
    {
        static HeldOpens held;
        return held;
    }

    /** A library the hosted instrument finds through its settings, as a user's: one sample that plays, so that the
        library is taken. */
    struct HostedLibrary
    {
        HostedLibrary() : fx (home().getChildFile ("Kelvo Samples"))
        {
            fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f));
        }

        LibraryFixture fx;
    };

    /** The host: JUCE's VST3 hosting with the built bundle. */
    class ReleasedKelvo : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (bundle.isDirectory()) << "no bundle at " << bundle.getFullPathName();
            ASSERT_TRUE (module.existsAsFile());
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (types, bundle.getFullPathName());
            ASSERT_EQ (types.size(), 1);
        }

        std::unique_ptr<juce::AudioPluginInstance> createInstance()
        {
            juce::String error;
            auto created = format->createInstanceFromDescription (*types.getFirst(), 48000.0, 256, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return created;
        }

        /** Deletes the instance and lets the module go as a JUCE host does when it is done with the plug-in: the
            format goes, then the cache of open modules (kept for the life of the host's JUCE, deleted at its
            shutdown), which calls the module's exit and unloads it. Then runs on. Returns whether the loader's
            thread ended (at most loaderBoundMs after the instance went). */
        bool releaseEverything (std::unique_ptr<juce::AudioPluginInstance> instance, const char* loaderName)
        {
            instance.reset();
            const bool loaderEnded = waitFor ([&] { return countThreadsNamed (loaderName) == 0; }, loaderBoundMs);
            letTheModuleGo();
            return loaderEnded;
        }

        /** The format goes, then the cache of open modules, as in releaseEverything; then runs on. */
        void letTheModuleGo()
        {
            types.clear();
            format.reset();
            juce::DeletedAtShutdown::deleteAll();
            pumpMessages (runOnAfterUnloadMs);
        }

        const juce::File bundle { KELVO_VST3_BUNDLE };
        const juce::File module = moduleFileOf (bundle);
        std::unique_ptr<juce::VST3PluginFormat> format;
        juce::OwnedArray<juce::PluginDescription> types;
    };
}


TEST_F (ReleasedKelvo, ALoaderAndTheStreamerStuckInReadsKeepTheModuleLoadedAndRunOnWhenTheirReadsReturn)
{
    LibraryFixture fx (home().getChildFile ("Kelvo Samples"));
    const auto streamed = fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f, 3 * 48000));
    const auto loaded = fx.root().getChildFile ("normal/close/A0_v64_rr1.flac");
    saveLibraryPathSetting (fx.root());
    auto& held = heldOpens();
    held.hold (loaded, streamed);
    openedFileHook = [] (const char* path) { heldOpens().opened (path); };

    // One instance plays C4 (struck again and again until the library has loaded): its streamer opens the file to
    // read on beyond the note's head, and is held there.
    auto playing = createInstance();
    ASSERT_NE (playing, nullptr);
    playing->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int block = 0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        midi.clear();
        if (block++ % 40 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        playing->processBlock (buffer, midi);
        const std::lock_guard<std::mutex> guard (held.lock);
        return held.streamerHeld > 0;
    }, 60000)) << "the streamer never opened the note's file";

    // Another, made once A0 has joined the library: its loader is held in A0's open.
    fx.addSample ("normal", "close", "A0_v64_rr1.flac", SampleSpec::sine (27.5, 0.5f));
    auto loading = createInstance();
    ASSERT_NE (loading, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return held.bothHeld(); }, 60000)) << "the second loader never opened A0";
    ASSERT_EQ (countThreadsNamed ("SampleLoader"), 1);
    ASSERT_EQ (countThreadsNamed ("KelvoStreamer"), 1);

    // The host lets both go (each within the instrument's bound) and then the module: the threads are left behind.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    playing->releaseResources();
    playing.reset();
    loading.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2.0 * loaderBoundMs) << "the host waited for the reads";
    letTheModuleGo();
    EXPECT_TRUE (isMapped (module)) << "the module went while threads of ours still run in it";
    EXPECT_EQ (countThreadsNamed ("SampleLoader"), 1);
    EXPECT_EQ (countThreadsNamed ("KelvoStreamer"), 1);

    // Their reads return: they run on in the module's code, end, and the host runs on.
    held.release();
    EXPECT_TRUE (waitFor ([] { return countThreadsNamed ("SampleLoader") + countThreadsNamed ("KelvoStreamer") == 0; },
                          loaderBoundMs))
        << "threads of ours run on after their reads returned";
    pumpMessages (runOnAfterUnloadMs);
}

TEST_F (ReleasedKelvo, ASampleTakingAnHourToOpenIsAbandonedAndTheModuleUnloads)
{
    HostedLibrary library;
    const auto stuck = library.fx.addPaddedFlac ("normal/close/A0_v64_rr1.flac", hourOfPadding, SampleSpec::sine (27.5, 0.5f));
    saveLibraryPathSetting (library.fx.root());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitFor ([&] { return holdsFileOpen (stuck); }, 60000)) << "the loader never reached the sample";
    ASSERT_EQ (countThreadsNamed ("SampleLoader"), 1);

    EXPECT_TRUE (releaseEverything (std::move (instance), "SampleLoader")) << "the loader read on past its stop";
    EXPECT_FALSE (isMapped (module)) << "the host's release left the module loaded";
    EXPECT_FALSE (holdsFileOpen (stuck));
}

TEST_F (ReleasedKelvo, ATextureTakingAnHourToOpenIsAbandonedAndTheModuleUnloads)
{
    HostedLibrary library;
    const auto stuck = library.fx.addPaddedFlac ("atmos/textures/usva/n60.flac", hourOfPadding, SampleSpec::sine (261.6, 0.5f));
    saveLibraryPathSetting (library.fx.root());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    juce::AudioProcessorParameter* textureSet = nullptr;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (64) == "Texture Set")
            textureSet = parameter;
    ASSERT_NE (textureSet, nullptr);
    const auto usva = textureSet->getValueForText ("usva");
    ASSERT_EQ (textureSet->getText (usva, 64), "usva");
    textureSet->setValueNotifyingHost (usva);

    ASSERT_TRUE (pumpUntil ([&] { return holdsFileOpen (stuck); }, 60000)) << "the texture loader never reached the file";
    ASSERT_EQ (countThreadsNamed ("KelvoTextureSet"), 1);

    EXPECT_TRUE (releaseEverything (std::move (instance), "KelvoTextureSet")) << "the loader read on past its stop";
    EXPECT_FALSE (isMapped (module)) << "the host's release left the module loaded";
    EXPECT_FALSE (holdsFileOpen (stuck));
}
