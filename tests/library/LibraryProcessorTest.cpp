// The processor's side of a download: the completion stores the library path and loads the library, only
// while the processor exists; the built-in service address fails at once.
#include "LocalLibraryService.h"
#include "engine/LibraryLocation.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

using namespace kelvo::test;

namespace
{
    /** A small library of synthetic samples in the layout the engine loads. */
    juce::File writeFixtureLibrary()
    {
        // The library sits one level down, under the same folder name that the download targets in
        // these tests use.
        const auto root = freshFolder ("served").getChildFile ("Kelvo Samples");
        LibraryFixture fixture (root);
        // Two sine samples of different pitch, 261.6 Hz and 440 Hz, give the loaded engine sounds
        // to count.
        fixture.addMicTrio ("normal", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f), 12, 40);
        fixture.addMicTrio ("normal", "A4_v100_rr1.flac", SampleSpec::sine (440.0, 0.5f), 12, 40);
        return root;
    }

    TEST (LibraryProcessorDownload, CompletionStoresThePathAndLoadsTheLibrary)
    {
        // The served folder is what LocalLibraryService packs and offers to the downloader.
        const auto served = writeFixtureLibrary();
        LocalLibraryService service (served);
        ASSERT_TRUE (service.isListening());

        KelvoProcessor processor;
        processor.libraryDownloader.setServiceBaseUrl (service.baseUrl());
        // A 1 ms retry delay keeps any retry from stretching the test.
        processor.libraryDownloader.retryDelayMs = 1;
        const auto target = freshFolder ("download").getChildFile ("Kelvo Samples");

        ASSERT_TRUE (processor.startLibraryDownload (target));
        EXPECT_FALSE (processor.startLibraryDownload (target)); // one download at a time
        // The streamed error code shows only on failure, telling why the download did not reach
        // done.
        ASSERT_EQ (waitForDownloadEnd (processor.libraryDownloader), (int) DownloadState::done)
            << "error " << processor.libraryDownloader.errorCode.load();

        // The completion arrives through the message thread.
        ASSERT_TRUE (waitFor ([&] { pumpMessages (5); return loadLibraryPathSetting() == target; }, 20000));
        // Loading follows the stored path. The wait lasts until loading has stopped and at least
        // one sound exists, up to 20 s, pumping messages so the completion can run.
        ASSERT_TRUE (waitFor ([&] { pumpMessages (5); return ! processor.samplerEngine.loading.load()
                                                             && processor.samplerEngine.soundCount.load() > 0; }, 20000));
        // The processor reports the full path of the downloaded folder as its layer root.
        EXPECT_EQ (processor.getLayerLibraryRoot(), target.getFullPathName());
    }

    TEST (LibraryProcessorDownload, AFinishedFolderWithoutAPlayableSampleIsNeitherSavedNorLoaded)
    {
        // The pack holds the library's folders and a file named like a sample that is no audio.
        const auto served = freshFolder ("served").getChildFile ("Kelvo Samples");
        // A 4000-byte junk file at a sample's path makes the folder look complete while nothing in
        // it plays.
        LibraryFixture (served).addJunk ("normal/close/C4_v64_rr1.flac", 4000);
        LocalLibraryService service (served);
        ASSERT_TRUE (service.isListening());

        struct Capture : juce::Logger
        {
            juce::StringArray lines;
            // The lines are appended without a lock, which holds only because logging here happens
            // on the message thread.
            void logMessage (const juce::String& message) override { lines.add (message); } // message thread only here
        } capture;

        KelvoProcessor processor;
        processor.libraryDownloader.setServiceBaseUrl (service.baseUrl());
        processor.libraryDownloader.retryDelayMs = 1;
        const auto target = freshFolder ("download").getChildFile ("Kelvo Samples");

        ASSERT_TRUE (processor.startLibraryDownload (target));
        ASSERT_EQ (waitForDownloadEnd (processor.libraryDownloader), (int) DownloadState::done);
        // The logger is set only once the download has ended, and cleared before capture goes out
        // of scope, so the global logger never points at a destroyed object.
        juce::Logger::setCurrentLogger (&capture);
        const bool refused = waitFor ([&] { pumpMessages (5); return capture.lines.joinIntoString ("\n").contains ("no playable sample"); }, 20000);
        juce::Logger::setCurrentLogger (nullptr);

        EXPECT_TRUE (refused) << capture.lines.joinIntoString ("\n");
        // An empty File means no library path was saved.
        EXPECT_EQ (loadLibraryPathSetting(), juce::File());
        // No load thread was ever created.
        EXPECT_EQ (processor.samplerEngine.loadThread, nullptr);
        EXPECT_TRUE (processor.getLayerLibraryRoot().isEmpty());
    }

    TEST (LibraryProcessorDownload, ProcessorDestroyedBeforeTheCompletionStoresNothing)
    {
        const auto served = writeFixtureLibrary();
        LocalLibraryService service (served);
        ASSERT_TRUE (service.isListening());
        const auto target = freshFolder ("download").getChildFile ("Kelvo Samples");

        {
            // The processor lives only inside this block, so it is destroyed while its completion
            // is still queued.
            KelvoProcessor processor;
            processor.libraryDownloader.setServiceBaseUrl (service.baseUrl());
            ASSERT_TRUE (processor.startLibraryDownload (target));
            // No messages are handled meanwhile, so the completion is still queued when the processor goes.
            ASSERT_EQ (waitForDownloadEnd (processor.libraryDownloader), (int) DownloadState::done);
        }

        // Pumping now delivers the queued completion after the processor is gone, and it must
        // store nothing.
        pumpMessages (200);
        EXPECT_EQ (loadLibraryPathSetting(), juce::File());
        // The marker proves the download itself finished; only the processor's part was skipped.
        EXPECT_TRUE (target.getChildFile (LibraryDownloader::markerFileName).existsAsFile());
    }

    TEST (LibraryProcessorDownload, DestroyedDuringASlowTransferReturnsAtOnce)
    {
        // The pack trickles in at 8 kB/s: the processor's destructor must not wait for a large read to fill.
        const auto served = freshFolder ("served");
        // 600,000 bytes at 8000 bytes per second take about 75 s to send, far beyond the 2 s bound
        // below.
        writePatternFile (served.getChildFile ("big.bin"), 600000, 7);
        LocalLibraryService service (served, { "--rate", "8000" });
        ASSERT_TRUE (service.isListening());

        auto processor = std::make_unique<KelvoProcessor>();
        processor->libraryDownloader.setServiceBaseUrl (service.baseUrl());
        ASSERT_TRUE (processor->startLibraryDownload (freshFolder ("download").getChildFile ("Kelvo Samples")));
        // Waiting for the pack request makes the destructor run mid-transfer rather than before it
        // starts.
        ASSERT_TRUE (waitFor ([&] { return service.requests ("pack").size() == 1; }, 20000));
        juce::Thread::sleep (300); // well into the answer

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        // Destruction must end within 2000 ms, much less than the time left in the transfer.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    }

    TEST (LibraryProcessorDownload, BuiltInServiceAddressFailsWithoutWriting)
    {
        KelvoProcessor processor;
        // With no override, the downloader keeps its built-in https address.
        EXPECT_TRUE (processor.libraryDownloader.getServiceBaseUrl().startsWith ("https://"));
        const auto target = freshFolder ("download").getChildFile ("Kelvo Samples");

        ASSERT_TRUE (processor.startLibraryDownload (target));
        // Up to 30 s is allowed for the failure; the error must be transferFailed.
        EXPECT_EQ (waitForDownloadEnd (processor.libraryDownloader, 30000), (int) DownloadState::failed);
        EXPECT_EQ (processor.libraryDownloader.errorCode.load(), (int) DownloadError::transferFailed);
        // The target folder is not even created when the transfer fails.
        EXPECT_FALSE (target.exists());
    }
}
