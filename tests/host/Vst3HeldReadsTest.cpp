// The built Kelvo.vst3 let go by its host with a loader and the streamer truly stuck, in reads that do not return
// whatever the threads are asked (as on a hard-mounted share that stalls): this program holds their opens in its own
// open(), which the plug-in's calls reach (support/HeldOpens.h; the plug-in itself has no seam for it). The threads are
// left behind, so the module must stay loaded: when their reads return after the host has let it go, they run on in
// its code. The module then stays loaded for the life of the process, so this test has a binary of its own.
#include "ReleasedKelvo.h"
#include "support/HeldOpens.h"
#include "support/LibraryFixture.h"

#include <pthread.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

using namespace kelvo::test;

namespace
{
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
