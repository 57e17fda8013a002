// The library download driven through the editor against the project's local library service: from the banner's
// download button to a loaded library that sounds, with a stop and a resume on the way; and the service
// unreachable. The editor's timer runs as it does in a host (the message loop is pumped), so the banner shows what
// the downloader and the loader publish.
#include "../../library/LocalLibraryService.h"
#include "engine/LibraryLocation.h"
#include "processor/Settings.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include "ui/editor/KelvoEditor.h"
#include <gtest/gtest.h>

#include <cmath>

using namespace kelvo::test;

namespace
{
    /** A library of synthetic recordings, big enough that a throttled service takes a few seconds over it. */
    juce::File writeServedLibrary()
    {
        const auto root = freshFolder ("served");
        LibraryFixture fixture (root);
        fixture.addMicTrio ("normal", "C4_v64_rr1.flac", SampleSpec::noise (0.4f, 24000, 3).withRate (48000.0), 12, 40);
        fixture.addMicTrio ("normal", "C4_v100_rr1.flac", SampleSpec::noise (0.6f, 24000, 5), 12, 40);
        fixture.addMicTrio ("normal", "A4_v100_rr1.flac", SampleSpec::sine (440.0, 0.5f, 24000), 12, 40);
        return root;
    }

    juce::int64 folderBytes (const juce::File& folder)
    {
        juce::int64 total = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            total += entry.getFileSize();
        return total;
    }

    struct EditorOnProcessor
    {
        explicit EditorOnProcessor (const juce::String& serviceUrl)
        {
            writeSetting (SettingsKeys::introShown, true);
            processor.libraryDownloader.setServiceBaseUrl (serviceUrl);
            processor.libraryDownloader.retryDelayMs = 5;
            editor.reset (dynamic_cast<KelvoEditor*> (processor.createEditor()));
            // The banner's choosers are answered by the test instead of a dialog.
            editor->libraryBanner.launchChooser = [this] (const juce::String&, const juce::File&, int,
                                                          std::function<void (const juce::FileChooser&)>) { ++choosersOpened; };
        }

        /** Lets the editor's timer run (as in a host) until the condition holds. */
        bool runUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
        {
            return pumpUntil (condition, timeoutMs);
        }

        KelvoProcessor processor;
        std::unique_ptr<KelvoEditor> editor;
        int choosersOpened = 0;
    };
}

TEST (KelvoEditorDownload, FromTheBannerToAPlayableLibraryWithAStopAndAResume)
{
    const auto served = writeServedLibrary();
    const auto servedBytes = folderBytes (served);
    // About three seconds for the whole pack: time enough to press stop in the middle.
    LocalLibraryService service (served, { "--rate", juce::String (servedBytes / 3) });
    ASSERT_TRUE (service.isListening());

    EditorOnProcessor rig (service.baseUrl());
    auto& banner = rig.editor->libraryBanner;
    auto& downloader = rig.processor.libraryDownloader;

    // No library anywhere: the banner offers the download.
    ASSERT_TRUE (rig.runUntil ([&] { return banner.isVisible() && banner.downloadButton.isVisible(); }, 5000));

    // The download button opens the chooser; its answer is a folder, the library goes into "Kelvo Samples" in it.
    banner.downloadButton.triggerClick();
    ASSERT_TRUE (rig.runUntil ([&] { return rig.choosersOpened == 1; }, 2000));
    const auto chosen = freshFolder ("Music");
    banner.downloadDestinationChosen (chosen);
    const auto target = chosen.getChildFile ("Kelvo Samples");

    // Stop once the pack is flowing: the run ends as stopped, and the banner shows it paused.
    ASSERT_TRUE (rig.runUntil ([&] { return downloader.bytesDone.load() + downloader.bytesInFlight.load() > 0; }));
    ASSERT_TRUE (rig.runUntil ([&] { return banner.stopButton.isVisible(); }, 5000));
    banner.stopButton.triggerClick();
    ASSERT_TRUE (rig.runUntil ([&] { return banner.downloadState == (int) DownloadState::failed; }));
    EXPECT_EQ (banner.downloadError, (int) DownloadError::stopped);
    EXPECT_EQ (downloader.errorCode.load(), (int) DownloadError::stopped);
    EXPECT_TRUE (target.isDirectory());
    EXPECT_FALSE (target.getChildFile (LibraryDownloader::markerFileName).exists());
    EXPECT_EQ (loadLibraryPathSetting(), juce::File());
    const auto packRequestsBefore = service.requests ("pack").size();

    // Resume: the same destination again; what was complete is kept.
    ASSERT_TRUE (banner.downloadButton.isVisible());
    banner.downloadDestinationChosen (chosen);
    ASSERT_TRUE (rig.runUntil ([&] { return banner.downloadState == (int) DownloadState::done; }));
    EXPECT_GT (service.requests ("pack").size(), packRequestsBefore);
    EXPECT_TRUE (target.getChildFile (LibraryDownloader::markerFileName).existsAsFile());
    juce::String why;
    EXPECT_TRUE (sameFiles (served, target, why)) << why;

    // The completion adopts the folder and loads it; the banner goes away once the library plays.
    ASSERT_TRUE (rig.runUntil ([&] { return loadLibraryPathSetting() == target; }));
    ASSERT_TRUE (rig.runUntil ([&] { return banner.loadState == 0 && ! rig.processor.samplerEngine.loading.load(); }));
    EXPECT_GT (rig.processor.samplerEngine.soundCount.load(), 0);
    EXPECT_EQ (rig.processor.getLayerLibraryRoot(), target.getFullPathName());

    // A note played now is audible.
    rig.processor.prepareToPlay (48000.0, 512);
    const auto audio = renderTimed (rig.processor, { { 0.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                                      { 0.4, juce::MidiMessage::noteOff (1, 60) } },
                                    0.5, 48000.0, 512);
    rig.processor.releaseResources();
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f);
}

TEST (KelvoEditorDownload, ServiceUnreachableShowsTheFailureAndWritesNothing)
{
    juce::String deadUrl;
    {
        LocalLibraryService service (freshFolder ("served"));
        ASSERT_TRUE (service.isListening());
        deadUrl = service.baseUrl();
        service.stop();
    }

    EditorOnProcessor rig (deadUrl);
    auto& banner = rig.editor->libraryBanner;
    const auto chosen = freshFolder ("Music");
    banner.downloadDestinationChosen (chosen);

    ASSERT_TRUE (rig.runUntil ([&] { return banner.downloadState == (int) DownloadState::failed; }, 60000));
    EXPECT_EQ (banner.downloadError, (int) DownloadError::transferFailed);
    EXPECT_TRUE (banner.currentLine().text.isNotEmpty());
    EXPECT_TRUE (banner.downloadButton.isVisible()); // it may be tried again
    EXPECT_FALSE (chosen.getChildFile ("Kelvo Samples").exists());
    EXPECT_EQ (loadLibraryPathSetting(), juce::File());
}

TEST (KelvoEditorDownload, EditorsComeAndGoWhileADownloadRuns)
{
    // The host may close and reopen the window at any time: the download goes on, and each new editor's banner
    // picks it up at its first tick.
    const auto served = writeServedLibrary();
    LocalLibraryService service (served, { "--rate", juce::String (folderBytes (served) / 2) });
    ASSERT_TRUE (service.isListening());

    EditorOnProcessor rig (service.baseUrl());
    rig.editor->libraryBanner.downloadDestinationChosen (freshFolder ("Music"));
    ASSERT_TRUE (rig.processor.libraryDownloader.isThreadRunning());

    // Each editor takes about 2 s to build here (its panel background decodes two large textures): a few rounds.
    for (int round = 0; round < 3; ++round)
    {
        rig.editor.reset();
        pumpMessages (20);
        rig.editor.reset (dynamic_cast<KelvoEditor*> (rig.processor.createEditor()));
        ASSERT_NE (rig.editor, nullptr);
        rig.editor->timerCallback();
        const int state = rig.editor->libraryBanner.downloadState;
        EXPECT_TRUE (state >= (int) DownloadState::contacting && state <= (int) DownloadState::done) << state;
    }

    ASSERT_TRUE (rig.runUntil ([&] { return rig.editor->libraryBanner.downloadState == (int) DownloadState::done; }));
    ASSERT_TRUE (rig.runUntil ([&] { return rig.editor->libraryBanner.loadState == 0
                                            && ! rig.processor.samplerEngine.loading.load(); }));
    EXPECT_GT (rig.processor.samplerEngine.soundCount.load(), 0);
}
