/*
 * Runs the library download on its own thread: startDownload resets the published counters and
 * starts the thread, and run wraps runSteps so that every way out ends in done or failed. runSteps
 * asks the service for locations, then loops: fetch the manifest, load the saved state, check free
 * space, download the ranges. A downloadFiles result of 0 moves the staged files into place,
 * removes the state file, writes the marker and posts the completion. A result of 1 returns at
 * once, and any other result starts again from fresh locations. fail stores the reason before the
 * failed state, so a reader of state finds errorCode already set.
 */
#include "library/LibraryDownloader.h"
#include <juce_events/juce_events.h>

// The default provider asks the volume itself; a test may swap it while the thread is not running.
LibraryDownloader::LibraryDownloader (juce::String baseUrl)
    : juce::Thread ("KelvoLibraryDownload"),
      freeSpaceProvider ([] (const juce::File& folder) { return folder.getBytesFreeOnVolume(); }),
      serviceBaseUrl (std::move (baseUrl))
{
}

LibraryDownloader::~LibraryDownloader()
{
    signalThreadShouldExit();
    stopThread (-1); // also wakes a retry wait
}

bool LibraryDownloader::startDownload (juce::File target, std::function<void (juce::File)> completion)
{
    // A running download refuses the call before touching the target, the completion or any
    // counter.
    if (isThreadRunning())
        return false;

    targetFolder = std::move (target);
    onComplete = std::move (completion);

    // The counters are reset before the thread starts, so the editor never shows the previous
    // run's figures.
    state.store ((int) DownloadState::contacting);
    errorCode.store ((int) DownloadError::none);
    bytesDone.store (0);
    bytesInFlight.store (0);
    totalBytes.store (0);
    filesDone.store (0);
    fileCount.store (0);

    startThread (juce::Thread::Priority::low);
    return true;
}

void LibraryDownloader::fail (DownloadError code)
{
    // The code first: whoever sees the failed state finds its reason already set.
    errorCode.store ((int) code);
    state.store ((int) DownloadState::failed);
    log ("failed with error " + juce::String ((int) code));
}

bool LibraryDownloader::waitForRetry (int ms)
{
    // The wait ends early only when the thread is notified, as stopThread in the destructor does;
    // false means an exit was asked.
    wait (ms);
    return ! threadShouldExit();
}

void LibraryDownloader::setLocations (const DownloadLocations& locations)
{
    manifestUrl = locations.manifestUrl;
    packUrl = locations.packUrl;
    expiresAt = locations.expiresAt;
}

void LibraryDownloader::log (const juce::String& message) const
{
    // Only the service's host ever appears here: granted addresses carry tokens.
    juce::Logger::writeToLog ("Library download (" + addressForLog (serviceBaseUrl) + "): " + message);
}

void LibraryDownloader::run()
{
    try
    {
        runSteps();
    }
    catch (...)
    {
        // Nothing should throw here (answers are read with caps); should something still, the download ends
        // visibly instead of leaving its thread gone with a state that says it is still working.
        log ("ended by an unexpected exception");
    }

    // runSteps may return or throw without settling the state, for example after fetchManifest
    // returns false; a stop request then reads as stopped, anything else as transferFailed.
    if (const auto ended = state.load(); ended != (int) DownloadState::done && ended != (int) DownloadState::failed)
        fail (threadShouldExit() ? DownloadError::stopped : DownloadError::transferFailed);
}

void LibraryDownloader::runSteps()
{
    state.store ((int) DownloadState::contacting);
    log ("asking the service for the library pack");

    const auto shouldStop = [this] { return threadShouldExit(); };
    auto locations = requestDownloadLocations (serviceBaseUrl, shouldStop);

    if (threadShouldExit())
        return fail (DownloadError::stopped);

    // An unusable answer gets one more request after one base delay, and anything but granted then
    // is serviceFailed. An unreachable service fails at once with no retry.
    if (locations.kind == DownloadLocations::Kind::unusable)
    {
        if (! waitForRetry (retryDelayMs))
            return fail (DownloadError::stopped);

        locations = requestDownloadLocations (serviceBaseUrl, shouldStop);

        if (threadShouldExit())
            return fail (DownloadError::stopped);

        if (locations.kind != DownloadLocations::Kind::granted)
            return fail (DownloadError::serviceFailed);
    }
    else if (locations.kind == DownloadLocations::Kind::unreachable)
    {
        return fail (DownloadError::transferFailed);
    }

    setLocations (locations);

    if (threadShouldExit())
        return fail (DownloadError::stopped);

    const auto removeStateFile = [this]
    {
        const auto stateFile = targetFolder.getChildFile (stateFileName);
        stateFile.deleteFile();
        stateFile.getSiblingFile (stateFile.getFileName() + ".tmp").deleteFile();
    };

    for (int restarts = 0;;)
    {
        state.store ((int) DownloadState::fetchingManifest);

        if (! fetchManifest())
            return;

        if (threadShouldExit())
            return fail (DownloadError::stopped);

        if (! loadDownloadState())
            return;

        // For example, with 2 GiB total and 1.5 GiB already done, 512 MiB are missing and 1 GiB
        // must be free. A null provider counts as 0 free bytes, which is below the headroom alone.
        const auto missing = totalBytes.load() - bytesDone.load();
        const auto freeBytes = freeSpaceProvider != nullptr ? freeSpaceProvider (targetFolder) : juce::int64 (0);

        if (freeBytes < missing + freeSpaceHeadroom)
        {
            log ("not enough free space: " + juce::String (freeBytes) + " bytes free, "
                 + juce::String (missing + freeSpaceHeadroom) + " needed");
            return fail (DownloadError::cannotWrite);
        }

        state.store ((int) DownloadState::downloading);
        const auto result = downloadFiles();

        if (result == 1)
            return;

        if (result == 0)
        {
            state.store ((int) DownloadState::finishing);

            // The files that replace ones of the library in use take their places now, all together, right before
            // the completion reloads the library.
            if (! moveStagedFilesIntoPlace())
            {
                log ("a downloaded file could not take its place");
                return fail (DownloadError::cannotWrite);
            }

            removeStateFile();
            // Nothing reads the marker: a volume too full for it does not undo a complete library.
            if (! replaceTextFileAtomically (targetFolder.getChildFile (markerFileName), packSha256 + "\n"))
                log ("the pack marker could not be written");

            if (onComplete != nullptr)
            {
                // Copies are captured, so the posted call reads no member of the downloader when
                // it runs on the message thread.
                auto completion = onComplete;
                auto folder = targetFolder;
                juce::MessageManager::callAsync ([completion, folder] { completion (folder); });
            }

            state.store ((int) DownloadState::done);
            log ("complete, " + juce::String (fileCount.load()) + " files");
            return;
        }

        // The pack changed under the transfer: start again from fresh locations and manifest.
        if (restarts >= maxPackRestarts)
            return fail (DownloadError::transferFailed);

        log ("the pack changed; starting again from its manifest");
        // Clearing the state file and the etag keeps the next pass from reusing progress recorded
        // against the old pack.
        removeStateFile();
        etag.clear();

        locations = requestDownloadLocations (serviceBaseUrl, shouldStop);

        if (threadShouldExit())
            return fail (DownloadError::stopped);

        if (locations.kind != DownloadLocations::Kind::granted)
            return fail (DownloadError::serviceFailed);

        setLocations (locations);
        ++restarts;
    }
}
