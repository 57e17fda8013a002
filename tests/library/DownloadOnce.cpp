// kelvo-download-once SERVICE TARGET [RETRY_DELAY_MS]: runs one library download in a process of its own, so
// that a test can kill it at any moment. Exits 0 when the library is complete, 10 + the error code when the
// download failed.
#include "library/LibraryDownloader.h"
#include <juce_events/juce_events.h>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kelvo-download-once SERVICE TARGET [RETRY_DELAY_MS]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    LibraryDownloader downloader { juce::String (argv[1]) };
    downloader.retryDelayMs = argc > 3 ? juce::String (argv[3]).getIntValue() : 50;

    if (! downloader.startDownload (juce::File (juce::String (argv[2])), nullptr))
        return 3;

    while (downloader.isThreadRunning())
        juce::Thread::sleep (5);

    const auto state = downloader.state.load();
    std::cout << "state " << state << " error " << downloader.errorCode.load() << " files "
              << downloader.filesDone.load() << "/" << downloader.fileCount.load() << std::endl;
    return state == (int) DownloadState::done ? 0 : 10 + downloader.errorCode.load();
}
