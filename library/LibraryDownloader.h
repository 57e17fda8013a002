#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

/** Fetches the sample library from the library service on the "KelvoLibraryDownload" thread. Does nothing
    until the editor starts a download. */
class LibraryDownloader : public juce::Thread
{
public:
    /** Pause between retries of a failed request. */
    static constexpr int retryDelayMs = 2000;

    /** Message thread. The thread is not started. */
    LibraryDownloader();
    /** Message thread: signals the thread and waits without limit for it to end. */
    ~LibraryDownloader() override;

    void run() override;

    /** Published for the editor. */
    std::atomic<int> state { 0 };
    std::atomic<int> errorCode { 0 };
    std::atomic<juce::int64> bytesDone { 0 };
    std::atomic<juce::int64> bytesTotal { 0 };
    std::atomic<int> filesDone { 0 };
    std::atomic<int> filesTotal { 0 };

private:
    juce::File targetFolder;
    juce::String baseAddress;
    std::function<void (bool)> onComplete;

    JUCE_DECLARE_NON_COPYABLE (LibraryDownloader)
};
